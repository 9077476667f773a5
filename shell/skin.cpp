/*
 * Turns embedded PNG pictures into bitmaps, and reads bitmaps back as colours, as the place of a
 * marker pixel or as a region without the key colour. The three readers share one first step, a
 * 32-bit top-down copy, so their scans need not care about the source's depth or row order. A
 * 32-bit section is copied from memory, other bitmaps are drawn through device contexts. Holders
 * free bitmaps and regions on early returns; what is released at the end belongs to the caller.
 */
#include "shell/skin.h"

#include "host/resources.h"
#include "panel/decoders/png_decoder.h"
#include "shell/device_models.h"


#include <cstring>
#include <memory>

namespace {

// unique_ptr does not call this for null. A bitmap must be out of every device context before its
// holder goes, or GDI does not delete it.
struct DeleteBitmap {
    void operator()(host::GdiBitmap* bitmap) const { host::DeleteObject(bitmap); }
};
using BitmapHolder = std::unique_ptr<host::GdiBitmap, DeleteBitmap>;

struct DeleteRegion {
    void operator()(host::GdiRegion* region) const { host::DeleteObject(region); }
};
using RegionHolder = std::unique_ptr<host::GdiRegion, DeleteRegion>;

host::HBITMAP CreateTopDown32(int32_t width, int32_t height, uint8_t** bits)
{
    host::BitmapInfo info;
    info.width = width;
    // The negative height stores the top row first. At 4 bytes a pixel the rows need no padding,
    // so pixel i starts at byte 4 * i.
    info.height = -height;
    info.bitCount = 32;
    void* pixels = nullptr;
    host::HBITMAP bitmap = host::CreateDIBSection(nullptr, info, &pixels);
    *bits = static_cast<uint8_t*>(pixels);
    return bitmap;
}

// Renders bitmap into the 32-bit copy through device contexts. A DIB
// section's own bits are read directly, so it may be selected into a
// context elsewhere meanwhile; a compatible bitmap must be free to select.
bool RenderInto(host::HDC target, host::HBITMAP bitmap, const host::BITMAP& info)
{
    host::DIBSECTION section;
    if (host::GetObject(bitmap, &section) && section.dsBm.bmBits) {
        const size_t bytes = size_t(section.dsBm.bmWidthBytes) * size_t(info.bmHeight);
        // TopDownCopy has already copied 32-bit sections itself, so this path serves the other
        // depths. The result must equal the full height, so a partly drawn picture counts as a
        // failure.
        if (section.dsBm.bmBitsPixel != 32)
            return host::SetDIBitsToDevice(target, 0, 0, info.bmWidth, info.bmHeight, 0, 0, section.dsBm.bmBits,
                                           bytes, section.dsBmih) == info.bmHeight;
    }
    host::HDC source = host::CreateCompatibleDC(nullptr);
    host::HBITMAP old = source ? host::SelectObject(source, bitmap) : nullptr;
    // old is null when there is no context or the bitmap could not be selected; then nothing is
    // drawn and the result is false.
    const bool copied = old && host::BitBlt(target, 0, 0, info.bmWidth, info.bmHeight, source, 0, 0, host::SRCCOPY);
    if (old)
        host::SelectObject(source, old);
    host::DeleteDC(source);
    return copied;
}

// Copies the rows of a 32-bit DIB section, stored in either order, top
// row first.
void CopyRows32(const host::DIBSECTION& section, uint8_t* bits)
{
    const bool topDown = section.dsBmih.height < 0;
    const int32_t height = section.dsBm.bmHeight;
    const size_t stride = size_t(section.dsBm.bmWidth) * 4;
    const auto* source = static_cast<const uint8_t*>(section.dsBm.bmBits);
    for (int32_t y = 0; y < height; ++y) {
        // With height 3 and bottom-up storage, y = 0 reads stored row 2 and y = 2 reads row 0. The
        // source steps by its own row size, the target by exactly width * 4.
        const int32_t stored = topDown ? y : height - 1 - y;
        std::memcpy(bits + size_t(y) * stride, source + size_t(stored) * size_t(section.dsBm.bmWidthBytes), stride);
    }
}

// A 32-bit top-down copy of any bitmap, as the drawing layer converts
// between depths.
BitmapHolder TopDownCopy(host::HBITMAP bitmap, uint8_t** bits, int32_t* width, int32_t* height)
{
    // On failure this returns null and leaves *width and *height alone. *bits points into the
    // returned bitmap, so it is good only while the holder lives.
    host::BITMAP info;
    if (!bitmap || !host::GetObject(bitmap, &info))
        return nullptr;
    BitmapHolder copy(CreateTopDown32(info.bmWidth, info.bmHeight, bits));
    if (!copy)
        return nullptr;
    host::DIBSECTION section;
    if (host::GetObject(bitmap, &section) && section.dsBm.bmBits && section.dsBm.bmBitsPixel == 32) {
        CopyRows32(section, *bits);
    } else {
        host::HDC target = host::CreateCompatibleDC(nullptr);
        // The copy is selected only for the drawing and taken out again, so that its holder can
        // delete it later.
        host::HBITMAP old = target ? host::SelectObject(target, copy.get()) : nullptr;
        const bool copied = old && RenderInto(target, bitmap, info);
        if (old)
            host::SelectObject(target, old);
        host::DeleteDC(target);
        if (!copied)
            return nullptr;
    }
    *width = info.bmWidth;
    *height = info.bmHeight;
    return copy;
}

// Turns blue, green, red in memory into a COLORREF with red in the low byte: 11 22 33 becomes
// 0x112233. The fourth byte is ignored.
constexpr uint32_t PixelColour(const uint8_t* pixel)
{
    return uint32_t(pixel[2]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[0]) << 16;
}

// The region of a run of rectangles in scan order, merged in halves: each
// merge only compares the few rectangles where the halves meet, where
// adding them one by one would compare each with all before it.
RegionHolder RegionOfRects(std::span<const host::RECT> rects)
{
    // This ends the recursion, so rects must not be empty: an empty span would halve into empty
    // spans for ever. Five rectangles split into 2 and 3, and the 3 into 1 and 2.
    if (rects.size() == 1)
        return RegionHolder(host::CreateRectRgnIndirect(rects[0]));
    RegionHolder first = RegionOfRects(rects.first(rects.size() / 2));
    RegionHolder second = RegionOfRects(rects.subspan(rects.size() / 2));
    if (!first || !second || host::CombineRgn(first.get(), first.get(), second.get(), host::RGN_OR) == host::RGN_ERROR)
        return nullptr;
    return first;
}

// Adds a batch of rectangles to the region as one region made of them.
bool AddRects(host::HRGN region, const std::vector<host::RECT>& rects)
{
    const RegionHolder batch = RegionOfRects(rects);
    return batch && host::CombineRgn(region, region, batch.get(), host::RGN_OR) != host::RGN_ERROR;
}

} // namespace

host::HBITMAP LoadBitmapResource(uint32_t id)
{
    const std::span<const uint8_t> data = host::FindResource("BITMAP", id);
    uint32_t width = 0, height = 0;
    // The decoder takes a 32-bit size, so longer data is refused before the cast.
    if (data.empty() || data.size() > UINT32_MAX ||
        !PngGetInfo(data.data(), uint32_t(data.size()), &width, &height))
        return nullptr;
    // The decoder's opaque rows are those of a bottom-up 24-bit section.
    host::BitmapInfo info;
    info.width = int32_t(width);
    info.height = int32_t(height);
    info.bitCount = 24;
    void* bits = nullptr;
    BitmapHolder bitmap(host::CreateDIBSection(nullptr, info, &bits));
    const size_t size = host::BitmapStride(info.width, 24) * height;
    uint8_t hasAlpha = 0;
    // The size is compared before PngDecode runs, so the decoder writes only when its output fits
    // the section exactly. DIB rows are padded to 4 bytes: 5 pixels of 24 bits take 16 bytes, not
    // 15. A picture with alpha is refused even after decoding.
    if (!bitmap || PngDecodedSize(width, height, false, kPngOpaqueBgr24) != size ||
        !PngDecode(data.data(), uint32_t(data.size()), static_cast<uint8_t*>(bits), size, width, height, &hasAlpha,
                   kPngOpaqueBgr24) ||
        hasAlpha)
        return nullptr;
    return bitmap.release();
}

bool ReadBitmapPixels(host::HBITMAP bitmap, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height)
{
    uint8_t* bits = nullptr;
    const BitmapHolder copy = TopDownCopy(bitmap, &bits, width, height);
    if (!copy)
        return false;
    const size_t count = size_t(*width) * size_t(*height);
    pixels->resize(count);
    for (size_t i = 0; i < count; ++i)
        (*pixels)[i] = PixelColour(bits + 4 * i);
    return true;
}

// Returns the first match, going along each row from the top. With width 100, i = 250 is x = 50, y
// = 2. A failed copy and a missing marker both give the default point.
host::POINT FindScreenMarker(host::HBITMAP skin)
{
    uint8_t* bits = nullptr;
    int32_t width = 0, height = 0;
    const BitmapHolder copy = TopDownCopy(skin, &bits, &width, &height);
    if (!copy)
        return {};
    const size_t pixels = size_t(width) * size_t(height);
    for (size_t i = 0; i < pixels; ++i) {
        if (PixelColour(bits + 4 * i) == kSkinScreenMarker)
            return host::POINT{int32_t(i % size_t(width)), int32_t(i / size_t(width))};
    }
    return {};
}

host::HRGN BitmapToRegion(host::HBITMAP bitmap, host::COLORREF key)
{
    uint8_t* bits = nullptr;
    int32_t width = 0, height = 0;
    const BitmapHolder copy = TopDownCopy(bitmap, &bits, &width, &height);
    RegionHolder region(copy ? host::CreateRectRgn(0, 0, 0, 0) : nullptr);
    if (!region)
        return nullptr;
    // PixelColour leaves the top byte zero, so a key with bits there would match no pixel.
    key &= 0xFFFFFF;
    std::vector<host::RECT> rects;
    rects.reserve(kRegionBufferGrowth);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bits + size_t(y) * size_t(width) * 4;
        for (int32_t x = 0; x < width;) {
            if (PixelColour(row + 4 * size_t(x)) == key) {
                ++x;
                continue;
            }
            // Each run of other colours becomes a rectangle one row high whose right and bottom
            // edges lie outside it. If only x = 2, 3 and 5 of a 6-pixel row differ from the key,
            // the runs are 2 to 4 and 5 to 6.
            const int32_t start = x;
            while (x < width && PixelColour(row + 4 * size_t(x)) != key)
                ++x;
            if (rects.size() == rects.capacity())
                rects.reserve(rects.capacity() + kRegionBufferGrowth);
            rects.push_back(host::RECT{start, y, x, y + 1});
            // Merging in batches bounds the list; clear keeps its capacity for the next batch.
            if (rects.size() == kRegionBatchRects) {
                if (!AddRects(region.get(), rects))
                    return nullptr;
                rects.clear();
            }
        }
    }
    // The last, partly filled batch. The empty test is needed because RegionOfRects cannot take an
    // empty list; a bitmap all in the key colour gives an empty region, not null.
    if (!rects.empty() && !AddRects(region.get(), rects))
        return nullptr;
    return region.release();
}
