/*
 * Checks window painting by reading pixels from a top-level window's surface and by comparing the
 * rectangles that windows were asked to paint. The RecordingWindow objects mostly have colours of
 * their own, so a pixel tells which window drew it. Tests typically change the window tree or
 * invalidate an area, deliver the paints through UpdateWindow or DispatchPendingMessages, then
 * compare. Expected pixels are in surface coordinates, while paint rectangles are relative to the
 * window that got them. The scroll tests colour each row differently, so a pixel names its source
 * row.
 */
#include "host/gdi.h"
#include "host/window.h"
#include "host/window_internal.h"

#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace host;
using quarro::test::FillThroughWindowDC;
using quarro::test::RecordingWindow;
using quarro::test::SurfacePixels;
using quarro::test::WindowTest;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

struct PixelCase {
    int32_t x, y;
    COLORREF colour;
};

void Invalidate(HWND hwnd, const RECT& rect)
{
    InvalidateRect(hwnd, &rect, false);
}

// Orders the rectangles top to bottom, then left to right, so a comparison does not rely on the
// order GetRegionRects gives.
std::vector<RECT> SortedRects(HRGN region)
{
    std::vector<RECT> rects = GetRegionRects(region);
    std::sort(rects.begin(), rects.end(),
              [](const RECT& a, const RECT& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    return rects;
}

// Takes the top-level window even for pixels of a child, since children share its surface. The
// child's origin must be added: (5, 5) in the lower child is (15, 15) here.
void ExpectPixels(HWND top, const std::vector<PixelCase>& cases)
{
    const SurfacePixels pixels(top);
    for (const PixelCase& expected : cases)
        EXPECT_EQ(pixels.At(expected.x, expected.y), expected.colour) << expected.x << "," << expected.y;
}

// A red 100 x 100 top-level window with a blue child at (10, 10)-(50, 50)
// and a green child above it at (30, 30)-(70, 70).
class PaintTest : public WindowTest {
protected:
    void SetUp() override
    {
        topHwnd = top.CreateTop(RECT{200, 100, 300, 200});
        lowerHwnd = lower.CreateChild(topHwnd, RECT{10, 10, 50, 50});
        upperHwnd = upper.CreateChild(topHwnd, RECT{30, 30, 70, 70});
        // The paints due after creation are delivered and then dropped, so a test counts only the
        // paints it causes.
        DispatchPendingMessages();
        for (RecordingWindow* window : {&top, &lower, &upper})
            window->paints.clear();
    }

    RecordingWindow top{kRed}, lower{kBlue}, upper{kGreen};
    HWND topHwnd, lowerHwnd, upperHwnd;
};

TEST_F(PaintTest, ChildrenDrawIntoTheSharedSurfaceClippedToWhatShowsOfThem)
{
    // The children overlap in (30, 30)-(50, 50) and the later one lies on top, so (35, 35) and
    // (45, 45) are green. Right and bottom edges are exclusive: 49 is still blue and 69 still
    // green.
    ExpectPixels(topHwnd, {{5, 5, kRed}, {15, 15, kBlue}, {49, 12, kBlue}, {35, 35, kGreen},
                           {45, 45, kGreen}, {69, 69, kGreen}, {75, 75, kRed}, {12, 49, kBlue}});

    // A window DC cannot reach past the window's visible part, whatever
    // clip its user selects.
    HDC dc = GetDC(lowerHwnd);
    SelectClipRgn(dc, nullptr);
    HBRUSH black = CreateSolidBrush(kBlack);
    // In surface coordinates this runs from -90 to 210 and covers everything, yet only the showing
    // part of the lower child turns black.
    FillRect(dc, RECT{-100, -100, 200, 200}, black);
    DeleteObject(black);
    ReleaseDC(lowerHwnd, dc);
    ExpectPixels(topHwnd, {{5, 5, kRed}, {15, 15, kBlack}, {35, 35, kGreen}, {75, 75, kRed}});
}

TEST_F(PaintTest, InvalidationsCollectUntilOnePaintTakesTheirBounds)
{
    Invalidate(lowerHwnd, RECT{1, 1, 5, 5});
    Invalidate(lowerHwnd, RECT{20, 20, 30, 25});
    Invalidate(lowerHwnd, RECT{35, 35, 80, 80}); // cut to the client area
    RECT update;
    ASSERT_TRUE(GetUpdateRect(lowerHwnd, &update));
    // The bounding box takes its left and top from the first rectangle and its right and bottom
    // from the cut third one, so it includes pixels no call invalidated.
    EXPECT_EQ(update, (RECT{1, 1, 40, 40}));

    UpdateWindow(lowerHwnd);
    ASSERT_EQ(lower.paints.size(), 1u);
    EXPECT_EQ(lower.paints[0], (RECT{1, 1, 40, 40}));
    EXPECT_FALSE(GetUpdateRect(lowerHwnd, &update));
    UpdateWindow(lowerHwnd);
    EXPECT_EQ(DispatchPendingMessages(), 0u);
    EXPECT_EQ(lower.paints.size(), 1u);
}

TEST_F(PaintTest, ErasingHappensInBeginPaintOnlyWhenAsked)
{
    bool erasePending = false;
    // Takes over WM_PAINT to read fErase after BeginPaint; nullopt leaves other messages,
    // WM_ERASEBKGND among them, to the recording window.
    lower.handler = [&](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != WM_PAINT)
            return std::nullopt;
        PAINTSTRUCT paint;
        BeginPaint(lowerHwnd, &paint);
        erasePending = paint.fErase;
        EndPaint(lowerHwnd, &paint);
        return 0;
    };
    const size_t erases = lower.Count(WM_ERASEBKGND);
    InvalidateRect(lowerHwnd, nullptr, false);
    UpdateWindow(lowerHwnd);
    EXPECT_EQ(lower.Count(WM_ERASEBKGND), erases);
    EXPECT_FALSE(erasePending);

    InvalidateRect(lowerHwnd, nullptr, true);
    UpdateWindow(lowerHwnd);
    EXPECT_EQ(lower.Count(WM_ERASEBKGND), erases + 1);
    EXPECT_TRUE(erasePending); // nobody erased it

    lower.eraseHandled = true;
    InvalidateRect(lowerHwnd, nullptr, true);
    UpdateWindow(lowerHwnd);
    EXPECT_FALSE(erasePending);
}

TEST_F(PaintTest, HiddenWindowsKeepTheirInvalidAreaForWhenTheyShow)
{
    ShowWindow(lowerHwnd, SW_HIDE);
    DispatchPendingMessages();
    lower.paints.clear();
    Invalidate(lowerHwnd, RECT{0, 0, 5, 5});
    DispatchPendingMessages();
    EXPECT_TRUE(lower.paints.empty());
    ShowWindow(lowerHwnd, SW_SHOW);
    DispatchPendingMessages();
    ASSERT_EQ(lower.paints.size(), 1u);
    // Showing invalidates the whole client area, not just the 5 x 5 piece marked while hidden.
    EXPECT_EQ(lower.paints[0], (RECT{0, 0, 40, 40}));
}

TEST_F(PaintTest, WindowsBeneathRepaintWhatAChildUncovers)
{
    // This uncovers (30, 30)-(70, 70) of the surface. The lower child's share is the overlap (30,
    // 30)-(50, 50) less its origin (10, 10), which gives (20, 20)-(40, 40).
    DestroyWindow(upperHwnd);
    DispatchPendingMessages();
    ASSERT_EQ(top.paints.size(), 1u);
    EXPECT_EQ(top.paints[0], (RECT{30, 30, 70, 70}));
    ASSERT_EQ(lower.paints.size(), 1u);
    EXPECT_EQ(lower.paints[0], (RECT{20, 20, 40, 40}));
    ExpectPixels(topHwnd, {{35, 35, kBlue}, {60, 60, kRed}, {45, 60, kRed}});

    top.paints.clear();
    lower.paints.clear();
    SetWindowPos(lowerHwnd, nullptr, 60, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    DispatchPendingMessages();
    ASSERT_EQ(top.paints.size(), 1u);
    EXPECT_EQ(top.paints[0], (RECT{10, 10, 50, 50}));
    ASSERT_EQ(lower.paints.size(), 1u);
    EXPECT_EQ(lower.paints[0], (RECT{0, 0, 40, 40}));
    ExpectPixels(topHwnd, {{15, 15, kRed}, {65, 65, kBlue}});
}

TEST_F(PaintTest, RaisingAChildRepaintsItOverItsSiblings)
{
    SetWindowPos(lowerHwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    DispatchPendingMessages();
    ExpectPixels(topHwnd, {{35, 35, kBlue}, {55, 55, kGreen}});
    // Inserting after upperHwnd puts the lower child directly beneath it again.
    SetWindowPos(lowerHwnd, upperHwnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    DispatchPendingMessages();
    ExpectPixels(topHwnd, {{35, 35, kGreen}, {15, 15, kBlue}});
}

struct Presented {
    HWND top;
    RECT area;
};

// The context must be the address of a vector of Presented that lives as long as the hook is set.
void RecordPresent(HWND top, const RECT& area, void* context)
{
    static_cast<std::vector<Presented>*>(context)->push_back(Presented{top, area});
}

TEST_F(PaintTest, WhatADcDrawsIsShownAtTheBlitAndAtTheRelease)
{
    std::vector<Presented> presented;
    SetPresentHook(RecordPresent, &presented);

    HDC memory = CreateCompatibleDC(nullptr);
    BitmapInfo info;
    info.width = 8;
    info.height = -8;
    info.bitCount = 24;
    void* bits = nullptr;
    HBITMAP source = CreateDIBSection(nullptr, info, &bits);
    HBITMAP previous = SelectObject(memory, source);
    HDC dc = GetDC(lowerHwnd);
    ASSERT_TRUE(BitBlt(dc, 2, 3, 8, 8, memory, 0, 0, SRCCOPY));
    // Shown before the DC goes back: in surface coordinates.
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_TRUE(presented[0].top == topHwnd);
    // The blit goes to (2, 3) in a child at (10, 10), so its 8 x 8 pixels run from (12, 13) to
    // (20, 21).
    EXPECT_EQ(presented[0].area, (RECT{12, 13, 20, 21}));
    HBRUSH brush = CreateSolidBrush(kBlack);
    FillRect(dc, RECT{0, 0, 40, 40}, brush);
    DeleteObject(brush);
    EXPECT_EQ(presented.size(), 1u);
    ReleaseDC(lowerHwnd, dc);
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[1].area, (RECT{10, 10, 50, 50})); // the bounds of its visible part
    // GDI does not delete a bitmap still selected into a DC, so the old one goes back first.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(source);

    presented.clear();
    Invalidate(upperHwnd, RECT{0, 0, 4, 4});
    UpdateWindow(upperHwnd);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].area, (RECT{30, 30, 34, 34}));
    SetPresentHook(nullptr, nullptr);
}

TEST_F(PaintTest, AnOpenDcFollowsTheWindowsThatAppearOverIt)
{
    HDC dc = GetDC(topHwnd);
    RecordingWindow cover; // paints nothing of its own
    const HWND coverHwnd = cover.CreateChild(topHwnd, RECT{80, 80, 90, 90});
    HBRUSH black = CreateSolidBrush(kBlack);
    // The DC is older than the cover, yet the fill must spare the cover's area. The cover paints
    // nothing, so the red left at (85, 85) proves it.
    FillRect(dc, RECT{0, 0, 100, 100}, black);
    DeleteObject(black);
    ReleaseDC(topHwnd, dc);
    ExpectPixels(topHwnd, {{85, 85, kRed}, {95, 95, kBlack}, {15, 15, kBlue}});
    EXPECT_TRUE(IsWindow(coverHwnd));
}

TEST_F(PaintTest, AGrownTopLevelKeepsItsPixelsAndPaintsTheRest)
{
    // The black patch marks old pixels: it survives the resize and turns red when the pending
    // paint runs, which covers the old area too.
    FillThroughWindowDC(topHwnd, RECT{0, 0, 5, 5}, kBlack);
    ASSERT_TRUE(SetWindowPos(topHwnd, nullptr, 0, 0, 120, 110, SWP_NOMOVE | SWP_NOZORDER));
    ExpectPixels(topHwnd, {{2, 2, kBlack}});
    DispatchPendingMessages();
    ExpectPixels(topHwnd, {{2, 2, kRed}, {115, 105, kRed}, {15, 15, kBlue}});
}

// Rows of distinct colours in a 40 x 40 window, row y in RGB(y, 0, 0).
class ScrollTest : public WindowTest {
protected:
    void SetUp() override
    {
        hwnd = window.CreateTop(RECT{0, 0, 40, 40});
        // Must come before the rows are drawn, because a paint delivered later would cover them.
        DispatchPendingMessages();
        for (int32_t y = 0; y < 40; ++y)
            FillThroughWindowDC(hwnd, RECT{0, y, 40, y + 1}, RGB(uint8_t(y), 0, 0));
    }

    RecordingWindow window;
    HWND hwnd;
};

TEST_F(ScrollTest, ScrollingMovesThePixelsAndReportsTheStripItUncovered)
{
    HDC dc = GetDC(hwnd);
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    RECT updateRect;
    const RECT client{0, 0, 40, 40};
    // Row y takes the pixels of row y + 4, so row 0 shows 4 and row 35 shows 39. Rows 36 to 39
    // have no source: they are reported and keep their old pixels.
    ASSERT_TRUE(ScrollDC(dc, 0, -4, &client, &client, update, &updateRect));
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(updateRect, (RECT{0, 36, 40, 40}));
    EXPECT_EQ(GetRegionRects(update), (std::vector<RECT>{RECT{0, 36, 40, 40}}));
    DeleteObject(update);
    ExpectPixels(hwnd, {{0, 0, RGB(4, 0, 0)}, {39, 20, RGB(24, 0, 0)}, {5, 35, RGB(39, 0, 0)},
                        {5, 36, RGB(36, 0, 0)}});
}

TEST_F(ScrollTest, PixelsFromUnderAChildCannotMoveAndCountAsUncovered)
{
    RecordingWindow band(kGreen);
    band.CreateChild(hwnd, RECT{0, 10, 40, 14});
    DispatchPendingMessages();
    HDC dc = GetDC(hwnd);
    HRGN update = CreateRectRgn(0, 0, 0, 0);
    RECT updateRect;
    // The band hides rows 10 to 13, the sources for rows 6 to 9, so those rows keep their pixels
    // and count as uncovered along with rows 36 to 39. Row 14 takes row 18, and updateRect bounds
    // both strips.
    ASSERT_TRUE(ScrollDC(dc, 0, -4, nullptr, nullptr, update, &updateRect));
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(updateRect, (RECT{0, 6, 40, 40}));
    EXPECT_EQ(SortedRects(update), (std::vector<RECT>{RECT{0, 6, 40, 10}, RECT{0, 36, 40, 40}}));
    DeleteObject(update);
    ExpectPixels(hwnd, {{3, 5, RGB(9, 0, 0)}, {3, 6, RGB(6, 0, 0)}, {3, 11, kGreen}, {3, 14, RGB(18, 0, 0)}});
}

TEST_F(ScrollTest, OnlyPixelsInsideTheClipChange)
{
    HDC dc = GetDC(hwnd);
    const RECT area{0, 0, 20, 40};
    RECT updateRect;
    // Columns 0 to 19 move down by 5, so row 10 shows row 5 there, while column 30 keeps its own
    // row.
    ASSERT_TRUE(ScrollDC(dc, 0, 5, &area, &area, nullptr, &updateRect));
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(updateRect, (RECT{0, 0, 20, 5}));
    ExpectPixels(hwnd, {{10, 10, RGB(5, 0, 0)}, {30, 10, RGB(10, 0, 0)}, {10, 39, RGB(34, 0, 0)}});
}

TEST_F(PaintTest, AColourKeyLeavesTheRunsOfOtherColoursShowing)
{
    RecordingWindow top;
    const HWND hwnd = top.CreateTop(RECT{0, 0, 6, 3});
    FillThroughWindowDC(hwnd, RECT{0, 0, 6, 3}, kRed);
    FillThroughWindowDC(hwnd, RECT{2, 0, 4, 2}, kBlue);
    FillThroughWindowDC(hwnd, RECT{5, 2, 6, 3}, kBlue);
    const Window* window = FindWindowRecord(hwnd);
    ASSERT_NE(window, nullptr);
    const std::vector<RECT> runs = ColourKeyVisibleRuns(window->surface, kBlue);
    // Rows 0 and 1 are red, blue, red in pairs and give two runs each, not merged across rows; row
    // 2 is red up to x = 5. With red as the key, the blue pixels leave one run per row, so three.
    const std::vector<RECT> expected = {{0, 0, 2, 1}, {4, 0, 6, 1}, {0, 1, 2, 2}, {4, 1, 6, 2}, {0, 2, 5, 3}};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(ColourKeyVisibleRuns(window->surface, kRed).size(), 3u);
}

} // namespace
