// One picture of the display program: the record's fields as loaded.
//
// The stored pixel data stays where it lies in the display program (or in
// the fetched-image cache's buffer); turning it into something drawable
// happens lazily, on the first draw, and belongs to the drawing side of
// this class.
#pragma once

#include "panel/model/record_reader.h"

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

class CDisplayImage {
public:
    CDisplayImage() = default;
    CDisplayImage(const CDisplayImage&) = delete;
    CDisplayImage& operator=(const CDisplayImage&) = delete;

    // Takes the fields of the image record at offset. False when the record
    // or its pixel data reaches outside the file.
    bool LoadFromRecord(const FileReader& file, uint64_t offset, bool wantAlpha);

    // Whether the stored data holds all stride x height bytes an
    // uncompressed format needs; compressed data is judged when it is
    // inflated, and an unknown format is never complete.
    bool HasCompleteData() const;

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
};
