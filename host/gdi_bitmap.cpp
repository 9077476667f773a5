/*
 * Allocates pixel surfaces and does the row-level work on them: solid fills, coverage blending and
 * conversion between the 16, 24 and 32-bit layouts, along with the rectangle arithmetic used for
 * clipping. Both kinds of surface come from one allocator, which checks depth, sides and pixel
 * count before asking for memory. The row routines check neither bounds nor pointers, so a caller
 * cuts its rectangle to the surface first. A bitmap handle is a raw owning pointer that lasts
 * until DeleteObject, which declines while the bitmap is selected.
 */
#include "host/gdi_bitmap.h"

#include "host/gdi_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace host {

// Right and bottom are exclusive, so a rectangle of zero width and an inverted one both count as
// empty.
bool IsRectEmpty(const RECT& rect)
{
    return rect.right <= rect.left || rect.bottom <= rect.top;
}

// The result is built before *out is written, so out may point at a or b. Rectangles that merely
// touch do not intersect: {0,0,10,10} and {10,0,20,10} give left 10 and right 10, which is stored
// as all zeros and reported as false.
bool IntersectRect(RECT* out, const RECT& a, const RECT& b)
{
    RECT result{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
    if (IsRectEmpty(result))
        result = RECT{};
    *out = result;
    return !IsRectEmpty(result);
}

bool UnionRect(RECT* out, const RECT& a, const RECT& b)
{
    // An empty input adds nothing, so its position cannot stretch the result: {0,0,0,0} with
    // {50,50,60,60} yields the second rectangle, not {0,0,60,60}.
    if (IsRectEmpty(a)) {
        *out = IsRectEmpty(b) ? RECT{} : b;
    } else if (IsRectEmpty(b)) {
        *out = a;
    } else {
        *out = RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom)};
    }
    return !IsRectEmpty(*out);
}

bool PtInRect(const RECT& rect, POINT point)
{
    // The exclusive right and bottom edges keep two abutting rectangles from both claiming a point
    // on their shared border.
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

void OffsetRect(RECT* rect, int32_t dx, int32_t dy)
{
    // These are plain int32 sums, so the caller must keep every edge plus its offset in range.
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
}

size_t BitmapStride(int32_t width, uint16_t bitsPerPixel)
{
    if (width <= 0 || width > kMaxBitmapSide)
        return 0;
    switch (bitsPerPixel) {
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4. Three pixels need 6
    // bytes and get 8; five 24-bit pixels need 15 and get 16.
    case 16: return (size_t(width) * 2 + 3) & ~size_t(3);
    case 24: return (size_t(width) * 3 + 3) & ~size_t(3);
    case 32: return size_t(width) * 4;
    default: return 0;
    }
}

namespace {

// The caller owns the returned bitmap. Every failure gives null, and until release() the
// unique_ptr frees a half-built one.
HBITMAP NewBitmap(int32_t width, int32_t height, uint16_t bitsPerPixel, bool topDown, bool dibSection)
{
    const size_t stride = BitmapStride(width, bitsPerPixel);
    if (stride == 0 || height <= 0 || height > kMaxBitmapSide)
        return nullptr;
    // The side limits alone would admit almost 2^30 pixels. This cap of 2^26 holds the largest
    // surface to 256 MiB at 32 bits.
    if (uint64_t(width) * uint64_t(height) > kMaxBitmapPixels)
        return nullptr;
    auto bitmap = std::unique_ptr<GdiBitmap>(new (std::nothrow) GdiBitmap);
    if (!bitmap)
        return nullptr;
    // The trailing () zero-fills the array; without it new pixels would hold indeterminate bytes.
    bitmap->storage.reset(new (std::nothrow) uint8_t[stride * size_t(height)]());
    if (!bitmap->storage)
        return nullptr;
    bitmap->width = width;
    bitmap->height = height;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->topDown = topDown;
    bitmap->dibSection = dibSection;
    bitmap->stride = stride;
    return bitmap.release();
}

bool Is565Masks(const BitmapInfo& info)
{
    return info.redMask == 0xF800 && info.greenMask == 0x07E0 && info.blueMask == 0x001F;
}

} // namespace

HBITMAP CreateDIBSection(HDC, const BitmapInfo& info, void** bits)
{
    // Cleared before any check, so a refused call leaves the caller with null and not a stale
    // pointer.
    if (bits)
        *bits = nullptr;
    const bool supported = (info.bitCount == 16 && info.compression == BI_BITFIELDS && Is565Masks(info)) ||
                           ((info.bitCount == 24 || info.bitCount == 32) && info.compression == BI_RGB);
    // INT32_MIN has no positive counterpart, so it must be turned away before the negation below.
    if (!supported || info.height == INT32_MIN)
        return nullptr;
    const int32_t height = info.height < 0 ? -info.height : info.height;
    HBITMAP bitmap = NewBitmap(info.width, height, info.bitCount, info.height < 0, true);
    // The pointer leads to the first stored row, which is the bottom line when the height was
    // positive. The bitmap keeps ownership, so the pointer dies with DeleteObject.
    if (bitmap && bits)
        *bits = bitmap->storage.get();
    return bitmap;
}

HBITMAP CreateCompatibleBitmap(HDC, int32_t width, int32_t height)
{
    return NewBitmap(width, height, kScreenBitsPerPixel, true, false);
}

bool GetObject(HBITMAP bitmap, BITMAP* out)
{
    if (!bitmap || !out)
        return false;
    *out = BITMAP{};
    out->bmWidth = bitmap->width;
    out->bmHeight = bitmap->height;
    out->bmWidthBytes = int32_t(bitmap->stride);
    out->bmBitsPixel = bitmap->bitsPerPixel;
    // A null here is how a caller recognises a compatible bitmap, so its storage must not be
    // passed out.
    out->bmBits = bitmap->dibSection ? bitmap->storage.get() : nullptr;
    return true;
}

bool GetObject(HBITMAP bitmap, DIBSECTION* out)
{
    if (!bitmap || !out || !bitmap->dibSection)
        return false;
    GetObject(bitmap, &out->dsBm);
    BitmapInfo& info = out->dsBmih;
    info = BitmapInfo{};
    info.width = bitmap->width;
    // The stored height is positive, so the row order has to be put back into the sign for callers
    // who walk the pixels themselves.
    info.height = bitmap->topDown ? -bitmap->height : bitmap->height;
    info.bitCount = bitmap->bitsPerPixel;
    if (bitmap->bitsPerPixel == 16) {
        info.compression = BI_BITFIELDS;
        info.redMask = 0xF800;
        info.greenMask = 0x07E0;
        info.blueMask = 0x001F;
    }
    return true;
}

HBITMAP StockBitmap()
{
    // Built once, on first use, and held by a plain pointer, so no destructor runs on it at
    // program exit.
    static GdiBitmap* const stock = [] {
        HBITMAP bitmap = NewBitmap(1, 1, kScreenBitsPerPixel, true, false);
        bitmap->stock = true;
        return bitmap;
    }();
    return stock;
}

bool DeleteObject(HBITMAP bitmap)
{
    if (!bitmap || bitmap->selectedInto)
        return false;
    // Deleting the stock bitmap reports success but leaves it alive, since StockBitmap hands the
    // same object to every caller.
    if (!bitmap->stock)
        delete bitmap;
    return true;
}

PackedColour PackColour(COLORREF colour, uint16_t bitsPerPixel)
{
    // The fourth byte is preset to 0xFF for the X byte of 32-bit pixels. Shallower depths copy
    // fewer bytes and never use it.
    PackedColour packed{{0, 0, 0, 0xFF}, bitsPerPixel};
    const uint8_t red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
    if (bitsPerPixel == 16) {
        const uint16_t value = PackRgb565(red, green, blue);
        packed.bytes[0] = uint8_t(value);
        packed.bytes[1] = uint8_t(value >> 8);
    } else {
        packed.bytes[0] = blue;
        packed.bytes[1] = green;
        packed.bytes[2] = red;
    }
    return packed;
}

void FillPixels(uint8_t* row, int32_t x, int32_t count, const PackedColour& colour)
{
    if (count <= 0)
        return;
    const size_t bytesPerPixel = colour.bitsPerPixel / 8;
    uint8_t* out = row + size_t(x) * bytesPerPixel;
    // When both bytes agree, as in black (00 00) or white (FF FF), the whole run is one memset.
    if (bytesPerPixel == 2 && colour.bytes[0] == colour.bytes[1]) {
        std::memset(out, colour.bytes[0], size_t(count) * 2);
        return;
    }
    // Fill the first pixel, then double the filled part: memcpy-speed fills
    // for any pixel size.
    std::memcpy(out, colour.bytes, bytesPerPixel);
    size_t filled = bytesPerPixel;
    const size_t total = size_t(count) * bytesPerPixel;
    while (filled < total) {
        // The chunk is never longer than the filled part, so source and destination cannot
        // overlap, and the min stops the last copy at the end. Ten 24-bit pixels grow as 3, 6, 12,
        // 24, 30 bytes.
        const size_t chunk = std::min(filled, total - filled);
        std::memcpy(out + filled, out, chunk);
        filled += chunk;
    }
}

// The rectangle must already lie inside the bitmap. Rows are addressed through Row, so the code
// does not depend on their stored order.
void FillBitmapRect(HBITMAP bitmap, const RECT& rect, const PackedColour& colour)
{
    if (IsRectEmpty(rect))
        return;
    // One row is filled, the others are copies of it.
    uint8_t* first = bitmap->Row(rect.top) + size_t(rect.left) * (bitmap->bitsPerPixel / 8);
    const size_t bytes = size_t(rect.right - rect.left) * (bitmap->bitsPerPixel / 8);
    FillPixels(bitmap->Row(rect.top), rect.left, rect.right - rect.left, colour);
    for (int32_t y = rect.top + 1; y < rect.bottom; ++y)
        std::memcpy(bitmap->Row(y) + size_t(rect.left) * (bitmap->bitsPerPixel / 8), first, bytes);
}

// Each coverage byte weighs the colour against the pixel already there: 0 leaves it alone, 255
// replaces it. The X byte of a 32-bit pixel is not written.
void BlendPixels(uint8_t* row, int32_t x, std::span<const uint8_t> coverage, COLORREF colour,
                 uint16_t bitsPerPixel)
{
    const uint32_t red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
    // Adding 127 rounds to the nearest value. White over black at alpha 128 gives (0 + 32640 +
    // 127) / 255 = 128.
    const auto mix = [](uint32_t target, uint32_t source, uint32_t alpha) {
        return (target * (255 - alpha) + source * alpha + 127) / 255;
    };
    for (size_t i = 0; i < coverage.size(); ++i) {
        const uint32_t alpha = coverage[i];
        if (alpha == 0)
            continue;
        const int32_t px = x + int32_t(i);
        if (bitsPerPixel == 16) {
            uint8_t* p = row + size_t(px) * 2;
            const COLORREF old = ColourFrom565(uint16_t(p[0] | (p[1] << 8)));
            const uint16_t value = PackRgb565(mix(GetRValue(old), red, alpha), mix(GetGValue(old), green, alpha),
                                              mix(GetBValue(old), blue, alpha));
            p[0] = uint8_t(value);
            p[1] = uint8_t(value >> 8);
        } else {
            uint8_t* p = row + size_t(px) * (bitsPerPixel / 8);
            p[0] = uint8_t(mix(p[0], blue, alpha));
            p[1] = uint8_t(mix(p[1], green, alpha));
            p[2] = uint8_t(mix(p[2], red, alpha));
        }
    }
}

namespace {

// The 32-bit B, G, R, X form of every RGB565 value.
const uint32_t* Widened565()
{
    // The table takes 256 KiB and is filled on the first call; later calls only fetch the pointer.
    static const std::unique_ptr<uint32_t[]> table = [] {
        auto values = std::make_unique<uint32_t[]>(65536);
        for (uint32_t pixel = 0; pixel < 65536; ++pixel)
            values[pixel] = 0xFF000000u | uint32_t(Widen5(pixel >> 11)) << 16 |
                            uint32_t(Widen6((pixel >> 5) & 0x3F)) << 8 | Widen5(pixel & 0x1F);
        return values;
    }();
    return table.get();
}

} // namespace

void ConvertPixels(const uint8_t* source, uint16_t sourceBits, uint8_t* target, uint16_t targetBits,
                   int32_t count)
{
    if (count <= 0)
        return;
    if (sourceBits == targetBits) {
        // Only this equal-depth path tolerates overlapping buffers; the converting paths need
        // separate ones.
        std::memmove(target, source, size_t(count) * (sourceBits / 8));
        return;
    }
    if (sourceBits == 16 && targetBits == 32) {
        // Every back buffer reaches the screen this way: one look-up a pixel.
        const uint32_t* widened = Widened565();
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t out = widened[source[2 * i] | (source[2 * i + 1] << 8)];
            std::memcpy(target + 4 * size_t(i), &out, 4);
        }
        return;
    }
    if (sourceBits == 24 && targetBits == 32) {
        // Camera pictures reach the screen this way, a whole picture at a
        // time: four pixels from three little-endian words.
        int32_t i = 0;
        for (; i + 4 <= count; i += 4, source += 12, target += 16) {
            uint32_t in[3];
            std::memcpy(in, source, 12);
            // The first word holds B0 G0 R0 B1, so its top byte starts pixel 1, and the low half
            // of the second word supplies G1 and R1. The other pixels are joined across the word
            // borders in the same way.
            const uint32_t out[4] = {
                (in[0] & 0xFFFFFFu) | 0xFF000000u,
                (in[0] >> 24) | ((in[1] & 0xFFFFu) << 8) | 0xFF000000u,
                (in[1] >> 16) | ((in[2] & 0xFFu) << 16) | 0xFF000000u,
                (in[2] >> 8) | 0xFF000000u,
            };
            std::memcpy(target, out, 16);
        }
        // Handles the last one to three pixels, where a 12-byte read could run past the end of the
        // row.
        for (; i < count; ++i, source += 3, target += 4) {
            const uint32_t out = uint32_t(source[0]) | uint32_t(source[1]) << 8 | uint32_t(source[2]) << 16 | 0xFF000000u;
            std::memcpy(target, &out, 4);
        }
        return;
    }
    if (sourceBits == 32 && targetBits == 16) {
        // Pictures realised in the screen's format, drawn into back buffers.
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* pixel = source + 4 * size_t(i);
            const uint16_t value = PackRgb565(pixel[2], pixel[1], pixel[0]);
            std::memcpy(target + 2 * size_t(i), &value, 2);
        }
        return;
    }
    // What remains is 16 to 24, 24 to 16 and 32 to 24 bits, converted a pixel at a time through
    // separate colour bytes.
    const size_t sourceStep = sourceBits / 8, targetStep = targetBits / 8;
    for (int32_t i = 0; i < count; ++i, source += sourceStep, target += targetStep) {
        uint8_t blue, green, red;
        if (sourceBits == 16) {
            const uint16_t pixel = uint16_t(source[0] | (source[1] << 8));
            red = Widen5(pixel >> 11);
            green = Widen6((pixel >> 5) & 0x3F);
            blue = Widen5(pixel & 0x1F);
        } else {
            blue = source[0];
            green = source[1];
            red = source[2];
        }
        if (targetBits == 16) {
            const uint16_t value = PackRgb565(red, green, blue);
            target[0] = uint8_t(value);
            target[1] = uint8_t(value >> 8);
        } else {
            target[0] = blue;
            target[1] = green;
            target[2] = red;
            if (targetBits == 32)
                target[3] = 0xFF;
        }
    }
}

} // namespace host
