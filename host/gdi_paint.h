// Drawing operations on device contexts.
//
// Every operation works in logical coordinates of its context (the origin is
// added), honours the destination's clip region, cuts source rectangles to
// their bitmap and converts between 16-, 24- and 32-bit surfaces. An
// operation that has nothing left to draw after clipping succeeds without
// drawing. Shapes are aliased and follow the usual coverage rules: without a
// pen the fill covers [left, right - 1) x [top, bottom - 1); a 1-pixel pen
// covers [left, right) x [top, bottom) with its outline and the brush fills
// inside it; a wider pen is centred on that outline.
#pragma once

#include "host/gdi_bitmap.h"
#include "host/gdi_types.h"

#include <cstddef>
#include <cstdint>

namespace host {

// rop: SRCCOPY, PATCOPY (the selected brush; a hollow brush draws nothing)
// or BLACKNESS; src is not read for the last two and may be null. The
// source and destination may be the same bitmap, overlapping (scrolling).
bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX,
            int32_t srcY, uint32_t rop);

// SRCCOPY of a source rectangle onto a destination rectangle of another
// size: HALFTONE averages the source area under each destination pixel,
// every other stretch mode takes the source pixel under its centre. Negative
// sizes are refused.
bool StretchBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX,
                int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop);

// Copies the source pixels whose colour is not key; source and destination
// sizes must be equal.
bool TransparentBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src,
                    int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, COLORREF key);

// Puts width x height pixels of a picture held in memory at (x, y). The
// picture is described by info (16-bit 565 bit fields or 24-bit rows, in
// either row order) and its bytes must hold all its rows; (srcX, srcY) is
// the picture's pixel, counted from its top line, that lands at (x, y).
// Returns the number of rows set, 0 on failure.
int SetDIBitsToDevice(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX,
                      int32_t srcY, const void* bits, size_t bitsSize, const BitmapInfo& info);

// Fills [left, right) x [top, bottom) with the brush; no pen.
bool FillRect(HDC dc, const RECT& rect, HBRUSH brush);

bool Rectangle(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
// ellipseWidth x ellipseHeight is the size of the ellipse that rounds each
// corner.
bool RoundRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ellipseWidth,
               int32_t ellipseHeight);
bool Ellipse(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);

} // namespace host
