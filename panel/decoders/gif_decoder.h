// GIF pictures and animations decoded into screen-sized RGB565 frames.
//
// Every frame is the whole logical screen in RGB565, rows padded to 4 bytes
// and stored bottom row first. Frames after the first start as a copy of the
// one before when their image is transparent or smaller than the screen, so
// each frame can be shown on its own. While decoding at most the current and
// the previous frame are uncompressed; afterwards every frame is held
// compressed with zlib, and its compressed length travels with it.
#pragma once

#include <cstdint>

struct GifFileType;

struct GifFrame {
    uint8_t* pixels = nullptr; // malloc'd; owned by whoever holds the frame
    uint32_t width = 0;        // the logical screen, set by the caller
    uint32_t height = 0;
    uint32_t delay = 0;        // milliseconds
    uint8_t compressed = 0;
    uint32_t compressedSize = 0; // bytes of the zlib stream when compressed
};

inline constexpr uint32_t kGifMaxFrames = 10;

// The logical screen size; false when giflib refuses the data or the screen
// is larger than the decoders accept.
bool GifGetScreenSize(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height);

// Decodes up to maxFrames frames into frames[], which the caller prepared
// with no pixels and the screen's width and height; frameBytes must be the
// frame size ((2 x width + 3) & ~3) x height. On success frameCount frames
// hold compressed pixels. On failure every frame's pixels are freed (nothing
// partial is handed on) and frameCount is 0. A GIF without any image fails.
bool GifDecodeFrames(const uint8_t* data, uint32_t size, GifFrame* frames, uint32_t maxFrames,
                     uint32_t* frameCount, uint32_t frameBytes);

// Compresses frame index in place at zlib level 1; nothing to do when it is
// compressed already. On failure the frame keeps its uncompressed pixels.
bool GifCompressFrame(uint32_t index, GifFrame* frames, uint32_t frameBytes);

// giflib's input callback over the memory source of the two calls above.
int GifMemRead(GifFileType* gif, uint8_t* buffer, int length);
