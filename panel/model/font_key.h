// Font keys: how every text of the display program names its font.
//
// A key packs the face index in bits 24-31, the size index (in points) in
// bits 16-23, bold in bit 0, underline in bit 1 and italic in bit 2. The
// face and height tables of the font cache have kFontFaceCount and
// kFontSizeCount entries. The loaders clamp the file's wider size fields to
// the height table; a face index beyond the face table fits its key field
// and is drawn in the default face by the font cache.
#pragma once

#include <algorithm>
#include <cstdint>

inline constexpr uint32_t kFontFaceCount = 44;
inline constexpr uint32_t kFontSizeCount = 145;

constexpr uint32_t MakeFontKey(uint32_t face, uint32_t size, bool bold, bool underline, bool italic)
{
    return (((face << 8) | size) << 16) | (bold ? 1u : 0u) | (underline ? 2u : 0u) | (italic ? 4u : 0u);
}

constexpr uint32_t ClampFontSize(uint32_t size)
{
    return std::min(size, kFontSizeCount - 1);
}

static_assert(kFontFaceCount <= 256 && kFontSizeCount <= 256, "indexes must fit their 8-bit key fields");
