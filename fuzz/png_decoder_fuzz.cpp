// Feeds arbitrary bytes to the PNG size probe and decoder, in both output
// layouts, into a buffer of exactly the decoded size.
#include "panel/decoders/png_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t width = 0, height = 0;
    if (!PngGetInfo(data, uint32_t(size), &width, &height) || uint64_t(width) * height > (1u << 20))
        return 0;
    for (uint32_t flags : {0u, kPngOpaqueBgr24 | kPngAlphaBgra32}) {
        for (bool alpha : {false, true}) {
            std::vector<uint8_t> out(PngDecodedSize(width, height, alpha, flags));
            uint8_t hasAlpha = 0;
            PngDecode(data, uint32_t(size), out.data(), out.size(), width, height, &hasAlpha, flags);
        }
    }
    return 0;
}
