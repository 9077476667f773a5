// Feeds arbitrary bytes to the GIF size probe and frame decoder, and checks
// that every frame handed on inflates to exactly one frame.
#include "panel/decoders/gif_decoder.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t width = 0, height = 0;
    if (!GifGetScreenSize(data, uint32_t(size), &width, &height) || uint64_t(width) * height > (1u << 20))
        return 0;
    GifFrame frames[kGifMaxFrames];
    for (GifFrame& frame : frames) {
        frame.width = width;
        frame.height = height;
    }
    const uint32_t frameBytes = ((2 * width + 3) & ~3u) * height;
    uint32_t count = 0;
    if (GifDecodeFrames(data, uint32_t(size), frames, kGifMaxFrames, &count, frameBytes)) {
        std::vector<uint8_t> inflated(frameBytes);
        for (uint32_t i = 0; i < count; ++i) {
            uLongf length = frameBytes;
            if (uncompress(inflated.data(), &length, frames[i].pixels, frames[i].compressedSize) != Z_OK ||
                length != frameBytes)
                std::abort();
        }
    }
    for (GifFrame& frame : frames)
        std::free(frame.pixels);
    return 0;
}
