// The UI thread's message queue: sent and posted messages, WM_QUIT, the
// retrieval order, window timers, registered messages and the default
// window procedure.
#include "host/window.h"

#include "host/clock.h"
#include "host/sync.h"
#include "host/window_internal.h"

#include <algorithm>
#include <deque>

namespace host {

namespace {

struct WindowTimer {
    HWND hwnd;
    uintptr_t id = 0;
    uint32_t period = 0;
    uint64_t due = 0; // MonotonicMs
};

// Registered ids run from kFirstRegisteredMessage to 0xFFFF.
constexpr size_t kMaxRegisteredMessages = 0x10000 - kFirstRegisteredMessage;

// Only posted and names have locks, since other threads may reach them. The quit fields and timers
// have none and belong to the UI thread, which is why PostQuitMessage, SetTimer and KillTimer turn
// other threads away.
struct QueueState {
    std::deque<MSG> posted; // under WindowTableLock()
    bool quitPending = false;
    int quitCode = 0;
    std::vector<WindowTimer> timers;
    std::mutex namesLock;
    std::vector<std::u16string> names; // under namesLock; index + first id is the id
};

QueueState g_queue;

// Wakes a headless wait; auto-reset, so a post between the last look at the
// queue and the wait is not lost.
const Event& WakeEvent()
{
    static const Event event = Event::Create(false, false);
    return event;
}

// Frees the records of messages that will reach no handler. Callers first move the messages out of
// the queue and release WindowTableLock(), so no deleter runs while this queue holds the lock.
void FreeRecords(const std::vector<MSG>& dropped)
{
    for (const MSG& message : dropped) {
        if (message.deleter)
            message.deleter(message.lParam);
    }
}

// Pops until a message for a living window turns up. Messages whose window has gone are collected
// on the way and their records freed after the lock is released, even when the result is false.
bool TakePostedMessage(MSG* msg)
{
    std::vector<MSG> dropped;
    bool found = false;
    {
        std::lock_guard guard(WindowTableLock());
        while (!g_queue.posted.empty() && !found) {
            MSG message = g_queue.posted.front();
            g_queue.posted.pop_front();
            if (IsWindowLocked(message.hwnd)) {
                *msg = message;
                found = true;
            } else {
                dropped.push_back(message);
            }
        }
    }
    FreeRecords(dropped);
    return found;
}

// Picks the timer longest overdue; on a tie the one set first wins. Ticks are made here at fetch
// time and never stored, so a slow loop can't pile them up.
bool TakeDueTimer(MSG* msg)
{
    const uint64_t now = MonotonicMs();
    WindowTimer* due = nullptr;
    for (WindowTimer& timer : g_queue.timers) {
        if (timer.due <= now && (!due || timer.due < due->due))
            due = &timer;
    }
    if (!due)
        return false;
    // One WM_TIMER for however many periods have passed.
    due->due += due->period;
    // With period 100 and due 1000, a fetch at 1040 sets due to 1100 and keeps the rhythm. A fetch
    // at 1350 finds 1100 already past and starts again from now, at 1450.
    if (due->due <= now)
        due->due = now + due->period;
    *msg = MSG{};
    msg->hwnd = due->hwnd;
    msg->message = WM_TIMER;
    msg->wParam = due->id;
    msg->time = TickCount();
    return true;
}

// The order of the steps is the priority: posted messages, quit, input, painting, timers. Quit
// waits until the posted messages are drained, and a timer is reached only when no window is left
// to paint.
bool FetchMessage(MSG* msg)
{
    if (TakePostedMessage(msg))
        return true;
    if (g_queue.quitPending) {
        // Cleared on delivery, so WM_QUIT is handed out once per PostQuitMessage. A loop that
        // takes it on behalf of an outer loop has to post it again.
        g_queue.quitPending = false;
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = WPARAM(g_queue.quitCode);
        msg->time = TickCount();
        return true;
    }
    if (TakeInputMessage(msg))
        return true;
    if (Window* window = FindWindowToPaint()) {
        *msg = MSG{};
        msg->hwnd = window->handle;
        msg->message = WM_PAINT;
        msg->time = TickCount();
        return true;
    }
    return TakeDueTimer(msg);
}

// May return with nothing to fetch, as after a timeout or an unrelated desktop event, so callers
// look at the queue again in a loop.
void WaitForMessages()
{
    const uint32_t timeout = TimeToNextTimer();
    if (ScreenActive())
        ScreenWait(timeout);
    else
        WakeEvent().Wait(timeout);
}

bool EqualNames(std::u16string_view a, std::u16string_view b)
{
    // Folds a to z only; all other characters must match exactly.
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

} // namespace

// Signals both kinds of wait, because the caller may be on another thread and doesn't know which
// one the UI thread is in. ScreenWake does nothing until the screen is enabled.
void WakeMessageLoop()
{
    WakeEvent().Set();
    ScreenWake();
}

void DropWindowMessages(HWND hwnd)
{
    std::vector<MSG> dropped;
    {
        std::lock_guard guard(WindowTableLock());
        // The stable partition keeps the other windows' messages in posting order and gathers this
        // window's at the tail, where they are copied out for FreeRecords and erased.
        auto kept = std::stable_partition(g_queue.posted.begin(), g_queue.posted.end(),
                                          [&](const MSG& message) { return !(message.hwnd == hwnd); });
        dropped.assign(kept, g_queue.posted.end());
        g_queue.posted.erase(kept, g_queue.posted.end());
    }
    FreeRecords(dropped);
    std::erase_if(g_queue.timers, [&](const WindowTimer& timer) { return timer.hwnd == hwnd; });
}

// Registered names stay, so ids already handed out keep their meaning after a shutdown.
void ShutdownQueue()
{
    std::vector<MSG> dropped;
    {
        std::lock_guard guard(WindowTableLock());
        dropped.assign(g_queue.posted.begin(), g_queue.posted.end());
        g_queue.posted.clear();
    }
    FreeRecords(dropped);
    g_queue.timers.clear();
    g_queue.quitPending = false;
    g_queue.quitCode = 0;
}

// Calls the handler directly, ahead of anything queued. The result 0 can also mean a wrong thread
// or an unknown window.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!OnUiThread())
        return 0;
    Window* window = FindWindowRecord(hwnd);
    return window ? CallWindowHandler(window, message, wParam, lParam) : 0;
}

// Callable from any thread. On false the deleter has not run and the record behind lParam is still
// the caller's; on true the queue answers for it until it is fetched or dropped.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, PostedRecordDeleter deleter)
{
    MSG posted;
    posted.hwnd = hwnd;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = TickCount();
    posted.deleter = deleter;
    {
        std::lock_guard guard(WindowTableLock());
        // Tested under the same lock as the push, so the window can't leave the table between the
        // two.
        if (!IsWindowLocked(hwnd) || g_queue.posted.size() >= kMaxPostedMessages)
            return false;
        g_queue.posted.push_back(posted);
    }
    WakeMessageLoop();
    return true;
}

// Sets a flag and not a queue entry, so a full queue can't refuse it, and a second call before
// delivery just replaces the code.
void PostQuitMessage(int exitCode)
{
    if (!OnUiThread())
        return;
    g_queue.quitPending = true;
    g_queue.quitCode = exitCode;
}

// Returns 1 for a message, 0 for WM_QUIT and -1 for a null msg or a wrong thread. As -1 is
// nonzero, a loop must test for it separately.
int GetMessage(MSG* msg)
{
    if (!msg || !OnUiThread())
        return -1;
    for (;;) {
        // A zero timeout handles waiting desktop events without blocking, so their input is there
        // for the fetch that follows.
        if (ScreenActive())
            ScreenWait(0);
        if (FetchMessage(msg))
            return msg->message == WM_QUIT ? 0 : 1;
        WaitForMessages();
    }
}

// Unlike its Win32 namesake it has no option to leave the message queued: true means the message
// was removed and the caller must dispatch it or free its record.
bool PeekMessage(MSG* msg)
{
    if (!msg || !OnUiThread())
        return false;
    if (ScreenActive())
        ScreenWait(0);
    return FetchMessage(msg);
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg || !OnUiThread())
        return 0;
    Window* window = FindWindowRecord(msg->hwnd);
    // The window may have been destroyed between fetch and dispatch. The record is then freed
    // here; otherwise it passes to the handler and the deleter is not called.
    if (!window) {
        if (msg->deleter)
            msg->deleter(msg->lParam);
        return 0;
    }
    return CallWindowHandler(window, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessage(std::u16string_view name)
{
    if (name.empty())
        return 0;
    std::lock_guard guard(g_queue.namesLock);
    // The id is the index plus the first id, so the third name gets kFirstRegisteredMessage + 2.
    // Entries must therefore never be removed or reordered.
    for (size_t i = 0; i < g_queue.names.size(); ++i) {
        if (EqualNames(g_queue.names[i], name))
            return UINT(kFirstRegisteredMessage + i);
    }
    if (g_queue.names.size() >= kMaxRegisteredMessages)
        return 0;
    g_queue.names.emplace_back(name);
    return UINT(kFirstRegisteredMessage + g_queue.names.size() - 1);
}

// A nested loop that asks keepRunning before each message and after each wait. True means
// keepRunning ended it; false means WM_QUIT arrived or the call was refused.
bool RunMessageLoopWhile(bool (*keepRunning)(void* context), void* context)
{
    if (!keepRunning || !OnUiThread())
        return false;
    while (keepRunning(context)) {
        MSG msg;
        if (!PeekMessage(&msg)) {
            WaitForMessages();
            continue;
        }
        if (msg.message == WM_QUIT) {
            // Put back so that the enclosing loop sees the quit too.
            PostQuitMessage(int(msg.wParam));
            return false;
        }
        DispatchMessage(&msg);
    }
    return true;
}

// The limit bounds the work when handlers keep causing new messages. WM_QUIT ends the run, is put
// back and is not counted.
size_t DispatchPendingMessages(size_t maxMessages)
{
    size_t dispatched = 0;
    MSG msg;
    while (dispatched < maxMessages && PeekMessage(&msg)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            break;
        }
        DispatchMessage(&msg);
        ++dispatched;
    }
    return dispatched;
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        if (BeginPaint(hwnd, &paint))
            EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_RBUTTONUP: {
        // The button message carries client coordinates, while WM_CONTEXTMENU carries screen
        // coordinates.
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &point);
        SendMessage(hwnd, WM_CONTEXTMENU, WPARAM(hwnd.value), MAKELPARAM(point.x, point.y));
        return 0;
    }
    case WM_CONTEXTMENU:
        // Climbs one parent at a time until a handler doesn't pass it on. wParam still names the
        // window that was clicked.
        if (HWND parent = GetParent(hwnd))
            SendMessage(parent, WM_CONTEXTMENU, wParam, lParam);
        return 0;
    case WM_CANCELMODE:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_SYSCOMMAND: {
        Window* top = TopLevelOf(FindWindowRecord(hwnd));
        if (!top)
            return 0;
        // The low four bits are masked off, so SC_MOVE combined with a hit-test code still
        // matches.
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
            // Released first, because the desktop takes over the mouse for the move and the real
            // release may not reach this window.
            ReleaseLeftButton();
            ScreenStartMove(top);
            break;
        case SC_MINIMIZE: ShowWindow(top->handle, SW_MINIMIZE); break;
        case SC_CLOSE: SendMessage(top->handle, WM_CLOSE, 0, 0); break;
        default: break;
        }
        return 0;
    }
    default: return 0;
    }
}

// A second call with the same window and id restarts that timer instead of adding one. An id of 0
// is refused because 0 is the failure result.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT periodMs)
{
    if (id == 0 || !OnUiThread() || !FindWindowRecord(hwnd))
        return 0;
    const uint32_t period = std::max(periodMs, USER_TIMER_MINIMUM);
    const uint64_t due = MonotonicMs() + period;
    for (WindowTimer& timer : g_queue.timers) {
        if (timer.hwnd == hwnd && timer.id == id) {
            timer.period = period;
            timer.due = due;
            return id;
        }
    }
    g_queue.timers.push_back(WindowTimer{hwnd, id, period, due});
    return id;
}

bool KillTimer(HWND hwnd, uintptr_t id)
{
    if (!OnUiThread())
        return false;
    return std::erase_if(g_queue.timers,
                         [&](const WindowTimer& timer) { return timer.hwnd == hwnd && timer.id == id; }) > 0;
}

// The wait until the earliest timer: 0 when one is already due, kInfinite when there are none.
uint32_t TimeToNextTimer()
{
    if (g_queue.timers.empty())
        return kInfinite;
    uint64_t earliest = UINT64_MAX;
    for (const WindowTimer& timer : g_queue.timers)
        earliest = std::min(earliest, timer.due);
    const uint64_t now = MonotonicMs();
    if (earliest <= now)
        return 0;
    // Capped one below kInfinite, so a very distant timer isn't taken for no timer at all.
    return uint32_t(std::min<uint64_t>(earliest - now, kInfinite - 1));
}

} // namespace host
