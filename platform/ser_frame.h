// The serial frame codec: messages as byte-stuffed frames on a serial line.
//
//   0x81 | message bytes, checksum | 0x82
//
// Every body byte (the checksum too) that is 0x80, 0x81 or 0x82 is preceded
// by the escape 0x80. The checksum is the two's complement of the 8-bit sum
// of the message bytes, so message and checksum add up to 0 modulo 256.
//
// Writers encode one frame from one buffer or from pieces gathered from
// several. Each open port has a receive slot whose decoder takes the
// received bytes one by one and calls the port's frame callback, on the
// port's reader thread, with every complete, checksum-correct message. The
// module has no lock: a slot is fed by one reader thread only, and encoding
// keeps its state with the caller.
#pragma once

#include <cstdint>

inline constexpr uint8_t kSerFrameStart = 0x81;
inline constexpr uint8_t kSerFrameEnd = 0x82;
inline constexpr uint8_t kSerFrameEscape = 0x80;
inline constexpr int kSerFrameSlotCount = 2;

// Results of the slot operations.
inline constexpr uint32_t kSerFrameOk = 0;
inline constexpr uint32_t kSerFrameNoFreeSlot = 2;
inline constexpr uint32_t kSerFrameInvalidId = 3;
inline constexpr uint32_t kSerFrameAlreadyOpen = 4;
inline constexpr uint32_t kSerFrameNotOpen = 5;

// The message without its checksum; data stay valid during the call only.
using SerFrameCallback = void (*)(uint8_t* data, uint32_t length);

// Frees both slots and clears their state and counters.
void SerFrameInit();
// Takes a free slot for the id (not 0) over the caller's buffer, which
// holds a frame's message and checksum.
uint32_t SerFrameOpen(uint32_t id, uint8_t* buffer, uint8_t size);
uint32_t SerFrameSetFrameCB(uint32_t id, SerFrameCallback callback);
uint32_t SerFrameRxByte(uint32_t id, uint8_t byte);

struct SerFrameStats {
    uint16_t strayByteCount = 0;
    uint16_t checksumErrorCount = 0;
};
uint32_t SerFrameGetStats(uint32_t id, SerFrameStats* out);

// Where a byte or a piece stands in its message.
inline constexpr uint32_t kSerFrameFirst = 0;
inline constexpr uint32_t kSerFrameMiddle = 1;
inline constexpr uint32_t kSerFrameLast = 2;

// The encoder's state between bytes: bytes written so far and the running
// sum of the message.
struct SerFrameEncodeState {
    uint8_t length = 0;
    uint8_t checksum = 0;
};

// Encodes one byte at out + state->length: the first byte of a message
// starts the frame (and the state), the last one ends it with its checksum.
// Returns the bytes written so far (the frame's length after the last byte),
// or 0, restarting the state, when the byte would not fit in outSize.
uint8_t SerFrameEncodeByte(uint32_t position, uint8_t byte, uint8_t* out, uint8_t outSize, SerFrameEncodeState* state);

// Encodes a message of at least 2 bytes as one frame; its length, 0 when it
// does not fit.
uint8_t SerFrameEncode(const uint8_t* data, uint8_t length, uint8_t* out, uint8_t outSize);

// Encodes one piece of a message gathered from several buffers at out (which
// the caller advances by the result): the first piece starts the frame, the
// last one ends it; the running sum is carried in *checksum between pieces.
// Returns the bytes written, 0 when the piece is empty or does not fit.
uint8_t SerFrameEncodePart(uint32_t position, const uint8_t* data, uint8_t length, uint8_t* out, uint8_t outSize,
                           uint8_t* checksum);
