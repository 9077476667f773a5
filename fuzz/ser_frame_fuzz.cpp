// Feeds arbitrary bytes to the serial frame decoder and round-trips them
// through the encoder.
#include "platform/ser_frame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kSlot = 1;
uint8_t g_size = 0;
std::vector<std::vector<uint8_t>> g_delivered;

void Check(uint8_t* data, uint32_t length)
{
    // A message, its checksum behind it in the slot's buffer, summing to 0.
    if (length == 0 || length + 1 > g_size)
        std::abort();
    uint8_t sum = 0;
    for (uint32_t i = 0; i <= length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    if (sum != 0)
        std::abort();
    g_delivered.emplace_back(data, data + length);
}

void OpenSlot(uint8_t* buffer, uint8_t size)
{
    SerFrameInit();
    g_size = size;
    g_delivered.clear();
    if (SerFrameOpen(kSlot, buffer, size) != kSerFrameOk || SerFrameSetFrameCB(kSlot, &Check) != kSerFrameOk)
        std::abort();
}

void RoundTrip(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 60)
        return;
    uint8_t frame[200];
    const uint8_t length = SerFrameEncode(data, static_cast<uint8_t>(size), frame, sizeof frame);
    if (length == 0)
        std::abort();
    uint8_t buffer[200];
    OpenSlot(buffer, sizeof buffer);
    for (uint8_t i = 0; i < length; ++i)
        SerFrameRxByte(kSlot, frame[i]);
    if (g_delivered.size() != 1 || g_delivered[0] != std::vector<uint8_t>(data, data + size))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t bufferSize = data[0];
    // Exactly the slot's size on the heap, so a write past it is caught.
    auto buffer = std::make_unique<uint8_t[]>(bufferSize ? bufferSize : 1);
    OpenSlot(buffer.get(), bufferSize);
    for (size_t i = 1; i < size; ++i)
        SerFrameRxByte(kSlot, data[i]);
    RoundTrip(data + 1, size - 1);
    return 0;
}
