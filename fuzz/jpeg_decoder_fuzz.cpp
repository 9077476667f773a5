// Feeds arbitrary bytes to one JPEG decoder object, as the camera window
// does with every picture of a stream, in both output layouts.
#include "panel/decoders/jpeg_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    if (!decoder.ReadHeader(data, uint32_t(size), &width, &height) || uint64_t(width) * height > (1u << 20))
        return 0;
    const uint32_t maxWidth = width > CJPEGDecoderIJG::kMaxWidth ? CJPEGDecoderIJG::kMaxWidth : width;
    for (bool bgr24 : {true, false}) {
        std::vector<uint8_t> out(((size_t(maxWidth) * (bgr24 ? 3 : 2) + 3) & ~size_t(3)) * height);
        decoder.Decode(data, uint32_t(size), out.data(), maxWidth, height, bgr24);
    }
    return 0;
}
