// A small drawing surface for pixel tests: a DIB section selected into its
// own memory context, with raw pixel access that does not go through the
// drawing layer's own conversions.
#pragma once

#include "host/gdi.h"

#include <cstdint>
#include <vector>

namespace quarro::test {

class Surface {
public:
    // bitsPerPixel 16 (565 bit fields), 24 or 32; topDown selects the row
    // order of the storage.
    Surface(int32_t width, int32_t height, uint16_t bitsPerPixel, bool topDown = true);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    host::HDC Dc() const { return dc_; }
    host::HBITMAP Bitmap() const { return bitmap_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    uint16_t Bits() const { return bits_; }
    size_t Stride() const { return stride_; }

    // The stored bytes of row y counted from the top line.
    uint8_t* Row(int32_t y) const;
    // Raw pixel value: the u16 for 565, 0x00RRGGBB for 24 and 32 bits.
    uint32_t Raw(int32_t x, int32_t y) const;
    void SetRaw(int32_t x, int32_t y, uint32_t value);
    void FillRaw(uint32_t value);
    // Every raw pixel, row by row from the top.
    std::vector<uint32_t> Snapshot() const;

private:
    int32_t width_, height_;
    uint16_t bits_;
    bool topDown_;
    size_t stride_;
    uint8_t* pixels_ = nullptr;
    host::HBITMAP bitmap_ = nullptr;
    host::HDC dc_ = nullptr;
    host::HBITMAP previous_ = nullptr;
};

} // namespace quarro::test
