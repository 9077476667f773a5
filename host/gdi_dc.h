// Device contexts, pens, brushes and clip regions.
//
// A device context draws on the bitmap selected into it. It holds the
// selected pen, brush and font, the text and background colours, the
// background and stretch modes, a clip region in device coordinates and an
// origin that is added to every logical coordinate (child windows draw
// through it). SaveDC and RestoreDC save and bring back all of that except
// the selected bitmap. A bitmap is selected into at most one context at a
// time, and no object can be deleted while a context (or one of its saved
// states) still holds it.
#pragma once

#include "host/gdi_types.h"

#include <cstdint>
#include <vector>

namespace host {

// A memory context; dc names the device to be compatible with and is
// ignored (null is the screen). It starts with no bitmap, the black 1-pixel
// pen, the white brush, the default font, black text on white, OPAQUE and
// BLACKONWHITE.
HDC CreateCompatibleDC(HDC dc);
// Deselects everything first.
bool DeleteDC(HDC dc);

// Each returns the object selected before, or null when dc or the object is
// null (or, for a bitmap, when it is selected into another context).
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);
HPEN SelectObject(HDC dc, HPEN pen);
HBRUSH SelectObject(HDC dc, HBRUSH brush);
HFONT SelectObject(HDC dc, HFONT font);
HBITMAP GetCurrentBitmap(HDC dc);

HPEN CreatePen(int style, int32_t width, COLORREF colour);
HBRUSH CreateSolidBrush(COLORREF colour);
enum class StockPen { Black, White, Null };
enum class StockBrush { White, Black, Null };
HPEN GetStockPen(StockPen which);
HBRUSH GetStockBrush(StockBrush which);
bool DeleteObject(HPEN pen);     // stock objects: true, nothing happens
bool DeleteObject(HBRUSH brush);

// Return the previous value.
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
int SetStretchBltMode(HDC dc, int mode);
COLORREF GetTextColor(HDC dc);
COLORREF GetBkColor(HDC dc);
int GetBkMode(HDC dc);

// The origin is where logical (0, 0) lies in device coordinates.
bool SetViewportOrgEx(HDC dc, int32_t x, int32_t y, POINT* previous);
bool GetViewportOrgEx(HDC dc, POINT* origin);

// Returns the new save level (1 for the first save), 0 on failure.
int SaveDC(HDC dc);
// level > 0 restores that saved state, level < 0 the state that many saves
// back (-1 the latest); the states saved after it are dropped.
bool RestoreDC(HDC dc, int level);

// Regions.
HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
HRGN CreateRectRgnIndirect(const RECT& rect);
// RGN_AND, RGN_OR, RGN_DIFF or RGN_COPY of first and second into target
// (which may be one of them); returns the result's kind or RGN_ERROR.
int CombineRgn(HRGN target, HRGN first, HRGN second, int mode);
int GetRgnBox(HRGN region, RECT* box);
// The disjoint rectangles that make up the region.
std::vector<RECT> GetRegionRects(HRGN region);
bool DeleteObject(HRGN region);

// Clipping. SelectClipRgn copies the region (device coordinates); null
// removes the clip. GetClipRgn copies the clip into region: 1 when there is
// one, 0 when there is none, -1 on error. IntersectClipRect takes logical
// coordinates. Both return the clip's kind or RGN_ERROR.
int SelectClipRgn(HDC dc, HRGN region);
int GetClipRgn(HDC dc, HRGN region);
int IntersectClipRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
// The bounds of what can be drawn, in logical coordinates.
int GetClipBox(HDC dc, RECT* box);

} // namespace host
