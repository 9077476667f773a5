#include "host/window.h"
#include "host/window_impl.h"

#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace host;
using quarro::test::RecordedMessage;
using quarro::test::RecordingWindow;
using quarro::test::WindowTest;

using WindowTreeTest = WindowTest;

TEST_F(WindowTreeTest, StaleHandlesStayInvalidAndSlotsAreNotReusedAtOnce)
{
    RecordingWindow first;
    const HWND old = first.CreateTop(RECT{0, 0, 10, 10});
    ASSERT_TRUE(old);
    ASSERT_TRUE(DestroyWindow(old));
    EXPECT_FALSE(IsWindow(old));
    EXPECT_FALSE(DestroyWindow(old));
    EXPECT_EQ(SendMessage(old, WM_USER, 0, 0), 0);

    RecordingWindow second;
    const HWND fresh = second.CreateTop(RECT{0, 0, 10, 10});
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.value, old.value);
    EXPECT_FALSE(IsWindow(old));
    EXPECT_TRUE(IsWindow(fresh));
}

TEST_F(WindowTreeTest, TheTableRefusesWindowsBeyondItsSizeAndTakesThemAgainWhenOneGoes)
{
    RecordingWindow top;
    const HWND parent = top.CreateTop(RECT{0, 0, 10, 10});
    std::vector<HWND> children;
    for (size_t i = 1; i < kMaxWindows; ++i) {
        const HWND child = CreateWindowEx(0, u"c", u"", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr);
        ASSERT_TRUE(child) << i;
        children.push_back(child);
    }
    EXPECT_FALSE(CreateWindowEx(0, u"c", u"", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr));
    ASSERT_TRUE(DestroyWindow(children.front()));
    const HWND again = CreateWindowEx(0, u"c", u"", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr);
    ASSERT_TRUE(again);
    for (const HWND child : children)
        EXPECT_FALSE(again == child);
}

TEST_F(WindowTreeTest, CreationPassesItsParametersToWmCreateAndShowsTheWindowAfterIt)
{
    RecordingWindow top;
    const HWND parent = top.CreateTop(RECT{100, 50, 300, 250});
    int parameter = 7;
    CREATESTRUCT seen;
    bool visibleDuringCreate = true;
    RecordingWindow child;
    child.handler = [&](UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_CREATE) {
            seen = *reinterpret_cast<const CREATESTRUCT*>(lParam);
            visibleDuringCreate = IsWindowVisible(child.m_hWnd);
        }
        return std::nullopt;
    };
    const HWND hwnd = child.Create(parent, RECT{10, 20, 40, 60}, u"name", WS_CHILD | WS_VISIBLE, 0, &parameter);
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(seen.lpCreateParams, &parameter);
    EXPECT_TRUE(seen.hwndParent == parent);
    EXPECT_EQ(std::u16string(seen.lpszName), u"name");
    EXPECT_EQ(std::u16string(seen.lpszClass), u"QuarroWindow");
    EXPECT_EQ((RECT{seen.x, seen.y, seen.x + seen.cx, seen.y + seen.cy}), (RECT{10, 20, 40, 60}));
    EXPECT_FALSE(visibleDuringCreate);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(GetParent(hwnd) == parent);
    EXPECT_EQ(GetWindowText(hwnd), u"name");
}

TEST_F(WindowTreeTest, MinusOneFromWmCreateFailsTheCreationAfterTheDestroyMessages)
{
    std::vector<RecordedMessage> log;
    RecordingWindow window;
    window.sharedLog = &log;
    window.handler = [](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_CREATE)
            return -1;
        return std::nullopt;
    };
    EXPECT_FALSE(window.CreateTop(RECT{0, 0, 10, 10}));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].message, WM_CREATE);
    EXPECT_EQ(log[1].message, WM_DESTROY);
    EXPECT_EQ(log[2].message, WM_NCDESTROY);
    EXPECT_EQ(window.finalMessages, 1);
    EXPECT_FALSE(IsWindow(log[0].hwnd));
    EXPECT_FALSE(window.m_hWnd);
}

TEST_F(WindowTreeTest, DestroyTellsTheParentFirstAndFreesTheChildrenFirst)
{
    std::vector<RecordedMessage> log;
    RecordingWindow top, left, right, grandchild;
    for (RecordingWindow* window : {&top, &left, &right, &grandchild})
        window->sharedLog = &log;
    const HWND parent = top.CreateTop(RECT{0, 0, 100, 100});
    const HWND a = left.CreateChild(parent, RECT{0, 0, 10, 10});
    const HWND b = right.CreateChild(parent, RECT{20, 0, 30, 10});
    const HWND c = grandchild.CreateChild(a, RECT{0, 0, 5, 5});
    bool childrenAliveDuringParentDestroy = false;
    top.handler = [&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_DESTROY)
            childrenAliveDuringParentDestroy = IsWindow(a) && IsWindow(b) && IsWindow(c);
        return std::nullopt;
    };
    log.clear();
    ASSERT_TRUE(DestroyWindow(parent));

    std::vector<std::pair<HWND, UINT>> order;
    for (const RecordedMessage& recorded : log) {
        if (recorded.message == WM_DESTROY || recorded.message == WM_NCDESTROY)
            order.emplace_back(recorded.hwnd, recorded.message);
    }
    const std::vector<std::pair<HWND, UINT>> expected = {
        {parent, WM_DESTROY}, {b, WM_DESTROY},    {b, WM_NCDESTROY},     {a, WM_DESTROY},
        {c, WM_DESTROY},      {c, WM_NCDESTROY},  {a, WM_NCDESTROY},     {parent, WM_NCDESTROY},
    };
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(childrenAliveDuringParentDestroy);
    for (const HWND hwnd : {parent, a, b, c})
        EXPECT_FALSE(IsWindow(hwnd));
    for (RecordingWindow* window : {&top, &left, &right, &grandchild})
        EXPECT_EQ(window->finalMessages, 1);
}

TEST_F(WindowTreeTest, AWindowMayDestroyItselfAndItsParentWhileHandlingAMessage)
{
    RecordingWindow top, child;
    const HWND parent = top.CreateTop(RECT{0, 0, 50, 50});
    const HWND hwnd = child.CreateChild(parent, RECT{0, 0, 10, 10});
    child.handler = [&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER) {
            DestroyWindow(hwnd);
            DestroyWindow(parent);
            // The handler is still running: its window is gone but nothing it
            // uses has been freed under it.
            EXPECT_FALSE(IsWindow(hwnd));
            return 5;
        }
        return std::nullopt;
    };
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 5);
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_EQ(child.Count(WM_NCDESTROY), 1u);
    EXPECT_EQ(top.Count(WM_NCDESTROY), 1u);
}

TEST_F(WindowTreeTest, AChildWhoseDestructionCallsForItsParentsStillEndsOnce)
{
    RecordingWindow top, child;
    const HWND parent = top.CreateTop(RECT{0, 0, 50, 50});
    const HWND hwnd = child.CreateChild(parent, RECT{0, 0, 10, 10});
    child.handler = [&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_DESTROY)
            DestroyWindow(parent);
        return std::nullopt;
    };
    ASSERT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_EQ(child.Count(WM_DESTROY), 1u);
    EXPECT_EQ(child.Count(WM_NCDESTROY), 1u);
    EXPECT_EQ(top.Count(WM_NCDESTROY), 1u);
}

TEST_F(WindowTreeTest, AnObjectDestroyedBeforeItsWindowTakesTheWindowWithoutCallingBack)
{
    RecordingWindow top;
    const HWND parent = top.CreateTop(RECT{0, 0, 50, 50});
    auto child = std::make_unique<RecordingWindow>();
    const HWND hwnd = child->CreateChild(parent, RECT{0, 0, 10, 10});
    child.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(IsWindow(parent));
}

TEST_F(WindowTreeTest, ChildWindowsNeedALiveParent)
{
    EXPECT_FALSE(CreateWindowEx(0, u"c", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr));
    RecordingWindow top;
    const HWND parent = top.CreateTop(RECT{0, 0, 10, 10});
    DestroyWindow(parent);
    EXPECT_FALSE(CreateWindowEx(0, u"c", u"", WS_CHILD, 0, 0, 1, 1, parent, nullptr, nullptr));
}

TEST_F(WindowTreeTest, CoordinatesMapThroughEveryAncestor)
{
    RecordingWindow top, child, grandchild;
    const HWND parent = top.CreateTop(RECT{100, 50, 400, 350});
    const HWND a = child.CreateChild(parent, RECT{10, 20, 110, 120});
    const HWND b = grandchild.CreateChild(a, RECT{5, 6, 25, 26});
    POINT point{1, 2};
    ASSERT_TRUE(ClientToScreen(b, &point));
    EXPECT_EQ(point, (POINT{116, 78}));
    ASSERT_TRUE(ScreenToClient(a, &point));
    EXPECT_EQ(point, (POINT{6, 8}));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(b, &rect));
    EXPECT_EQ(rect, (RECT{115, 76, 135, 96}));
    ASSERT_TRUE(GetClientRect(b, &rect));
    EXPECT_EQ(rect, (RECT{0, 0, 20, 20}));

    ASSERT_TRUE(SetWindowPos(a, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(GetWindowRect(b, &rect));
    EXPECT_EQ(rect, (RECT{135, 96, 155, 116}));
}

TEST_F(WindowTreeTest, WindowPropertiesAndVisibilityFollowTheAncestors)
{
    RecordingWindow top, child;
    const HWND parent = top.CreateTop(RECT{0, 0, 50, 50}, WS_POPUP);
    const HWND hwnd = child.CreateChild(parent, RECT{0, 0, 10, 10});
    EXPECT_FALSE(IsWindowVisible(hwnd)); // its parent is hidden
    EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(ShowWindow(parent, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(parent));
    ShowWindow(parent, SW_RESTORE);
    EXPECT_FALSE(IsIconic(parent));

    EXPECT_EQ(SetWindowLongPtr(parent, GWLP_USERDATA, 0x1234), 0);
    EXPECT_EQ(GetWindowLongPtr(parent, GWLP_USERDATA), 0x1234);
    EXPECT_EQ(GetClassName(parent), u"QuarroWindow");
    ASSERT_TRUE(SetWindowPos(parent, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_TRUE(GetWindowLongPtr(parent, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Style changes do not show or hide a window.
    SetWindowLongPtr(hwnd, GWL_STYLE, WS_CHILD);
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(WindowTreeTest, AColourKeyNeedsALayeredTopLevelWindowAndGoesWithTheStyle)
{
    RecordingWindow top;
    const HWND hwnd = top.CreateTop(RECT{0, 0, 20, 20});
    RecordingWindow child;
    const HWND inner = child.CreateChild(hwnd, RECT{0, 0, 5, 5});
    COLORREF key = 0;
    EXPECT_FALSE(SetLayeredWindowAttributes(hwnd, RGB(255, 0, 255), 255, LWA_COLORKEY));
    SetWindowLongPtr(hwnd, GWL_EXSTYLE, WS_EX_LAYERED);
    SetWindowLongPtr(inner, GWL_EXSTYLE, WS_EX_LAYERED);
    EXPECT_FALSE(SetLayeredWindowAttributes(inner, RGB(255, 0, 255), 255, LWA_COLORKEY));
    EXPECT_FALSE(SetLayeredWindowAttributes(hwnd, RGB(255, 0, 255), 128, LWA_ALPHA));
    EXPECT_FALSE(GetLayeredWindowAttributes(hwnd, &key, nullptr, nullptr));
    ASSERT_TRUE(SetLayeredWindowAttributes(hwnd, RGB(255, 0, 255), 255, LWA_COLORKEY));
    uint8_t alpha = 0;
    uint32_t flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags));
    EXPECT_EQ(key, RGB(255, 0, 255));
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(flags, LWA_COLORKEY);
    SetWindowLongPtr(hwnd, GWL_EXSTYLE, 0);
    EXPECT_FALSE(GetLayeredWindowAttributes(hwnd, &key, nullptr, nullptr));
}

} // namespace
