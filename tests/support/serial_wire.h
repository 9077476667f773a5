// Byte-stuffed serial frames as the simulated far ends see them: encoding a
// message, finding frames in a byte stream and decoding them, with state of
// their own (the frame codec's receive slots belong to the code under test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarro::test {

using Bytes = std::vector<uint8_t>;

// The whole frame of a message (at least 2 bytes), as a port writes it.
Bytes WireFrame(const Bytes& message);
// The message of a whole raw frame (start to end marker), or nothing when
// its checksum is wrong or it is not one frame.
bool WireMessage(const Bytes& frame, Bytes* message);
// The frame with one body byte changed, so its checksum fails.
Bytes WireCorrupted(const Bytes& frame);

// Cuts a byte stream into raw frames, start marker to end marker, as they
// are (escapes kept); bytes outside frames and cut frames are dropped.
class WireSplitter {
public:
    // True when the byte completed a frame, which *frame then holds.
    bool Feed(uint8_t byte, Bytes* frame);

private:
    Bytes current_;
    bool inFrame_ = false;
    bool escape_ = false;
};

// The messages of a byte stream: split, then checked and unstuffed.
class WireDecoder {
public:
    // Appends every message the bytes completed.
    void Feed(const uint8_t* data, size_t size, std::vector<Bytes>* messages);

private:
    WireSplitter splitter_;
};

} // namespace quarro::test
