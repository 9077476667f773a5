/*
 * Makes, scales, blends, inflates and converts raw pixel rows in memory, keeping no state between
 * calls. BlendPixelBuffer cuts a request down to one rectangle and hands each pixel in it to the
 * blend for the image's format, so the per-pixel helpers check no bounds. The scaler looks up its
 * source positions in two tables built once per call. The sections made here are 24-bit or 565,
 * the two forms the blends write.
 */
#include "panel/model/display_image_pixels.h"

#include "host/gdi_bitmap.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using host::COLORREF;
using host::RECT;

host::HBITMAP CreateDisplayDIBSection(int32_t width, int32_t height, void** bits, uint32_t bitsPerPixel)
{
    host::BitmapInfo info;
    info.width = width;
    info.height = height;
    // Both depths become 24 bits, so a caller that asked for 32 still steps 3 bytes per pixel
    // through the bits.
    if (bitsPerPixel == 24 || bitsPerPixel == 32) {
        info.bitCount = 24;
        info.compression = host::BI_RGB;
    } else {
        info.bitCount = uint16_t(bitsPerPixel);
        info.compression = host::BI_BITFIELDS;
        info.redMask = 0xF800;
        info.greenMask = 0x07E0;
        info.blueMask = 0x001F;
    }
    return host::CreateDIBSection(nullptr, info, bits);
}

namespace {

size_t ScalerRowBytes(uint32_t width, uint32_t bytesPerPixel)
{
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 15 becomes 16.
    return bytesPerPixel == 4 ? size_t(width) * 4 : (size_t(width) * bytesPerPixel + 3) & ~size_t(3);
}

// Which source index each destination index shows: the walk in hundredths
// of a pixel, held at the source's end, with the last destination index on
// the last source index.
std::vector<uint32_t> NearestWalk(uint32_t source, uint32_t destination)
{
    // Very large enlargements would give step 0, as 3 to 1000 does, and the walk would not move.
    // With the step raised to 1 it can pass the source's end, index 300 giving 3, so each value is
    // held at source - 1. For 10 to 4 the step is 250 and the map 0, 2, 5, 9. Neither size may be
    // 0.
    const uint64_t step = std::max<uint64_t>(uint64_t(100) * source / destination, 1);
    std::vector<uint32_t> map(destination);
    for (uint32_t i = 0; i < destination; ++i)
        map[i] = uint32_t(std::min<uint64_t>(i * step / 100, source - 1));
    map[destination - 1] = source - 1;
    return map;
}

bool ScalableSize(uint32_t width, uint32_t height)
{
    return width > 0 && height > 0 && width <= uint32_t(host::kMaxBitmapSide) &&
           height <= uint32_t(host::kMaxBitmapSide) && uint64_t(width) * height <= host::kMaxBitmapPixels;
}

} // namespace

bool ScaleBitmapNearest(uint32_t kind, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t** out,
                        uint32_t dstWidth, uint32_t dstHeight)
{
    *out = nullptr;
    if (!src || !ScalableSize(srcWidth, srcHeight) || !ScalableSize(dstWidth, dstHeight))
        return false;
    const uint32_t bytesPerPixel = kind == 0 ? 2 : kind == 3 ? 4 : 3;
    const size_t sourceRow = ScalerRowBytes(srcWidth, bytesPerPixel);
    const size_t targetRow = ScalerRowBytes(dstWidth, bytesPerPixel);
    // Zero-filled, so the row padding has a defined value; the loop below writes pixels only.
    auto* result = static_cast<uint8_t*>(std::calloc(dstHeight, targetRow));
    if (!result)
        return false;
    const std::vector<uint32_t> columns = NearestWalk(srcWidth, dstWidth);
    const std::vector<uint32_t> rows = NearestWalk(srcHeight, dstHeight);
    for (uint32_t y = 0; y < dstHeight; ++y) {
        const uint8_t* from = src + size_t(rows[y]) * sourceRow;
        uint8_t* to = result + size_t(y) * targetRow;
        for (uint32_t x = 0; x < dstWidth; ++x)
            std::memcpy(to + size_t(x) * bytesPerPixel, from + size_t(columns[x]) * bytesPerPixel, bytesPerPixel);
    }
    *out = result;
    return true;
}

void RgbToHsv(double r, double g, double b, double* h, double* s, double* v)
{
    const double maximum = std::max({r, g, b});
    const double delta = maximum - std::min({r, g, b});
    *v = maximum;
    if (maximum == 0) {
        *s = 0;
        *h = -1;
        return;
    }
    *s = delta / maximum;
    if (delta == 0) {
        // Grey: the hue does not matter (and the formula would divide by 0).
        *h = 0;
        return;
    }
    double hue;
    // maximum is a copy of one of the three, so the exact comparison finds it. 1, 0.5, 0 gives
    // 0.5, or 30 degrees; 1, 0, 0.5 gives -30, which becomes 330.
    if (r == maximum)
        hue = (g - b) / delta;
    else if (g == maximum)
        hue = 2 + (b - r) / delta;
    else
        hue = 4 + (r - g) / delta;
    hue *= 60;
    if (hue < 0)
        hue += 360;
    *h = hue;
}

void HsvToRgb(double* r, double* g, double* b, double h, double s, double v)
{
    // Returns before the hue is used, so the -1 that RgbToHsv gives for black is accepted.
    if (s == 0) {
        *r = *g = *b = v;
        return;
    }
    const double sector = h / 60;
    // floor, unlike a cast, keeps f from going negative: a hue of -30 gives sector -1 and f 0.5,
    // which the switch folds to 5, the same as 330.
    const double whole = std::floor(sector);
    const double f = sector - whole;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    // 360 degrees is 0 again.
    switch ((int(whole) % 6 + 6) % 6) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    default: *r = v, *g = p, *b = q; break;
    }
}

namespace {

inline void BlendBgra(const uint8_t* source, uint8_t* target)
{
    const uint32_t alpha = source[3];
    if (alpha == 0)
        return;
    if (alpha == 255) {
        std::memcpy(target, source, 3);
        return;
    }
    // The source is already multiplied by its alpha, so only the target is scaled: target 200,
    // source 64 and alpha 128 give 99 + 64 = 163. The cap matters when a source channel is larger
    // than its alpha.
    for (int channel = 0; channel < 3; ++channel)
        target[channel] = uint8_t(std::min<uint32_t>(target[channel] * (255 - alpha) / 255 + source[channel], 255));
}

// One channel of the 565 blend, both values widened to 8 bits.
inline uint32_t Blend565Channel(uint32_t target, uint32_t source, uint32_t inverse, uint32_t rounding)
{
    // For the products that occur here, (n + 1) * 257 >> 16 equals n / 255 rounded down. rounding
    // is half of the step the caller shifts away afterwards: 4 of 8, or 2 of 4.
    return ((((target * inverse) + 1) * 257) >> 16) + source + rounding;
}

inline void BlendAlpha565(const uint8_t* source, uint8_t* target)
{
    const uint32_t alpha = source[0];
    if (alpha == 0)
        return;
    if (alpha == 255) {
        target[0] = source[1];
        target[1] = source[2];
        return;
    }
    const uint32_t s = uint32_t(source[1] | (source[2] << 8)), t = uint32_t(target[0] | (target[1] << 8));
    const uint32_t inverse = 255 - alpha;
    const uint32_t red = Blend565Channel((t >> 11) << 3, (s >> 11) << 3, inverse, 4);
    const uint32_t green = Blend565Channel(((t >> 5) & 0x3F) << 2, ((s >> 5) & 0x3F) << 2, inverse, 2);
    const uint32_t blue = Blend565Channel((t & 0x1F) << 3, (s & 0x1F) << 3, inverse, 4);
    // Without the caps a large sum would run into the next field: green 256 >> 2 is 64, which
    // shifted by 5 is red's lowest bit. For red, target 31, source 10 and alpha 128 give 123 + 80
    // + 4 = 207, stored as 25.
    const uint32_t value = (red >= 255 ? 0xF800 : (red >> 3) << 11) | (green >= 255 ? 0x07E0 : (green >> 2) << 5) |
                           (blue >= 255 ? 0x001F : blue >> 3);
    target[0] = uint8_t(value);
    target[1] = uint8_t(value >> 8);
}

} // namespace

bool BlendPixelBuffer(const PixelBufferImage& image, int32_t srcX, int32_t srcY, int32_t w, int32_t h,
                      const BlendTarget& target, int32_t x, int32_t y, const RECT* clip)
{
    if (!image.pixels || !target.bits || target.bitsPerPixel != (image.bgra32 ? 24 : 16))
        return false;
    // The drawn area in target coordinates: the placed part of the image,
    // cut to the target, the clip and the image itself.
    RECT area{x, y, int32_t(int64_t(x) + w), int32_t(int64_t(y) + h)};
    // Having nothing to draw counts as success; false means missing bits or a depth that does not
    // match.
    if (w <= 0 || h <= 0 || !host::IntersectRect(&area, area, RECT{0, 0, target.width, target.height}))
        return true;
    if (clip && !host::IntersectRect(&area, area, *clip))
        return true;
    // Where the whole image would lie with its point (srcX, srcY) on (x, y): x 100, srcX 20 and
    // width 64 span 80 to 144. After this last cut the loops need no bounds checks.
    const RECT imageArea{int32_t(int64_t(x) - srcX), int32_t(int64_t(y) - srcY),
                         int32_t(int64_t(x) - srcX + image.width), int32_t(int64_t(y) - srcY + image.height)};
    if (!host::IntersectRect(&area, area, imageArea))
        return true;
    const size_t sourceBytes = image.bgra32 ? 4 : 3, targetBytes = image.bgra32 ? 3 : 2;
    const size_t sourceRow = image.bgra32 ? size_t(image.width) * 4 : (size_t(image.width) * 3 + 3) & ~size_t(3);
    for (int32_t line = area.top; line < area.bottom; ++line) {
        // The image is stored bottom row first: its top line is its last row.
        const size_t imageLine = size_t(line - imageArea.top);
        const uint8_t* source = image.pixels + (image.height - 1 - imageLine) * sourceRow +
                                size_t(area.left - imageArea.left) * sourceBytes;
        const size_t storedLine = target.topDown ? size_t(line) : size_t(target.height - 1 - line);
        uint8_t* out = target.bits + storedLine * target.stride + size_t(area.left) * targetBytes;
        for (int32_t column = area.left; column < area.right; ++column, source += sourceBytes, out += targetBytes) {
            if (image.bgra32)
                BlendBgra(source, out);
            else
                BlendAlpha565(source, out);
        }
    }
    return true;
}

bool InflateExact(const uint8_t* data, size_t size, uint8_t* out, size_t outSize)
{
    if (!data || !out || size > uLong(-1) || outSize > uLong(-1))
        return false;
    // Goes in as the room in out and comes back as the bytes written, hence the comparison with
    // outSize.
    uLongf produced = uLongf(outSize);
    uLong consumed = uLong(size);
    // A stream that holds more than outSize bytes stops with a full buffer
    // (Z_BUF_ERROR); one that holds less produces fewer bytes.
    return uncompress2(out, &produced, data, &consumed) == Z_OK && produced == outSize;
}

void ConvertBgr24ToBgra32(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* out)
{
    const size_t sourceRow = (size_t(width) * 3 + 3) & ~size_t(3);
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = source + size_t(row) * sourceRow;
        uint8_t* to = out + size_t(row) * width * 4;
        for (uint32_t x = 0; x < width; ++x, in += 3, to += 4) {
            to[0] = in[0];
            to[1] = in[1];
            to[2] = in[2];
            // At full alpha premultiplied and plain colours are equal, so BlendBgra can copy these
            // pixels unchanged.
            to[3] = 255;
        }
    }
}

COLORREF AdjustKeyFor565(COLORREF key)
{
    const auto widen = [](uint8_t channel, uint8_t low) { return channel ? uint8_t(channel | low) : uint8_t(0); };
    // A key of 16, 32, 0 becomes 23, 35, 0.
    return host::RGB(widen(host::GetRValue(key), 7), widen(host::GetGValue(key), 3), widen(host::GetBValue(key), 7));
}
