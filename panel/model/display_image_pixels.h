// The pixel work behind display images: the back-buffer sections, the
// nearest-neighbour scaler, the own alpha blend of pixel-buffer images into
// a target's bits, the conversions done when an image is realised, and the
// RGB/HSV conversions that shade bevelled buttons. Integer arithmetic in the
// blend loops; UI thread.
#pragma once

#include "host/gdi_types.h"

#include <cstddef>
#include <cstdint>

// A DIB section of the screen: 24 and 32 bpp give a 24-bit BI_RGB section,
// any other depth that depth with the 565 bit-field masks (this drawing
// layer has 16). height is passed on unchanged: negative for rows stored
// top line first. Null when the section cannot be made.
host::HBITMAP CreateDisplayDIBSection(int32_t width, int32_t height, void** bits, uint32_t bitsPerPixel);

// Scales a picture to dstWidth x dstHeight, keeping its row order. kind 0:
// 2 bytes per pixel, kind 3: 4 bytes, any other kind 3 bytes; rows are
// width x 4 bytes for 4 bytes per pixel, otherwise padded to a multiple of
// 4, for the source and the result alike. Positions walk in hundredths of a
// pixel by floor(100 x source size / destination size), at least 1, and the
// last destination column and row always show the last source column and
// row. *out is malloc'd (the caller frees it); false when it cannot be, or
// a size is 0 or beyond the drawing layer's limits.
bool ScaleBitmapNearest(uint32_t kind, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t** out,
                        uint32_t dstWidth, uint32_t dstHeight);

// r, g, b, s and v in 0..1; h in degrees 0..360, -1 for black.
void RgbToHsv(double r, double g, double b, double* h, double* s, double* v);
void HsvToRgb(double* r, double* g, double* b, double h, double s, double v);

// A realised pixel-buffer image: format 4 (3 bytes: alpha, premultiplied
// RGB565 little-endian; rows padded to 4 bytes) or format 8 (premultiplied
// B, G, R, A; rows of 4 x width), stored bottom row first.
struct PixelBufferImage {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    bool bgra32 = false; // format 8 (or 9); else format 4 (or 5)
};

// The bits of the target's selected DIB section, as GetObject gives them.
struct BlendTarget {
    uint8_t* bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
    uint16_t bitsPerPixel = 0;
    bool topDown = true;
};

// Composites the w x h part of the image from (srcX, srcY), counted from its
// top line, at (x, y) of the target, cut to the target, to clip when given
// and to the image. Format 8 blends onto 24-bit targets and format 4 onto
// 16-bit RGB565 targets; any other pairing is refused (false) without
// touching a byte.
bool BlendPixelBuffer(const PixelBufferImage& image, int32_t srcX, int32_t srcY, int32_t w, int32_t h,
                      const BlendTarget& target, int32_t x, int32_t y, const host::RECT* clip);

// Inflates exactly outSize bytes from size bytes of zlib data; false when
// the data is damaged, longer or shorter than that.
bool InflateExact(const uint8_t* data, size_t size, uint8_t* out, size_t outSize);

// Copies a 24-bit picture (rows padded to 4 bytes) into width x height x 4
// bytes as B, G, R, 255, keeping the row order.
void ConvertBgr24ToBgra32(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* out);

// The colour key of an image stored as RGB565, as its bitmap shows it: each
// non-zero channel gets its dropped low bits set (red | 7, green | 3,
// blue | 7).
host::COLORREF AdjustKeyFor565(host::COLORREF key);
