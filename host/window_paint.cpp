// Update regions, WM_PAINT, window DCs on the shared surfaces, scrolling
// and presentation.
#include "host/window.h"

#include "host/gdi_dc.h"
#include "host/gdi_paint.h"
#include "host/window_internal.h"

#include <algorithm>

namespace host {

namespace {

// A DC handed out by GetDC or BeginPaint. Its system clip follows the
// window's visible region while it is open, as the tree changes under it.
struct OpenDC {
    // A null window stops presenting and refreshing for the entry, yet the entry stays listed so
    // the DC can still be found and closed.
    HDC dc = nullptr;
    Window* window = nullptr; // null: the screen DC, or the window is gone
    // Decides who may close the DC: EndPaint accepts paint DCs and ReleaseDC accepts the rest.
    bool paint = false;
    Region paintArea;         // paint DCs: the validated area (surface coordinates)
    POINT origin;             // the window's surface origin when last placed
};

struct PaintState {
    std::vector<OpenDC> dcs;
    PresentHook hook = nullptr;
    void* hookContext = nullptr;
};

PaintState g_paint;

// The result points into the vector, so opening or closing a DC invalidates it; callers finish
// with the entry before they call CloseDC.
OpenDC* FindOpenDC(HDC dc)
{
    for (OpenDC& open : g_paint.dcs) {
        if (open.dc == dc)
            return &open;
    }
    return nullptr;
}

RECT ClientRect(const Window* window)
{
    return RECT{0, 0, window->Width(), window->Height()};
}

// The area is in client coordinates. The erase flag accumulates: a later call without erase does
// not cancel an earlier request, which stands until BeginPaint takes it.
void AddToUpdate(Window* window, const Region& area, bool erase)
{
    if (area.IsEmpty())
        return;
    // A whole-window invalidation replaces the region instead of adding to
    // it, which keeps the rectangle list short.
    const RECT bounds = area.Bounds();
    const RECT current = window->update.Bounds();
    RECT joined;
    // Holds when the new area is one rectangle that covers the bounds of the old region. With an
    // old region inside (10,10,20,20) and a new area of (0,0,100,50), the union equals the new
    // area, so nothing pending is lost by replacing.
    if (area.Rects().size() == 1 && UnionRect(&joined, bounds, current) && joined == bounds)
        window->update = area;
    else
        window->update.UnionWith(area);
    if (erase)
        window->erasePending = true;
}

// The area is in surface coordinates. Each window takes the part that lies in its own visible
// region, shifted to its client coordinates, so one call may leave update regions in a parent and
// in several children.
void InvalidateShownInTree(Window* window, const Region& area)
{
    if (!IsShown(window))
        return;
    Region part = VisibleRegion(window);
    part.IntersectWith(area);
    const POINT origin = SurfaceOrigin(window);
    part.Offset(-origin.x, -origin.y);
    AddToUpdate(window, part, true);
    for (Window* child : window->children)
        InvalidateShownInTree(child, area);
}

// Depth first, parent before children, so a parent's background is painted before what lies on it.
// A hidden window ends the search of its branch, and its pending update stays until it is shown.
Window* FindToPaintInTree(Window* window)
{
    if (!(window->style & WS_VISIBLE))
        return nullptr;
    if (!window->update.IsEmpty())
        return window;
    for (Window* child : window->children) {
        if (Window* found = FindToPaintInTree(child))
            return found;
    }
    return nullptr;
}

// The window must not be null. A paint DC is further limited to the area it validated, so a tree
// change during painting can move or shrink its clip but not let it draw outside that area.
Region CurrentClip(const OpenDC& open)
{
    Region clip = VisibleRegion(open.window);
    if (open.paint)
        clip.IntersectWith(open.paintArea);
    return clip;
}

// Presents the bounds of the overlap rather than its exact shape. The screen DC and DCs of
// destroyed windows have no window and present nothing.
void PresentDCArea(const OpenDC& open, const RECT& deviceArea)
{
    if (!open.window)
        return;
    RECT shown;
    if (IntersectRect(&shown, deviceArea, open.dc->systemClip.Bounds()))
        PresentSurface(TopLevelOf(open.window), shown);
}

// Blits onto a window DC reach the screen at once: transitions draw their
// frames while the UI thread sleeps between them.
void AfterWindowBlit(HDC dc, const RECT& deviceArea)
{
    // Paint DCs are left out because EndPaint presents their area in one go, so a half-painted
    // window is not shown.
    const OpenDC* open = FindOpenDC(dc);
    if (open && !open->paint)
        PresentDCArea(*open, deviceArea);
}

// The paint area is in surface coordinates and is ignored unless paint is set. The entry goes into
// the open list, which keeps its clip and origin current until CloseDC removes it.
HDC OpenWindowDC(Window* window, bool paint, const Region& paintArea)
{
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return nullptr;
    Window* top = TopLevelOf(window);
    // Window DCs share the surface, so it is not selected (a bitmap is
    // selected into one DC at a time); DeleteDC leaves it alone.
    if (top->surface)
        dc->bitmap = top->surface;
    OpenDC open;
    open.dc = dc;
    open.window = window;
    open.paint = paint;
    open.paintArea = paintArea;
    open.origin = SurfaceOrigin(window);
    dc->state.origin = open.origin;
    dc->hasSystemClip = true;
    dc->systemClip = CurrentClip(open);
    dc->afterBlit = AfterWindowBlit;
    g_paint.dcs.push_back(open);
    return dc;
}

// The caller must have presented already, since the entry, with its window and clip, is gone
// afterwards.
void CloseDC(HDC dc)
{
    std::erase_if(g_paint.dcs, [&](const OpenDC& open) { return open.dc == dc; });
    dc->afterBlit = nullptr;
    DeleteDC(dc);
}

} // namespace

// Hidden windows are marked too, unlike in InvalidateSurfaceArea, so they have a full update
// pending when they are shown.
void InvalidateTree(Window* window)
{
    AddToUpdate(window, Region(ClientRect(window)), true);
    for (Window* child : window->children)
        InvalidateTree(child);
}

void InvalidateSurfaceArea(Window* topLevel, const Region& area)
{
    if (topLevel && !area.IsEmpty())
        InvalidateShownInTree(topLevel, area);
}

Window* FindWindowToPaint()
{
    for (Window* top : TopLevelWindows()) {
        if (Window* found = FindToPaintInTree(top))
            return found;
    }
    return nullptr;
}

// Must run after windows move, resize, show, hide or restack, or open DCs would go on drawing at
// the old place and over the wrong neighbours.
void RefreshWindowDCs()
{
    for (OpenDC& open : g_paint.dcs) {
        if (!open.window)
            continue;
        const POINT origin = SurfaceOrigin(open.window);
        // Adds the difference instead of assigning, which keeps any shift the DC's user made. If
        // the window origin goes from 10 to 30 while the DC origin is 15, the result is 35, still
        // 5 past the window.
        open.dc->state.origin.x += origin.x - open.origin.x;
        open.dc->state.origin.y += origin.y - open.origin.y;
        open.origin = origin;
        open.dc->systemClip = CurrentClip(open);
    }
}

// The DC outlives its window: with an empty clip and the stock bitmap it no longer refers to the
// window or its surface, and its holder can still release it normally.
void ForgetWindowDCs(Window* window)
{
    for (OpenDC& open : g_paint.dcs) {
        if (open.window != window)
            continue;
        open.window = nullptr;
        open.dc->systemClip = Region();
        open.dc->bitmap = StockBitmap();
    }
}

// Needed when a top-level surface is replaced, because window DCs hold the bitmap pointer without
// having selected it. A null replacement parks them on the stock bitmap; the clips are then
// recomputed for the new geometry.
void RetargetSurfaceDCs(HBITMAP from, HBITMAP to)
{
    if (!from)
        return;
    for (OpenDC& open : g_paint.dcs) {
        if (open.dc->bitmap == from)
            open.dc->bitmap = to ? to : StockBitmap();
    }
    RefreshWindowDCs();
}

// The area is in surface coordinates and is cut to the bitmap, so the hook and the screen get a
// non-empty rectangle inside it. The hook is called before the screen.
void PresentSurface(Window* topLevel, const RECT& area)
{
    if (!topLevel || !topLevel->surface)
        return;
    RECT shown;
    if (!IntersectRect(&shown, area, RECT{0, 0, topLevel->surface->width, topLevel->surface->height}))
        return;
    if (g_paint.hook)
        g_paint.hook(topLevel->handle, shown, g_paint.hookContext);
    ScreenPresent(topLevel, shown);
}

namespace {

// Surface pixels are B, G, R, X: as a little-endian word 0x00RRGGBB.
uint32_t SurfaceWordOf(COLORREF colour)
{
    return (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The fourth byte is not compared, so its content cannot make a key pixel look different.
bool IsKeyPixel(const uint8_t* row, int32_t x, uint32_t keyWord)
{
    const uint8_t* pixel = row + 4 * size_t(x);
    return (uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16) == keyWord;
}

} // namespace

std::vector<RECT> ColourKeyVisibleRuns(HBITMAP surface, COLORREF key)
{
    std::vector<RECT> runs;
    if (!surface || surface->bitsPerPixel != 32)
        return runs;
    const uint32_t keyPixel = SurfaceWordOf(key);
    for (int32_t y = 0; y < surface->height; ++y) {
        const uint8_t* row = surface->Row(y);
        int32_t x = 0;
        while (x < surface->width) {
            auto isKey = [&](int32_t at) { return IsKeyPixel(row, at, keyPixel); };
            // Each round skips key pixels, then measures the run after them. A row of key, A, A,
            // key, B gives the runs 1 to 3 and 4 to 5, right edges excluded. Key pixels at the end
            // of a row leave an empty run, which is dropped.
            while (x < surface->width && isKey(x))
                ++x;
            const int32_t start = x;
            while (x < surface->width && !isKey(x))
                ++x;
            if (x > start)
                runs.push_back(RECT{start, y, x, y + 1});
        }
    }
    return runs;
}

bool ColourKeyHidesPixel(const Window* topLevel, POINT point)
{
    const HBITMAP surface = topLevel->surface;
    // Whatever ColourKeyVisibleRuns cannot read, it shows nothing of.
    if (!topLevel->hasColourKey || !surface)
        return false;
    if (surface->bitsPerPixel != 32)
        return true;
    if (point.x < 0 || point.y < 0 || point.x >= surface->width || point.y >= surface->height)
        return false;
    return IsKeyPixel(surface->Row(point.y), point.x, SurfaceWordOf(topLevel->colourKey));
}

// Closes DCs that their holders never released. Nothing is presented, and the hook is cleared so
// its context is not used again.
void ShutdownPaint()
{
    for (const OpenDC& open : g_paint.dcs) {
        open.dc->afterBlit = nullptr;
        DeleteDC(open.dc);
    }
    g_paint.dcs.clear();
    g_paint.hook = nullptr;
    g_paint.hookContext = nullptr;
}

// A null rect means the whole client area. Parts outside the client area are cut off, and a
// rectangle wholly outside still returns true but changes nothing.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !OnUiThread())
        return false;
    Region area(ClientRect(window));
    if (rect)
        area.IntersectWith(*rect);
    AddToUpdate(window, area, erase);
    return true;
}

bool InvalidateRgn(HWND hwnd, HRGN region, bool erase)
{
    if (!region)
        return InvalidateRect(hwnd, nullptr, erase);
    Window* window = FindWindowRecord(hwnd);
    if (!window || !OnUiThread())
        return false;
    Region area = region->region;
    area.IntersectWith(ClientRect(window));
    AddToUpdate(window, area, erase);
    return true;
}

// Paints synchronously through the handler, bypassing the message queue. It covers this window
// alone, not its children, and does nothing when no update is pending.
bool UpdateWindow(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !OnUiThread())
        return false;
    if (IsShown(window) && !window->update.IsEmpty())
        CallWindowHandler(window, WM_PAINT, 0, 0);
    return true;
}

bool GetUpdateRect(HWND hwnd, RECT* rect)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window)
        return false;
    Region update = window->update;
    // The window may have shrunk since the area was recorded, so the region is cut to the current
    // client area.
    update.IntersectWith(ClientRect(window));
    if (rect)
        *rect = update.Bounds();
    return !update.IsEmpty();
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !paint || !OnUiThread())
        return nullptr;
    Region update = window->update;
    update.IntersectWith(ClientRect(window));
    *paint = PAINTSTRUCT{};
    paint->rcPaint = update.Bounds();
    const POINT origin = SurfaceOrigin(window);
    update.Offset(origin.x, origin.y);
    HDC dc = OpenWindowDC(window, true, update);
    if (!dc)
        return nullptr;
    // Validates before the erase handler runs, so anything invalidated from there on is kept for
    // the next WM_PAINT. When no DC could be made, the update stays pending.
    window->update = Region();
    paint->hdc = dc;
    paint->fErase = window->erasePending;
    window->erasePending = false;
    // The handler draws the background into the same clipped DC. A zero result leaves fErase set,
    // telling the painter that the background is still to be drawn.
    if (paint->fErase && CallWindowHandler(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) != 0)
        paint->fErase = false;
    return dc;
}

bool EndPaint(HWND, const PAINTSTRUCT* paint)
{
    if (!paint || !OnUiThread())
        return false;
    const OpenDC* open = FindOpenDC(paint->hdc);
    if (!open || !open->paint)
        return false;
    // Must precede CloseDC, which removes the entry and deletes the DC that holds the clip.
    PresentDCArea(*open, open->dc->systemClip.Bounds());
    CloseDC(paint->hdc);
    return true;
}

HDC GetDC(HWND hwnd)
{
    if (!OnUiThread())
        return nullptr;
    if (!hwnd) {
        HDC dc = CreateCompatibleDC(nullptr);
        // The screen DC is listed without a window so that ReleaseDC recognises it; it gets no
        // surface and no blit callback.
        if (dc)
            g_paint.dcs.push_back(OpenDC{dc, nullptr, false, Region(), POINT{}});
        return dc;
    }
    Window* window = FindWindowRecord(hwnd);
    return window ? OpenWindowDC(window, false, Region()) : nullptr;
}

int ReleaseDC(HWND, HDC dc)
{
    if (!dc || !OnUiThread())
        return 0;
    const OpenDC* open = FindOpenDC(dc);
    if (!open || open->paint)
        return 0;
    // Drawing other than blits has not been presented yet, so the whole clip bounds go out now.
    PresentDCArea(*open, open->dc->systemClip.Bounds());
    CloseDC(dc);
    return 1;
}

bool ScrollDC(HDC dc, int32_t dx, int32_t dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect)
{
    if (!dc)
        return false;
    const POINT origin = dc->state.origin;
    Region drawable;
    for (const RECT& rect : DrawableRects(dc))
        drawable.UnionWith(Region(rect));
    auto toDevice = [&](const RECT* logical) {
        if (!logical)
            return drawable.Bounds();
        RECT device = *logical;
        OffsetRect(&device, origin.x, origin.y);
        return device;
    };
    const RECT scrollArea = toDevice(scroll);
    const RECT clipArea = toDevice(clip);

    // Works in device coordinates on the destination: the source is limited to drawable pixels
    // before the shift, then the result to the clip and to drawable pixels again.
    Region moved(scrollArea);
    moved.IntersectWith(drawable);
    moved.Offset(dx, dy);
    moved.IntersectWith(clipArea);
    moved.IntersectWith(drawable);
    if (!moved.IsEmpty()) {
        // Only pixels whose source lay on the window's visible part move;
        // the caller's clip is put back afterwards.
        const bool hadClip = dc->state.hasClip;
        Region savedClip = dc->state.clip;
        dc->state.hasClip = true;
        dc->state.clip = moved;
        // BitBlt takes logical coordinates, hence the origin is subtracted from the device
        // rectangles.
        BitBlt(dc, scrollArea.left - origin.x + dx, scrollArea.top - origin.y + dy, scrollArea.right - scrollArea.left,
               scrollArea.bottom - scrollArea.top, dc, scrollArea.left - origin.x, scrollArea.top - origin.y, SRCCOPY);
        dc->state.hasClip = hadClip;
        dc->state.clip = std::move(savedClip);
    }
    // What the scroll area still shows of its old content and must be repainted, returned in
    // logical coordinates. Scrolling a fully drawable (0,0,100,100) by dy = -10 fills rows 0 to
    // 90, so (0,90,100,100) is exposed.
    Region exposed(scrollArea);
    exposed.IntersectWith(clipArea);
    exposed.IntersectWith(drawable);
    exposed.Subtract(moved);
    exposed.Offset(-origin.x, -origin.y);
    if (update)
        update->region = exposed;
    if (updateRect)
        *updateRect = exposed.Bounds();
    return true;
}

void SetPresentHook(PresentHook hook, void* context)
{
    g_paint.hook = hook;
    g_paint.hookContext = context;
}

} // namespace host
