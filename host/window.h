// Windows, messages, window timers, painting and input.
//
// The panel code was written against a window system: child windows in a
// tree, a message queue per UI thread, window timers, invalid regions that
// become WM_PAINT, mouse capture and key focus. This layer provides exactly
// that, with the same names and constants, on top of the drawing layer.
//
// Windows are our own objects. Every top-level window owns one surface (a
// 32-bit bitmap of its size); a child draws straight into its top-level's
// surface, clipped to its visible region: the part of its rectangle inside
// its ancestors, minus its visible children and the visible siblings above
// it and above each ancestor. There is no non-client area: a window's
// rectangle is its client area, and the frame of a top-level window is the
// desktop's decoration around its surface.
//
// Headless (the default), nothing is shown: tests read the surface through
// a window DC and drive input with the Inject functions. With the screen on
// (EnableScreen), each visible top-level window appears as a desktop window
// that shows its surface and delivers mouse and keyboard input.
//
// Threads: the first thread that creates a window becomes the UI thread.
// Everything here belongs to it except IsWindow, PostMessage,
// GetAsyncKeyState and RegisterWindowMessage, which any thread may call;
// the calls that change state, wait or reach a handler refuse other threads
// (0, false or null). Time comes from the process clock
// (host/clock.h), so a VirtualClock drives window timers in tests.
#pragma once

#include "host/gdi_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A window handle: a slot of the window table and that slot's generation,
// so a handle of a destroyed window stays invalid even when its slot is
// reused. Value 0 is no window.
struct HWND {
    uint32_t value = 0;
    constexpr HWND() = default;
    constexpr HWND(std::nullptr_t) {}
    constexpr explicit HWND(uint32_t raw) : value(raw) {}
    constexpr explicit operator bool() const { return value != 0; }
    constexpr bool operator==(const HWND&) const = default;
};

// The insert-after values of SetWindowPos; no window ever has these values.
inline constexpr HWND HWND_TOP{};
inline constexpr HWND HWND_BOTTOM{1u};
inline constexpr HWND HWND_TOPMOST{0xFFFFFFFFu};
inline constexpr HWND HWND_NOTOPMOST{0xFFFFFFFEu};

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
// RegisterWindowMessage hands out ids from here to 0xFFFF.
inline constexpr UINT kFirstRegisteredMessage = 0xC000;

// Window styles.
inline constexpr uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_MINIMIZE = 0x20000000;
inline constexpr uint32_t WS_VISIBLE = 0x10000000;
inline constexpr uint32_t WS_DISABLED = 0x08000000;
inline constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr uint32_t WS_CAPTION = 0x00C00000;
inline constexpr uint32_t WS_BORDER = 0x00800000;
inline constexpr uint32_t WS_DLGFRAME = 0x00400000;
inline constexpr uint32_t WS_SYSMENU = 0x00080000;
inline constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_LAYERED = 0x00080000;

// SetLayeredWindowAttributes.
inline constexpr uint32_t LWA_COLORKEY = 0x00000001;
inline constexpr uint32_t LWA_ALPHA = 0x00000002;

// GetWindowLongPtr and SetWindowLongPtr.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

// ShowWindow.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Mouse message key flags (wParam).
inline constexpr WPARAM MK_LBUTTON = 0x0001;
inline constexpr WPARAM MK_RBUTTON = 0x0002;
inline constexpr WPARAM MK_SHIFT = 0x0004;
inline constexpr WPARAM MK_CONTROL = 0x0008;

// WM_NCHITTEST results.
inline constexpr LRESULT HTTRANSPARENT = -1;
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;

// WM_SYSCOMMAND (the low four bits are the system's own and ignored).
inline constexpr WPARAM SC_MOVE = 0xF010;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_CLOSE = 0xF060;

// GetSystemMetrics.
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

// The shortest window timer period; shorter periods, 0 included, run at it.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

// Posted messages a queue holds at most; PostMessage fails beyond it.
inline constexpr size_t kMaxPostedMessages = 10000;
// Windows alive at once.
inline constexpr size_t kMaxWindows = 1024;

// Virtual-key codes (letters and digits are their ASCII capitals).
inline constexpr uint8_t VK_LBUTTON = 0x01;
inline constexpr uint8_t VK_RBUTTON = 0x02;
inline constexpr uint8_t VK_BACK = 0x08;
inline constexpr uint8_t VK_TAB = 0x09;
inline constexpr uint8_t VK_RETURN = 0x0D;
inline constexpr uint8_t VK_SHIFT = 0x10;
inline constexpr uint8_t VK_CONTROL = 0x11;
inline constexpr uint8_t VK_MENU = 0x12;
inline constexpr uint8_t VK_ESCAPE = 0x1B;
inline constexpr uint8_t VK_SPACE = 0x20;
inline constexpr uint8_t VK_PRIOR = 0x21;
inline constexpr uint8_t VK_NEXT = 0x22;
inline constexpr uint8_t VK_END = 0x23;
inline constexpr uint8_t VK_HOME = 0x24;
inline constexpr uint8_t VK_LEFT = 0x25;
inline constexpr uint8_t VK_UP = 0x26;
inline constexpr uint8_t VK_RIGHT = 0x27;
inline constexpr uint8_t VK_DOWN = 0x28;
inline constexpr uint8_t VK_INSERT = 0x2D;
inline constexpr uint8_t VK_DELETE = 0x2E;
inline constexpr uint8_t VK_NUMPAD0 = 0x60;
inline constexpr uint8_t VK_MULTIPLY = 0x6A;
inline constexpr uint8_t VK_ADD = 0x6B;
inline constexpr uint8_t VK_SUBTRACT = 0x6D;
inline constexpr uint8_t VK_DECIMAL = 0x6E;
inline constexpr uint8_t VK_DIVIDE = 0x6F;
inline constexpr uint8_t VK_F1 = 0x70; // VK_F1 + n - 1 is Fn, up to F24
inline constexpr uint8_t VK_F2 = 0x71;
inline constexpr uint8_t VK_F3 = 0x72;
inline constexpr uint8_t VK_F4 = 0x73;
inline constexpr uint8_t VK_F5 = 0x74;
inline constexpr uint8_t VK_F8 = 0x77;
inline constexpr uint8_t VK_F10 = 0x79;
inline constexpr uint8_t VK_F11 = 0x7A;

constexpr LPARAM MAKELPARAM(int32_t low, int32_t high)
{
    return LPARAM(uint32_t(uint16_t(low)) | (uint32_t(uint16_t(high)) << 16));
}
// Signed client coordinates of mouse messages.
constexpr int32_t GET_X_LPARAM(LPARAM lParam) { return int16_t(uint16_t(uint32_t(lParam))); }
constexpr int32_t GET_Y_LPARAM(LPARAM lParam) { return int16_t(uint16_t(uint32_t(lParam) >> 16)); }

struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    HWND hwndParent;
    int32_t cy = 0;
    int32_t cx = 0;
    int32_t y = 0;
    int32_t x = 0;
    uint32_t style = 0;
    const char16_t* lpszName = u"";
    const char16_t* lpszClass = u"";
    uint32_t dwExStyle = 0;
};

// A heap record that travels in a posted message's lParam. The handler that
// receives the message owns it; when the message cannot be delivered (its
// window is destroyed first, or the queue is shut down) the layer frees it
// with this deleter, so nothing leaks.
using PostedRecordDeleter = void (*)(LPARAM record);

template <class Record>
void DeletePostedRecord(LPARAM record)
{
    delete reinterpret_cast<Record*>(record);
}

struct MSG {
    HWND hwnd;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint32_t time = 0; // TickCount when the message was queued
    POINT pt;          // pointer position in screen coordinates
    PostedRecordDeleter deleter = nullptr;
};

struct PAINTSTRUCT {
    HDC hdc = nullptr;
    bool fErase = false; // the background still needs erasing
    RECT rcPaint;        // client coordinates
};

struct COPYDATASTRUCT {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    void* lpData = nullptr;
};

class CWindowImpl;

// Creation. The window gets WM_CREATE with a CREATESTRUCT; a result of -1
// fails the creation after WM_DESTROY and WM_NCDESTROY have run, and the
// function returns null. WS_CHILD needs a parent; a window without WS_CHILD
// is top-level and gets its own surface (rect in screen coordinates). A new
// window goes on top of its siblings. impl handles the messages; without one
// every message gets the default processing.
HWND CreateWindowEx(uint32_t exStyle, std::u16string_view className, std::u16string_view windowName,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                    CWindowImpl* impl, void* createParam);

// Sends WM_DESTROY to the window and then to each child (the children still
// exist while the parent handles it), destroys the children, then sends
// WM_NCDESTROY. Its timers die, its posted messages are dropped (their
// records freed), capture and focus are released, and the area it covered
// is invalidated in the windows beneath. Safe to call while the window is
// handling a message.
bool DestroyWindow(HWND hwnd);

// Any thread.
bool IsWindow(HWND hwnd);

HWND GetParent(HWND hwnd);
bool IsWindowVisible(HWND hwnd); // it and every ancestor have WS_VISIBLE
bool IsWindowEnabled(HWND hwnd);
bool IsIconic(HWND hwnd);
std::u16string GetClassName(HWND hwnd);
std::u16string GetWindowText(HWND hwnd);
bool SetWindowText(HWND hwnd, std::u16string_view text);
intptr_t GetWindowLongPtr(HWND hwnd, int index);
// Returns the previous value. Changing WS_VISIBLE here does not show or
// hide the window: use ShowWindow.
intptr_t SetWindowLongPtr(HWND hwnd, int index, intptr_t value);

// Geometry. GetClientRect is (0, 0, width, height); GetWindowRect is in
// screen coordinates.
bool GetClientRect(HWND hwnd, RECT* rect);
bool GetWindowRect(HWND hwnd, RECT* rect);
bool ClientToScreen(HWND hwnd, POINT* point);
bool ScreenToClient(HWND hwnd, POINT* point);
// x, y are in the parent's client coordinates (screen for a top-level one).
// insertAfter: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST (the
// last two for top-level windows) or a sibling, which the window then lies
// directly beneath.
bool SetWindowPos(HWND hwnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  UINT flags);
bool MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
// Returns whether the window was visible before.
bool ShowWindow(HWND hwnd, int command);
// Disabled windows get no mouse or key input; disabling sends WM_CANCELMODE.
// Returns whether the window was disabled before.
bool EnableWindow(HWND hwnd, bool enable);
// The window's shape on the screen (a top-level window's mask); the layer
// owns the region afterwards. Null removes the shape.
bool SetWindowRgn(HWND hwnd, HRGN region, bool redraw);
// A colour key for a top-level window with WS_EX_LAYERED: its pixels of the
// key colour are not shown, so the desktop shows through them (within its
// shape, when it has one too). Only the colour key is provided: flags must
// be LWA_COLORKEY and alpha 255. Removing WS_EX_LAYERED drops the key.
bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, uint8_t alpha, uint32_t flags);
// False when the window has no layered attributes set.
bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, uint8_t* alpha, uint32_t* flags);
bool SetForegroundWindow(HWND hwnd);
// Shows (true) or hides the pointer over the program's windows; nests like
// a counter, visible while it is at least 0. Returns the new count.
int ShowCursor(bool show);
// The pointer's shape over the program's windows, for the wait shown while
// something long runs on the UI thread. Returns the shape shown before.
enum class CursorShape { Arrow, Wait };
CursorShape SetCursor(CursorShape shape);
int GetSystemMetrics(int index);

// Messages. SendMessage calls the window's handler directly (re-entrant);
// 0 for an invalid window. PostMessage may be called from any thread: it
// queues and returns at once, never calling into a handler. It fails
// (false) for an invalid window or a full queue; then the poster still owns
// its record. Retrieval order: posted messages, WM_QUIT, input, WM_PAINT,
// then due WM_TIMER. There are no character messages (text entry happens in
// desktop dialogs), so a loop needs no TranslateMessage.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 PostedRecordDeleter deleter = nullptr);
void PostQuitMessage(int exitCode);
// 1 for a message, 0 for WM_QUIT (msg->wParam holds its code), -1 when not
// called on the UI thread. Waits until a message is there.
int GetMessage(MSG* msg);
// Takes the next message without waiting (there is no peeking without
// removal); false when there is none.
bool PeekMessage(MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
// The same name always gives the same id (ASCII case-insensitive); 0 for an
// empty name or when the ids run out. Any thread.
UINT RegisterWindowMessage(std::u16string_view name);

// Runs the message loop while keepRunning() holds, waiting for messages in
// between. Returns false when WM_QUIT arrived, which it posts again so that
// the outer loop ends too; true when keepRunning() turned false. For modal
// loops.
bool RunMessageLoopWhile(bool (*keepRunning)(void* context), void* context);

// Dispatches every message that is there now (due timers included) without
// waiting, until none is left or maxMessages were dispatched. A WM_QUIT
// found is posted again and stops the run. Returns the number dispatched.
size_t DispatchPendingMessages(size_t maxMessages = 1000000);

// Default processing: WM_PAINT validates, WM_CLOSE destroys the window,
// WM_NCHITTEST answers HTCLIENT, WM_RBUTTONUP sends WM_CONTEXTMENU, a
// child's WM_CONTEXTMENU goes to its parent, WM_CANCELMODE releases a
// capture the window holds, WM_SYSCOMMAND SC_MOVE lets the user drag a
// top-level window, SC_MINIMIZE and SC_CLOSE minimise and close it;
// everything else gives 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Window timers: WM_TIMER with wParam = id. Setting an armed id replaces its
// period and restarts it; a due timer yields one WM_TIMER however late the
// loop is. Only the UI thread sets them. Return id (0 on failure) and
// whether the timer existed.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs);
bool KillTimer(HWND hwnd, uintptr_t id);
// Milliseconds until the earliest window timer is due (0 when one is due
// now), kInfinite when none runs.
uint32_t TimeToNextTimer();

// Painting. The update region collects invalidated client areas (also of
// hidden windows); a visible window with a non-empty one gets WM_PAINT.
// rect null means the whole client area.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool InvalidateRgn(HWND hwnd, HRGN region, bool erase);
// Sends WM_PAINT at once when the visible window's update region is not
// empty.
bool UpdateWindow(HWND hwnd);
// The update region's bounds in client coordinates; false when it is empty.
bool GetUpdateRect(HWND hwnd, RECT* rect);
// Erases first when asked (WM_ERASEBKGND), validates the window and returns
// a DC clipped to the update region and the visible region.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// A DC on the top-level surface: logical (0, 0) is the window's client
// origin (through the viewport origin) and drawing never leaves the
// window's visible region, whatever clip the caller selects; regions for
// SelectClipRgn are in surface coordinates, so clip with IntersectClipRect
// in client coordinates. What a blit draws is shown at once, and the rest
// when the DC is released. GetDC(nullptr) gives a DC with no surface
// behind it (the screen DC that bitmaps may be made for).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// Moves the DC's pixels by (dx, dy). scroll (logical, null: the whole DC)
// bounds the pixels that move, clip (null: the whole DC) the pixels that may
// change. Pixels that could not be moved in (they lay outside the scroll
// rectangle or the visible region) form the exposed area, returned in
// update (a region, copied) and updateRect (its bounds), both logical. Shown
// at once on a window DC.
bool ScrollDC(HDC dc, int32_t dx, int32_t dy, const RECT* scroll, const RECT* clip, HRGN update,
              RECT* updateRect);

// Input. Mouse messages go to the capturing window, or else to the deepest
// visible, enabled window under the pointer, with client coordinates and MK_
// flags; a left press is hit-tested first (WM_NCHITTEST), and HTCAPTION
// drags the top-level window instead. Key messages go to the focus window,
// or else to the top-level window they arrived at.
HWND SetCapture(HWND hwnd); // returns the previous capture
bool ReleaseCapture();      // sends WM_CAPTURECHANGED to the window that had it
HWND GetCapture();
HWND SetFocus(HWND hwnd); // returns the previous focus
HWND GetFocus();
// Bit 15 set while the key or mouse button is down now, as input arrives
// (before its message is handled). Any thread.
int16_t GetAsyncKeyState(int virtualKey);

// Headless input, and the way the screen's input enters. (x, y) are client
// coordinates of the top-level window; the messages are queued. A move or
// press outside every window of the program is dropped.
enum class MouseButton { Left, Right };
void InjectMouseMove(HWND topLevel, int32_t x, int32_t y);
void InjectMouseButton(HWND topLevel, int32_t x, int32_t y, MouseButton button, bool down);
// Shift and Control held (VK_SHIFT, VK_CONTROL) add MK_SHIFT and MK_CONTROL
// to the mouse messages that follow.
void InjectKey(HWND topLevel, uint8_t virtualKey, bool down, bool autoRepeat = false);

// Presentation. With the screen on, every visible top-level window is shown
// on the desktop; call before creating windows. False when no display can be
// opened (the program then runs headless).
bool EnableScreen();
bool ScreenEnabled();
// Headless screen size for GetSystemMetrics (default 1920 x 1080).
void SetHeadlessScreenSize(int32_t width, int32_t height);
// Called whenever pixels of a top-level surface are shown (area in surface
// coordinates), headless too: tests record frames with it. Null removes it.
using PresentHook = void (*)(HWND topLevel, const RECT& area, void* context);
void SetPresentHook(PresentHook hook, void* context);

// Destroys every window, drops the queued messages (freeing their records),
// kills every timer, releases capture and focus and forgets the UI thread.
// For the program's exit and between tests.
void ShutdownWindows();

} // namespace host
