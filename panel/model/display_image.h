// One picture of the display program, or a fetched one.
//
// The stored pixel data stays where it lies in the display program (or in
// the fetched-image cache's buffer) and is never changed; it is turned into
// something drawable only when it is first drawn (realised): a bitmap in the
// screen's format for the opaque formats, a pixel buffer for the formats
// with alpha, which this class blends itself. The realised form can be
// released at any time and is rebuilt at the next draw, except while a draw
// or a realisation is in progress (lockCount). Data that cannot be realised
// (damaged zlib data, too short, an unknown format) is remembered as failed,
// so that it does not make every paint release and rebuild all images.
// UI thread; lockCount is changed atomically because releases are asked
// for by memory relief as well.
#pragma once

#include "host/gdi_types.h"
#include "panel/model/record_reader.h"

#include <atomic>
#include <cstdint>

// Pixel formats of image records; each odd format is the zlib-compressed
// form of the even one before it.
enum DisplayImageFormat : uint32_t {
    kImageRgb565 = 2,
    kImageRgb565Zlib = 3,
    kImageAlphaRgb565 = 4,
    kImageAlphaRgb565Zlib = 5,
    kImageBgr24 = 6,
    kImageBgr24Zlib = 7,
    kImageBgra32 = 8,
    kImageBgra32Zlib = 9,
};

inline constexpr uint32_t kImageRecordHeadSize = 24;
inline constexpr uint32_t kNoTransparentColour = 0xFFFFFFFFu;

constexpr bool IsKnownImageFormat(uint32_t format)
{
    return format >= kImageRgb565 && format <= kImageBgra32Zlib;
}

constexpr bool IsCompressedImageFormat(uint32_t format)
{
    return IsKnownImageFormat(format) && (format & 1) != 0;
}

// Bytes per stored (or, for the zlib formats, inflated) row; 0 for an
// unknown format. 64-bit so that widths near 2^32 do not wrap.
constexpr uint64_t DisplayImageStride(uint32_t format, uint32_t width)
{
    const uint64_t w = width;
    switch (format) {
    case kImageRgb565:
    case kImageRgb565Zlib: return (2 * w + 3) & ~uint64_t{3};
    case kImageAlphaRgb565:
    case kImageAlphaRgb565Zlib:
    case kImageBgr24:
    case kImageBgr24Zlib: return (3 * w + 3) & ~uint64_t{3};
    case kImageBgra32:
    case kImageBgra32Zlib: return 4 * w;
    default: return 0;
    }
}

// What RealizeWithRetry calls before its second try: the main window's
// release of every decoded image (of the display program and of the
// fetched-image cache). Installed by its owner; none by default.
using ImageFlushHandler = void (*)(void* context);
void SetImageFlushHandler(ImageFlushHandler handler, void* context);

// Draw modes.
inline constexpr uint32_t kDrawNatural = 0;
inline constexpr uint32_t kDrawStretch = 1;
inline constexpr uint32_t kDrawStretchToo = 2;

class CDisplayImage {
public:
    CDisplayImage() = default;
    ~CDisplayImage();
    CDisplayImage(const CDisplayImage&) = delete;
    CDisplayImage& operator=(const CDisplayImage&) = delete;

    // Takes the fields of the image record at offset. False when the record
    // or its pixel data reaches outside the file.
    bool LoadFromRecord(const FileReader& file, uint64_t offset, bool wantAlpha);

    // Whether the stored data holds all stride x height bytes an
    // uncompressed format needs; compressed data is judged when it is
    // inflated, and an unknown format is never complete.
    bool HasCompleteData() const;

    // The same fields from caller data (the fetched-image cache); size is the
    // length of data, for the zlib formats the compressed length.
    bool InitFromPixels(uint32_t imageWidth, uint32_t imageHeight, const uint8_t* pixelData, uint32_t transparentColour,
                        uint32_t imageFormat, uint32_t dataSize, uint8_t rowsTopDown, uint8_t convertToAlpha);

    bool Realize();
    // Realize; when that fails for want of memory, ask for every decoded
    // image to be released and try once more.
    bool RealizeWithRetry();
    // Drops the realised form; nothing happens while lockCount is not 0.
    void Release();

    // Draws at (x, y) of target: mode 0 the w x h part from (srcX, srcY),
    // modes 1 and 2 the whole image stretched to w x h. w, h, srcX and srcY
    // of -1 mean the image's width, height and 0, 0. Pixel-buffer images
    // need a DIB section of their depth (16 bits for format 4, 24 for 8)
    // selected into target, and honour clip; nothing is drawn otherwise.
    void Draw(host::HDC target, int32_t x, int32_t y, const host::RECT* clip, int32_t w, int32_t h, int32_t srcX,
              int32_t srcY, uint32_t mode);

    // Composites the pixel buffer from (srcX, srcY), w x h, at (x, y) into
    // the bits of target's DIB section.
    void AlphaBlend(host::HDC target, int32_t x, int32_t y, const host::RECT* clip, int32_t w, int32_t h,
                    int32_t srcX, int32_t srcY);

    bool IsRealized() const { return bitmap || pixels; }

    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t transparent = kNoTransparentColour;
    uint32_t format = 0;
    bool keepsPixels = false;
    bool topDown = false;
    bool wantAlpha = false;
    bool converted = false;
    host::HBITMAP bitmap = nullptr;  // realised opaque formats
    uint8_t* pixels = nullptr;       // realised pixel buffer (malloc'd)
    std::atomic<long> lockCount{0};
    bool realizeFailed = false;      // the data cannot be realised

private:
    bool RealizePixelBuffer(size_t bytes);
    bool RealizeBitmap();
    void DrawBitmap(host::HDC target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX, int32_t srcY,
                    uint32_t mode);
};
