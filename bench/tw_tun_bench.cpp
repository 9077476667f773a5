// The tunnel over loopback TCP against the tunnel peer: DATA messages at
// level 2 into the panel (decrypted, deframed and delivered on the socket
// thread) and out of it (framed, encrypted and queued), mbed TLS's own
// AES-128 ECB over the same bytes on one thread for comparison, and the
// time of a whole handshake (hello, connect, session key: four RSA blocks
// on the panel's side).
//
// The send figure runs from the first TwTunSendData of a batch until the
// peer has read and decoded every message of it. The peer decodes on its
// own thread while the panel sends, and the sending thread's CPU time
// stays close to the real time, so what it shows is the panel's send path:
// framing, encryption and one socket send per message. Each send goes out
// at once as its own TCP segment (TCP_NODELAY), and on loopback the
// kernel's delivery to the peer runs inside that send call; for small
// messages that call is most of the time.
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"

#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using quarro::test::Bytes;
using quarro::test::TunnelPeer;

// Messages go in batches of about 256 KiB, so that the figures show what
// the path sustains rather than one thread hand-over per message.
constexpr size_t kBatchBytes = 256 * 1024;

int BatchOf(size_t encodedLength)
{
    return static_cast<int>(std::max<size_t>(1, kBatchBytes / encodedLength));
}

struct Bench {
    TunnelPeer peer;
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint32_t> opened{0};
    std::atomic<uint32_t> connection{0};
    uint16_t channel = kTwTunNoChannel;
};

void Count(void* context, uint32_t event, uint16_t, uint32_t connection, uint8_t*, uint32_t)
{
    auto* bench = static_cast<Bench*>(context);
    if (event == kTwTunEventData)
        bench->delivered.fetch_add(1, std::memory_order_relaxed);
    else if (event == kTwTunEventOpened) {
        bench->connection = connection;
        bench->opened.fetch_add(1);
    }
}

template <typename Condition>
bool SpinUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// One tunnel for the whole run, opened at level 2.
Bench& Shared()
{
    static Bench* bench = [] {
        auto* b = new Bench;
        TunFrameInit();
        WinTimerInit();
        WinSocketsInit();
        quarro::test::TunnelPeerScript script;
        script.recordData = false;
        if (!b->peer.Start(script))
            std::abort();
        quarro::test::TunnelSetup setup;
        setup.primaryPort = b->peer.Port();
        if (!quarro::test::StartTunnel(setup, nullptr))
            std::abort();
        b->channel = TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortRouting, Count, b);
        if (!SpinUntil([b] { return b->opened.load() > 0; }) || !b->peer.WaitOpen())
            std::abort();
        return b;
    }();
    return *bench;
}

Bytes Payload(size_t length)
{
    Bytes payload(length);
    for (size_t i = 0; i < length; ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + 3);
    return payload;
}

void BM_TunnelReceiveData(benchmark::State& state)
{
    Bench& bench = Shared();
    const size_t length = static_cast<size_t>(state.range(0));
    const Bytes one = bench.peer.Encode(quarro::test::PeerDataMessage(kTwTunPortRouting, Payload(length)));
    const int count = BatchOf(one.size());
    Bytes batch;
    for (int i = 0; i < count; ++i)
        batch.insert(batch.end(), one.begin(), one.end());
    for (auto _ : state) {
        const uint64_t target = bench.delivered.load() + static_cast<uint64_t>(count);
        bench.peer.SendRaw(batch);
        if (!SpinUntil([&] { return bench.delivered.load() >= target; }))
            state.SkipWithError("data did not arrive");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_TunnelReceiveData)->Arg(64)->Arg(1500)->Arg(4096)->UseRealTime();

void BM_TunnelSendData(benchmark::State& state)
{
    Bench& bench = Shared();
    const size_t length = static_cast<size_t>(state.range(0));
    const Bytes payload = Payload(length);
    const uint32_t connection = bench.connection.load();
    const size_t encoded = (length + 8 + 15) / 16 * 16;
    const int count = BatchOf(encoded);
    for (auto _ : state) {
        const uint64_t target = bench.peer.DataReceived() + static_cast<uint64_t>(count);
        for (int i = 0; i < count; ++i) {
            if (TwTunSendData(bench.channel, connection, static_cast<uint32_t>(length), payload.data()) != 0)
                state.SkipWithError("send refused");
        }
        if (!bench.peer.WaitDataReceived(target, 10000))
            state.SkipWithError("data did not arrive");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * static_cast<int64_t>(encoded));
}
BENCHMARK(BM_TunnelSendData)->Arg(64)->Arg(1500)->Arg(4096)->UseRealTime();

// The same encrypted bytes as one receive batch, decrypted by mbed TLS alone.
void BM_MbedtlsAesEcbBatch(benchmark::State& state)
{
    Bench& bench = Shared();
    const size_t length = static_cast<size_t>(state.range(0));
    const Bytes one = bench.peer.Encode(quarro::test::PeerDataMessage(kTwTunPortRouting, Payload(length)));
    const int count = BatchOf(one.size());
    Bytes batch;
    for (int i = 0; i < count; ++i)
        batch.insert(batch.end(), one.begin(), one.end());
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_dec(&aes, key, 128);
    for (auto _ : state) {
        for (size_t offset = 0; offset < batch.size(); offset += 16)
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, batch.data() + offset, batch.data() + offset);
        benchmark::ClobberMemory();
    }
    mbedtls_aes_free(&aes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batch.size()));
}
BENCHMARK(BM_MbedtlsAesEcbBatch)->Arg(64)->Arg(1500)->Arg(4096);

// A channel closed and opened again: a new connection and a whole handshake.
void BM_TunnelHandshake(benchmark::State& state)
{
    Bench& bench = Shared();
    for (auto _ : state) {
        TwTunCloseChannel(bench.channel);
        const uint32_t before = bench.opened.load();
        bench.channel = TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortRouting, Count, &bench);
        if (!SpinUntil([&] { return bench.opened.load() > before; }))
            state.SkipWithError("no session");
    }
}
BENCHMARK(BM_TunnelHandshake)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
