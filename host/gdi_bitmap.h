// Pixel surfaces: DIB sections and screen-compatible bitmaps.
//
// A surface is 16-bit RGB565, 24-bit B, G, R or 32-bit B, G, R, X, its rows
// padded to 4 bytes (the 32-bit rows are exactly 4 x width). A DIB section
// exposes its pixels: GetObject gives the pointer, the row length and the
// depth, and the sign of the header's height tells the row order (negative:
// the first stored row is the top line). A compatible bitmap is a surface
// in the screen's format (32 bits) whose pixels are not exposed, which is
// how callers tell the two apart. New surfaces are zero-filled.
#pragma once

#include "host/gdi_types.h"

#include <cstddef>
#include <cstdint>

namespace host {

// What CreateDIBSection and SetDIBitsToDevice are given. height < 0 means
// the rows are stored top line first. 16-bit data must be BI_BITFIELDS with
// the masks 0xF800, 0x07E0, 0x001F; 24 and 32 bits are BI_RGB.
struct BitmapInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = BI_RGB;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
};

struct BITMAP {
    int32_t bmType = 0;
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;      // always positive
    int32_t bmWidthBytes = 0;  // row length in bytes
    uint16_t bmPlanes = 1;
    uint16_t bmBitsPixel = 0;
    void* bmBits = nullptr;    // null for a compatible bitmap
};

struct DIBSECTION {
    BITMAP dsBm;
    BitmapInfo dsBmih; // as created: negative height for top-down rows
};

inline constexpr uint16_t kScreenBitsPerPixel = 32;
// Limits that keep every size computation far from overflow and refuse
// absurd pictures before anything is allocated.
inline constexpr int32_t kMaxBitmapSide = 32767;
inline constexpr uint64_t kMaxBitmapPixels = uint64_t(1) << 26;

// Row length in bytes as the drawing interface computes it (rows padded to
// 4 bytes); 0 for an unsupported depth or a width out of range.
size_t BitmapStride(int32_t width, uint16_t bitsPerPixel);

// The dc is ignored (surfaces do not depend on it) and may be null. bits
// receives the pixel pointer. Null when the format is not supported, a side
// is 0 or above kMaxBitmapSide, the pixel count passes kMaxBitmapPixels, or
// memory runs out.
HBITMAP CreateDIBSection(HDC dc, const BitmapInfo& info, void** bits);

// A zero-filled bitmap in the screen's format.
HBITMAP CreateCompatibleBitmap(HDC dc, int32_t width, int32_t height);

// False for a null handle.
bool GetObject(HBITMAP bitmap, BITMAP* out);
// False for a null handle and for a bitmap that is not a DIB section.
bool GetObject(HBITMAP bitmap, DIBSECTION* out);

// Refused (false) while the bitmap is selected into a device context.
bool DeleteObject(HBITMAP bitmap);

} // namespace host
