// The tunnel's frame codec: byte stuffing of one tunnel message before it is
// encrypted, and the receive state machine that finds the messages again in
// the decrypted byte stream.
//
// A frame is 0x81, the message bytes with 0x80, 0x81 and 0x82 each preceded
// by the escape 0x80, the complement of the 8-bit sum of the message bytes
// (escaped the same way), and 0x82. Decryption leaves zero padding after a
// frame; bytes outside a frame are ignored, so the padding does no harm.
//
// Each tunnel connection takes one of ten receive slots over a buffer of its
// own. The codec takes no lock: apart from init and shutdown, every call
// comes from the tunnel with its lock held, and a slot's callback runs inside
// that lock.
#pragma once

#include <cstdint>

inline constexpr uint16_t kTunFrameSlotCount = 10;
inline constexpr uint16_t kTunFrameNoSlot = 65535;

inline constexpr uint8_t kTunFrameEscape = 0x80;
inline constexpr uint8_t kTunFrameStart = 0x81;
inline constexpr uint8_t kTunFrameEnd = 0x82;

// TunFrameEncode's result when the frame does not fit the output.
inline constexpr uint32_t kTunFrameNoFit = 0xFFFFFFFFu;

// The largest frame of a message of length bytes: every byte and the
// checksum escaped, plus start and end.
constexpr uint64_t TunFrameMaxLength(uint32_t length)
{
    return 2ull * length + 4;
}

// Receives each good frame's message, without its checksum byte. The data
// lie in the slot's buffer and are valid until the callback returns.
using TunFrameCallback = void (*)(uint16_t slotId, uint8_t* data, uint32_t length);

// Marks every slot free. Returns 0; 1 when the codec is already initialised.
uint32_t TunFrameInit();
// Frees every slot and allows a later init. Returns 0; 1 without init.
uint32_t TunFrameShutdown();

// Takes the first free slot over buffer (size bytes, zeroed here) with its
// callback; returns the slot id, or kTunFrameNoSlot when all are taken, the
// codec is not initialised or the arguments are missing.
uint16_t TunFrameAlloc(uint8_t* buffer, uint32_t size, TunFrameCallback onFrame);

// Returns the slot to the free ones. 0, or 1 for an id out of range.
uint32_t TunFrameFree(uint16_t id);

// Advances the slot's receive state by one byte and may call its callback.
// 0, or 1 for an id out of range. A frame longer than the buffer is dropped
// at its end byte, never delivered cut short.
uint32_t TunFrameRxByte(uint16_t id, uint8_t byte);
// The same for count bytes in order, as fast as the ciphers that feed it; a
// callback that frees or retakes the slot takes effect for the bytes after
// its frame.
uint32_t TunFrameRxBytes(uint16_t id, const uint8_t* data, uint32_t count);

// Writes the frame of data into out (which must not overlap data) and
// returns its length: 0 when length is 0, kTunFrameNoFit when the frame does
// not fit capacity; a frame that fits exactly is written.
uint32_t TunFrameEncode(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t capacity);
