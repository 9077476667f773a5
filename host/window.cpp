// The window table and tree: handles, creation, destruction, geometry and
// the properties of windows.
#include "host/window.h"

#include "host/gdi_dc.h"
#include "host/thread.h"
#include "host/window_impl.h"
#include "host/window_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>

namespace host {

namespace {

// A free slot has a null window but keeps its generation, from which the next use derives a new
// one.
struct Slot {
    Window* window = nullptr;
    uint16_t generation = 0;
};

struct WindowTable {
    std::mutex lock; // the slots, the free list and (in the queue) the posted messages
    std::array<Slot, kMaxWindows> slots;
    // Free slots in the order they were freed: a slot is reused as late as
    // possible, and its generation changes anyway.
    std::deque<uint16_t> freeSlots;
    bool slotsReady = false;
    // 0 while no thread has claimed the windows, otherwise the id of the thread that may create,
    // move, show or destroy them.
    std::atomic<uint32_t> uiThread{0};
    std::vector<Window*> topLevels; // in creation order
    int handlerDepth = 0;           // handler calls running
    // Destroyed windows whose records a running handler call may still use.
    std::vector<std::unique_ptr<Window>> retired;
};

WindowTable g_table;

constexpr uint32_t kSlotBits = 16;
static_assert(kMaxWindows <= (size_t(1) << kSlotBits), "slot index must fit below the generation");

// The generation goes into the upper 16 bits and the slot index into the lower 16: slot 5 in
// generation 2 gives 0x00020005.
HWND MakeHandle(size_t slot, uint16_t generation)
{
    return HWND((uint32_t(generation) << kSlotBits) | uint32_t(slot));
}

// Undoes MakeHandle and accepts a handle only in its slot's present generation: once slot 5 is in
// generation 3, 0x00020005 finds nothing. It takes no lock, so code that may run off the UI thread
// must hold the table lock.
Slot* SlotOf(HWND hwnd)
{
    const uint32_t index = hwnd.value & ((1u << kSlotBits) - 1);
    const uint16_t generation = uint16_t(hwnd.value >> kSlotBits);
    if (index >= kMaxWindows || generation == 0)
        return nullptr;
    Slot& slot = g_table.slots[index];
    return slot.window && slot.generation == generation ? &slot : nullptr;
}

// Under the table lock.
HWND AllocateHandle(Window* window)
{
    // The free list is filled at the first allocation, so the first handles use slots 0, 1, 2 and
    // so on.
    if (!g_table.slotsReady) {
        for (uint16_t i = 0; i < kMaxWindows; ++i)
            g_table.freeSlots.push_back(i);
        g_table.slotsReady = true;
    }
    if (g_table.freeSlots.empty())
        return nullptr;
    const uint16_t index = g_table.freeSlots.front();
    g_table.freeSlots.pop_front();
    Slot& slot = g_table.slots[index];
    // Generation 0 never names a window, so no handle is ever 0.
    slot.generation = uint16_t(slot.generation + 1 == 0 ? 1 : slot.generation + 1);
    slot.window = window;
    return MakeHandle(index, slot.generation);
}

void ReleaseHandle(HWND hwnd)
{
    std::lock_guard guard(g_table.lock);
    // A handle already released no longer matches its slot, so releasing it again cannot put the
    // slot on the free list twice.
    if (Slot* slot = SlotOf(hwnd)) {
        slot->window = nullptr;
        g_table.freeSlots.push_back(uint16_t(hwnd.value & ((1u << kSlotBits) - 1)));
    }
}

// Runs after each handler call and each DestroyWindow; in nested calls it does nothing, and the
// outermost one frees the records.
void FreeRetiredWindows()
{
    if (g_table.handlerDepth == 0)
        g_table.retired.clear();
}

// Takes the window out of its parent's list or the top-level list. window->parent stays set, and a
// window that is not in the list changes nothing.
void Unlink(Window* window)
{
    std::vector<Window*>& siblings = window->parent ? window->parent->children : g_table.topLevels;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
}

// What the window and its descendants cover on the surface now.
Region CoveredRegion(const Window* window)
{
    if (!IsShown(window))
        return Region();
    const POINT origin = SurfaceOrigin(window);
    Region covered(RECT{origin.x, origin.y, origin.x + window->Width(), origin.y + window->Height()});
    // Each step up clips the region to the parent and cuts out the shown siblings that come later
    // in its child list, as those lie above. A child 50 wide at x 80 in a parent 100 wide keeps
    // only x 80 to 100.
    for (const Window* ancestor = window; ancestor->parent; ancestor = ancestor->parent) {
        const Window* parent = ancestor->parent;
        const POINT parentOrigin = SurfaceOrigin(parent);
        covered.IntersectWith(RECT{parentOrigin.x, parentOrigin.y, parentOrigin.x + parent->Width(),
                                   parentOrigin.y + parent->Height()});
        // The window must still be in its parent's list here, since the loop starts one past the
        // entry found.
        auto it = std::find(parent->children.begin(), parent->children.end(), ancestor);
        for (++it; it != parent->children.end(); ++it) {
            if (!IsShown(*it))
                continue;
            const POINT siblingOrigin = SurfaceOrigin(*it);
            covered.Subtract(Region(RECT{siblingOrigin.x, siblingOrigin.y, siblingOrigin.x + (*it)->Width(),
                                         siblingOrigin.y + (*it)->Height()}));
        }
    }
    return covered;
}

// Gives a top-level window a bitmap of the size in window->rect, so the rect must be set first.
// The new bitmap is made before the old one is touched; if that fails, the old surface stays in
// use. A window of zero width or height has no surface, which counts as success.
bool ResizeSurface(Window* window)
{
    const int32_t width = window->Width(), height = window->Height();
    HBITMAP surface = width > 0 && height > 0 ? CreateCompatibleBitmap(nullptr, width, height) : nullptr;
    if (!surface && width > 0 && height > 0)
        return false;
    HBITMAP old = window->surface;
    // The overlapping top left part is kept: going from 200 by 100 to 150 by 120 copies 100 rows,
    // each of the smaller stride.
    if (old && surface) {
        const int32_t rows = std::min(old->height, height);
        const size_t bytes = std::min(old->stride, surface->stride);
        for (int32_t y = 0; y < rows; ++y)
            std::copy_n(old->Row(y), bytes, surface->Row(y));
    }
    window->surface = surface;
    // Device contexts leave the old surface before it is deleted, or they would draw into a freed
    // bitmap.
    RetargetSurfaceDCs(old, surface);
    if (old)
        DeleteObject(old);
    return true;
}

// The whole subtree is marked before the first handler runs, so a handler that destroys a window
// in it again, or creates a child there, is refused.
void MarkDestroying(Window* window)
{
    window->destroying = true;
    for (Window* child : window->children)
        MarkDestroying(child);
}

// WM_DESTROY goes to the window first and then down the tree; the children
// are gone before the window's WM_NCDESTROY.
void DestroyTree(Window* window)
{
    // Kept aside because the record's handle is cleared below while the cleanup calls still need
    // its value.
    const HWND handle = window->handle;
    // destroying marks a window whose turn will come, destroyStarted one whose DestroyTree call is
    // already on the stack; the loop below needs the difference.
    window->destroyStarted = true;
    CallWindowHandler(window, WM_DESTROY, 0, 0);
    // A handler may destroy siblings or create windows; take one child at a
    // time. A child whose destruction began further up the stack finishes
    // there, unlinked from this tree.
    while (!window->children.empty()) {
        Window* child = window->children.back();
        if (child->destroyStarted) {
            // This happens when a child's own destroy handler destroys the parent. With its parent
            // null, the outer call's Unlink searches the top-level list, finds nothing and leaves
            // this tree alone.
            window->children.pop_back();
            child->parent = nullptr;
            continue;
        }
        child->destroying = true;
        DestroyTree(child);
    }
    CallWindowHandler(window, WM_NCDESTROY, 0, 0);
    Unlink(window);
    // WM_NCDESTROY was the last message with a working handle. From here lookups fail, also for
    // threads that ask IsWindowLocked under the lock, and only then are the queued messages
    // dropped.
    ReleaseHandle(handle);
    window->handle = nullptr;
    DropWindowMessages(handle);
    ForgetInputWindow(handle);
    ForgetWindowDCs(window);
    if (window->IsTopLevel())
        ScreenForget(window);
    if (window->surface) {
        RetargetSurfaceDCs(window->surface, nullptr);
        DeleteObject(window->surface);
        window->surface = nullptr;
    }
    if (CWindowImpl* impl = window->impl) {
        // Unhooked first, so that nothing reaches the object through the record once
        // OnFinalMessage has run.
        window->impl = nullptr;
        FinishWindowImpl(impl, handle);
    }
    // The retired list takes ownership; deleting the record here would pull it from under handlers
    // still on the stack.
    g_table.retired.emplace_back(window);
}

bool FitsCoordinates(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Rectangles stay far from overflow and surfaces within the bitmap limits.
    constexpr int32_t limit = 1 << 24;
    // The position limits are exclusive: 16777215 passes, 16777216 does not. Zero sizes are
    // allowed.
    return width >= 0 && height >= 0 && width <= kMaxBitmapSide && height <= kMaxBitmapSide && x > -limit &&
           x < limit && y > -limit && y < limit;
}

} // namespace

// Null for a handle that is zero or stale. The record may go when a handler destroys the window,
// so look the handle up again after running one.
Window* FindWindowRecord(HWND hwnd)
{
    Slot* slot = SlotOf(hwnd);
    return slot ? slot->window : nullptr;
}

std::mutex& WindowTableLock()
{
    return g_table.lock;
}

// For callers that already hold WindowTableLock; IsWindow would lock the same non-recursive mutex
// a second time.
bool IsWindowLocked(HWND hwnd)
{
    return SlotOf(hwnd) != nullptr;
}

// Also true on every thread while none has claimed the windows.
bool OnUiThread()
{
    const uint32_t owner = g_table.uiThread.load();
    return owner == 0 || owner == CurrentThreadId();
}

bool ClaimUiThread()
{
    uint32_t expected = 0;
    const uint32_t self = CurrentThreadId();
    // A failed exchange writes the present owner into expected, so the owning thread passes again
    // and any other is turned away.
    return g_table.uiThread.compare_exchange_strong(expected, self) || expected == self;
}

// This is the live list: creating or destroying a top-level window inside a loop over it can
// invalidate the iterators.
const std::vector<Window*>& TopLevelWindows()
{
    return g_table.topLevels;
}

Window* TopLevelOf(Window* window)
{
    while (window && window->parent)
        window = window->parent;
    return window;
}

const Window* TopLevelOf(const Window* window)
{
    while (window && window->parent)
        window = window->parent;
    return window;
}

// A child keeps its own WS_VISIBLE bit under a hidden parent, so the bit has to be checked at each
// level up to the top.
bool IsShown(const Window* window)
{
    for (; window; window = window->parent) {
        if (!(window->style & WS_VISIBLE))
            return false;
    }
    return true;
}

// Takes in the ancestors, unlike IsWindowEnabled, which looks at the window's own bit.
bool IsEnabledChain(const Window* window)
{
    for (; window; window = window->parent) {
        if (window->style & WS_DISABLED)
            return false;
    }
    return true;
}

// Adds up the offsets below the top-level window, whose own rect is a screen position and is left
// out. A window at (5, 5) in a child at (10, 20) gets (15, 25).
POINT SurfaceOrigin(const Window* window)
{
    POINT origin;
    for (; window && window->parent; window = window->parent) {
        origin.x += window->rect.left;
        origin.y += window->rect.top;
    }
    return origin;
}

// With the top-level window at (100, 50), a surface origin of (15, 25) becomes (115, 75). The
// window must not be null.
POINT ScreenOrigin(const Window* window)
{
    POINT origin = SurfaceOrigin(window);
    const Window* top = TopLevelOf(window);
    origin.x += top->rect.left;
    origin.y += top->rect.top;
    return origin;
}

Region VisibleRegion(const Window* window)
{
    Region visible = CoveredRegion(window);
    for (const Window* child : window->children) {
        // The child's own bit is enough: under a hidden ancestor the region is empty already.
        if (!(child->style & WS_VISIBLE))
            continue;
        const POINT origin = SurfaceOrigin(child);
        visible.Subtract(Region(RECT{origin.x, origin.y, origin.x + child->Width(), origin.y + child->Height()}));
    }
    return visible;
}

// Only records a move: the size stays, and nothing is repainted or passed to ScreenSync, unlike in
// SetWindowPos.
void NoteScreenPosition(Window* topLevel, int32_t x, int32_t y)
{
    OffsetRect(&topLevel->rect, x - topLevel->rect.left, y - topLevel->rect.top);
}

LRESULT CallWindowHandler(Window* window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND handle = window->handle;
    // While the count is above 0, windows the handler destroys keep their records. When the
    // outermost call ends they are freed, so its caller may be left with a dead window pointer and
    // has to go back to the handle.
    ++g_table.handlerDepth;
    const LRESULT result = window->impl ? CallWindowImpl(window->impl, handle, message, wParam, lParam)
                                        : DefWindowProc(handle, message, wParam, lParam);
    --g_table.handlerDepth;
    FreeRetiredWindows();
    return result;
}

namespace {

// The record of a new window, linked into the tree, with its handle and
// (for a top-level window) its surface; null when either cannot be had.
Window* AddWindowRecord(uint32_t exStyle, std::u16string_view className, std::u16string_view windowName,
                        uint32_t style, const RECT& rect, Window* parent, CWindowImpl* impl)
{
    auto window = std::make_unique<Window>();
    window->className.assign(className);
    window->text.assign(windowName);
    // Visible only once WM_CREATE has accepted the window.
    window->style = style & ~WS_VISIBLE;
    window->exStyle = exStyle;
    window->parent = parent;
    window->rect = rect;
    window->impl = impl;
    if (!parent && !ResizeSurface(window.get()))
        return nullptr;
    {
        // The lock covers the slots and the free list; the tree is changed without it, on the UI
        // thread.
        std::lock_guard guard(g_table.lock);
        window->handle = AllocateHandle(window.get());
    }
    if (!window->handle) {
        DeleteObject(window->surface);
        return nullptr;
    }
    (parent ? parent->children : g_table.topLevels).push_back(window.get());
    // Set before WM_CREATE is sent, so the handler can already use the object's own handle.
    if (impl)
        impl->m_hWnd = window->handle;
    // The tree's raw pointer now stands for ownership, until DestroyTree hands the record to the
    // retired list.
    return window.release();
}

// The style sent is the one asked for, WS_VISIBLE included, though the record lacks that bit so
// far. The name and class pointers lead into the record, so changing the window text in the
// handler can invalidate lpszName.
LRESULT SendCreate(Window* window, uint32_t style, void* createParam)
{
    CREATESTRUCT create;
    create.lpCreateParams = createParam;
    create.hwndParent = window->parent ? window->parent->handle : HWND();
    create.x = window->rect.left;
    create.y = window->rect.top;
    create.cx = window->Width();
    create.cy = window->Height();
    create.style = style;
    create.lpszName = window->text.c_str();
    create.lpszClass = window->className.c_str();
    create.dwExStyle = window->exStyle;
    return CallWindowHandler(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
}

} // namespace

HWND CreateWindowEx(uint32_t exStyle, std::u16string_view className, std::u16string_view windowName,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                    CWindowImpl* impl, void* createParam)
{
    // The first thread to create a window becomes the UI thread. The limits are checked before x +
    // width is computed.
    if (!ClaimUiThread() || !FitsCoordinates(x, y, width, height))
        return nullptr;
    Window* parentWindow = nullptr;
    // Without WS_CHILD the parent argument is ignored and the window becomes a top-level one.
    if (style & WS_CHILD) {
        parentWindow = FindWindowRecord(parent);
        if (!parentWindow || parentWindow->destroying)
            return nullptr;
    }
    Window* window = AddWindowRecord(exStyle, className, windowName, style, RECT{x, y, x + width, y + height},
                                     parentWindow, impl);
    if (!window)
        return nullptr;
    const HWND handle = window->handle;
    // A refused window is destroyed the normal way, so its handler still gets WM_DESTROY and
    // WM_NCDESTROY.
    if (SendCreate(window, style, createParam) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    // The handler may have destroyed the window itself.
    if (!(window = FindWindowRecord(handle)))
        return nullptr;
    // The record started hidden, so ShowWindow sees the change and has the window painted.
    if (style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOW);
    else if (window->IsTopLevel())
        ScreenSync(window);
    return handle;
}

bool DestroyWindow(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || window->destroying || !OnUiThread())
        return false;
    Window* top = TopLevelOf(window);
    // Measured while the window is still visible, because CoveredRegion is empty for a hidden one.
    const Region covered = CoveredRegion(window);
    MarkDestroying(window);
    // Hidden first, as the window system does, so the handlers see it gone
    // from the screen and the windows beneath are asked to repaint.
    window->style &= ~WS_VISIBLE;
    if (top != window) {
        InvalidateSurfaceArea(top, covered);
        RefreshWindowDCs();
    } else {
        ScreenSync(window);
    }
    // Counted like a handler call, so that the handlers run inside DestroyTree do not bring the
    // depth to 0 and free records while the tree is still being taken down.
    ++g_table.handlerDepth;
    DestroyTree(window);
    --g_table.handlerDepth;
    FreeRetiredWindows();
    RefreshWindowDCs();
    return true;
}

// Takes the lock, so it can be asked from any thread; off the UI thread the answer may be out of
// date on return.
bool IsWindow(HWND hwnd)
{
    std::lock_guard guard(g_table.lock);
    return SlotOf(hwnd) != nullptr;
}

HWND GetParent(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    return window && window->parent ? window->parent->handle : HWND();
}

bool IsWindowVisible(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    return window && IsShown(window);
}

bool IsWindowEnabled(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    return window && !(window->style & WS_DISABLED);
}

bool IsIconic(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    return window && (window->style & WS_MINIMIZE);
}

std::u16string GetClassName(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    return window ? window->className : std::u16string();
}

std::u16string GetWindowText(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    return window ? window->text : std::u16string();
}

bool SetWindowText(HWND hwnd, std::u16string_view text)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window)
        return false;
    window->text.assign(text);
    if (window->IsTopLevel())
        ScreenSync(window);
    return true;
}

// 0 stands for an unknown window or index as well as for a stored 0.
intptr_t GetWindowLongPtr(HWND hwnd, int index)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window)
        return 0;
    switch (index) {
    case GWL_STYLE: return intptr_t(window->style);
    case GWL_EXSTYLE: return intptr_t(window->exStyle);
    case GWLP_USERDATA: return window->userData;
    default: return 0;
    }
}

intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window)
        return 0;
    intptr_t previous = 0;
    switch (index) {
    case GWL_STYLE:
        previous = intptr_t(window->style);
        // WS_VISIBLE keeps its present value: showing and hiding need the repaints that ShowWindow
        // and SetWindowPos arrange.
        window->style = (uint32_t(value) & ~WS_VISIBLE) | (window->style & WS_VISIBLE);
        break;
    case GWL_EXSTYLE:
        previous = intptr_t(window->exStyle);
        window->exStyle = uint32_t(value);
        // The colour key goes with the layered style; setting the style again does not bring the
        // key back.
        if (!(window->exStyle & WS_EX_LAYERED))
            window->hasColourKey = false;
        break;
    case GWLP_USERDATA:
        previous = window->userData;
        window->userData = value;
        return previous;
    default: return 0;
    }
    if (window->IsTopLevel())
        ScreenSync(window);
    return previous;
}

// The client area is the whole window, moved to (0, 0).
bool GetClientRect(HWND hwnd, RECT* rect)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !rect)
        return false;
    *rect = RECT{0, 0, window->Width(), window->Height()};
    return true;
}

bool GetWindowRect(HWND hwnd, RECT* rect)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !rect)
        return false;
    const POINT origin = ScreenOrigin(window);
    *rect = RECT{origin.x, origin.y, origin.x + window->Width(), origin.y + window->Height()};
    return true;
}

// With the window's origin at (115, 75), client point (3, 4) becomes (118, 79); ScreenToClient
// reverses this.
bool ClientToScreen(HWND hwnd, POINT* point)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !point)
        return false;
    const POINT origin = ScreenOrigin(window);
    point->x += origin.x;
    point->y += origin.y;
    return true;
}

bool ScreenToClient(HWND hwnd, POINT* point)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !point)
        return false;
    const POINT origin = ScreenOrigin(window);
    point->x -= origin.x;
    point->y -= origin.y;
    return true;
}

namespace {

// Child lists run from bottom to top, and the window goes right below insertAfter: in A, B, C,
// placing A after C gives B, A, C. A null insertAfter puts it on top.
void Restack(Window* window, HWND insertAfter)
{
    // Top-level windows take only the topmost flag from the call; their list stays in creation
    // order.
    if (window->IsTopLevel()) {
        if (insertAfter == HWND_TOPMOST)
            window->exStyle |= WS_EX_TOPMOST;
        else if (insertAfter == HWND_NOTOPMOST)
            window->exStyle &= ~WS_EX_TOPMOST;
        return;
    }
    std::vector<Window*>& siblings = window->parent->children;
    Window* anchor = FindWindowRecord(insertAfter);
    // Neither the window itself nor a child of another parent can be the anchor; the order then
    // stays as it is.
    if (anchor == window || (anchor && anchor->parent != window->parent))
        return;
    Unlink(window);
    if (insertAfter == HWND_BOTTOM)
        siblings.insert(siblings.begin(), window);
    else if (anchor)
        siblings.insert(std::find(siblings.begin(), siblings.end(), anchor), window);
    else
        siblings.push_back(window);
}

} // namespace

bool SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  UINT flags)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !OnUiThread())
        return false;
    // The new rectangle is built in a copy, so one outside the limits is refused with the window
    // unchanged.
    RECT rect = window->rect;
    if (!(flags & SWP_NOMOVE))
        OffsetRect(&rect, x - rect.left, y - rect.top);
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
    }
    if (!FitsCoordinates(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top))
        return false;
    Window* top = TopLevelOf(window);
    // The old area and size must be read before the rect is replaced.
    const Region before = CoveredRegion(window);
    const bool resized = rect.right - rect.left != window->Width() || rect.bottom - rect.top != window->Height();
    window->rect = rect;
    if (window->IsTopLevel() && resized && !ResizeSurface(window))
        return false;
    if (!(flags & SWP_NOZORDER))
        Restack(window, insertAfter);
    // With both flags given, the window ends up visible, as showing comes last.
    if (flags & SWP_HIDEWINDOW)
        window->style &= ~WS_VISIBLE;
    if (flags & SWP_SHOWWINDOW)
        window->style |= WS_VISIBLE;
    // A child draws on its top-level window's surface, so the area it covered before has to be
    // painted again.
    if (!window->IsTopLevel())
        InvalidateSurfaceArea(top, before);
    // A top-level window that only moved keeps its surface and pixels, so it is not repainted.
    if (IsShown(window) && (!window->IsTopLevel() || resized || (flags & SWP_SHOWWINDOW)))
        InvalidateTree(window);
    RefreshWindowDCs();
    if (window->IsTopLevel())
        ScreenSync(window);
    return true;
}

bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool)
{
    // With SWP_NOZORDER the null insertAfter is not looked at. The unnamed last argument has no
    // effect.
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns whether the window's own WS_VISIBLE bit was set before, not whether the call worked.
bool ShowWindow(HWND hwnd, int command)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !OnUiThread())
        return false;
    const bool wasVisible = window->style & WS_VISIBLE;
    // Takes in the ancestors, unlike wasVisible: under a hidden parent the bit may change while
    // nothing on the surface does, and then nothing is repainted.
    const bool wasShown = IsShown(window);
    const Region before = CoveredRegion(window);
    switch (command) {
    case SW_HIDE: window->style &= ~WS_VISIBLE; break;
    case SW_SHOW: window->style |= WS_VISIBLE; break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE: window->style |= WS_VISIBLE | WS_MINIMIZE; break;
    // Any other command shows the window and ends its minimised state; SW_SHOW leaves a minimised
    // window minimised.
    default: window->style = (window->style | WS_VISIBLE) & ~WS_MINIMIZE; break;
    }
    const bool shown = IsShown(window);
    if (wasShown && !shown && !window->IsTopLevel())
        InvalidateSurfaceArea(TopLevelOf(window), before);
    if (shown && !wasShown)
        InvalidateTree(window);
    if (shown != wasShown)
        RefreshWindowDCs();
    if (window->IsTopLevel())
        ScreenSync(window);
    return wasVisible;
}

// Returns whether the window was disabled before. False also stands for an unknown window, or one
// that its WM_CANCELMODE handler destroyed.
bool EnableWindow(HWND hwnd, bool enable)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window)
        return false;
    const bool wasDisabled = window->style & WS_DISABLED;
    if (!enable && !wasDisabled) {
        // The window gives up a capture or drag it holds before it goes deaf.
        CallWindowHandler(window, WM_CANCELMODE, 0, 0);
        if (!(window = FindWindowRecord(hwnd)))
            return false;
    }
    window->style = enable ? window->style & ~WS_DISABLED : window->style | WS_DISABLED;
    return wasDisabled;
}

// On success the shape is copied and the region deleted, so the caller must not use it again; on
// failure the caller still owns it. A null region removes the shape.
bool SetWindowRgn(HWND hwnd, HRGN region, bool)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window || !window->IsTopLevel())
        return false;
    window->hasShape = region != nullptr;
    window->shape = region ? region->region : Region();
    if (region)
        DeleteObject(region);
    ScreenSync(window);
    return true;
}

bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, uint32_t flags)
{
    Window* window = FindWindowRecord(hwnd);
    // Only a colour key at full opacity is supported, on a top-level window that already has the
    // layered style.
    if (!window || !window->IsTopLevel() || !(window->exStyle & WS_EX_LAYERED) || flags != LWA_COLORKEY ||
        alpha != 255 || !OnUiThread())
        return false;
    window->hasColourKey = true;
    // Only the lower 24 bits count: 0xFF112233 is kept as 0x112233.
    window->colourKey = key & 0xFFFFFF;
    ScreenSync(window);
    return true;
}

bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, uint32_t* flags)
{
    const Window* window = FindWindowRecord(hwnd);
    if (!window || !window->hasColourKey)
        return false;
    if (key)
        *key = window->colourKey;
    if (alpha)
        *alpha = 255;
    if (flags)
        *flags = LWA_COLORKEY;
    return true;
}

bool SetForegroundWindow(HWND hwnd)
{
    Window* window = FindWindowRecord(hwnd);
    if (!window)
        return false;
    ScreenRaise(TopLevelOf(window));
    return true;
}

// CWindowImpl.

CWindowImpl::~CWindowImpl()
{
    // The derived part is gone: the window must not call back into it.
    if (Window* window = FindWindowRecord(m_hWnd)) {
        // With impl null, DestroyTree also skips FinishWindowImpl, so OnFinalMessage is not called
        // for an object that goes before its window.
        window->impl = nullptr;
        host::DestroyWindow(m_hWnd);
    }
}

// An object holds one window at a time; once that is destroyed, Create may be called again.
HWND CWindowImpl::Create(HWND parent, const RECT& rect, std::u16string_view windowName, uint32_t style,
                         uint32_t exStyle, void* createParam)
{
    if (FindWindowRecord(m_hWnd))
        return nullptr;
    const HWND created = CreateWindowEx(exStyle, GetWindowClassName(), windowName, style, rect.left, rect.top,
                                        rect.right - rect.left, rect.bottom - rect.top, parent, this, createParam);
    if (!created)
        m_hWnd = nullptr;
    return created;
}

bool CWindowImpl::DestroyWindow()
{
    return host::DestroyWindow(m_hWnd);
}

void CWindowImpl::OnFinalMessage(HWND) {}

LRESULT CWindowImpl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return host::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CallWindowImpl(CWindowImpl* impl, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // True means the handler has dealt with the message and result counts; otherwise the default
    // handling decides.
    if (impl->ProcessWindowMessage(hwnd, message, wParam, lParam, &result))
        return result;
    return host::DefWindowProc(hwnd, message, wParam, lParam);
}

void FinishWindowImpl(CWindowImpl* impl, HWND hwnd)
{
    // Cleared before the last call: if an override of OnFinalMessage deletes the object, the
    // destructor finds no window to destroy.
    impl->m_hWnd = nullptr;
    impl->OnFinalMessage(hwnd);
}

void ShutdownWindows()
{
    if (!OnUiThread())
        return;
    // Newest first, and before the shutdown calls below, because destroying a window still uses
    // the queue and input state.
    while (!g_table.topLevels.empty())
        DestroyWindow(g_table.topLevels.back()->handle);
    ShutdownQueue();
    ShutdownInput();
    ShutdownPaint();
    // Gives up the claim, so the next window may be created on another thread.
    g_table.uiThread.store(0);
}

} // namespace host
