#include "host/clock.h"
#include "host/thread.h"
#include "host/window.h"

#include "tests/support/window_recorder.h"

#include <QCursor>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

using namespace host;
using quarro::test::RecordingWindow;
using quarro::test::SurfacePixels;
using quarro::test::WindowTest;

// With the screen on, the loop waits in the desktop's event dispatcher; the
// tests run on Qt's offscreen platform.
using ScreenTest = WindowTest;

TEST_F(ScreenTest, TheLoopWakesForPostsFromOtherThreadsAndForTimers)
{
    ASSERT_TRUE(EnableScreen());
    EXPECT_TRUE(ScreenEnabled());
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    RecordingWindow window(RGB(10, 20, 30));
    const HWND hwnd = window.CreateTop(RECT{40, 30, 104, 78}, WS_POPUP | WS_CAPTION | WS_VISIBLE);
    ASSERT_TRUE(hwnd);
    DispatchPendingMessages();
    EXPECT_EQ(window.paints.size(), 1u);
    EXPECT_EQ(SurfacePixels(hwnd).At(63, 47), RGB(10, 20, 30));

    Thread poster;
    ASSERT_TRUE(poster.Start(
        [hwnd] {
            Sleep(30);
            PostMessage(hwnd, WM_APP, 0, 0);
            return 0u;
        },
        "poster"));
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, UINT(WM_APP));
    ASSERT_TRUE(poster.Join());

    const uint64_t start = MonotonicMs();
    SetTimer(hwnd, 3, 40);
    do {
        ASSERT_EQ(GetMessage(&msg), 1);
        DispatchMessage(&msg);
    } while (msg.message != WM_TIMER);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_GE(MonotonicMs() - start, 40u);

    // The desktop window follows the window's state without disturbing it.
    SetWindowText(hwnd, u"title");
    SetWindowPos(hwnd, HWND_TOPMOST, 10, 10, 80, 60, 0);
    ShowWindow(hwnd, SW_MINIMIZE);
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_EQ(ShowCursor(false), -1);
    EXPECT_EQ(ShowCursor(true), 0);
    SetForegroundWindow(hwnd);
    DispatchPendingMessages();
    RECT rect;
    ASSERT_TRUE(GetClientRect(hwnd, &rect));
    EXPECT_EQ(rect, (RECT{0, 0, 80, 60}));
    EXPECT_EQ(SurfacePixels(hwnd).At(79, 59), RGB(10, 20, 30));
}

// The wait cursor covers the program's windows until the previous shape is
// put back; setting the shape shown already stacks nothing.
TEST_F(ScreenTest, WaitCursorIsShownUntilThePreviousShapeReturns)
{
    ASSERT_NE(QGuiApplication::instance(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    const CursorShape before = SetCursor(CursorShape::Wait);
    EXPECT_EQ(before, CursorShape::Arrow);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(SetCursor(CursorShape::Wait), CursorShape::Wait);
    EXPECT_EQ(SetCursor(before), CursorShape::Wait);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(SetCursor(CursorShape::Arrow), CursorShape::Arrow);
}

} // namespace
