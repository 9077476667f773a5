// The picture fetcher's decode step on arbitrary downloads: the first byte
// picks the content type's kind and the output depth, the rest is the
// resource. Every frame handed on has a block of the size it claims.
#include "media/http_image_fetcher.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] & 3;
    const bool output32 = (data[0] & 4) != 0;
    DecodeFetchedPicture(
        data + 1, uint32_t(size - 1), kind, output32,
        [](void*, const FetchedFrameOut& frame) {
            if (!frame.pixels || frame.size == 0 || frame.width == 0 || frame.height == 0 ||
                frame.frameIndex >= frame.frameCount)
                std::abort();
            // Touch the whole block: ASan reports a block smaller than said.
            volatile uint8_t sink = static_cast<uint8_t*>(frame.pixels)[frame.size - 1];
            (void)sink;
            std::free(frame.pixels);
        },
        nullptr);
    FetchedFrameOut bmp;
    if (DecodeFetchedBmp(data + 1, uint32_t(size - 1), output32, &bmp))
        std::free(bmp.pixels);
    return 0;
}
