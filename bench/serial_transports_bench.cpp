// The serial transports in real time on pseudo-terminals: frames a second
// through the RS-485 transport on the simulated bus at 38400 baud, against
// the line's own limit, and the round trip of a ZigBee data request against
// the simulated module's delay.
#include "host/registry.h"
#include "host/text.h"
#include "network/transports/rs485x.h"
#include "network/transports/rs485x_internal.h"
#include "network/transports/zbx.h"
#include "network/transports/zbx_internal.h"
#include "network/twt/twt_internal.h"
#include "platform/ser_frame.h"
#include "platform/win_serial.h"
#include "platform/win_timer.h"
#include "tests/support/rs485_bus.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/zigbee_module.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace {

constexpr int kPort = 6;
constexpr uint8_t kOwn = 20;
constexpr uint8_t kPeer = 9;
constexpr uint8_t kService = 1;
constexpr int kFramesPerRound = 40;
constexpr uint32_t kBaud = 38400;

// Complete raises these and the wait conditions poll them. They are atomic so that the two may run
// on different threads.
std::atomic<int> g_done{0};
std::atomic<int> g_failed{0};
WinSerial* g_port = nullptr;

// The transports take a plain function with no context, so the open port is found through g_port.
// With no port set the write reports failure.
bool WritePort(const SerialFrameParts* parts)
{
    return g_port && g_port->SendFrame(*parts);
}

void Ignore(const TwtRxFrame*) {}

// A failed send counts as done too, so a round can end despite failures. The failure is counted
// first, so a waiter that sees the last completion also sees its failure.
void Complete(const TwtCompletion* completion)
{
    if (completion->status != 0)
        g_failed.fetch_add(1);
    g_done.fetch_add(1);
}

// Points COM6 at a pseudo-terminal's path. Both benchmarks do this before opening the port, since
// Initialize is given just the number 6.
void MapPort(const std::string& path)
{
    host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey,
                              u"COM" + host::Utf8ToUtf16(std::to_string(kPort)), host::Utf8ToUtf16(path));
}

// Brings up the layers shared by both benchmarks, to be called before the port is opened. The
// timers come first, then a reset transaction layer with its one transport and service.
void StartTwt(const TwtTransportReg& transport)
{
    WinTimerInit();
    TwtResetForTests();
    TwtInit();
    TwtRegisterTransport(&transport);
    const TwtServiceReg service{kService, Ignore, Complete};
    TwtRegisterService(&service);
    SerFrameInit();
}

// Closes the port before clearing the pointer that WritePort uses. The caller resets its own
// transport afterwards.
void StopTwt(WinSerial& port)
{
    port.Close();
    g_port = nullptr;
    TwtResetForTests();
    WinTimerShutdown();
}

// True means just that the request was accepted; the outcome arrives later through Complete.
bool SendDatagram(TwtTransportId transport, uint8_t* payload, uint16_t length)
{
    TwtSendRequest request{kService, transport, kPeer, payload, length, 0, nullptr, 0};
    return TwtSend(&request) == kTwtOk;
}

void BM_Rs485FramesPerSecond(benchmark::State& state)
{
    const auto payloadBytes = static_cast<uint16_t>(state.range(0));
    quarro::test::TempHome home;
    quarro::test::Rs485Bus bus(2);
    if (!bus.Start() || !bus.Simulate(1)) {
        state.SkipWithError("no bus");
        return;
    }
    // The bus and the port get the same baud rate, which the line limit below is also worked out
    // from.
    bus.SetBaud(kBaud);
    MapPort(bus.TerminalPath(0));
    StartTwt({kTwtTransportRs485, kRs485xLargestFrame, kRs485xRetryPeriodMs, Rs485xSend});
    WinSerial port;
    port.SetMode(WinSerial::kModeRs485);
    port.lineFlag = WinSerial::kLineFlagRts;
    if (!port.Initialize(kPort, kBaud, 2, 100, Rs485xReceive)) {
        state.SkipWithError("no port");
        return;
    }
    g_port = &port;
    Rs485xResetForTests();
    Rs485xInit(0, kOwn, WritePort);
    // One row for each frame of a round, so requests queued together do not share a payload
    // buffer.
    uint8_t payloads[kFramesPerRound][kRs485xLargestFrame] = {};
    for (auto _ : state) {
        // Cleared before the first send, as completions can arrive while the rest are still being
        // queued. Clearing g_failed here as well makes the reported count that of the last round.
        g_done = 0;
        g_failed = 0;
        for (int i = 0; i < kFramesPerRound; ++i)
            SendDatagram(kTwtTransportRs485, payloads[i], payloadBytes);
        quarro::test::WaitUntil([] { return g_done.load() == kFramesPerRound; }, 60000);
    }
    // Bus header, transaction header, payload, checksum and the two markers
    // (the zero payload needs no escapes).
    const double wireBytes = 3 + 2 + payloadBytes + 1 + 2;
    // An iteration is a whole round of 40 frames, hence the factor; kIsRate then divides by the
    // elapsed time.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFramesPerRound), benchmark::Counter::kIsRate);
    // At ten bit times a byte, 38400 baud carries 3840 bytes a second. A 5-byte payload takes 13
    // bytes on the wire, about 295 frames a second; a 40-byte one takes 48, so 80.
    state.counters["line_limit_frames_per_s"] = kBaud / 10.0 / wireBytes;
    state.counters["failed"] = g_failed.load();
    StopTwt(port);
    Rs485xResetForTests();
    bus.Stop();
}
// Real time is needed because the thread mostly waits, so its CPU time would say little about the
// line.
BENCHMARK(BM_Rs485FramesPerSecond)->Arg(5)->Arg(40)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZigBeeRoundTrip(benchmark::State& state)
{
    const auto moduleDelayMs = static_cast<uint32_t>(state.range(0));
    quarro::test::TempHome home;
    quarro::test::ZigBeeModule module;
    quarro::test::ZigBeeModuleSettings settings;
    settings.dataDelayMs = moduleDelayMs;
    if (!module.Start(settings)) {
        state.SkipWithError("no module");
        return;
    }
    MapPort(module.TerminalPath());
    StartTwt({kTwtTransportZigBee, kZbxLargestFrame, kZbxRetryPeriodMs, ZbxSendData});
    WinSerial port;
    if (!port.Initialize(kPort, 115200, 1, 140, ZbxRxDispatch)) {
        state.SkipWithError("no port");
        return;
    }
    g_port = &port;
    ZbxResetForTests();
    static constexpr uint8_t kSystemId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const ZbxConfig config{0, kOwn, kSystemId, 0xFFFFFFFFu, WritePort, nullptr, 0, 0};
    ZbxInit(&config);
    ZbxStart();
    // Waits out the module's start-up, so that the loop times data requests alone.
    if (!quarro::test::WaitUntil([] { return ZbxStateForTests() == kZbxReady; }, 10000)) {
        state.SkipWithError("module not ready");
        return;
    }
    uint8_t payload[16] = {0xE1};
    // Cleared once, before the loop, so the count covers all the round trips.
    g_failed = 0;
    for (auto _ : state) {
        // One request is in flight at a time, so an iteration is a single round trip. The reset
        // must come before the send, or a quick completion would be wiped out.
        g_done = 0;
        SendDatagram(kTwtTransportZigBee, payload, sizeof payload);
        quarro::test::WaitUntil([] { return g_done.load() == 1; }, 10000);
    }
    // Reported beside the time so the two can be compared: with the argument 20, what exceeds 20
    // ms is the cost of the transport, the port and the waiting.
    state.counters["module_delay_ms"] = moduleDelayMs;
    state.counters["failed"] = g_failed.load();
    StopTwt(port);
    ZbxResetForTests();
    module.Stop();
}
BENCHMARK(BM_ZigBeeRoundTrip)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
