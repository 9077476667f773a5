/*
 * Encodes and decodes byte-stuffed, checksummed serial frames. For reception, SerFrameOpen binds
 * an id to a slot in g_serFrame, SerFrameRxByte drives that slot's state byte by byte, and
 * EndFrame checks the sum before calling the callback. A slot must be opened before it can take a
 * callback or bytes, and only SerFrameInit frees it again. Encoding does not touch the slots:
 * SerFrameEncode and SerFrameEncodePart both loop over SerFrameEncodeByte, which keeps the output
 * position and running sum in a local state.
 */
#include "platform/ser_frame.h"

#include <cstring>

namespace {

struct SerFrameSlot {
    uint32_t id = 0; // 0: free
    uint8_t* buffer = nullptr;
    uint8_t size = 0;
    uint8_t length = 0;
    uint8_t inFrame = 0;
    uint8_t escape = 0;
    // A frame ran past the buffer: its end cannot be trusted, whatever its
    // truncated sum says.
    uint8_t overflow = 0;
    // Both counters are 16 bits wide and wrap from 65535 to 0.
    uint16_t strayByteCount = 0;
    uint16_t checksumErrorCount = 0;
    SerFrameCallback frameCallback = nullptr;
};

struct SerFrameState {
    SerFrameSlot slots[kSerFrameSlotCount];
};

SerFrameState g_serFrame;

// A message and checksum of fewer bytes carries nothing: one stored byte is
// a checksum alone.
constexpr uint8_t kMinimumStored = 2;

// The most an encoding step writes: start, escape and byte for the first
// byte; escape and byte, then escape, checksum and end for the last.
constexpr uint8_t kRoomFirst = 3;
// A middle byte takes at most an escape and itself.
constexpr uint8_t kRoomMiddle = 2;
constexpr uint8_t kRoomLast = 5;

SerFrameSlot* FindSlot(uint32_t id)
{
    // 0 marks a free slot, so searching for it would return an unopened one.
    if (id == 0)
        return nullptr;
    for (SerFrameSlot& slot : g_serFrame.slots) {
        if (slot.id == id)
            return &slot;
    }
    return nullptr;
}

SerFrameSlot* FreeSlot()
{
    for (SerFrameSlot& slot : g_serFrame.slots) {
        if (slot.id == 0)
            return &slot;
    }
    return nullptr;
}

bool NeedsEscape(uint8_t byte)
{
    return byte == kSerFrameEscape || byte == kSerFrameStart || byte == kSerFrameEnd;
}

void Put(uint8_t* out, SerFrameEncodeState* state, uint8_t byte)
{
    // Writes one or two bytes without a bounds check; SerFrameEncodeByte has reserved the room
    // beforehand.
    if (NeedsEscape(byte))
        out[state->length++] = kSerFrameEscape;
    out[state->length++] = byte;
}

void StoreOrStray(SerFrameSlot& slot, uint8_t byte)
{
    if (slot.inFrame && slot.length < slot.size) {
        slot.buffer[slot.length++] = byte;
        return;
    }
    // A byte beyond the buffer spoils the frame and counts as stray, as does a byte outside any
    // frame.
    if (slot.inFrame)
        slot.overflow = 1;
    ++slot.strayByteCount;
}

void EndFrame(SerFrameSlot& slot)
{
    // Cleared whatever the outcome, so bytes before the next start byte count as stray.
    slot.inFrame = 0;
    if (slot.overflow) {
        ++slot.checksumErrorCount;
        return;
    }
    // Too short a frame, such as 0x81 0x82 with nothing between, is dropped without touching a
    // counter.
    if (slot.length < kMinimumStored)
        return;
    uint8_t sum = 0;
    // The stored checksum is summed too, so a good frame gives 0: 0x10 + 0x20 + 0xD0 = 0x100,
    // whose low byte is 0.
    for (uint8_t i = 0; i < slot.length; ++i)
        sum = static_cast<uint8_t>(sum + slot.buffer[i]);
    if (sum != 0) {
        ++slot.checksumErrorCount;
        return;
    }
    // The length passed on leaves out the checksum. The data is the slot's own buffer, which the
    // next frame overwrites.
    if (slot.frameCallback)
        slot.frameCallback(slot.buffer, slot.length - 1u);
}

} // namespace

void SerFrameInit()
{
    // This also forgets the buffers and callbacks, so each port has to be opened and given its
    // callback again.
    g_serFrame = SerFrameState{};
}

uint32_t SerFrameOpen(uint32_t id, uint8_t* buffer, uint8_t size)
{
    if (id == 0)
        return kSerFrameInvalidId;
    if (FindSlot(id))
        return kSerFrameAlreadyOpen;
    SerFrameSlot* slot = FreeSlot();
    if (!slot)
        return kSerFrameNoFreeSlot;
    *slot = SerFrameSlot{};
    slot->id = id;
    // Only the pointer is kept: the caller's buffer must outlive the slot's use.
    slot->buffer = buffer;
    // A null buffer gets size 0, so StoreOrStray never writes through it and any body byte counts
    // as overflow.
    slot->size = buffer ? size : 0;
    if (buffer)
        std::memset(buffer, 0, size);
    return kSerFrameOk;
}

uint32_t SerFrameSetFrameCB(uint32_t id, SerFrameCallback callback)
{
    SerFrameSlot* slot = FindSlot(id);
    if (!slot)
        return kSerFrameNotOpen;
    slot->frameCallback = callback;
    return kSerFrameOk;
}

uint32_t SerFrameRxByte(uint32_t id, uint8_t byte)
{
    SerFrameSlot* slot = FindSlot(id);
    if (!slot)
        return kSerFrameNotOpen;
    // Tested before the control bytes, so that an escaped one is data: 0x80 0x81 stores 0x81
    // instead of starting a frame.
    if (slot->escape) {
        slot->escape = 0;
        StoreOrStray(*slot, byte);
    } else if (byte == kSerFrameEscape) {
        slot->escape = 1;
    } else if (byte == kSerFrameStart) {
        // A frame that had not ended is dropped without notice.
        slot->inFrame = 1;
        slot->length = 0;
        slot->overflow = 0;
    } else if (byte == kSerFrameEnd) {
        // An end byte outside a frame is ignored and not counted as stray.
        if (slot->inFrame)
            EndFrame(*slot);
    } else {
        StoreOrStray(*slot, byte);
    }
    return kSerFrameOk;
}

uint32_t SerFrameGetStats(uint32_t id, SerFrameStats* out)
{
    const SerFrameSlot* slot = FindSlot(id);
    if (!slot)
        return kSerFrameNotOpen;
    out->strayByteCount = slot->strayByteCount;
    out->checksumErrorCount = slot->checksumErrorCount;
    return kSerFrameOk;
}

uint8_t SerFrameEncodeByte(uint32_t position, uint8_t byte, uint8_t* out, uint8_t outSize, SerFrameEncodeState* state)
{
    if (position == kSerFrameFirst)
        *state = SerFrameEncodeState{};
    const uint8_t room = position == kSerFrameFirst ? kRoomFirst : position == kSerFrameLast ? kRoomLast : kRoomMiddle;
    // The worst case must fit even if nothing needs an escape. The message 01 02 becomes the 5
    // bytes 81 01 02 FD 82, yet outSize must be at least 7: 2 bytes are written before the last
    // step, which asks for 5.
    if (state->length > outSize || outSize - state->length < room) {
        *state = SerFrameEncodeState{};
        return 0;
    }
    if (position == kSerFrameFirst)
        out[state->length++] = kSerFrameStart;
    // The sum covers the message byte alone, never its escape.
    state->checksum = static_cast<uint8_t>(state->checksum + byte);
    Put(out, state, byte);
    if (position != kSerFrameLast)
        return state->length;
    // The checksum goes through Put because it may need an escape itself: a sum of 0x7F gives
    // 0x81.
    Put(out, state, static_cast<uint8_t>(-state->checksum));
    out[state->length++] = kSerFrameEnd;
    const uint8_t length = state->length;
    *state = SerFrameEncodeState{};
    return length;
}

uint8_t SerFrameEncode(const uint8_t* data, uint8_t length, uint8_t* out, uint8_t outSize)
{
    // A single byte would be treated as the first and never as the last, leaving the frame without
    // checksum and end.
    if (!data || !out || length < 2)
        return 0;
    SerFrameEncodeState state;
    uint8_t written = 0;
    for (uint8_t i = 0; i < length; ++i) {
        const uint32_t position = i == 0 ? kSerFrameFirst : i + 1 == length ? kSerFrameLast : kSerFrameMiddle;
        // The result is the running total, so the value from the last byte is the frame's length.
        written = SerFrameEncodeByte(position, data[i], out, outSize, &state);
        if (written == 0)
            return 0;
    }
    return written;
}

uint8_t SerFrameEncodePart(uint32_t position, const uint8_t* data, uint8_t length, uint8_t* out, uint8_t outSize,
                           uint8_t* checksum)
{
    if (length == 0 || !data || !out || !checksum)
        return 0;
    SerFrameEncodeState state;
    // Only the sum carries over; length restarts at 0 because out already points past the earlier
    // pieces. For the first piece, SerFrameEncodeByte resets the sum as well.
    state.checksum = *checksum;
    uint8_t written = 0;
    for (uint8_t i = 0; i < length; ++i) {
        uint32_t bytePosition = kSerFrameMiddle;
        // A first piece never ends the frame and a last piece never starts one, so a message needs
        // at least two pieces, though each may be a single byte.
        if (position == kSerFrameFirst && i == 0)
            bytePosition = kSerFrameFirst;
        else if (position == kSerFrameLast && i + 1 == length)
            bytePosition = kSerFrameLast;
        // If this fails, the function returns before *checksum is updated, so the caller's sum
        // still matches the pieces already encoded.
        written = SerFrameEncodeByte(bytePosition, data[i], out, outSize, &state);
        if (written == 0)
            return 0;
    }
    // The last byte has ended the frame; before it, the running sum goes
    // back to the caller for the next piece.
    if (position != kSerFrameLast)
        *checksum = state.checksum;
    return written;
}
