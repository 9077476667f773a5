// The decode step of the picture fetcher: the kind chosen by the content
// type or by probing, the picture decoders, and the BMP conversion. Every
// size is checked in 64 bits before anything is allocated.
#include "media/http_image_fetcher.h"

#include "panel/decoders/gif_decoder.h"
#include "panel/decoders/jpeg_decoder.h"
#include "panel/decoders/picture_limits.h"
#include "panel/decoders/png_decoder.h"
#include "panel/model/display_image.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The last header field DecodeFetchedBmp reads is the four-byte compression value at offset 30, so
// 34 bytes are the least that make its header reads valid.
constexpr uint32_t kBmpHeaderBytes = 34;

// Put together byte by byte, so the value is little-endian on every host and p needs no alignment.
// The cast before each shift keeps a high top byte out of the sign bit of an int.
uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t ReadU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// Returns null for zero bytes and for sizes past 32 bits. The callers rely on that limit when they
// narrow the same byte count to the uint32_t size of a frame. The block comes from calloc, so
// whoever ends up owning it releases it with free.
void* AllocatePixels(uint64_t bytes)
{
    if (bytes == 0 || bytes > 0xFFFFFFFFu)
        return nullptr;
    // Zeroed: rows may be padded past what a decoder writes.
    return std::calloc(1, size_t(bytes));
}

bool DecodeJpeg(const uint8_t* data, uint32_t length, FetchedFrameSink sink, void* context)
{
    CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    if (!decoder.ReadHeader(data, length, &width, &height) || width > kFetchMaxWidth ||
        !PictureSizeAllowed(width, height))
        return false;
    // Two bytes per pixel plus two spare bytes per row: a width of 3 gives 8 bytes a row, a width
    // of 4 gives 10. The frame's size reports this whole block, spare bytes included.
    const uint64_t bytes = (2 * uint64_t(width) + 2) * height;
    void* pixels = AllocatePixels(bytes);
    if (!pixels)
        return false;
    if (!decoder.Decode(data, length, static_cast<uint8_t*>(pixels), width, height, false)) {
        std::free(pixels);
        return false;
    }
    // From here the block belongs to the sink, so no path after this call may free it.
    sink(context, FetchedFrameOut{kImageRgb565, width, height, pixels, uint32_t(bytes), 1, 0, 1, 0});
    return true;
}

bool DecodePng(const uint8_t* data, uint32_t length, bool output32, FetchedFrameSink sink, void* context)
{
    uint32_t width = 0, height = 0;
    if (!PngGetInfo(data, length, &width, &height) || width > kFetchMaxWidth || !PictureSizeAllowed(width, height))
        return false;
    // The row is sized before the decoder has told whether the picture has alpha, so it has to
    // hold either outcome: four bytes per pixel for 32-bit output, otherwise three bytes per pixel
    // in a padded row.
    const uint64_t row = output32 ? 4 * uint64_t(width) : PaddedRowBytes(width, 3);
    const uint64_t bytes = row * height;
    void* pixels = AllocatePixels(bytes);
    if (!pixels)
        return false;
    uint8_t alpha = 0;
    const uint32_t flags = output32 ? (kPngOpaqueBgr24 | kPngAlphaBgra32) : 0;
    if (!PngDecode(data, length, static_cast<uint8_t*>(pixels), size_t(bytes), width, height, &alpha, flags)) {
        std::free(pixels);
        return false;
    }
    // The format can only be picked after decoding, because PngDecode sets alpha. The same
    // output32 chose the row size and the flags above, so the three must change together.
    const uint32_t format = output32 ? (alpha ? kImageBgra32 : kImageBgr24) : (alpha ? kImageAlphaRgb565 : kImageRgb565);
    sink(context, FetchedFrameOut{format, width, height, pixels, uint32_t(bytes), 0, 0, 1, 0});
    return true;
}

bool DecodeGif(const uint8_t* data, uint32_t length, FetchedFrameSink sink, void* context)
{
    uint32_t width = 0, height = 0;
    if (!GifGetScreenSize(data, length, &width, &height) || width > kFetchMaxWidth ||
        !PictureSizeAllowed(width, height))
        return false;
    // Size of one uncompressed 16-bit frame. It is checked here because it is narrowed to 32 bits
    // both for the decoder and for the size handed to the sink.
    const uint64_t frameBytes = PaddedRowBytes(width, 2) * height;
    if (frameBytes > 0xFFFFFFFFu)
        return false;
    GifFrame frames[kGifMaxFrames];
    // The decoder receives the frames with the screen size already filled in, and each frame is
    // later reported with that same size.
    for (GifFrame& frame : frames) {
        frame.width = width;
        frame.height = height;
    }
    uint32_t count = 0;
    if (!GifDecodeFrames(data, length, frames, kGifMaxFrames, &count, uint32_t(frameBytes)))
        return false;
    // Entries past count are not handed to the sink, so any block left in them is released here.
    // Freeing a null pointer does nothing.
    for (uint32_t i = count; i < kGifMaxFrames; ++i) {
        std::free(frames[i].pixels);
        frames[i].pixels = nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        GifFrame& frame = frames[i];
        // Held compressed: the cache needs the stream's own length.
        const uint32_t size = frame.compressed ? frame.compressedSize : uint32_t(frameBytes);
        const uint32_t format = frame.compressed ? kImageRgb565Zlib : kImageRgb565;
        sink(context, FetchedFrameOut{format, width, height, frame.pixels, size, 0, i, count, frame.delay});
        // The sink owns the block now, so the local entry lets go of it.
        frame.pixels = nullptr;
    }
    // With no frames the sink was not called. Returning false lets the fetcher send its empty
    // report instead.
    return count > 0;
}

} // namespace

// Matches a substring in all lower or all upper case, so "image/jpeg; q=1" gives JPEG, while
// "image/jpg" and "Image/Jpeg" fall through to probing. A null content type is probed as well.
uint8_t FetchKindFromContentType(const char* contentType)
{
    if (!contentType)
        return kFetchProbe;
    if (std::strstr(contentType, "jpeg") || std::strstr(contentType, "JPEG"))
        return kFetchJpeg;
    if (std::strstr(contentType, "gif") || std::strstr(contentType, "GIF"))
        return kFetchGif;
    if (std::strstr(contentType, "png") || std::strstr(contentType, "PNG"))
        return kFetchPng;
    return kFetchProbe;
}

bool DecodeFetchedBmp(const uint8_t* data, uint32_t length, bool output32, FetchedFrameOut* out)
{
    if (!data || length < kBmpHeaderBytes || data[0] != 'B' || data[1] != 'M')
        return false;
    const uint32_t pixelOffset = ReadU32(data + 10);
    const uint32_t width = ReadU32(data + 18);
    const uint32_t height = ReadU32(data + 22);
    const uint16_t bits = ReadU16(data + 28);
    const uint32_t compression = ReadU32(data + 30);
    if ((bits != 24 && bits != 32) || compression != 0 || !PictureSizeAllowed(width, height))
        return false;
    const uint64_t sourceBytesPerPixel = bits / 8;
    const uint64_t sourceRow = PaddedRowBytes(width, sourceBytesPerPixel);
    // The whole pixel area must lie inside the data, which is what lets the loop below read
    // without further checks. For example, 24 bits, width 4, height 2 and pixel offset 54 need 54
    // + 2 * 12 = 78 bytes.
    if (uint64_t(pixelOffset) + sourceRow * height > length)
        return false;
    const uint64_t row = output32 ? 4 * uint64_t(width) : PaddedRowBytes(width, 3);
    const uint64_t bytes = row * height;
    auto* pixels = static_cast<uint8_t*>(AllocatePixels(bytes));
    if (!pixels)
        return false;
    for (uint64_t y = 0; y < height; ++y) {
        // Source and target rows advance by their own strides, as their pixel sizes and padding
        // can differ. Rows keep the order they have in the file.
        const uint8_t* source = data + pixelOffset + y * sourceRow;
        uint8_t* target = pixels + y * row;
        for (uint64_t x = 0; x < width; ++x, source += sourceBytesPerPixel) {
            const uint8_t blue = source[0], green = source[1], red = source[2];
            if (output32) {
                target[4 * x] = blue;
                target[4 * x + 1] = green;
                target[4 * x + 2] = red;
                target[4 * x + 3] = 255;
            } else {
                // Keeps the top 5, 6 and 5 bits. Red 255, green 128, blue 0 gives 0xF800 | 0x0400
                // = 0xFC00, stored below as 255 for opaque, then 0x00, then 0xFC. The fourth byte
                // of a 32-bit source pixel is not used.
                const uint16_t rgb565 = uint16_t((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
                target[3 * x] = 255;
                target[3 * x + 1] = uint8_t(rgb565);
                target[3 * x + 2] = uint8_t(rgb565 >> 8);
            }
        }
    }
    *out = FetchedFrameOut{output32 ? uint32_t(kImageBgra32) : uint32_t(kImageAlphaRgb565), width, height, pixels,
                           uint32_t(bytes), 1, 0, 1, 0};
    return true;
}

// A kind named by the caller is final: PNG data passed as JPEG is refused, not probed again. When
// no probe matches, kind stays kFetchProbe and the switch falls through to BMP, the last
// candidate, which checks its own signature.
bool DecodeFetchedPicture(const uint8_t* data, uint32_t length, uint8_t kind, bool output32, FetchedFrameSink sink,
                          void* context)
{
    if (!data || length == 0)
        return false;
    if (kind == kFetchProbe) {
        uint32_t width = 0, height = 0;
        CJPEGDecoderIJG probe;
        if (PngGetInfo(data, length, &width, &height))
            kind = kFetchPng;
        else if (probe.ReadHeader(data, length, &width, &height))
            kind = kFetchJpeg;
        else if (GifGetScreenSize(data, length, &width, &height))
            kind = kFetchGif;
    }
    switch (kind) {
    case kFetchJpeg: return DecodeJpeg(data, length, sink, context);
    case kFetchPng: return DecodePng(data, length, output32, sink, context);
    case kFetchGif: return DecodeGif(data, length, sink, context);
    default: break;
    }
    FetchedFrameOut frame;
    if (!DecodeFetchedBmp(data, length, output32, &frame))
        return false;
    sink(context, frame);
    return true;
}
