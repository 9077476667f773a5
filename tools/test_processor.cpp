// A control processor on the real Ethernet ports, for tests of the real
// program, and the display program it belongs to.
//
//   test_processor program <output file>
//     writes a display program (model 82) of one page with one big command
//     button for this processor and a box shown only while the processor's
//     boolean variable is true, and prints where they are on the screen,
//     what the button sends and the colours shown: "button <x> <y> <width>
//     <height> node <n> code <c> fill <r> <g> <b> background <r> <g> <b>
//     box <x> <y> <side> variable <id> fill <r> <g> <b>".
//   test_processor serve <panel IPv4> <time-out in seconds>
//     binds UDP 4100 and 4200 on every address, answers the panel's
//     discovery ("discovery from a.b.c.d" once the first request came),
//     answers the panel's subscription of the box's variable with the
//     value true ("VALUE id=<id>"), and prints the first COMMAND the panel
//     sends ("COMMAND node=<n> code=<c>"); exit code 0 then, 1 when any of
//     them did not come in time, 2 when the ports could not be bound or the
//     arguments are wrong.
//
// Both modes share the processor's node, the installation's system id and
// the command code, so the program and the processor always agree. The
// ports are the ones every copy of the program uses, so the processor runs
// on a network stack of its own (another network namespace).
#include "host/gdi_types.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_tc_clnt.h"
#include "panel/model/zyl_sys_var.h"
#include "shell/device_models.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/processor_simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::ProcessorSimulator;
using quarro::test::SimMessage;
using quarro::test::SimulatorConfig;

constexpr uint32_t kModel = 82;
constexpr uint32_t kFaceBold = 36; // "Montserrat Bold"
constexpr uint8_t kProcessorNode = 9;
constexpr uint8_t kPanelNode = 42;
constexpr uint16_t kCommandCode = 0x1234;
constexpr uint8_t kCommandParameterB = 0x05;
// Action kind 6: a processor command over transport 2 (Ethernet).
constexpr uint16_t kActionProcessorCommand = 6;
constexpr uint16_t kPlainPort = 4100;
constexpr uint16_t kDiscoveryPort = 4200;

constexpr uint32_t kBackground = host::RGB(36, 40, 52);
constexpr uint32_t kButtonFill = host::RGB(214, 120, 48);
constexpr uint32_t kBoxFill = host::RGB(40, 200, 90);
constexpr uint16_t kBoxVariable = 321;

int WriteProgram(const char* path)
{
    const auto skin = std::find_if(std::begin(kCarriedSkins), std::end(kCarriedSkins),
                                   [](const CarriedSkin& carried) { return carried.model == kModel; });
    if (skin == std::end(kCarriedSkins))
        return 1;
    const int32_t width = skin->screenWidth, height = skin->screenHeight;
    DisplayProgramWriter writer;
    writer.SetModel(kModel).SetScreen(uint32_t(width), uint32_t(height));
    writer.Settings().zylAddr = kPanelNode;
    std::memcpy(writer.Settings().systemId.data(), SimulatorConfig{}.systemId, 8);
    const int16_t margin = 40;
    const ButtonFields button{.x = margin, .y = int16_t(height / 4), .width = int16_t(width - 2 * margin),
                              .height = int16_t(height / 2), .actionKind = kActionProcessorCommand,
                              .fontFace = kFaceBold, .fontSize = 16, .fillColour = kButtonFill,
                              .textColour = host::RGB(255, 255, 255), .pressedFillColour = host::RGB(250, 250, 250),
                              .pressedTextColour = kButtonFill,
                              .actionParam = uint32_t(kCommandParameterB) << 16 | kCommandCode,
                              .node = kProcessorNode, .transport = 2, .label = u"Press"};
    const int16_t side = int16_t(height / 8);
    const ButtonFields box{.x = margin, .y = int16_t(height / 16), .width = side, .height = side,
                           .fillColour = kBoxFill, .node = kProcessorNode, .transport = 2,
                           .bindings = {quarro::test::StateBinding(kSysVarVisibleState, kBoxVariable, false)}};
    writer.AddPage({.backgroundColour = kBackground, .elements = {writer.AddButton(button), writer.AddButton(box)}});
    const std::vector<uint8_t> bytes = writer.Bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        return 1;
    std::printf("button %d %d %d %d node %u code %u fill %u %u %u background %u %u %u box %d %d %d variable %u "
                "fill %u %u %u\n",
                button.x, button.y, button.width, button.height, kProcessorNode, kCommandCode, kButtonFill & 0xFF,
                kButtonFill >> 8 & 0xFF, kButtonFill >> 16, kBackground & 0xFF, kBackground >> 8 & 0xFF,
                kBackground >> 16, box.x, box.y, side, kBoxVariable, kBoxFill & 0xFF, kBoxFill >> 8 & 0xFF,
                kBoxFill >> 16);
    return 0;
}

bool ParseIpv4(const char* text, uint8_t ip[4])
{
    unsigned parts[4];
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255)
            return false;
        ip[i] = uint8_t(parts[i]);
    }
    return true;
}

bool SubscribesTheBox(const SimMessage& message)
{
    const auto& p = message.payload;
    for (size_t i = 1; !p.empty() && p[0] == kTwMsgSvSubscribe && i + 1 < p.size(); i += 2) {
        if (uint16_t(p[i] << 8 | p[i + 1]) == kBoxVariable)
            return true;
    }
    return false;
}

bool IsCommand(const SimMessage& message)
{
    return message.payload.size() == kTwTcCommandLength && message.payload[0] == kTwMsgTcCommand;
}

uint32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return uint32_t(std::max<int64_t>(left.count(), 0));
}

int Serve(const char* panelAddress, const char* seconds)
{
    SimulatorConfig config;
    const int timeoutSeconds = std::atoi(seconds);
    if (!ParseIpv4(panelAddress, config.panelIp) || timeoutSeconds <= 0) {
        std::fprintf(stderr, "test_processor: bad panel address or time-out\n");
        return 2;
    }
    // Bound to every address, so the panel's broadcast requests arrive.
    std::memset(config.ip, 0, sizeof config.ip);
    config.node = kProcessorNode;
    config.plainPort = kPlainPort;
    config.discoveryPort = kDiscoveryPort;
    config.panelPlainPort = kPlainPort;
    config.panelDiscoveryPort = kDiscoveryPort;
    ProcessorSimulator simulator;
    if (!simulator.Start(config)) {
        std::fprintf(stderr, "test_processor: cannot bind UDP %u and %u\n", kPlainPort, kDiscoveryPort);
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const auto request = simulator.WaitForDiscovery(0, MillisecondsLeft(deadline));
    if (!request) {
        std::fprintf(stderr, "test_processor: no discovery request within %d s\n", timeoutSeconds);
        return 1;
    }
    const uint8_t* from = request->from.ip;
    std::printf("discovery from %u.%u.%u.%u\n", from[0], from[1], from[2], from[3]);
    std::fflush(stdout);
    if (!simulator.WaitForMessage(SubscribesTheBox, MillisecondsLeft(deadline)) ||
        !simulator.SendValues({{kBoxVariable, kTwSvTypeBool, {1}}})) {
        std::fprintf(stderr, "test_processor: no subscription of %u within %d s\n", kBoxVariable, timeoutSeconds);
        return 1;
    }
    std::printf("VALUE id=%u\n", kBoxVariable);
    std::fflush(stdout);
    const auto command = simulator.WaitForMessage(IsCommand, MillisecondsLeft(deadline));
    if (!command) {
        std::fprintf(stderr, "test_processor: no COMMAND within %d s\n", timeoutSeconds);
        return 1;
    }
    const uint16_t code = uint16_t(command->payload[3] << 8 | command->payload[4]);
    std::printf("COMMAND node=%u code=%u\n", command->destination, code);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "program" && argc == 3)
        return WriteProgram(argv[2]);
    if (mode == "serve" && argc == 4)
        return Serve(argv[2], argv[3]);
    std::fprintf(stderr, "usage: test_processor program <output file>\n"
                         "       test_processor serve <panel IPv4> <time-out in seconds>\n");
    return 2;
}
