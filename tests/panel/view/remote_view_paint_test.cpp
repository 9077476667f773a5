/*
 * Checks what a CRemoteView draws, both in its 16-bit back buffer and on its window. A redraw goes
 * into the back buffer first; the window then gets it at once or, after an invalidation, with the
 * next paint. BackPixel reads the first stage and is compared with Pack565, Shown reads the second
 * and is compared with Through565, so a failure tells which stage went wrong. Tests that
 * invalidate must dispatch messages or call UpdateWindow before they look at the window.
 */
#include "host/png_writer.h"
#include "host/registry.h"
#include "host/sync.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using host::COLORREF;
using host::RECT;
using host::RGB;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::Pack565;
using quarro::test::Through565;
using quarro::test::ViewHost;

// Colours a 16-bit buffer holds exactly.
constexpr COLORREF kPageColour = RGB(0x40, 0x80, 0xC0);
constexpr COLORREF kRed = RGB(0xF8, 0, 0);
constexpr COLORREF kGreen = RGB(0, 0xFC, 0);
constexpr COLORREF kBlue = RGB(0, 0, 0xF8);
constexpr COLORREF kGrey = RGB(0x80, 0x80, 0x80);

// The right and bottom edges are exclusive: a box at 10 with a width of 50 covers the pixels 10 to
// 59.
ButtonFields Box(int16_t x, int16_t y, int16_t width, int16_t height, COLORREF fill, uint8_t layer = 0)
{
    return ButtonFields{.x = x, .y = y, .width = width, .height = height, .layer = layer, .fillColour = fill};
}

// Page 0: a red box, a blue box over part of it, and a green box on layer 1.
DisplayProgramWriter ThreeBoxes(uint32_t width = 200, uint32_t height = 120)
{
    DisplayProgramWriter writer;
    writer.SetScreen(width, height);
    // Added first, so the tests below reach it as Button(0) when they change its colour.
    const uint32_t red = writer.AddButton(Box(10, 10, 50, 30, kRed));
    const uint32_t green = writer.AddButton(Box(70, 10, 50, 30, kGreen, 1));
    const uint32_t blue = writer.AddButton(Box(30, 20, 50, 30, kBlue));
    // The order of this list is the drawing order. Blue comes after red and so covers it from (30,
    // 20) to (59, 39).
    writer.AddPage({.backgroundColour = kPageColour, .elements = {red, green, blue}});
    writer.AddPage({.backgroundColour = kGrey});
    return writer;
}

class ViewPaint : public quarro::test::WindowTest {
protected:
    quarro::test::TempHome home_;
};

// The probes sit on corners and overlaps. (59, 39) is the last pixel of the red box but blue
// covers it, (79, 49) is the last pixel of the blue box, and (100, 20) lies where the hidden green
// box would be.
TEST_F(ViewPaint, PageZeroReachesTheBackBufferAndTheScreen)
{
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create());
    EXPECT_EQ(host.view->CurrentPage(), 0u);
    EXPECT_EQ(host.view->Depth(), 16u);
    struct Probe {
        int32_t x, y;
        COLORREF colour;
    };
    // Later elements lie over earlier ones; layer 1 is not shown on layer 0.
    const Probe probes[] = {{15, 15, kRed},         {40, 25, kBlue},  {59, 39, kBlue}, {9, 9, kPageColour},
                            {100, 20, kPageColour}, {79, 49, kBlue},  {80, 50, kPageColour},
                            {199, 119, kPageColour}};
    for (const Probe& probe : probes) {
        SCOPED_TRACE(testing::Message() << probe.x << ", " << probe.y);
        EXPECT_EQ(host.BackPixel(probe.x, probe.y), Pack565(probe.colour));
        EXPECT_EQ(host.Shown(probe.x, probe.y), Through565(probe.colour));
    }
}

TEST_F(ViewPaint, TheHigherLayerShowsItsOwnElementsOnly)
{
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create());
    host.view->NextLayer();
    // NextLayer leaves the window to a later paint, so the messages must run before the screen is
    // read.
    host::DispatchPendingMessages();
    EXPECT_EQ(host.view->CurrentLayer(), 1u);
    EXPECT_EQ(host.Shown(100, 20), Through565(kGreen));
    EXPECT_EQ(host.Shown(15, 15), Through565(kPageColour));
}

TEST_F(ViewPaint, RedrawsStayInsideTheirRectangles)
{
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create());
    // A changed look shows only where it is redrawn: inside the rectangle at
    // once without a paint, outside of it not at all.
    host.program.Button(0)->fillColour = kGrey;
    const RECT part{10, 10, 20, 20};
    // With false as the first argument the area is copied to the window at once. With true it is
    // redrawn in the back buffer and only invalidated on the window.
    host.view->RedrawArea(false, &part, nullptr, 0);
    EXPECT_EQ(host.Shown(15, 15), Through565(kGrey));
    EXPECT_EQ(host.Shown(25, 15), Through565(kRed));
    EXPECT_EQ(host.BackPixel(25, 15), Pack565(kRed));

    // A list repaints each of its rectangles.
    const std::vector<RECT> list{{20, 10, 25, 15}, {10, 30, 15, 35}};
    host.view->RedrawArea(false, nullptr, &list, 0);
    EXPECT_EQ(host.Shown(22, 12), Through565(kGrey));
    EXPECT_EQ(host.Shown(12, 32), Through565(kGrey));
    EXPECT_EQ(host.Shown(27, 12), Through565(kRed));

    // An invalidation waits for the paint; a later redraw takes in what is
    // still pending.
    const RECT first{40, 10, 45, 15};
    host.view->RedrawArea(true, &first, nullptr, 0);
    RECT pending;
    ASSERT_TRUE(host::GetUpdateRect(host.view->m_hWnd, &pending));
    EXPECT_EQ(pending, first);
    // Changed between the two calls, so that green at (42, 12) can only come from the second one,
    // whose own rectangle does not reach there.
    host.program.Button(0)->fillColour = kGreen;
    const RECT second{50, 30, 55, 35};
    host.view->RedrawArea(true, &second, nullptr, 0);
    ASSERT_TRUE(host::GetUpdateRect(host.view->m_hWnd, &pending));
    // The smallest rectangle around both: from (40, 10) of the first to (55, 35) of the second.
    EXPECT_EQ(pending, (RECT{40, 10, 55, 35}));
    EXPECT_EQ(host.BackPixel(42, 12), Pack565(kGreen));
    host::DispatchPendingMessages();
    EXPECT_EQ(host.Shown(42, 12), Through565(kGreen));
    EXPECT_FALSE(host::GetUpdateRect(host.view->m_hWnd, nullptr));
}

TEST_F(ViewPaint, AnEmptyPaintCopiesNothing)
{
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create());
    // Puts a colour on the window that is not in the back buffer, so that any copy from the buffer
    // would show.
    quarro::test::FillThroughWindowDC(host.view->m_hWnd, RECT{0, 0, 200, 120}, RGB(1, 2, 3));
    // Nothing is invalid at this point, so the paint has an empty area and the foreign colour must
    // survive it.
    host::SendMessage(host.view->m_hWnd, host::WM_PAINT, 0, 0);
    EXPECT_EQ(host.Shown(15, 15), RGB(1, 2, 3));
    host::InvalidateRect(host.view->m_hWnd, nullptr, false);
    host::UpdateWindow(host.view->m_hWnd);
    EXPECT_EQ(host.Shown(15, 15), Through565(kRed));
}

TEST_F(ViewPaint, HalfScaleSkinsShowTheScreenAtHalfSize)
{
    CPlatform platform;
    // Set before the host is created, because the window below is made at half the program's size.
    platform.capabilityFlags |= kCapHalfScale;
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create(RECT{0, 0, 100, 60}));
    // The back buffer keeps the program's size; the window shows it halved.
    host::BITMAP buffer;
    ASSERT_TRUE(host::GetObject(host.view->BackBuffer(), &buffer));
    EXPECT_EQ(buffer.bmWidth, 200);
    EXPECT_EQ(buffer.bmHeight, 120);
    EXPECT_EQ(host.Shown(10, 8), Through565(kRed));   // (20, 16) of the page
    EXPECT_EQ(host.Shown(25, 15), Through565(kBlue)); // (50, 30)
    EXPECT_EQ(host.Shown(60, 10), Through565(kPageColour));

    // An odd edge is rounded down: 31 / 2 = 15.
    const RECT redraw{10, 10, 31, 31};
    host.view->RedrawArea(true, &redraw, nullptr, 0);
    RECT pending;
    ASSERT_TRUE(host::GetUpdateRect(host.view->m_hWnd, &pending));
    EXPECT_EQ(pending, (RECT{5, 5, 15, 15}));

    // The pending area is doubled back before it widens a redraw.
    host.program.Button(0)->fillColour = kGrey;
    // The pending (5, 5, 15, 15) becomes (10, 10, 30, 30) on the page and widens this rectangle to
    // (10, 10, 70, 70). Without the doubling, or without taking it in at all, (12, 12) might not
    // be drawn as asked.
    const RECT other{60, 60, 70, 70};
    host.view->RedrawArea(false, &other, nullptr, 0);
    EXPECT_EQ(host.BackPixel(12, 12), Pack565(kGrey));
    EXPECT_EQ(host.Shown(6, 6), Through565(kGrey));
}

TEST_F(ViewPaint, TheNetworkSquareAndItsColours)
{
    // If the first argument is true the square is blue whatever the others say. Otherwise a false
    // second argument gives yellow, and only when it is true does the third decide between red and
    // green.
    EXPECT_EQ(NetworkSquareColour(false, false, false), RGB(255, 255, 0));
    EXPECT_EQ(NetworkSquareColour(false, false, true), RGB(255, 255, 0));
    EXPECT_EQ(NetworkSquareColour(false, true, false), RGB(255, 0, 0));
    EXPECT_EQ(NetworkSquareColour(false, true, true), RGB(0, 255, 0));
    EXPECT_EQ(NetworkSquareColour(true, true, true), RGB(0, 0, 255));
    EXPECT_EQ(NetworkSquareColour(true, false, false), RGB(0, 0, 255));

    ASSERT_TRUE(host::RegistryWriteDword(host::RegistryRoot::LocalMachine, kZylKey, u"ZigBeeNetStatus", 1));
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create());
    // Over the page, with the default pen's black outline.
    EXPECT_EQ(host.Shown(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(host.Shown(19, 19), RGB(0, 0, 0));
    EXPECT_EQ(host.Shown(10, 10), RGB(255, 255, 0));
    EXPECT_EQ(host.Shown(20, 20), Through565(kRed));
}

TEST_F(ViewPaint, APendingHdmiShowIsSignalledByThePaint)
{
    CPlatform platform;
    platform.platformCode = 28; // the family with the HDMI video
    ViewHost host(ThreeBoxes().Bytes());
    ASSERT_TRUE(host.Create());
    host::Event shown = host::Event::CreateNamed(u"HDMI_DISPLAY_SHOW_EVENT", true, false);
    // The flag alone is not enough. The first paint leaves it set, so the second can signal as
    // soon as hdmiShown is true, and then clears it.
    host.view->hdmiShowPending = true;
    host::InvalidateRect(host.view->m_hWnd, nullptr, false);
    host::UpdateWindow(host.view->m_hWnd);
    EXPECT_FALSE(shown.IsSet()); // the video is not shown
    host.view->hdmiShown = true;
    host::InvalidateRect(host.view->m_hWnd, nullptr, false);
    host::UpdateWindow(host.view->m_hWnd);
    EXPECT_TRUE(shown.IsSet());
    EXPECT_FALSE(host.view->hdmiShowPending);
}

TEST_F(ViewPaint, ARenderedPageForAPersonToLookAt)
{
    DisplayProgramWriter writer;
    writer.SetScreen(320, 200);
    const uint32_t image = writer.AddImage(kImageRgb565, 40, 30);
    std::vector<uint32_t> elements;
    const std::u16string labels[] = {u"Lights", u"Blinds", u"Music", u"Heating"};
    for (int16_t i = 0; i < 4; ++i) {
        // The buttons start at 20, 95, 170 and 245. With a width of 65 the last one ends at 310,
        // inside the 320 of the screen.
        ButtonFields button = Box(int16_t(20 + 75 * i), 20, 65, 40, i % 2 ? kRed : kBlue);
        // Gives each button a different shape number, so one picture shows four of them side by
        // side.
        button.shape = uint32_t(i);
        button.borderWidth = 2;
        button.borderColour = RGB(255, 255, 255);
        button.textColour = RGB(255, 255, 255);
        button.label = labels[i];
        elements.push_back(writer.AddButton(button));
    }
    ButtonFields picture = Box(20, 80, 60, 50, kGrey);
    picture.image = int32_t(image);
    elements.push_back(writer.AddButton(picture));
    writer.AddPage({.backgroundColour = RGB(30, 40, 60), .backgroundImage = int32_t(image), .placement = 1,
                    .elements = elements});
    ViewHost host(writer.Bytes(), RECT{0, 0, 320, 200});
    ASSERT_TRUE(host.Create());
    const std::filesystem::path directory = std::filesystem::path(QUARRO_SOURCE_DIR) / "build" / "view";
    // Does nothing if the directory exists, so repeated runs overwrite the same picture.
    std::filesystem::create_directories(directory);
    ASSERT_TRUE(host::WritePngFile(host.view->BackBuffer(), (directory / "page.png").string()));
    // The probes lie six pixels inside the first and second button, clear of the two pixel border,
    // so the test also checks something when nobody opens the picture.
    EXPECT_EQ(host.BackPixel(26, 26), Pack565(kBlue));
    EXPECT_EQ(host.BackPixel(101, 26), Pack565(kRed));
}

} // namespace
