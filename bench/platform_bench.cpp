/*
 * Times five platform helpers one at a time with Google Benchmark: MD5, Base64, the block pool,
 * debug printing and the one-shot timers. Setup comes before each state loop, so the loop body
 * alone is timed. The MD5 and Base64 runs also report throughput from the input size. The trace
 * sink and the timers are process-wide, so their benchmarks switch them off again after the loop.
 */
#include "platform/base64.h"
#include "platform/buff_pool.h"
#include "platform/debug_trace.h"
#include "platform/md5.h"
#include "platform/win_timer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void BM_Md5(benchmark::State& state)
{
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
    char hex[PMessageDigest5::kHexChars];
    for (auto _ : state) {
        // A new digest for each pass, so its construction is timed along with the hashing and the
        // hex text.
        PMessageDigest5 digest;
        digest.Process(data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(digest.CompleteHex(hex));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Md5)->Arg(64)->Arg(64 * 1024);

void BM_Base64(benchmark::State& state)
{
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0xA5);
    for (auto _ : state) {
        char* text = Base64Encode(data.data(), static_cast<uint32_t>(data.size()));
        benchmark::DoNotOptimize(text);
        // The caller owns the encoded text. Freeing it here keeps memory level over many
        // iterations and puts the release in the measured time.
        std::free(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64)->Arg(48)->Arg(64 * 1024);

// The variable client's pool: a get and a free with most blocks in use, so
// the scan runs to the end of the bitmap.
void BM_BuffPoolGetFree(benchmark::State& state)
{
    std::vector<uint8_t> area(kBuffPoolVariableClient.totalSize);
    BuffPool pool{area.data(), kBuffPoolVariableClient.totalSize, kBuffPoolVariableClient.blockSize, 0, {}};
    BuffPoolInit(&pool);
    // Leaves one usable block, which each pass below takes and returns, so the pool is equally
    // full at the start of each.
    for (int i = 0; i < kBuffPoolVariableClient.usableBlocks - 1; ++i)
        BuffPoolGetBuffer(&pool);
    for (auto _ : state) {
        void* block = BuffPoolGetBuffer(&pool);
        benchmark::DoNotOptimize(block);
        BuffPoolFreeBuffer(&pool, block);
    }
}
BENCHMARK(BM_BuffPoolGetFree);

void DiscardLine(std::u16string_view, void*) {}

void BM_DebugPrintf(benchmark::State& state)
{
    const bool enabled = state.range(0) != 0;
    DebugSetTraceSink(DiscardLine, nullptr);
    DebugSetTraceEnabled(enabled);
    for (auto _ : state)
        DebugPrintf("TWT - TwtSend - node %d transport %d len %d seq %bd\r\n", 12, 2, 40, 7);
    DebugSetTraceEnabled(false);
    DebugSetTraceSink(nullptr, nullptr);
}
BENCHMARK(BM_DebugPrintf)->Arg(0)->Arg(1);

void NoOp(uint32_t) {}

// Adding and cancelling a one-shot with the table half full, as the
// clients do for every message they send.
void BM_WinTimerAddCancel(benchmark::State& state)
{
    WinTimerInit();
    for (int i = 0; i < kWinTimerEntries / 2; ++i)
        WinTimerStartOneShot(NoOp, 60000);
    // The started timer goes straight to the cancel, so the table is back at half full after each
    // pass.
    for (auto _ : state)
        WinTimerCancel(WinTimerStartOneShot(NoOp, 60000));
    WinTimerShutdown();
}
BENCHMARK(BM_WinTimerAddCancel);

} // namespace
