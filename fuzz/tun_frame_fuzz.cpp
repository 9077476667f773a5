// Feeds arbitrary bytes to the tunnel's deframer, once byte by byte and once
// in runs of varying length. The first byte picks the receive buffer's size
// (1 to 256 bytes) so that overlong frames are common. Both ways must deliver
// the same messages, each inside its buffer and shorter than it, each
// surviving being framed again, and no byte around a buffer may change.
#include "network/tunnel/tun_frame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardLength = 16;

struct Receiver {
    std::vector<uint8_t> memory;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    std::vector<std::vector<uint8_t>> messages;
};

Receiver g_receivers[2];
uint16_t g_slots[2];
std::vector<uint8_t> g_again;

void Collect(uint16_t slot, uint8_t* data, uint32_t length)
{
    Receiver& receiver = g_receivers[slot == g_slots[0] ? 0 : 1];
    if (data != receiver.buffer || length >= receiver.size)
        std::abort();
    receiver.messages.emplace_back(data, data + length);
}

void CollectAgain(uint16_t, uint8_t* data, uint32_t length)
{
    g_again.assign(data, data + length);
}

// Frames message and reads it back through a slot of its own.
void CheckRoundTrip(const std::vector<uint8_t>& message)
{
    if (message.empty())
        return;
    std::vector<uint8_t> frame(TunFrameMaxLength(static_cast<uint32_t>(message.size())));
    const uint32_t length = TunFrameEncode(message.data(), static_cast<uint32_t>(message.size()), frame.data(),
                                           static_cast<uint32_t>(frame.size()));
    if (length == kTunFrameNoFit || length > frame.size())
        std::abort();
    std::vector<uint8_t> buffer(message.size() + 1);
    const uint16_t slot = TunFrameAlloc(buffer.data(), static_cast<uint32_t>(buffer.size()), CollectAgain);
    g_again.clear();
    TunFrameRxBytes(slot, frame.data(), length);
    TunFrameFree(slot);
    if (g_again != message)
        std::abort();
}

void Prepare(Receiver& receiver, uint32_t size, uint16_t* slot)
{
    receiver.size = size;
    receiver.memory.assign(size + 2 * kGuardLength, kGuard);
    receiver.buffer = receiver.memory.data() + kGuardLength;
    receiver.messages.clear();
    *slot = TunFrameAlloc(receiver.buffer, size, Collect);
    if (*slot == kTunFrameNoSlot)
        std::abort();
}

void CheckGuards(const Receiver& receiver)
{
    for (size_t i = 0; i < kGuardLength; ++i) {
        if (receiver.memory[i] != kGuard || receiver.memory[kGuardLength + receiver.size + i] != kGuard)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = TunFrameInit() == 0;
    if (!initialised || size == 0)
        return 0;
    const uint32_t bufferSize = static_cast<uint32_t>(data[0]) + 1;
    Prepare(g_receivers[0], bufferSize, &g_slots[0]);
    Prepare(g_receivers[1], bufferSize, &g_slots[1]);
    const uint8_t* stream = data + 1;
    const size_t streamLength = size - 1;
    for (size_t i = 0; i < streamLength; ++i)
        TunFrameRxByte(g_slots[0], stream[i]);
    for (size_t offset = 0, run = 1; offset < streamLength; offset += run, run = run % 23 + 1) {
        const size_t piece = run < streamLength - offset ? run : streamLength - offset;
        TunFrameRxBytes(g_slots[1], stream + offset, static_cast<uint32_t>(piece));
    }
    TunFrameFree(g_slots[0]);
    TunFrameFree(g_slots[1]);
    CheckGuards(g_receivers[0]);
    CheckGuards(g_receivers[1]);
    if (g_receivers[0].messages != g_receivers[1].messages)
        std::abort();
    for (const std::vector<uint8_t>& message : g_receivers[0].messages)
        CheckRoundTrip(message);
    CheckRoundTrip(std::vector<uint8_t>(stream, stream + streamLength));
    return 0;
}
