/*
 * Measures serial framing in both directions. Decoding feeds a prepared stream to port 1 a byte at
 * a time, and the frame callback adds up the delivered lengths; encoding frames one fixed message
 * repeatedly. The decode rate counts bytes on the wire, the encode rate the 60 message bytes, so
 * the two figures are not directly comparable.
 */
#include "platform/ser_frame.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

size_t g_delivered = 0;
void Count(uint8_t*, uint32_t length)
{
    g_delivered += length;
}

// Frames of 60-byte messages, a third of whose bytes need an escape.
std::vector<uint8_t> Stream(size_t frames)
{
    // The fixed seed gives the same stream on each run, so results can be compared.
    std::mt19937 random(7);
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < frames; ++i) {
        uint8_t message[60];
        for (uint8_t& byte : message)
            byte = random() % 3 == 0 ? static_cast<uint8_t>(0x80 + random() % 3) : static_cast<uint8_t>(random());
        // Leaves ample room for escapes, while a full frame's length still fits the uint8_t below.
        uint8_t frame[200];
        const uint8_t length = SerFrameEncode(message, sizeof message, frame, sizeof frame);
        stream.insert(stream.end(), frame, frame + length);
    }
    return stream;
}

void BM_SerFrameDecode(benchmark::State& state)
{
    const std::vector<uint8_t> stream = Stream(1000);
    uint8_t buffer[200];
    SerFrameInit();
    SerFrameOpen(1, buffer, sizeof buffer);
    SerFrameSetFrameCB(1, &Count);
    for (auto _ : state) {
        for (uint8_t byte : stream)
            SerFrameRxByte(1, byte);
    }
    benchmark::DoNotOptimize(g_delivered);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SerFrameDecode);

void BM_SerFrameEncode(benchmark::State& state)
{
    uint8_t message[60];
    for (size_t i = 0; i < sizeof message; ++i)
        message[i] = static_cast<uint8_t>(i * 37);
    uint8_t frame[200];
    for (auto _ : state) {
        benchmark::DoNotOptimize(SerFrameEncode(message, sizeof message, frame, sizeof frame));
        // Makes the compiler treat the frame's bytes as read, so their writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeof message));
}
BENCHMARK(BM_SerFrameEncode);

} // namespace
