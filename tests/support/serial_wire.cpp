/*
 * Builds, breaks and takes apart byte-stuffed serial frames without the codec's receive state.
 * Bytes from a port go through WireDecoder, which lets its WireSplitter cut out raw frames with
 * escapes kept and hands each one to WireMessage for the checksum and unstuffing. The splitter
 * remembers its place between calls, so a frame may arrive in pieces.
 */
#include "tests/support/serial_wire.h"

#include "platform/ser_frame.h"

namespace quarro::test {

Bytes WireFrame(const Bytes& message)
{
    uint8_t frame[255];
    // The codec's lengths are eight-bit, so the stuffed frame, markers and checksum included, has
    // to fit in 255 bytes.
    const uint8_t length =
        SerFrameEncode(message.data(), static_cast<uint8_t>(message.size()), frame, static_cast<uint8_t>(sizeof frame));
    return Bytes(frame, frame + length);
}

bool WireMessage(const Bytes& frame, Bytes* message)
{
    if (frame.size() < 3 || frame.front() != kSerFrameStart || frame.back() != kSerFrameEnd)
        return false;
    Bytes body;
    bool escape = false;
    for (size_t i = 1; i + 1 < frame.size(); ++i) {
        const uint8_t byte = frame[i];
        if (!escape && byte == kSerFrameEscape) {
            escape = true;
            continue;
        }
        // An unescaped marker inside the body means this is more than one frame, or a cut one.
        if (!escape && (byte == kSerFrameStart || byte == kSerFrameEnd))
            return false;
        escape = false;
        body.push_back(byte);
    }
    // A dangling escape has lost its byte, and two bytes are the least that give one message byte
    // plus checksum.
    if (escape || body.size() < 2)
        return false;
    // The checksum byte brings the sum of the whole body to 0 modulo 256: 01 02 FD adds up to 256,
    // so the message is 01 02.
    uint8_t sum = 0;
    for (uint8_t byte : body)
        sum = static_cast<uint8_t>(sum + byte);
    if (sum != 0)
        return false;
    body.pop_back();
    *message = body;
    return true;
}

Bytes WireCorrupted(const Bytes& frame)
{
    Bytes corrupted = frame;
    for (size_t i = 1; i + 1 < corrupted.size(); ++i) {
        const uint8_t byte = corrupted[i];
        if (byte >= kSerFrameEscape && byte <= kSerFrameEnd)
            continue;
        // The byte after an escape is left alone, so the stuffing stays as it was.
        if (corrupted[i - 1] == kSerFrameEscape && i > 1)
            continue;
        // Flipping one bit shifts the sum by 1 (or by 16 below), which can't leave it at 0. The
        // second choice is for a result that would land among the marker values.
        uint8_t changed = static_cast<uint8_t>(byte ^ 0x01);
        if (changed >= kSerFrameEscape && changed <= kSerFrameEnd)
            changed = static_cast<uint8_t>(byte ^ 0x10);
        corrupted[i] = changed;
        return corrupted;
    }
    // Nothing to change: a frame of one wrong byte in its place.
    return Bytes{kSerFrameStart, 0x01, kSerFrameEnd};
}

bool WireSplitter::Feed(uint8_t byte, Bytes* frame)
{
    // Escapes are tracked outside frames too, so an escaped start marker there opens nothing.
    if (escape_) {
        escape_ = false;
        if (inFrame_)
            current_.push_back(byte);
        return false;
    }
    if (byte == kSerFrameEscape) {
        escape_ = true;
        if (inFrame_)
            current_.push_back(byte);
        return false;
    }
    if (byte == kSerFrameStart) {
        // A start marker in mid-frame drops what was collected and begins again.
        current_.assign(1, byte);
        inFrame_ = true;
        return false;
    }
    if (!inFrame_)
        return false;
    current_.push_back(byte);
    if (byte != kSerFrameEnd)
        return false;
    inFrame_ = false;
    *frame = std::move(current_);
    current_.clear();
    return true;
}

void WireDecoder::Feed(const uint8_t* data, size_t size, std::vector<Bytes>* messages)
{
    Bytes frame;
    for (size_t i = 0; i < size; ++i) {
        Bytes message;
        if (splitter_.Feed(data[i], &frame) && WireMessage(frame, &message))
            messages->push_back(std::move(message));
    }
}

} // namespace quarro::test
