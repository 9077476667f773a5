// Limits shared by the picture decoders. Pictures come from files and from
// the network; these refuse absurd sizes before anything is allocated.
#pragma once

#include <cstdint>

// At most 16 Mi pixels (4096 x 4096) in one decoded picture or frame.
inline constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 24;

inline bool PictureSizeAllowed(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= 65535 && height <= 65535 && width * height <= kMaxPicturePixels;
}

// Row lengths of the decoded formats: 2 or 3 bytes per pixel padded to a
// multiple of 4, or exactly 4 bytes per pixel.
inline uint64_t PaddedRowBytes(uint64_t width, uint64_t bytesPerPixel)
{
    return (width * bytesPerPixel + 3) & ~uint64_t(3);
}
