// Values from the processor simulator into the system-variable store, over
// the loopback transport on 127.0.0.1, with 1000 variables of one processor
// (499 named subscriptions and its wildcard) and a change callback; against
// the same messages under a type no client takes, which is the bare rate of
// the transaction layer and the transport.
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/transports/eth_loopx.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/loopback_link.h"
#include "tests/support/processor_simulator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kProcessorNode = 7;
constexpr uint16_t kVariables = 1000;
constexpr uint16_t kFirstId = 1000;
constexpr uint16_t kValuesPerMessage = 200; // 1401 bytes: one frame each
constexpr uint8_t kIgnoredType = 99;

std::atomic<uint64_t> g_changes{0};

void CountChange(TwSvDbChange*)
{
    g_changes.fetch_add(1, std::memory_order_relaxed);
}

struct Link {
    quarro::test::LoopbackLink network;
    bool ready = false;

    Link()
    {
        WinTimerInit();
        WinSocketsInit();
        if (!network.Start(kPanelNode, kProcessorNode, 1500))
            return;
        // The client holds 500 subscriptions: 499 variables are named, the
        // rest come in under the processor's wildcard.
        std::vector<TwSubscribeItem> items;
        for (uint16_t i = 0; i < 499; ++i)
            items.push_back({static_cast<uint16_t>(kFirstId + i), kTwtTransportEthernet, kProcessorNode});
        items.push_back({kTwSvWildcard, kTwtTransportEthernet, kProcessorNode});
        TwSvClientSubscribe(items.data(), static_cast<uint16_t>(items.size()));
        TwSvDbSetChangeCallback(CountChange, nullptr);
        ready = true;
    }

    ~Link()
    {
        network.Stop();
        WinSocketsShutdown();
        WinTimerShutdown();
    }
};

Link& SharedLink()
{
    static Link link;
    return link;
}

// Five messages of 200 unsigned 16-bit values cover the 1000 variables.
std::vector<quarro::test::Bytes> Messages(uint8_t type, uint16_t round)
{
    std::vector<quarro::test::Bytes> messages;
    for (uint16_t first = 0; first < kVariables; first += kValuesPerMessage) {
        quarro::test::Bytes message{type};
        for (uint16_t i = first; i < first + kValuesPerMessage; ++i) {
            const uint16_t id = kFirstId + i;
            message.insert(message.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                                           kTwSvTypeUInt16, 0, 2, static_cast<uint8_t>(round >> 8),
                                           static_cast<uint8_t>(round)});
        }
        messages.push_back(message);
    }
    return messages;
}

void Run(benchmark::State& state, uint8_t type)
{
    Link& link = SharedLink();
    if (!link.ready) {
        state.SkipWithError("no link to the simulator");
        return;
    }
    uint16_t round = 0;
    const uint64_t changesBefore = g_changes.load();
    for (auto _ : state) {
        for (const auto& message : Messages(type, ++round)) {
            if (!link.network.sim.SendReliable(message)) {
                state.SkipWithError("a message was not acknowledged");
                return;
            }
        }
    }
    const auto messages = static_cast<int64_t>(state.iterations()) * (kVariables / kValuesPerMessage);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVariables);
    state.counters["changes"] = static_cast<double>(g_changes.load() - changesBefore);
}

void BM_ValuesIntoStore(benchmark::State& state)
{
    Run(state, kTwMsgSvValues);
}
BENCHMARK(BM_ValuesIntoStore)->UseRealTime();

void BM_BareMessagesSameSize(benchmark::State& state)
{
    Run(state, kIgnoredType);
}
BENCHMARK(BM_BareMessagesSameSize)->UseRealTime();

// The panel's share alone: one message of 200 values handed straight to the
// client's receive callback, as the transaction layer would.
void BM_ReceiveCallbackOnly(benchmark::State& state)
{
    if (!SharedLink().ready) {
        state.SkipWithError("no link to the simulator");
        return;
    }
    // Two rounds taken in turn, so every value changes.
    const auto odd = Messages(kTwMsgSvValues, 1)[1];
    const auto even = Messages(kTwMsgSvValues, 2)[1];
    bool flip = false;
    for (auto _ : state) {
        const auto& message = (flip = !flip) ? odd : even;
        const TwtRxFrame frame{kTwtTransportEthernet, kProcessorNode, message.data(),
                               static_cast<uint16_t>(message.size())};
        TwSvClientReceive(&frame);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValuesPerMessage);
}
BENCHMARK(BM_ReceiveCallbackOnly);

} // namespace
