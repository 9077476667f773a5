// Builds small GIF files in memory with giflib's encoder, for decoder tests
// that need a case no real file shows (many images, partial, interlaced or
// transparent frames, broken descriptors).
#pragma once

#include <cstdint>
#include <vector>

namespace quarro::test {

struct GifColour {
    uint8_t red, green, blue;
};

struct GifFrameImage {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<uint8_t> indexes;        // width x height, top row first
    std::vector<GifColour> localColours; // empty: use the global map
    int delayCentiseconds = -1;          // >= 0 writes a graphic control block
    int transparentIndex = -1;
};

struct GifPicture {
    int width = 0, height = 0;
    std::vector<GifColour> globalColours; // empty: no global map
    std::vector<GifFrameImage> images;
};

// The encoded file; empty when giflib refuses the picture.
std::vector<uint8_t> WriteGif(const GifPicture& picture);

} // namespace quarro::test
