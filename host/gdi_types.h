// The drawing layer's plain types, handles and constants.
//
// The panel code was written against a device-context drawing interface:
// bitmaps, pens, brushes, fonts and clip regions selected into device
// contexts, COLORREF colours and RECTs. This layer provides exactly that
// interface on top of our own pixel surfaces, with the same names and
// constants, so the panel code reads like its callers expect. Everything
// here is used on the UI thread only.
#pragma once

#include <cstdint>

namespace host {

// 0x00BBGGRR.
using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue)
{
    return COLORREF(red) | (COLORREF(green) << 8) | (COLORREF(blue) << 16);
}
constexpr uint8_t GetRValue(COLORREF colour) { return uint8_t(colour); }
constexpr uint8_t GetGValue(COLORREF colour) { return uint8_t(colour >> 8); }
constexpr uint8_t GetBValue(COLORREF colour) { return uint8_t(colour >> 16); }

struct RECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const RECT&) const = default;
};

struct POINT {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const POINT&) const = default;
};

struct SIZE {
    int32_t cx = 0;
    int32_t cy = 0;
};

// Handles are typed pointers to objects of this layer; null is "none".
struct GdiBitmap;
struct GdiPen;
struct GdiBrush;
struct GdiFont;
struct GdiRegion;
struct DeviceContext;
using HBITMAP = GdiBitmap*;
using HPEN = GdiPen*;
using HBRUSH = GdiBrush*;
using HFONT = GdiFont*;
using HRGN = GdiRegion*;
using HDC = DeviceContext*;

// Raster operations.
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t PATCOPY = 0x00F00021;
inline constexpr uint32_t BLACKNESS = 0x00000042;

// Stretch modes; every mode but HALFTONE picks the nearest source pixel.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Pen styles.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;

// Bitmap compression of a bitmap header.
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t BI_BITFIELDS = 3;

// Region combination and region kinds.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

// DrawText flags.
inline constexpr uint32_t DT_LEFT = 0x0000;
inline constexpr uint32_t DT_CENTER = 0x0001;
inline constexpr uint32_t DT_RIGHT = 0x0002;
inline constexpr uint32_t DT_VCENTER = 0x0004;
inline constexpr uint32_t DT_BOTTOM = 0x0008;
inline constexpr uint32_t DT_WORDBREAK = 0x0010;
inline constexpr uint32_t DT_SINGLELINE = 0x0020;
inline constexpr uint32_t DT_CALCRECT = 0x0400;
inline constexpr uint32_t DT_NOPREFIX = 0x0800;
inline constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// ExtTextOut options.
inline constexpr uint32_t ETO_OPAQUE = 0x0002;

// Font weights, character set and qualities of a LOGFONT.
inline constexpr int32_t FW_NORMAL = 400;
inline constexpr int32_t FW_BOLD = 700;
inline constexpr uint8_t DEFAULT_CHARSET = 1;
inline constexpr uint8_t DEFAULT_QUALITY = 0;
inline constexpr uint8_t NONANTIALIASED_QUALITY = 3;
inline constexpr uint8_t ANTIALIASED_QUALITY = 4;
inline constexpr uint8_t CLEARTYPE_QUALITY = 5;

// Rectangle helpers with the usual semantics: an empty rectangle has no
// pixels (right <= left or bottom <= top).
bool IsRectEmpty(const RECT& rect);
bool IntersectRect(RECT* out, const RECT& a, const RECT& b); // false when empty
bool UnionRect(RECT* out, const RECT& a, const RECT& b);
bool PtInRect(const RECT& rect, POINT point);
void OffsetRect(RECT* rect, int32_t dx, int32_t dy);

} // namespace host
