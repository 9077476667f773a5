/*
 * Creates, configures and destroys drawing contexts and tracks which objects they hold. Pens,
 * brushes and fonts are guarded by reference counts covering the live state and the saved ones,
 * while a bitmap instead points back at the context that holds it. Selecting, saving, restoring
 * and deleting must therefore keep these counts balanced. The clip and origin set here come
 * together in DrawableRects, which yields the device rectangles that painting may touch, and in
 * GetClipBox, which maps their bounds back to logical coordinates.
 */
#include "host/gdi_dc.h"

#include "host/gdi_internal.h"
#include "host/gdi_text.h"

#include <new>

namespace host {

namespace {

// Stock objects live for the whole process and are never deleted.
GdiPen g_blackPen{PS_SOLID, 1, RGB(0, 0, 0), true, 0};
GdiPen g_whitePen{PS_SOLID, 1, RGB(255, 255, 255), true, 0};
GdiPen g_nullPen{PS_NULL, 0, 0, true, 0};
GdiBrush g_whiteBrush{false, RGB(255, 255, 255), true, 0};
GdiBrush g_blackBrush{false, RGB(0, 0, 0), true, 0};
GdiBrush g_nullBrush{true, 0, true, 0};

// Applies delta once for each object a state holds. Every DcState that comes into being or goes
// away must pass through here with 1 or -1, or DeleteObject would free a pen still in use or
// refuse an idle one forever.
void AddStateReferences(const DcState& state, int delta)
{
    if (state.pen)
        state.pen->references += delta;
    if (state.brush)
        state.brush->references += delta;
    FontAddReference(state.font, delta);
}

} // namespace

HPEN GetStockPen(StockPen which)
{
    switch (which) {
    case StockPen::White: return &g_whitePen;
    case StockPen::Null: return &g_nullPen;
    default: return &g_blackPen;
    }
}

HBRUSH GetStockBrush(StockBrush which)
{
    switch (which) {
    case StockBrush::Black: return &g_blackBrush;
    case StockBrush::Null: return &g_nullBrush;
    default: return &g_whiteBrush;
    }
}

HPEN CreatePen(int style, int32_t width, COLORREF colour)
{
    if (style != PS_SOLID && style != PS_NULL)
        return nullptr;
    auto* pen = new (std::nothrow) GdiPen;
    if (!pen)
        return nullptr;
    pen->style = style;
    // A width of 0 draws one pixel wide, as a cosmetic pen does.
    pen->width = width < 1 ? 1 : width;
    // The mask drops the top byte, leaving the 24 bits of red, green and blue.
    pen->colour = colour & 0xFFFFFF;
    return pen;
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    auto* brush = new (std::nothrow) GdiBrush;
    if (brush)
        brush->colour = colour & 0xFFFFFF;
    return brush;
}

// Refuses while any live or saved state counts the pen. A pen selected, saved with SaveDC and then
// replaced still has a count of 1, so it can be deleted only after that saved state is gone.
bool DeleteObject(HPEN pen)
{
    if (!pen || pen->references > 0)
        return false;
    if (!pen->stock)
        delete pen;
    return true;
}

bool DeleteObject(HBRUSH brush)
{
    if (!brush || brush->references > 0)
        return false;
    if (!brush->stock)
        delete brush;
    return true;
}

HDC CreateCompatibleDC(HDC)
{
    auto* dc = new (std::nothrow) DeviceContext;
    if (!dc)
        return nullptr;
    dc->bitmap = StockBitmap();
    dc->state.pen = &g_blackPen;
    dc->state.brush = &g_whiteBrush;
    dc->state.font = DefaultFont();
    // Stock objects are counted too, so that the decrement in a later SelectObject has a matching
    // increment.
    AddStateReferences(dc->state, 1);
    return dc;
}

bool DeleteDC(HDC dc)
{
    if (!dc)
        return false;
    // Unbinds the bitmap, which outlives the context; otherwise selectedInto would dangle and
    // block selection elsewhere. The stock bitmap is shared by many contexts and carries no such
    // link.
    if (!dc->bitmap->stock)
        dc->bitmap->selectedInto = nullptr;
    AddStateReferences(dc->state, -1);
    for (const DcState& saved : dc->saved)
        AddStateReferences(saved, -1);
    delete dc;
    return true;
}

HBITMAP SelectObject(HDC dc, HBITMAP bitmap)
{
    if (!dc || !bitmap || (bitmap->selectedInto && bitmap->selectedInto != dc))
        return nullptr;
    HBITMAP previous = dc->bitmap;
    // Clearing the old link before setting the new one keeps reselecting the same bitmap correct:
    // its link ends up at dc, not null.
    if (!previous->stock)
        previous->selectedInto = nullptr;
    dc->bitmap = bitmap;
    if (!bitmap->stock)
        bitmap->selectedInto = dc;
    return previous;
}

HPEN SelectObject(HDC dc, HPEN pen)
{
    if (!dc || !pen)
        return nullptr;
    HPEN previous = dc->state.pen;
    // previous is never null, because CreateCompatibleDC fills every slot and null selections are
    // rejected. Reselecting the current pen goes from 1 to 2 and back to 1.
    pen->references += 1;
    previous->references -= 1;
    dc->state.pen = pen;
    return previous;
}

HBRUSH SelectObject(HDC dc, HBRUSH brush)
{
    if (!dc || !brush)
        return nullptr;
    HBRUSH previous = dc->state.brush;
    brush->references += 1;
    previous->references -= 1;
    dc->state.brush = brush;
    return previous;
}

HFONT SelectObject(HDC dc, HFONT font)
{
    if (!dc || !font)
        return nullptr;
    HFONT previous = dc->state.font;
    FontAddReference(font, 1);
    FontAddReference(previous, -1);
    dc->state.font = font;
    return previous;
}

HBITMAP GetCurrentBitmap(HDC dc)
{
    return dc ? dc->bitmap : nullptr;
}

COLORREF SetTextColor(HDC dc, COLORREF colour)
{
    // No stored colour can equal this error value, since colours are masked to 24 bits.
    if (!dc)
        return 0xFFFFFFFF;
    const COLORREF previous = dc->state.textColour;
    dc->state.textColour = colour & 0xFFFFFF;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF colour)
{
    if (!dc)
        return 0xFFFFFFFF;
    const COLORREF previous = dc->state.backgroundColour;
    dc->state.backgroundColour = colour & 0xFFFFFF;
    return previous;
}

int SetBkMode(HDC dc, int mode)
{
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    const int previous = dc->state.backgroundMode;
    dc->state.backgroundMode = mode;
    return previous;
}

int SetStretchBltMode(HDC dc, int mode)
{
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    const int previous = dc->state.stretchMode;
    dc->state.stretchMode = mode;
    return previous;
}

COLORREF GetTextColor(HDC dc) { return dc ? dc->state.textColour : 0; }
COLORREF GetBkColor(HDC dc) { return dc ? dc->state.backgroundColour : 0; }
int GetBkMode(HDC dc) { return dc ? dc->state.backgroundMode : 0; }

// Only later coordinate conversions change: an existing clip is held in device coordinates and
// stays where it is.
bool SetViewportOrgEx(HDC dc, int32_t x, int32_t y, POINT* previous)
{
    if (!dc)
        return false;
    if (previous)
        *previous = dc->state.origin;
    dc->state.origin = POINT{x, y};
    return true;
}

bool GetViewportOrgEx(HDC dc, POINT* origin)
{
    if (!dc || !origin)
        return false;
    *origin = dc->state.origin;
    return true;
}

int SaveDC(HDC dc)
{
    if (!dc)
        return 0;
    dc->saved.push_back(dc->state);
    // The saved copy and the live state now hold the same objects, so each gains one reference.
    AddStateReferences(dc->state, 1);
    return int(dc->saved.size());
}

bool RestoreDC(HDC dc, int level)
{
    if (!dc || level == 0)
        return false;
    const int count = int(dc->saved.size());
    // With three saved states, level 2 gives index 1, level -1 gives index 2 and level -4 gives
    // -1, which is rejected.
    const int index = level > 0 ? level - 1 : count + level;
    if (index < 0 || index >= count)
        return false;
    // The live state's references are released before it is overwritten. Those of the restored
    // entry pass to the live state, so only the entries above it are released before the resize
    // drops them all.
    AddStateReferences(dc->state, -1);
    dc->state = dc->saved[size_t(index)];
    for (int i = index + 1; i < count; ++i)
        AddStateReferences(dc->saved[size_t(i)], -1);
    dc->saved.resize(size_t(index));
    return true;
}

int SelectClipRgn(HDC dc, HRGN region)
{
    if (!dc)
        return RGN_ERROR;
    // hasClip tells no clip at all from an empty one: selecting an empty region leaves hasClip
    // true and nothing drawable.
    if (!region) {
        dc->state.hasClip = false;
        dc->state.clip = Region();
        return SIMPLEREGION;
    }
    dc->state.hasClip = true;
    dc->state.clip = region->region;
    return dc->state.clip.Kind();
}

int GetClipRgn(HDC dc, HRGN region)
{
    if (!dc || !region)
        return -1;
    if (!dc->state.hasClip)
        return 0;
    region->region = dc->state.clip;
    return 1;
}

namespace {

RECT SurfaceRect(HDC dc)
{
    return RECT{0, 0, dc->bitmap->width, dc->bitmap->height};
}

} // namespace

int IntersectClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!dc)
        return RGN_ERROR;
    RECT rect{left, top, right, bottom};
    // With the origin at (10, 5), logical (0, 0, 20, 20) becomes device (10, 5, 30, 25).
    OffsetRect(&rect, dc->state.origin.x, dc->state.origin.y);
    if (!dc->state.hasClip) {
        // Without a clip everything on the surface is drawable.
        dc->state.clip = Region(SurfaceRect(dc));
        dc->state.hasClip = true;
    }
    dc->state.clip.IntersectWith(rect);
    return dc->state.clip.Kind();
}

std::vector<RECT> DrawableRects(HDC dc)
{
    if (!dc)
        return {};
    Region drawable(SurfaceRect(dc));
    // The system clip lies outside DcState, so neither SelectClipRgn nor RestoreDC can lift it.
    if (dc->hasSystemClip)
        drawable.IntersectWith(dc->systemClip);
    if (dc->state.hasClip)
        drawable.IntersectWith(dc->state.clip);
    return drawable.Rects();
}

int GetClipBox(HDC dc, RECT* box)
{
    if (!dc || !box)
        return RGN_ERROR;
    Region drawable;
    // The rectangles are disjoint, so the union rebuilds the drawable area as one region that
    // supplies both the bounds and the kind.
    for (const RECT& rect : DrawableRects(dc))
        drawable.UnionWith(Region(rect));
    *box = drawable.Bounds();
    OffsetRect(box, -dc->state.origin.x, -dc->state.origin.y);
    return drawable.Kind();
}

} // namespace host
