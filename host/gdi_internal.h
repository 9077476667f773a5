// Inside the drawing layer: the objects behind the handles, the clip
// regions and the pixel helpers shared by the blits, the shapes and text.
#pragma once

#include "host/gdi_bitmap.h"
#include "host/gdi_types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace host {

struct GdiBitmap {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
    bool topDown = true;
    bool dibSection = false;
    bool stock = false; // the 1-pixel bitmap every new context starts with
    size_t stride = 0;
    std::unique_ptr<uint8_t[]> storage;
    DeviceContext* selectedInto = nullptr;

    // Row y counted from the top line, whatever the storage order.
    uint8_t* Row(int32_t y) const
    {
        const size_t stored = topDown ? size_t(y) : size_t(height - 1 - y);
        return storage.get() + stored * stride;
    }
};

struct GdiPen {
    int style = PS_SOLID;
    int32_t width = 1;
    COLORREF colour = 0;
    bool stock = false;
    int references = 0; // selections in device contexts and their saved states
};

struct GdiBrush {
    bool hollow = false;
    COLORREF colour = 0;
    bool stock = false;
    int references = 0;
};

// A set of pixels as disjoint, non-empty rectangles.
class Region {
public:
    Region() = default;
    explicit Region(const RECT& rect);

    const std::vector<RECT>& Rects() const { return rects_; }
    bool IsEmpty() const { return rects_.empty(); }
    RECT Bounds() const;
    int Kind() const; // NULLREGION, SIMPLEREGION or COMPLEXREGION

    void IntersectWith(const RECT& rect);
    void IntersectWith(const Region& other);
    void Subtract(const Region& other);
    void UnionWith(const Region& other);
    void Offset(int32_t dx, int32_t dy);

private:
    std::vector<RECT> rects_;
};

struct GdiRegion {
    Region region;
};

struct DcState {
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
    HFONT font = nullptr;
    COLORREF textColour = 0x000000;
    COLORREF backgroundColour = 0xFFFFFF;
    int backgroundMode = OPAQUE;
    int stretchMode = BLACKONWHITE;
    bool hasClip = false;
    Region clip; // device coordinates
    POINT origin; // added to logical coordinates
};

// The stock 1-pixel bitmap of new contexts; it may sit in many at once.
HBITMAP StockBitmap();

struct DeviceContext {
    HBITMAP bitmap = nullptr;
    DcState state;
    std::vector<DcState> saved;
    // Window DCs of the window layer: the part of the shared surface the
    // window may draw on (device coordinates), which no clip the caller
    // selects can widen, and the hook that shows a blit's pixels at once.
    bool hasSystemClip = false;
    Region systemClip;
    void (*afterBlit)(HDC dc, const RECT& deviceArea) = nullptr;
};

inline void NotifyBlit(HDC dc, const RECT& deviceArea)
{
    if (dc->afterBlit)
        dc->afterBlit(dc, deviceArea);
}

// The rectangles a primitive may touch on the dc's surface, in device
// coordinates: the surface cut to the clip region. Empty without a surface.
std::vector<RECT> DrawableRects(HDC dc);

// Font references kept by device contexts (defined with the fonts).
void FontAddReference(HFONT font, int delta);

// Pixel formats. 565 channels widen by a shift with the freed low bits set
// for a non-zero channel: that is the colour a 16-bit surface shows, and the
// colour key adjustment of keyed images relies on it.
inline uint8_t Widen5(uint32_t value) { return value ? uint8_t((value << 3) | 7) : 0; }
inline uint8_t Widen6(uint32_t value) { return value ? uint8_t((value << 2) | 3) : 0; }

inline uint16_t PackRgb565(uint32_t red, uint32_t green, uint32_t blue)
{
    return uint16_t(((red & 0xF8) << 8) | ((green & 0xFC) << 3) | (blue >> 3));
}

inline COLORREF ColourFrom565(uint16_t pixel)
{
    return RGB(Widen5(pixel >> 11), Widen6((pixel >> 5) & 0x3F), Widen5(pixel & 0x1F));
}

// Reads pixel x of a row as a COLORREF.
inline COLORREF ReadPixel(const uint8_t* row, int32_t x, uint16_t bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 16: return ColourFrom565(uint16_t(row[2 * x] | (row[2 * x + 1] << 8)));
    case 24: return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    default: return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    }
}

// A colour prepared for one surface format.
struct PackedColour {
    uint8_t bytes[4];
    uint16_t bitsPerPixel;
};
PackedColour PackColour(COLORREF colour, uint16_t bitsPerPixel);

// Fills count pixels of a row from pixel x on.
void FillPixels(uint8_t* row, int32_t x, int32_t count, const PackedColour& colour);

// Fills a rectangle of the bitmap (already clipped to it).
void FillBitmapRect(HBITMAP bitmap, const RECT& rect, const PackedColour& colour);

// Blends a colour into count pixels with 8-bit coverages (text).
void BlendPixels(uint8_t* row, int32_t x, std::span<const uint8_t> coverage, COLORREF colour,
                 uint16_t bitsPerPixel);

// Converts count pixels between formats (the same format copies).
void ConvertPixels(const uint8_t* source, uint16_t sourceBits, uint8_t* target, uint16_t targetBits,
                   int32_t count);

} // namespace host
