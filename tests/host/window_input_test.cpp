/*
 * Feeds mouse and key input to a small tree of windows and checks which window gets which message.
 * Injected input is queued, and DispatchPendingMessages hands it to the windows, which record what
 * they get. Inject calls take positions in the client area of the top-level window. Mouse messages
 * carry them relative to the window that receives them, while hit tests and context menus use
 * screen coordinates.
 */
#include "host/thread.h"
#include "host/window.h"

#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace host;
using quarro::test::RecordedMessage;
using quarro::test::RecordingWindow;
using quarro::test::WindowTest;

// A 200 x 200 top-level window at (100, 100) on the screen, a child at
// (20, 20)-(120, 120) and in it a grandchild at (10, 10)-(30, 30), which is
// (30, 30)-(50, 50) of the top-level window.
class InputTest : public WindowTest {
public:
    void SetUp() override
    {
        topHwnd = top.CreateTop(RECT{100, 100, 300, 300});
        childHwnd = child.CreateChild(topHwnd, RECT{20, 20, 120, 120});
        innerHwnd = inner.CreateChild(childHwnd, RECT{10, 10, 30, 30});
        // Deliver what creating the windows has queued and then forget it, so that a test can
        // count messages from zero.
        DispatchPendingMessages();
        Clear();
    }

    // Leaves out cover, which a single test creates, for the last case of its table.
    void Clear()
    {
        for (RecordingWindow* window : {&top, &child, &inner})
            window->messages.clear();
    }

    // The last message of a kind that a window got.
    static const RecordedMessage* Last(const RecordingWindow& window, UINT message)
    {
        // Searches from the end. The pointer goes into the window's own list, so it is good only
        // until the window records another message or is cleared; it is null if there was none.
        for (auto it = window.messages.rbegin(); it != window.messages.rend(); ++it) {
            if (it->message == message)
                return &*it;
        }
        return nullptr;
    }

    // The macros keep the sign, so positions left of or above the window come out negative. The
    // message must not be null.
    static POINT PointOf(const RecordedMessage* message)
    {
        return POINT{GET_X_LPARAM(message->lParam), GET_Y_LPARAM(message->lParam)};
    }

    RecordingWindow top, child, inner, cover;
    HWND topHwnd, childHwnd, innerHwnd;
};

TEST_F(InputTest, MouseMessagesGoToTheDeepestWindowInItsClientCoordinates)
{
    struct Case {
        int32_t x, y;
        RecordingWindow* target;
        POINT client;
    };
    // (35, 35) less the child's 20 and the grandchild's 10 gives (5, 5). Right edges are
    // exclusive: x = 119 is the child's last column, 99 in its own coordinates.
    const Case cases[] = {
        {35, 35, &inner, {5, 5}},
        {25, 25, &child, {5, 5}},
        {150, 150, &top, {150, 150}},
        {119, 20, &child, {99, 0}},
    };
    for (const Case& test : cases) {
        Clear();
        InjectMouseMove(topHwnd, test.x, test.y);
        DispatchPendingMessages();
        const RecordedMessage* move = Last(*test.target, WM_MOUSEMOVE);
        ASSERT_NE(move, nullptr) << test.x << "," << test.y;
        EXPECT_EQ(PointOf(move), test.client);
        // One move in all three windows together, so no parent got a copy.
        EXPECT_EQ(top.Count(WM_MOUSEMOVE) + child.Count(WM_MOUSEMOVE) + inner.Count(WM_MOUSEMOVE), 1u);
    }
}

TEST_F(InputTest, MovesNotYetReadCollapseIntoTheLatestButPressesSplitThem)
{
    InjectMouseMove(topHwnd, 150, 150);
    InjectMouseMove(topHwnd, 151, 151);
    // Replaces the two moves before it, although they were over another window. The top-level
    // window therefore sees no move at all.
    InjectMouseMove(topHwnd, 35, 35);
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, true);
    InjectMouseMove(topHwnd, 36, 36);
    // The press has started a new run of moves, so this one replaces only (36, 36): (37, 38) less
    // (30, 30) gives (7, 8).
    InjectMouseMove(topHwnd, 37, 38);
    DispatchPendingMessages();
    EXPECT_EQ(top.Count(WM_MOUSEMOVE), 0u);
    ASSERT_EQ(inner.messages.size(), 4u); // move, hit test, press, move
    EXPECT_EQ(inner.messages[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(PointOf(&inner.messages[0]), (POINT{5, 5}));
    EXPECT_EQ(inner.messages[2].message, WM_LBUTTONDOWN);
    EXPECT_EQ(PointOf(&inner.messages[3]), (POINT{7, 8}));
}

TEST_F(InputTest, ButtonMessagesCarryTheButtonAndModifierState)
{
    // All six inputs are queued before the first is dispatched, so each message must carry the
    // state at its own injection and not the state at the end.
    InjectKey(topHwnd, VK_SHIFT, true);
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, true);
    InjectMouseMove(topHwnd, 36, 36);
    InjectMouseButton(topHwnd, 36, 36, MouseButton::Left, false);
    InjectKey(topHwnd, VK_SHIFT, false);
    InjectMouseButton(topHwnd, 36, 36, MouseButton::Right, true);
    DispatchPendingMessages();
    EXPECT_EQ(Last(inner, WM_LBUTTONDOWN)->wParam, MK_LBUTTON | MK_SHIFT);
    EXPECT_EQ(Last(inner, WM_MOUSEMOVE)->wParam, MK_LBUTTON | MK_SHIFT);
    // A press includes its own button in the state, a release does not.
    EXPECT_EQ(Last(inner, WM_LBUTTONUP)->wParam, MK_SHIFT);
    EXPECT_EQ(Last(inner, WM_RBUTTONDOWN)->wParam, MK_RBUTTON);
}

TEST_F(InputTest, TheCapturingWindowGetsEveryMouseMessageWithSignedCoordinates)
{
    // The capture is taken while the press is handled, after the later input is already in the
    // queue.
    inner.handler = [&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_LBUTTONDOWN)
            SetCapture(innerHwnd);
        return std::nullopt;
    };
    // Both queued before either is handled: the capture that the press
    // takes still decides where the release goes.
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, true);
    // Outside the grandchild, whose origin is (30, 30), so the move arrives as (-25, 160).
    InjectMouseMove(topHwnd, 5, 190);
    InjectMouseButton(topHwnd, 190, 190, MouseButton::Left, false);
    DispatchPendingMessages();
    EXPECT_EQ(PointOf(Last(inner, WM_MOUSEMOVE)), (POINT{-25, 160}));
    EXPECT_EQ(PointOf(Last(inner, WM_LBUTTONUP)), (POINT{160, 160}));
    EXPECT_EQ(top.Count(WM_LBUTTONUP) + top.Count(WM_MOUSEMOVE), 0u);

    // Another window taking the capture, then its release, each tell the
    // window that loses it.
    EXPECT_TRUE(SetCapture(childHwnd) == innerHwnd);
    ASSERT_NE(Last(inner, WM_CAPTURECHANGED), nullptr);
    // The message names the window that takes the capture.
    EXPECT_EQ(Last(inner, WM_CAPTURECHANGED)->lParam, LPARAM(childHwnd.value));
    ReleaseCapture();
    EXPECT_EQ(child.Count(WM_CAPTURECHANGED), 1u);
    EXPECT_FALSE(GetCapture());
    // With no capture left, the position decides again, and (190, 190) is outside the child.
    InjectMouseMove(topHwnd, 190, 190);
    DispatchPendingMessages();
    EXPECT_EQ(top.Count(WM_MOUSEMOVE), 1u);
}

TEST_F(InputTest, HiddenAndDisabledWindowsLetThePointerThrough)
{
    struct Case {
        const char* name;
        void (*change)(InputTest&);
        RecordingWindow InputTest::*target;
    };
    const Case cases[] = {
        {"inner hidden", [](InputTest& t) { ShowWindow(t.innerHwnd, SW_HIDE); }, &InputTest::child},
        {"inner disabled", [](InputTest& t) { EnableWindow(t.innerHwnd, false); }, &InputTest::child},
        {"inner below a sibling", [](InputTest& t) { t.cover.CreateChild(t.childHwnd, RECT{0, 0, 50, 50}); },
         &InputTest::cover},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Undoes the change of the case before. The sibling of the last case is not removed, so
        // that case has to stay last.
        ShowWindow(innerHwnd, SW_SHOW);
        EnableWindow(innerHwnd, true);
        test.change(*this);
        Clear();
        InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, true);
        // The release keeps the button from counting as held in the next case.
        InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, false);
        DispatchPendingMessages();
        EXPECT_EQ(inner.Count(WM_LBUTTONDOWN), 0u);
        EXPECT_EQ((this->*test.target).Count(WM_LBUTTONDOWN), 1u);
    }

    // A disabled top-level window gets no input at all.
    EnableWindow(topHwnd, false);
    Clear();
    InjectMouseButton(topHwnd, 150, 150, MouseButton::Left, true);
    InjectKey(topHwnd, VK_F2, true);
    DispatchPendingMessages();
    // Neither the press nor the key may arrive, so the whole list is checked and not just one kind
    // of message.
    EXPECT_TRUE(top.messages.empty());
}

// The desktop leaves out the key colour's pixels of a colour-keyed window,
// so a press there belongs to whatever lies below: it reaches none of the
// window's windows, whichever of them drew the pixel. The colour must match
// exactly.
TEST_F(InputTest, PressesOnTheColourKeyMissAColourKeyedWindow)
{
    constexpr COLORREF kKey = RGB(255, 0, 255);
    SetWindowLongPtr(topHwnd, GWL_EXSTYLE, WS_EX_LAYERED);
    ASSERT_TRUE(SetLayeredWindowAttributes(topHwnd, kKey, 255, LWA_COLORKEY));
    // Rectangles leave out their right and bottom edges: (140, 159) has the key colour, and (160,
    // 150) already belongs to the next fill.
    quarro::test::FillThroughWindowDC(topHwnd, RECT{140, 140, 160, 160}, kKey);
    // One step of red away from the key, so presses here must still hit.
    quarro::test::FillThroughWindowDC(topHwnd, RECT{160, 140, 180, 160}, RGB(254, 0, 255));
    // (30, 30)-(40, 50) of the top-level window.
    quarro::test::FillThroughWindowDC(innerHwnd, RECT{0, 0, 10, 20}, kKey);

    auto pressAt = [&](int32_t x, int32_t y) {
        Clear();
        InjectMouseButton(topHwnd, x, y, MouseButton::Left, true);
        InjectMouseButton(topHwnd, x, y, MouseButton::Left, false);
        DispatchPendingMessages();
    };
    // Counts over the whole tree, so a miss means that no window got the press, not even a parent.
    auto presses = [&] {
        return top.Count(WM_LBUTTONDOWN) + child.Count(WM_LBUTTONDOWN) + inner.Count(WM_LBUTTONDOWN);
    };
    struct Case {
        int32_t x, y;
        RecordingWindow InputTest::*target; // null: the press misses
    };
    // (35, 35) lies on the key colour drawn by the grandchild. (45, 35) is in the same window
    // beside that fill, and (35, 55) is below it in the child.
    const Case cases[] = {
        {150, 150, nullptr},         {140, 159, nullptr},         {35, 35, nullptr},
        {170, 150, &InputTest::top}, {160, 150, &InputTest::top}, {45, 35, &InputTest::inner},
        {35, 55, &InputTest::child},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.x << "," << test.y);
        pressAt(test.x, test.y);
        EXPECT_EQ(presses(), test.target ? 1u : 0u);
        if (test.target) {
            EXPECT_EQ((this->*test.target).Count(WM_LBUTTONDOWN), 1u);
        }
    }

    // A capture takes the press wherever it lands.
    SetCapture(childHwnd);
    // The same key-coloured point that missed above.
    pressAt(150, 150);
    EXPECT_EQ(child.Count(WM_LBUTTONDOWN), 1u);
    ReleaseCapture();

    // Once the key colour is drawn over, the pixel is the window's again.
    quarro::test::FillThroughWindowDC(topHwnd, RECT{140, 140, 150, 150}, RGB(0, 0, 0));
    // Inside the part just painted black, which ends before 150.
    pressAt(145, 145);
    EXPECT_EQ(top.Count(WM_LBUTTONDOWN), 1u);

    // Without WS_EX_LAYERED there is no key.
    SetWindowLongPtr(topHwnd, GWL_EXSTYLE, 0);
    // This pixel was not painted over and still has the key colour, so the hit comes from the
    // changed style alone.
    pressAt(150, 150);
    EXPECT_EQ(top.Count(WM_LBUTTONDOWN), 1u);
}

TEST_F(InputTest, APressOnACaptionAreaDragsTheWindowInsteadOfClicking)
{
    top.handler = [](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_NCHITTEST)
            return HTCAPTION;
        return std::nullopt;
    };
    InjectMouseButton(topHwnd, 150, 150, MouseButton::Left, true);
    DispatchPendingMessages();
    const RecordedMessage* hitTest = Last(top, WM_NCHITTEST);
    ASSERT_NE(hitTest, nullptr);
    // The press at (150, 150) plus the window's origin at (100, 100).
    EXPECT_EQ(PointOf(hitTest), (POINT{250, 250})); // screen coordinates
    EXPECT_EQ(top.Count(WM_LBUTTONDOWN), 0u);
    // The desktop owns the rest of the press: the button no longer counts
    // as held.
    EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);

    // Only the top-level window answers with a caption, so a press over the child is still an
    // ordinary click.
    InjectMouseButton(topHwnd, 25, 25, MouseButton::Left, true);
    DispatchPendingMessages();
    EXPECT_EQ(child.Count(WM_LBUTTONDOWN), 1u);
}

TEST_F(InputTest, TheButtonStateIsLiveForEveryThreadBeforeTheMessageIsHandled)
{
    // Asks from a thread that owns none of the windows, so the state cannot come from messages
    // this thread has handled. The join makes the answer ready before it is returned.
    auto heldSeenByWorker = [] {
        std::atomic<bool> held{false};
        Thread worker;
        EXPECT_TRUE(worker.Start(
            [&] {
                held = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
                return 0u;
            },
            "keystate"));
        EXPECT_TRUE(worker.Join());
        return held.load();
    };
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, true);
    EXPECT_TRUE(heldSeenByWorker());
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Left, false);
    EXPECT_FALSE(heldSeenByWorker());
    EXPECT_EQ(inner.Count(WM_LBUTTONDOWN), 0u); // nothing dispatched yet
}

TEST_F(InputTest, KeysGoToTheFocusWindowElseTheTopLevelWindowWithTheirTransitionBits)
{
    InjectKey(topHwnd, VK_F2, true);
    // The last argument marks a repeat of a key that is already down.
    InjectKey(topHwnd, VK_F2, true, true);
    InjectKey(topHwnd, VK_F2, false);
    DispatchPendingMessages();
    ASSERT_EQ(top.messages.size(), 3u);
    EXPECT_EQ(top.messages[0].wParam, WPARAM(VK_F2));
    // The low bits hold the repeat count, 1 here. Bit 30 says that the key was down before, and
    // bit 31 that it is being released, so the first press has neither and the release has both.
    EXPECT_EQ(uint32_t(top.messages[0].lParam), 1u);
    EXPECT_EQ(uint32_t(top.messages[1].lParam), 1u | 1u << 30);
    EXPECT_EQ(top.messages[2].message, WM_KEYUP);
    EXPECT_EQ(uint32_t(top.messages[2].lParam), 1u | 1u << 30 | 1u << 31);

    // SetFocus returns the window that had the focus before, and there was none.
    EXPECT_FALSE(SetFocus(childHwnd));
    EXPECT_TRUE(GetFocus() == childHwnd);
    InjectKey(topHwnd, VK_ESCAPE, true);
    DispatchPendingMessages();
    EXPECT_EQ(Last(child, WM_KEYDOWN)->wParam, WPARAM(VK_ESCAPE));

    // Destroying the focus window leaves no focus, so the next key falls back to the top-level
    // window.
    DestroyWindow(childHwnd);
    EXPECT_FALSE(GetFocus());
    InjectKey(topHwnd, VK_ESCAPE, false);
    DispatchPendingMessages();
    EXPECT_EQ(Last(top, WM_KEYUP)->wParam, WPARAM(VK_ESCAPE));
}

TEST_F(InputTest, ARightClickAsksForAContextMenuUpTheParents)
{
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Right, true);
    InjectMouseButton(topHwnd, 35, 35, MouseButton::Right, false);
    DispatchPendingMessages();
    // No window here handles the request, so it climbs from the grandchild to the top. On the way
    // it keeps the window that was clicked and the screen position, (35, 35) plus (100, 100).
    for (RecordingWindow* window : {&inner, &child, &top}) {
        const RecordedMessage* menu = Last(*window, WM_CONTEXTMENU);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->wParam, WPARAM(innerHwnd.value));
        EXPECT_EQ(PointOf(menu), (POINT{135, 135}));
    }
}

TEST_F(InputTest, DisablingAWindowCancelsItsCapture)
{
    SetCapture(innerHwnd);
    // EnableWindow returns whether the window was disabled before the call: false here, true when
    // it is enabled again below.
    EXPECT_FALSE(EnableWindow(innerHwnd, false));
    // Nothing is dispatched in between, so the message has to arrive during the call itself.
    EXPECT_EQ(inner.Count(WM_CANCELMODE), 1u);
    EXPECT_FALSE(GetCapture());
    EXPECT_TRUE(EnableWindow(innerHwnd, true));
}

} // namespace
