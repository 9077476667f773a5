// Mouse and key input: the raw input queue, its routing to windows at
// retrieval (capture, hit testing, focus), and the live key state.
#include "host/window.h"

#include "host/clock.h"
#include "host/window_internal.h"

#include <array>
#include <atomic>
#include <deque>

namespace host {

namespace {

// Input as it arrived, routed only when it is taken from the queue, so a
// capture set by the handler of a press already decides where the release
// goes.
struct RawInput {
    HWND topLevel;
    UINT message = 0;
    int32_t x = 0; // client coordinates of the top-level window
    int32_t y = 0;
    WPARAM keyFlags = 0; // MK_ flags when it arrived
    uint8_t virtualKey = 0;
    bool wasDown = false;
    uint32_t time = 0;
};

struct InputState {
    std::deque<RawInput> events;
    HWND capture;
    HWND focus;
    // Read by worker threads (the macro engine asks whether a key is held).
    std::array<std::atomic<bool>, 256> keys{};
};

InputState g_input;

bool KeyDown(uint8_t virtualKey)
{
    return g_input.keys[virtualKey].load(std::memory_order_relaxed);
}

WPARAM CurrentKeyFlags()
{
    return (KeyDown(VK_LBUTTON) ? MK_LBUTTON : 0) | (KeyDown(VK_RBUTTON) ? MK_RBUTTON : 0) |
           (KeyDown(VK_SHIFT) ? MK_SHIFT : 0) | (KeyDown(VK_CONTROL) ? MK_CONTROL : 0);
}

bool RegionContains(const Region& region, POINT point)
{
    for (const RECT& rect : region.Rects()) {
        if (PtInRect(rect, point))
            return true;
    }
    return false;
}

// The deepest visible, enabled window under a point in window's client
// coordinates; disabled children let the point fall through to their parent.
Window* WindowAt(Window* window, POINT point)
{
    for (auto it = window->children.rbegin(); it != window->children.rend(); ++it) {
        Window* child = *it;
        if ((child->style & (WS_VISIBLE | WS_DISABLED)) != WS_VISIBLE || !PtInRect(child->rect, point))
            continue;
        return WindowAt(child, POINT{point.x - child->rect.left, point.y - child->rect.top});
    }
    return window;
}

Window* MouseTarget(const RawInput& input, Window* top)
{
    if (Window* captured = FindWindowRecord(g_input.capture))
        return captured;
    const POINT point{input.x, input.y};
    if (!IsShown(top) || !IsEnabledChain(top) || !PtInRect(RECT{0, 0, top->Width(), top->Height()}, point) ||
        (top->hasShape && !RegionContains(top->shape, point)) || ColourKeyHidesPixel(top, point))
        return nullptr;
    Window* target = WindowAt(top, point);
    if (input.message != WM_LBUTTONDOWN)
        return target;
    const HWND handle = target->handle;
    const LRESULT hit = CallWindowHandler(target, WM_NCHITTEST, 0,
                                          MAKELPARAM(top->rect.left + input.x, top->rect.top + input.y));
    if (!FindWindowRecord(handle))
        return nullptr;
    if (hit == HTCAPTION && target == top) {
        // The desktop drags the window and keeps the rest of the press.
        ReleaseLeftButton();
        ScreenStartMove(top);
        return nullptr;
    }
    return target;
}

bool RouteMouse(const RawInput& input, MSG* msg)
{
    Window* top = FindWindowRecord(input.topLevel);
    if (!top)
        return false;
    const POINT screen{top->rect.left + input.x, top->rect.top + input.y};
    Window* target = MouseTarget(input, top);
    if (!target)
        return false;
    const POINT origin = ScreenOrigin(target);
    *msg = MSG{};
    msg->hwnd = target->handle;
    msg->message = input.message;
    msg->wParam = input.keyFlags;
    msg->lParam = MAKELPARAM(screen.x - origin.x, screen.y - origin.y);
    msg->time = input.time;
    msg->pt = screen;
    return true;
}

bool RouteKey(const RawInput& input, MSG* msg)
{
    Window* target = FindWindowRecord(g_input.focus);
    if (!target || !IsShown(target))
        target = FindWindowRecord(input.topLevel);
    if (!target || !IsEnabledChain(target))
        return false;
    const bool up = input.message == WM_KEYUP;
    *msg = MSG{};
    msg->hwnd = target->handle;
    msg->message = input.message;
    msg->wParam = input.virtualKey;
    // Repeat count 1, the previous state in bit 30, the transition in bit 31.
    msg->lParam = LPARAM(1u | ((input.wasDown || up) ? 1u << 30 : 0u) | (up ? 1u << 31 : 0u));
    msg->time = input.time;
    return true;
}

void Queue(RawInput input)
{
    input.time = TickCount();
    g_input.events.push_back(input);
}

} // namespace

bool TakeInputMessage(MSG* msg)
{
    while (!g_input.events.empty()) {
        const RawInput input = g_input.events.front();
        g_input.events.pop_front();
        const bool key = input.message == WM_KEYDOWN || input.message == WM_KEYUP;
        if (key ? RouteKey(input, msg) : RouteMouse(input, msg))
            return true;
    }
    return false;
}

void ForgetInputWindow(HWND hwnd)
{
    if (g_input.capture == hwnd)
        g_input.capture = nullptr;
    if (g_input.focus == hwnd)
        g_input.focus = nullptr;
}

void ShutdownInput()
{
    g_input.events.clear();
    g_input.capture = nullptr;
    g_input.focus = nullptr;
    for (std::atomic<bool>& key : g_input.keys)
        key.store(false);
}

void ReleaseLeftButton()
{
    g_input.keys[VK_LBUTTON].store(false);
}

HWND SetCapture(HWND hwnd)
{
    if (!OnUiThread() || !FindWindowRecord(hwnd))
        return nullptr;
    const HWND previous = FindWindowRecord(g_input.capture) ? g_input.capture : HWND();
    g_input.capture = hwnd;
    if (previous && !(previous == hwnd))
        SendMessage(previous, WM_CAPTURECHANGED, 0, LPARAM(hwnd.value));
    return previous;
}

bool ReleaseCapture()
{
    if (!OnUiThread())
        return false;
    const HWND previous = g_input.capture;
    g_input.capture = nullptr;
    if (FindWindowRecord(previous))
        SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
    return true;
}

HWND GetCapture()
{
    return FindWindowRecord(g_input.capture) ? g_input.capture : HWND();
}

HWND SetFocus(HWND hwnd)
{
    if (!OnUiThread() || (hwnd && !FindWindowRecord(hwnd)))
        return nullptr;
    const HWND previous = GetFocus();
    g_input.focus = hwnd;
    return previous;
}

HWND GetFocus()
{
    return FindWindowRecord(g_input.focus) ? g_input.focus : HWND();
}

int16_t GetAsyncKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255)
        return 0;
    return KeyDown(uint8_t(virtualKey)) ? int16_t(0x8000) : int16_t(0);
}

void InjectMouseMove(HWND topLevel, int32_t x, int32_t y)
{
    if (!OnUiThread())
        return;
    const WPARAM keyFlags = CurrentKeyFlags();
    // Moves that nobody has read yet collapse into the latest one, so a busy
    // UI thread catches up with the pointer instead of replaying its path.
    if (!g_input.events.empty()) {
        RawInput& last = g_input.events.back();
        if (last.message == WM_MOUSEMOVE && last.topLevel == topLevel && last.keyFlags == keyFlags) {
            last.x = x;
            last.y = y;
            last.time = TickCount();
            return;
        }
    }
    Queue(RawInput{topLevel, WM_MOUSEMOVE, x, y, keyFlags});
}

void InjectMouseButton(HWND topLevel, int32_t x, int32_t y, MouseButton button, bool down)
{
    if (!OnUiThread())
        return;
    const bool left = button == MouseButton::Left;
    g_input.keys[left ? VK_LBUTTON : VK_RBUTTON].store(down);
    const UINT message = left ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
    Queue(RawInput{topLevel, message, x, y, CurrentKeyFlags()});
}

void InjectKey(HWND topLevel, uint8_t virtualKey, bool down, bool autoRepeat)
{
    if (!OnUiThread())
        return;
    const bool wasDown = KeyDown(virtualKey) || autoRepeat;
    g_input.keys[virtualKey].store(down);
    RawInput input{topLevel, down ? WM_KEYDOWN : WM_KEYUP};
    input.virtualKey = virtualKey;
    input.wasDown = wasDown;
    Queue(input);
}

} // namespace host
