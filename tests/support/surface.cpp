/*
 * Creates a bitmap in one of three pixel formats, selects it into a memory context and reads or
 * writes its bytes directly. Every pixel access goes through Row, which hides the storage order,
 * so callers count y from the top. Coordinates are not checked against the size.
 */
#include "tests/support/surface.h"

#include <stdexcept>

namespace quarro::test {

Surface::Surface(int32_t width, int32_t height, uint16_t bitsPerPixel, bool topDown)
    : width_(width), height_(height), bits_(bitsPerPixel), topDown_(topDown)
{
    host::BitmapInfo info;
    info.width = width;
    // A negative height is how a DIB asks for top-down rows.
    info.height = topDown ? -height : height;
    info.bitCount = bitsPerPixel;
    // Without masks a 16-bit DIB means 555, so 565 has to be spelled out.
    if (bitsPerPixel == 16) {
        info.compression = host::BI_BITFIELDS;
        info.redMask = 0xF800;
        info.greenMask = 0x07E0;
        info.blueMask = 0x001F;
    }
    void* bits = nullptr;
    bitmap_ = host::CreateDIBSection(nullptr, info, &bits);
    if (!bitmap_)
        throw std::runtime_error("surface not created");
    pixels_ = static_cast<uint8_t*>(bits);
    // DIB rows are padded to four bytes: 3 pixels of 24 bits take 9 bytes and get a stride of 12.
    stride_ = bitsPerPixel == 32 ? size_t(width) * 4 : (size_t(width) * (bitsPerPixel / 8) + 3) & ~size_t(3);
    dc_ = host::CreateCompatibleDC(nullptr);
    previous_ = host::SelectObject(dc_, bitmap_);
}

Surface::~Surface()
{
    // The bitmap is selected out first, since a bitmap still selected into a context can't be
    // deleted properly.
    host::SelectObject(dc_, previous_);
    host::DeleteDC(dc_);
    host::DeleteObject(bitmap_);
}

uint8_t* Surface::Row(int32_t y) const
{
    // Bottom-up storage keeps the top line last: with height 4, y 0 is stored row 3.
    return pixels_ + size_t(topDown_ ? y : height_ - 1 - y) * stride_;
}

uint32_t Surface::Raw(int32_t x, int32_t y) const
{
    const uint8_t* p = Row(y) + size_t(x) * (bits_ / 8);
    if (bits_ == 16)
        return uint32_t(p[0] | (p[1] << 8));
    // Bytes lie blue, green, red; the fourth byte of a 32-bit pixel is left out here and SetRaw
    // leaves it untouched.
    return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16));
}

void Surface::SetRaw(int32_t x, int32_t y, uint32_t value)
{
    uint8_t* p = Row(y) + size_t(x) * (bits_ / 8);
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    if (bits_ != 16)
        p[2] = uint8_t(value >> 16);
}

void Surface::FillRaw(uint32_t value)
{
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x)
            SetRaw(x, y, value);
}

std::vector<uint32_t> Surface::Snapshot() const
{
    std::vector<uint32_t> all;
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x)
            all.push_back(Raw(x, y));
    return all;
}

} // namespace quarro::test
