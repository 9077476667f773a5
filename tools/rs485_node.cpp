// A second panel on an RS-485 bus, for the tests that put two panels on
// one bus: the transaction layer and the RS-485 transport on a serial port,
// with a service that answers every echo request.
//
//   rs485_node <COM port number> <own zylAddr> <peer zylAddr> <answers> <time-out in seconds>
//
// The port's device comes from the registry as for the program (the test
// maps it). Until the first request comes, the node tells the peer every
// 200 ms that it listens with a datagram [0xE0]. Every payload [0xE1, n...]
// from a node is answered reliably with [0xE2, n...] to that node. Exit
// code 0 once <answers> answers were acknowledged, 1 when the time ran out
// first, 2 when the port or the arguments are wrong.
#include "host/clock.h"
#include "network/transports/rs485x.h"
#include "network/twt/twt.h"
#include "platform/ser_frame.h"
#include "platform/win_serial.h"
#include "platform/win_timer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kService = 1;
constexpr uint8_t kListening = 0xE0;
constexpr uint8_t kEchoRequest = 0xE1;
constexpr uint32_t kListeningPeriodMs = 200;
constexpr uint8_t kEchoAnswer = 0xE2;
constexpr uint8_t kRetries = 3;

WinSerial g_port;
std::atomic<int> g_acknowledged{0};
std::atomic<int> g_failed{0};
std::atomic<bool> g_requested{false};
uint8_t g_listening[1] = {kListening};

bool WriteToBus(const SerialFrameParts* parts)
{
    return g_port.SendFrame(*parts);
}

// Runs with "TWT CS" held; the layer sends the answer from its completion
// run.
void Receive(const TwtRxFrame* frame)
{
    if (frame->length < 1 || frame->data[0] != kEchoRequest)
        return;
    g_requested = true;
    auto* answer = new uint8_t[frame->length];
    std::memcpy(answer, frame->data, frame->length);
    answer[0] = kEchoAnswer;
    TwtSendRequest request{kService, frame->transportId, frame->sourceNode, answer, frame->length, kRetries, nullptr, 0};
    if (TwtSend(&request) != kTwtOk)
        delete[] answer;
}

void Complete(const TwtCompletion* completion)
{
    if (completion->buffer == g_listening)
        return;
    (completion->status == 0 ? g_acknowledged : g_failed).fetch_add(1);
    delete[] completion->buffer;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    const int port = std::atoi(argv[1]);
    const auto own = static_cast<uint8_t>(std::atoi(argv[2]));
    const auto peer = static_cast<uint8_t>(std::atoi(argv[3]));
    const int answers = std::atoi(argv[4]);
    const uint32_t timeoutMs = static_cast<uint32_t>(std::atoi(argv[5])) * 1000;
    WinTimerInit();
    TwtInit();
    const TwtTransportReg transport{kTwtTransportRs485, kRs485xLargestFrame, kRs485xRetryPeriodMs, Rs485xSend};
    TwtRegisterTransport(&transport);
    const TwtServiceReg service{kService, Receive, Complete};
    TwtRegisterService(&service);
    SerFrameInit();
    g_port.SetMode(WinSerial::kModeRs485);
    g_port.lineFlag = WinSerial::kLineFlagRts;
    if (!g_port.Initialize(port, 38400, 2, 100, Rs485xReceive)) {
        std::fprintf(stderr, "rs485_node: port %d does not open\n", port);
        return 2;
    }
    Rs485xInit(0, own, WriteToBus);
    const uint32_t start = host::TickCount();
    uint32_t told = start - kListeningPeriodMs;
    while (g_acknowledged < answers && host::TickCount() - start < timeoutMs) {
        if (!g_requested && host::TickCount() - told >= kListeningPeriodMs) {
            told = host::TickCount();
            TwtSendRequest hello{kService, kTwtTransportRs485, peer, g_listening, 1, 0, nullptr, 0};
            TwtSend(&hello);
        }
        host::Sleep(10);
    }
    const int acknowledged = g_acknowledged;
    std::printf("rs485_node: %d answers acknowledged, %d failed, %u frames confirmed\n", acknowledged, g_failed.load(),
                Rs485xGetStat(kRs485xStatConfirmed));
    // Let the last acknowledgement's own confirmation finish before the
    // port goes.
    host::Sleep(100);
    g_port.Close();
    Rs485xShutdown();
    WinTimerShutdown();
    return acknowledged >= answers ? 0 : 1;
}
