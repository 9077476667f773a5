#include "network/tunnel/tun_frame.h"

#include "platform/debug_trace.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace {

struct TunFrameSlot {
    uint16_t id = kTunFrameNoSlot;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    // Bytes gathered in the current frame, checksum byte included.
    uint32_t length = 0;
    uint8_t inFrame = 0;
    uint8_t escape = 0;
    // Set when a byte of the current frame found the buffer full: such a
    // frame is dropped at its end even if what was kept happens to add up.
    uint8_t overflow = 0;
    // A null callback marks the slot free.
    TunFrameCallback onFrame = nullptr;
};

struct TunFrameState {
    TunFrameSlot slots[kTunFrameSlotCount];
    bool initialised = false;
};

TunFrameState g_frame;

// The three bytes 0x80-0x82 are escaped.
bool IsSpecial(uint8_t byte)
{
    return static_cast<uint8_t>(byte - kTunFrameEscape) < 3;
}

constexpr size_t kWordLength = sizeof(uint64_t);

uint64_t LoadWord(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Most bytes need no escape, so both directions move runs of ordinary bytes
// with one copy. PlainRun says how many bytes from data, at most limit, hold
// none of 0x80-0x82. Sixteen bytes are tested at a time (the compiler's
// vector extension, SSE2 on x86-64); the first special byte of a flagged
// block is found from its mask.
using ByteVector = uint8_t __attribute__((vector_size(16)));
static_assert(std::endian::native == std::endian::little, "mask halves are read low byte first");
constexpr uint32_t kVectorLength = sizeof(ByteVector);

uint32_t PlainRun(const uint8_t* data, uint32_t limit)
{
    uint32_t n = 0;
    while (limit - n >= kVectorLength) {
        ByteVector bytes;
        std::memcpy(&bytes, data + n, sizeof bytes);
        const ByteVector special = reinterpret_cast<ByteVector>((bytes - kTunFrameEscape) < 3);
        uint64_t halves[2];
        std::memcpy(halves, &special, sizeof halves);
        if (halves[0])
            return n + static_cast<uint32_t>(__builtin_ctzll(halves[0]) / 8);
        if (halves[1])
            return n + 8 + static_cast<uint32_t>(__builtin_ctzll(halves[1]) / 8);
        n += kVectorLength;
    }
    while (n < limit && !IsSpecial(data[n]))
        ++n;
    return n;
}

// The sum of the word's eight bytes, modulo 256.
uint8_t SumOfBytes(uint64_t word)
{
    uint64_t pairs = (word & 0x00FF00FF00FF00FFull) + ((word >> 8) & 0x00FF00FF00FF00FFull);
    pairs += pairs >> 16;
    pairs += pairs >> 32;
    return static_cast<uint8_t>(pairs);
}

uint8_t SumOf(const uint8_t* bytes, uint32_t length)
{
    uint8_t sum = 0;
    uint32_t i = 0;
    for (; i + kWordLength <= length; i += kWordLength)
        sum = static_cast<uint8_t>(sum + SumOfBytes(LoadWord(bytes + i)));
    for (; i < length; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

// Appends to a frame being encoded, never past its end.
struct FrameWriter {
    uint8_t* next;
    uint8_t* end;

    size_t Room() const { return static_cast<size_t>(end - next); }

    bool Put(uint8_t byte)
    {
        if (next == end)
            return false;
        *next++ = byte;
        return true;
    }

    bool PutEscaped(uint8_t byte) { return (!IsSpecial(byte) || Put(kTunFrameEscape)) && Put(byte); }
};

// The receive state of one slot, held in locals while a run of bytes is
// gathered: stores through the buffer could alias the slot's fields, which
// would make every byte reload them.
struct Cursor {
    uint8_t* buffer;
    uint32_t size;
    uint32_t length;
    uint8_t inFrame;
    uint8_t escape;
    uint8_t overflow;
};

Cursor Load(const TunFrameSlot& slot)
{
    return {slot.buffer, slot.size, slot.length, slot.inFrame, slot.escape, slot.overflow};
}

void Save(const Cursor& cursor, TunFrameSlot& slot)
{
    slot.length = cursor.length;
    slot.inFrame = cursor.inFrame;
    slot.escape = cursor.escape;
    slot.overflow = cursor.overflow;
}

// Ends the current frame and delivers it when it is whole and adds up. The
// slot is back between frames before its callback runs.
void EndFrame(TunFrameSlot& slot)
{
    const bool whole = slot.inFrame && slot.length >= 1 && !slot.overflow;
    const uint32_t messageLength = whole ? slot.length - 1 : 0;
    slot.inFrame = 0;
    slot.length = 0;
    slot.overflow = 0;
    if (!whole || !slot.onFrame)
        return;
    if (static_cast<uint8_t>(~SumOf(slot.buffer, messageLength)) == slot.buffer[messageLength])
        slot.onFrame(slot.id, slot.buffer, messageLength);
}

} // namespace

uint32_t TunFrameInit()
{
    if (g_frame.initialised) {
        DebugPrintf("TunFrameInit() ! already initialised\r\n");
        return 1;
    }
    g_frame = TunFrameState{};
    g_frame.initialised = true;
    return 0;
}

uint32_t TunFrameShutdown()
{
    if (!g_frame.initialised) {
        DebugPrintf("TunFrameShutdown() ! not initialised\r\n");
        return 1;
    }
    g_frame = TunFrameState{};
    return 0;
}

uint16_t TunFrameAlloc(uint8_t* buffer, uint32_t size, TunFrameCallback onFrame)
{
    if (!g_frame.initialised || !buffer || size == 0 || !onFrame)
        return kTunFrameNoSlot;
    for (uint16_t id = 0; id < kTunFrameSlotCount; ++id) {
        TunFrameSlot& slot = g_frame.slots[id];
        if (slot.onFrame)
            continue;
        slot = TunFrameSlot{id, buffer, size, 0, 0, 0, 0, onFrame};
        std::memset(buffer, 0, size);
        return id;
    }
    return kTunFrameNoSlot;
}

uint32_t TunFrameFree(uint16_t id)
{
    if (id >= kTunFrameSlotCount)
        return 1;
    g_frame.slots[id] = TunFrameSlot{};
    return 0;
}

uint32_t TunFrameRxByte(uint16_t id, uint8_t byte)
{
    return TunFrameRxBytes(id, &byte, 1);
}

uint32_t TunFrameRxBytes(uint16_t id, const uint8_t* data, uint32_t count)
{
    if (id >= kTunFrameSlotCount || (count && !data))
        return 1;
    TunFrameSlot& slot = g_frame.slots[id];
    Cursor cursor = Load(slot);
    for (uint32_t i = 0; i < count; ++i) {
        if (cursor.inFrame && !cursor.escape) {
            // A run of ordinary bytes goes in with one copy; what does not
            // fit the buffer marks the frame overlong.
            const uint32_t run = PlainRun(data + i, count - i);
            const uint32_t take = run < cursor.size - cursor.length ? run : cursor.size - cursor.length;
            if (take) {
                std::memcpy(cursor.buffer + cursor.length, data + i, take);
                cursor.length += take;
            }
            if (take < run)
                cursor.overflow = 1;
            i += run;
            if (i == count)
                break;
        }
        const uint8_t byte = data[i];
        if (cursor.escape || !IsSpecial(byte)) {
            // An escaped byte is data, never a start or end, also outside a frame.
            cursor.escape = 0;
            if (!cursor.inFrame)
                continue;
            if (cursor.length < cursor.size)
                cursor.buffer[cursor.length++] = byte;
            else
                cursor.overflow = 1;
        } else if (byte == kTunFrameEscape) {
            cursor.escape = 1;
        } else if (byte == kTunFrameStart) {
            cursor.inFrame = 1;
            cursor.length = 0;
            cursor.overflow = 0;
        } else {
            // The callback may free or retake the slot: read it again after.
            Save(cursor, slot);
            EndFrame(slot);
            cursor = Load(slot);
        }
    }
    Save(cursor, slot);
    return 0;
}

uint32_t TunFrameEncode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity)
{
    if (length == 0)
        return 0;
    if (!data || !out)
        return kTunFrameNoFit;
    FrameWriter writer{out, out + capacity};
    uint8_t sum = 0;
    bool fits = writer.Put(kTunFrameStart);
    uint32_t i = 0;
    while (fits && i < length) {
        // A run of ordinary bytes, as far as the frame has room, goes with
        // one copy; the byte after it (special, or not fitting) the slow way.
        const uint32_t room = static_cast<uint32_t>(std::min<size_t>(writer.Room(), length - i));
        const uint32_t run = PlainRun(data + i, room);
        std::memcpy(writer.next, data + i, run);
        writer.next += run;
        sum = static_cast<uint8_t>(sum + SumOf(data + i, run));
        i += run;
        if (i < length) {
            sum = static_cast<uint8_t>(sum + data[i]);
            fits = writer.PutEscaped(data[i++]);
        }
    }
    if (!fits || !writer.PutEscaped(static_cast<uint8_t>(~sum)) || !writer.Put(kTunFrameEnd))
        return kTunFrameNoFit;
    return static_cast<uint32_t>(writer.next - out);
}
