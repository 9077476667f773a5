// Reliable messages through the transaction layer and the Ethernet
// transport to the processor simulator over the loopback interface, against
// a bare UDP ping-pong between the same two addresses.
#include "network/transports/ethx.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/net.h"
#include "host/thread.h"
#include "platform/win_timer.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/timer_settle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// A message goes from SendOne through TwtSend to the Ethernet transport, while a reader thread
// runs the transport's receive loop; Complete then raises g_completed, on which the benchmark
// thread spins. Both transaction-layer benchmarks share one Link, which is built on first use and
// reports through its ready flag whether the simulator was found. The UDP benchmark uses none of
// this and opens its own two sockets.
constexpr uint8_t kPanelIp[4] = {127, 0, 0, 1};
constexpr uint8_t kSimIp[4] = {127, 0, 0, 2};
constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kProcessorNode = 1;

// Both counters run on for the whole process, so waits are relative to a value read beforehand,
// and one failure marks later transaction-layer runs as failed too.
std::atomic<int> g_completed{0};
std::atomic<int> g_failed{0};

void Receive(const TwtRxFrame*) {}

void Complete(const TwtCompletion* completion)
{
    // The failure is counted first, so a thread that has seen the completion also sees the
    // failure. Failed messages still count as completed, which keeps WaitFor from hanging.
    if (completion->status != 0)
        g_failed.fetch_add(1);
    g_completed.fetch_add(1);
}

// The panel's side: transaction layer, Ethernet transport and its reader,
// with the simulator discovered at level 1.
struct Link {
    quarro::test::ProcessorSimulator sim;
    host::Thread reader;
    uint8_t receiveBuffer[kEthxReceiveBufferBytes];
    uint8_t sendBuffer[kEthxSendBufferBytes];
    // Stays false when the constructor returns early; the benchmarks check it before sending.
    bool ready = false;

    Link()
    {
        WinTimerInit();
        TwtInit();
        const TwtServiceReg service{4, Receive, Complete};
        TwtRegisterService(&service);
        const auto ports = quarro::test::PickFreeUdpPorts(2, kPanelIp);
        if (ports.size() != 2)
            return;
        quarro::test::SimulatorConfig config;
        config.node = kProcessorNode;
        config.panelPlainPort = ports[0];
        config.panelDiscoveryPort = ports[1];
        // The simulator has to be running before the transport is configured, because its port
        // numbers are read from it below.
        if (!sim.Start(config))
            return;
        EthxNetworkConfig net;
        std::memcpy(net.bindAddress, kPanelIp, 4);
        net.plainPort = ports[0];
        net.discoveryPort = ports[1];
        net.peerPlainPort = sim.PlainPort();
        net.peerDiscoveryPort = sim.DiscoveryPort();
        net.broadcastTargets[0] = 0x7F000002;
        net.broadcastTargetCount = 1;
        EthxSetNetworkConfig(&net);
        if (EthxInit(kPanelNode, kSystemId, receiveBuffer, sendBuffer) != kEthxOk)
            return;
        const TwtTransportReg transport{kTwtTransportEthernet, 1500, 500, EthxSendCB};
        TwtRegisterTransport(&transport);
        reader.Start([] {
            EthxReaderLoop();
            return uint32_t{0};
        }, "EthReader");
        uint8_t ip[4];
        // The link counts as ready once discovery has yielded an address for the processor's node;
        // if the wait runs out, ready stays false.
        ready = quarro::test::WaitUntil([&] { return GetIpFromZylAddr(kProcessorNode, ip, nullptr) == 0; }, 5000);
    }

    ~Link()
    {
        // Join waits for EthxReaderLoop to return, so the transport is stopped and its sockets
        // closed first.
        EthxStop();
        EthxCloseSockets();
        reader.Join();
        sim.Stop();
        TwtResetForTests();
        WinTimerShutdown();
    }
};

Link& SharedLink()
{
    static Link link;
    return link;
}

// Only the first 7 bytes are sent. Static storage keeps the pointer valid after SendOne returns,
// when the request may still be queued.
uint8_t g_message[16] = {6, 0, 1, 0, 2, 0, 3};

void SendOne()
{
    TwtSendRequest request{4, kTwtTransportEthernet, kProcessorNode, g_message, 7, 2, nullptr, 0};
    // Retries on any result other than kTwtOk, for example while no slot is free, so returning
    // means the message was accepted.
    while (TwtSend(&request) != kTwtOk) {
    }
}

void WaitFor(int count)
{
    while (g_completed.load(std::memory_order_acquire) < count) {
    }
}

void BM_TwtEthernetRoundTrip(benchmark::State& state)
{
    if (!SharedLink().ready) {
        state.SkipWithError("no link to the simulator");
        return;
    }
    for (auto _ : state) {
        // Read before sending, since the completion may arrive before WaitFor is entered. With 100
        // completed so far, the wait is for 101.
        const int before = g_completed.load();
        SendOne();
        WaitFor(before + 1);
    }
    if (g_failed.load() != 0)
        state.SkipWithError("a message failed");
}
BENCHMARK(BM_TwtEthernetRoundTrip)->UseRealTime();

// Many messages queued at once (up to the 50 slots); one frame is on the
// wire at a time, so this is the transport's message rate.
void BM_TwtEthernetThroughput(benchmark::State& state)
{
    if (!SharedLink().ready) {
        state.SkipWithError("no link to the simulator");
        return;
    }
    constexpr int kBatch = 40;
    for (auto _ : state) {
        const int before = g_completed.load();
        for (int i = 0; i < kBatch; ++i)
            SendOne();
        WaitFor(before + kBatch);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    if (g_failed.load() != 0)
        state.SkipWithError("a message failed");
}
BENCHMARK(BM_TwtEthernetThroughput)->UseRealTime();

// A bare datagram and its answer between 127.0.0.1 and 127.0.0.2.
void BM_BareUdpPingPong(benchmark::State& state)
{
    auto open = [](const uint8_t ip[4]) {
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Udp);
        host::NetAddress address;
        std::memcpy(address.ip, ip, 4);
        host::NetBind(socket, address);
        // The bind leaves the choice of port to the system, so the actual address is read back for
        // the other side to send to.
        host::NetGetLocalAddress(socket, &address);
        return std::make_pair(socket, address);
    };
    const auto [ping, pingAddress] = open(kPanelIp);
    const auto [pong, pongAddress] = open(kSimIp);
    host::Thread echo;
    echo.Start([pong = pong] {
        uint8_t buffer[64];
        host::NetAddress from;
        for (;;) {
            const int length = host::NetRecvFrom(pong, buffer, sizeof(buffer), &from);
            if (length <= 0)
                return uint32_t{0};
            host::NetSendTo(pong, buffer, static_cast<size_t>(length), from);
        }
    }, "echo");
    uint8_t frame[10] = {4, 20, 1, 1, 5, 6, 0, 1, 0, 2};
    uint8_t answer[64];
    host::NetAddress from;
    for (auto _ : state) {
        host::NetSendTo(ping, frame, sizeof(frame), pongAddress);
        host::NetRecvFrom(ping, answer, sizeof(answer), &from);
    }
    // Closing the socket makes the echo thread's receive return without data, which ends its loop;
    // Join would otherwise block.
    host::NetClose(pong);
    echo.Join();
    host::NetClose(ping);
    (void)pingAddress;
}
BENCHMARK(BM_BareUdpPingPong)->UseRealTime();

} // namespace
