/*
 * Drives a CRemoteView through page and layer changes and checks what follows from them: history,
 * focus, background, nested views, image release, idle timer, power time-outs and window style.
 * Apart from two table tests of plain functions, a test writes a small display program in memory,
 * gives its bytes to a ViewHost and calls Create, which already shows page 0. From then on
 * host.view is moved with ShowPage and questioned. What the view reads from outside, such as
 * registry values, CPlatform flags or the memory load, has to be in place before the call that
 * should react to it.
 */
#include "host/clock.h"
#include "host/memory_status.h"
#include "host/registry.h"
#include "host/sync.h"
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"
#include "platform/platform.h"
#include "shell/device_settings.h"
#include "shell/main_window.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/surface.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using host::COLORREF;
using host::RECT;
using host::RGB;
using host::RegistryRoot;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::Pack565;
using quarro::test::Through565;
using quarro::test::ViewHost;

// The low three bits of red and blue and the low two of green are clear in these colours, so
// packing them to 16 bits loses nothing.
constexpr COLORREF kPageColour = RGB(0x40, 0x80, 0xC0);
constexpr COLORREF kRed = RGB(0xF8, 0, 0);
constexpr COLORREF kGrey = RGB(0x80, 0x80, 0x80);

// Sets only place, size, layer and fill. The other fields keep their defaults, and tests that need
// a label, a transport or a command text set it on the returned copy.
ButtonFields Box(int16_t x, int16_t y, int16_t width, int16_t height, COLORREF fill, uint8_t layer = 0)
{
    return ButtonFields{.x = x, .y = y, .width = width, .height = height, .layer = layer, .fillColour = fill};
}

// Pages 0 to count - 1; page 1 has layers 0 to 2.
DisplayProgramWriter Pages(uint32_t count)
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    // A single button on layer 2 is enough to give page 1 the empty layers 0 and 1 below it. Only
    // page 1 lists the button, so the other pages have no layers.
    const uint32_t top = writer.AddButton(Box(0, 0, 10, 10, kRed, 2));
    for (uint32_t i = 0; i < count; ++i)
        writer.AddPage({.backgroundColour = kPageColour, .elements = i == 1 ? std::vector<uint32_t>{top}
                                                                              : std::vector<uint32_t>{}});
    return writer;
}

class ViewPages : public quarro::test::WindowTest {
protected:
    quarro::test::TempHome home_;
};

// The start records one entry and the 101 jumps record one each, which makes 102. The history
// holds 100, so the two oldest drop out and the oldest one left comes from jump 2, which left page
// 1 on layer 2.
TEST_F(ViewPages, HistoryKeepsTheLastHundredPagesLeft)
{
    ViewHost host(Pages(3).Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    EXPECT_EQ(view.HistoryCount(), 1u); // the first page was shown with history
    // 101 jumps between pages 1 and 2, landing on layer 2 of page 1.
    for (uint32_t jump = 1; jump <= 101; ++jump) {
        // Odd jumps go to page 1 and even ones to page 2, so no jump lands on the page it leaves
        // and jump 101 ends on page 1.
        const int32_t target = jump % 2 ? 1 : 2;
        EXPECT_FALSE(view.ShowPage(target, target == 1 ? 2 : 0, true));
    }
    ASSERT_EQ(view.HistoryCount(), kHistorySize);
    // The entries from the start and from the first jump are gone.
    EXPECT_EQ(view.HistoryAt(0).page, 1u);
    EXPECT_EQ(view.HistoryAt(0).layer, 2u);
    EXPECT_EQ(view.HistoryAt(99).page, 2u);
    EXPECT_EQ(view.CurrentPage(), 1u);

    // Takes the newest entry, which jump 101 recorded when it left page 2.
    EXPECT_FALSE(view.ShowPage(kPageBack, 0, false));
    EXPECT_EQ(view.CurrentPage(), 2u);
    EXPECT_EQ(view.HistoryCount(), 99u);
    EXPECT_FALSE(view.ShowPage(kPageBack, 0, true)); // going back never records
    EXPECT_EQ(view.CurrentPage(), 1u);
    // The layer comes from the history entry, not from the 0 passed to ShowPage.
    EXPECT_EQ(view.CurrentLayer(), 2u);
    EXPECT_EQ(view.HistoryCount(), 98u);
}

TEST_F(ViewPages, BackWithoutHistoryShowsTheFirstPage)
{
    ViewHost host(Pages(3).Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    // The start leaves one entry behind, so the history is empty only after one step back.
    view.ShowPage(kPageBack, 0, false); // takes the entry of the start
    view.ShowPage(1, 2, false);
    ASSERT_EQ(view.HistoryCount(), 0u);
    // Leaves page 1 on layer 2, so both the page and the layer must change for the checks below to
    // pass.
    EXPECT_FALSE(view.ShowPage(kPageBack, 0, false));
    EXPECT_EQ(view.CurrentPage(), 0u);
    EXPECT_EQ(view.CurrentLayer(), 0u);
}

// ShowPage records the page it is about to leave before it finds that the target is missing. The
// entry therefore stays although page 1 on layer 1 is still shown.
TEST_F(ViewPages, PagesThatDoNotExistChangeOnlyTheHistory)
{
    ViewHost host(Pages(3).Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    view.ShowPage(1, 1, false);
    const uint32_t before = view.HistoryCount();
    const struct {
        int32_t page;
        bool pushHistory;
        // Entries the call adds: 1 if it was asked to record, else 0.
        uint32_t recorded;
    } cases[] = {{3, true, 1}, {3, false, 0}, {-5, true, 1}, {1000000, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // Read again in each pass, because the entries of earlier cases pile up. A new entry goes
        // to the end, so its index is the count from before the call.
        const uint32_t count = view.HistoryCount();
        EXPECT_FALSE(view.ShowPage(c.page, 0, c.pushHistory));
        EXPECT_EQ(view.CurrentPage(), 1u);
        EXPECT_EQ(view.CurrentLayer(), 1u);
        EXPECT_EQ(view.HistoryCount(), count + c.recorded);
        if (c.recorded) {
            EXPECT_EQ(view.HistoryAt(count).page, 1u);
        }
    }
    // The control panel leaves everything as it was.
    const uint32_t count = view.HistoryCount();
    // The one target here for which ShowPage returns true. It records nothing even though history
    // is asked for.
    EXPECT_TRUE(view.ShowPage(kPageControlPanel, 0, true));
    EXPECT_EQ(view.CurrentPage(), 1u);
    EXPECT_EQ(view.CurrentLayer(), 1u);
    EXPECT_EQ(view.HistoryCount(), count);
    EXPECT_GT(count, before);
}

// Page 1 has layers 0 to 2. Numbers above that are cut to 2, while NextLayer and PreviousLayer
// wrap around: 2 goes on to 0, and two steps back from 1 pass 0 and end on 2.
TEST_F(ViewPages, LayersStayWithinThePage)
{
    ViewHost host(Pages(3).Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    view.ShowPage(1, 7, false);
    EXPECT_EQ(view.CurrentLayer(), 2u);
    view.NextLayer();
    EXPECT_EQ(view.CurrentLayer(), 0u);
    view.NextLayer();
    EXPECT_EQ(view.CurrentLayer(), 1u);
    view.PreviousLayer();
    view.PreviousLayer();
    EXPECT_EQ(view.CurrentLayer(), 2u);
    view.SetLayer(9);
    EXPECT_EQ(view.CurrentLayer(), 2u);
    view.SetLayer(1);
    EXPECT_EQ(view.CurrentLayer(), 1u);
    // A page without layers has only layer 0.
    view.ShowPage(2, 3, false);
    EXPECT_EQ(view.CurrentLayer(), 0u);
    view.PreviousLayer();
    EXPECT_EQ(view.CurrentLayer(), 0u);
}

// A text is matched by how it begins, so whatever follows the prefix is ignored. Lower case, a
// missing last character or a leading space is enough to prevent a match.
TEST_F(ViewPages, SpecialTextsAreMatchedInTheirOrderAndExactCase)
{
    const struct {
        std::u16string text;
        std::optional<SpecialElement> kind;
    } cases[] = {
        {u"%SUBWINDOW%", SpecialElement::SubWindow},
        {u"%SCROLLINGLIST%tail", SpecialElement::ScrollingList},
        {u"%IEXPBRNK%http://x", SpecialElement::Browser},
        {u"%CAMAPP%", SpecialElement::CameraApp},
        {u"%MJPEGTUNNEL%http://cam", SpecialElement::Camera},
        {u"%MJPEGENCRYPTED%http://cam", SpecialElement::Camera},
        {u"HTTPREQTUNNEL!GET", SpecialElement::HttpTunnel},
        {u"%HDMIVID%", SpecialElement::HdmiVideo},
        {u"%COMPOSITEVID%", SpecialElement::CompositeVideo},
        {u"INTERCOM!VIDEOIN!1", SpecialElement::IntercomVideo},
        {u"RTSP!VIEW!rtsp://x", SpecialElement::RtspView},
        {u"%subwindow%", std::nullopt},
        {u"%SUBWINDOW", std::nullopt},
        {u" %SUBWINDOW%", std::nullopt},
        {u"RTSP!VIE", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        for (char16_t unit : c.text) {
            // Splits each UTF-16 unit into two bytes, low byte first, the form RecordText reads.
            bytes.push_back(uint8_t(unit));
            bytes.push_back(uint8_t(unit >> 8));
        }
        // The length counts 16-bit units, not bytes, so it is half the size of the byte vector. No
        // match gives a null pointer, which the next line turns into nullopt.
        const SpecialElementPrefix* match = MatchSpecialElement(RecordText(bytes.data(), uint32_t(c.text.size())));
        EXPECT_EQ(match ? std::optional(match->kind) : std::nullopt, c.kind);
    }
}

// Tests both sides of the two limits: up to 50 nothing is flushed, from 51 to 85 the fetched
// images, from 86 on all of them.
TEST_F(ViewPages, ImageCachesAreFlushedWhenMemoryRunsShort)
{
    const struct {
        uint32_t load;
        ImageFlush flush;
    } cases[] = {{0, ImageFlush::None},     {50, ImageFlush::None}, {51, ImageFlush::Fetched},
                 {85, ImageFlush::Fetched}, {86, ImageFlush::All},  {100, ImageFlush::All}};
    for (const auto& c : cases)
        EXPECT_EQ(ImageFlushForMemoryLoad(c.load), c.flush) << c.load;
}

TEST_F(ViewPages, APageChangeReleasesPicturesWhenMemoryRunsShort)
{
    CPlatform platform;
    CMainWindow main;
    platform.mainWindow = &main;
    // Two bytes for each of the 4 x 4 pixels, 32 in all.
    const uint32_t bytes = 2 * 4 * 4;
    main.FetchedImages().AddFetchedFrame(7, kImageRgb565, 4, 4, std::calloc(1, bytes), bytes, 1, 0, 0);
    CDisplayImage* picture = main.FetchedImages().GetFetchedImage(7, 0, 4, 4, 0);
    ASSERT_NE(picture, nullptr);
    ViewHost host(Pages(2).Bytes());
    ASSERT_TRUE(host.Create());
    // Only the first pass moves from page 0 to page 1. The later ones show page 1 again, so the
    // release must not depend on the page number changing.
    for (const uint32_t load : {0u, 50u, 51u, 86u}) {
        SCOPED_TRACE(load);
        // A pass with a load above 50 releases the picture, so it has to be realized anew before
        // the next one.
        ASSERT_TRUE(picture->Realize());
        host::SetMemoryLoadOverride(load);
        host.view->ShowPage(1, 0, false);
        EXPECT_EQ(picture->IsRealized(), load <= 50);
    }
    // The override outlives this test unless it is taken back.
    host::SetMemoryLoadOverride(std::nullopt);
    // main was declared after platform and is destroyed before it, so the pointer is cleared while
    // the window still exists.
    platform.mainWindow = nullptr;
}

// The background bitmap against the picture drawn alone.
class Backgrounds : public ViewPages {
protected:
    // A 16 x 12 picture on a 40 x 40 screen, or a 50 x 50 one.
    void ShowWith(uint32_t placement, uint32_t imageWidth, uint32_t imageHeight)
    {
        DisplayProgramWriter writer;
        writer.SetScreen(40, 40);
        const uint32_t image = writer.AddImage(kImageRgb565, imageWidth, imageHeight);
        writer.AddPage({.backgroundColour = kPageColour, .backgroundImage = int32_t(image), .placement = placement});
        // A test may call ShowWith more than once. emplace destroys the earlier host before it
        // builds the next one.
        host_.emplace(writer.Bytes(), RECT{0, 0, 40, 40});
        ASSERT_TRUE(host_->Create());
        // Draws the same image alone into a surface of the same 16-bit depth, so raw pixel values
        // can be compared without converting colours. This needs the host's program and so comes
        // after the host is built.
        picture_.emplace(int32_t(imageWidth), int32_t(imageHeight), 16);
        host_->program.Image(image)->Draw(picture_->Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
    }

    // The background pixel at (x, y) shows the picture's pixel at
    // (x - left, y - top), or the page's colour outside it.
    void ExpectPictureAt(int32_t x, int32_t y, std::optional<std::pair<int32_t, int32_t>> source)
    {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const uint32_t expected = source ? picture_->Raw(source->first, source->second) : Pack565(kPageColour);
        EXPECT_EQ(host_->BackPixel(x, y), expected);
    }

    std::optional<ViewHost> host_;
    std::optional<quarro::test::Surface> picture_;
};

TEST_F(Backgrounds, TiledFromTheTopLeftCorner)
{
    ShowWith(kPlacementTiled, 16, 12);
    ExpectPictureAt(0, 0, std::pair(0, 0));
    // One pixel into the second tile both ways: 17 - 16 = 1 and 13 - 12 = 1.
    ExpectPictureAt(17, 13, std::pair(1, 1));
    // The tiles at the far edges are cut off: 39 is 2 x 16 + 7 across and 3 x 12 + 3 down.
    ExpectPictureAt(39, 39, std::pair(7, 3));
}

TEST_F(Backgrounds, CentredAndAtTheCorner)
{
    // The picture starts at (40 - 16) / 2 = 12 and (40 - 12) / 2 = 14, so its last pixel lies at
    // (27, 25). The two probes without a source lie just outside these corners.
    ShowWith(kPlacementCentred, 16, 12);
    ExpectPictureAt(12, 14, std::pair(0, 0));
    ExpectPictureAt(27, 25, std::pair(15, 11));
    ExpectPictureAt(11, 14, std::nullopt);
    ExpectPictureAt(28, 26, std::nullopt);

    // Without a placement flag the picture is drawn once at the top left, and x = 16 already shows
    // the page's colour.
    ShowWith(0, 16, 12);
    ExpectPictureAt(0, 0, std::pair(0, 0));
    ExpectPictureAt(15, 11, std::pair(15, 11));
    ExpectPictureAt(16, 0, std::nullopt);
}

TEST_F(Backgrounds, ALargerPictureCentredStartsOffTheScreen)
{
    // (40 - 50) / 2 = -5, so five columns and five rows are cut off on every side. Screen pixel 0
    // shows picture pixel 5, and 39 shows 44.
    ShowWith(kPlacementCentred, 50, 50);
    ExpectPictureAt(0, 0, std::pair(5, 5));
    ExpectPictureAt(39, 39, std::pair(44, 44));
}

// A loop that moves on by the picture's width or height would never end when that is 0. The view
// has to leave such a picture out and show the plain page colour.
TEST_F(ViewPages, APictureWithoutPixelsDoesNotHangTheTiling)
{
    DisplayProgramWriter writer;
    writer.SetScreen(40, 40);
    const uint32_t image = writer.AddImageData(kImageRgb565, 0, 0, {});
    writer.AddPage({.backgroundColour = kPageColour, .backgroundImage = int32_t(image), .placement = 1});
    ViewHost host(writer.Bytes(), RECT{0, 0, 40, 40});
    // Without the image in the program there is nothing to tile, so the test is skipped rather
    // than passed.
    if (!host.program.Image(image))
        GTEST_SKIP() << "the loader refuses such a picture";
    ASSERT_TRUE(host.Create());
    EXPECT_EQ(host.BackPixel(5, 5), Pack565(kPageColour));
}

// Whether an element counts depends on its transport and on the number in its label. 64200 counts
// although 63900 and 64500 on either side of it do not, so the numbers left out are not one
// unbroken range.
TEST_F(ViewPages, NetworkContentIsFoundOnEachPageAnew)
{
    const struct {
        std::u16string label;
        uint32_t transport;
        bool expected;
    } cases[] = {
        {u"$%SYSVAR!100%$", 2, true},    {u"$%SYSVAR!100%$", 5, true},    {u"$%SYSVAR!100%$", 1, false},
        {u"$%SYSVAR!63900%$", 2, false}, {u"$%SYSVAR!64500%$", 2, false}, {u"$%SYSVAR!64200%$", 2, true},
        {u"No value", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.transport);
        DisplayProgramWriter writer;
        writer.SetScreen(100, 60);
        ButtonFields element = Box(0, 0, 20, 20, kRed);
        element.label = c.label;
        element.transport = c.transport;
        writer.AddPage({});
        writer.AddPage({.elements = {writer.AddButton(element)}});
        ViewHost host(writer.Bytes(), RECT{0, 0, 100, 60});
        ASSERT_TRUE(host.Create());
        host.view->ShowPage(1, 0, true);
        EXPECT_EQ(host.view->HasNetworkContent(), c.expected);
        // Page 0 is empty, so the answer must fall back to false and not linger from the page
        // before.
        host.view->ShowPage(0, 0, true);
        EXPECT_FALSE(host.view->HasNetworkContent());
    }
}

// The element focused on the old page lies at (0, 0). On the new page the button at (150, 80) is
// listed before the one at (10, 10), so choosing the first element instead of the nearest would
// fail.
TEST_F(ViewPages, TheFocusMovesToTheNearestElementOfTheNewPage)
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    const uint32_t left = writer.AddButton(Box(0, 0, 40, 40, kRed));
    const uint32_t farRight = writer.AddButton(Box(150, 80, 40, 40, kRed));
    const uint32_t nearLeft = writer.AddButton(Box(10, 10, 40, 40, kGrey));
    writer.AddPage({.elements = {left}});
    writer.AddPage({.elements = {farRight, nearLeft}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    view.ShowPage(1, 0, false);
    EXPECT_EQ(view.focusedElement, nullptr); // nothing had the focus
    view.ShowPage(0, 0, false);
    // Sets the focus directly, as if the user had chosen the button, so that the next page change
    // has a place to start from.
    view.focusedElement = host.program.Button(left);
    view.ShowPage(1, 0, false);
    EXPECT_EQ(view.focusedElement, host.program.Button(nearLeft));
    EXPECT_TRUE(host.program.Button(nearLeft)->focused);
}

// The nested view has its own window at the element's rectangle and draws page 0 from that
// window's top left corner.
TEST_F(ViewPages, NestedViewsShowPageZeroOnceAndGoWithThePage)
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    const uint32_t red = writer.AddButton(Box(0, 0, 40, 30, kRed));
    ButtonFields sub = Box(100, 50, 60, 40, kGrey);
    sub.commandText = u"%SUBWINDOW%";
    const uint32_t window = writer.AddButton(sub);
    writer.AddPage({.backgroundColour = kPageColour, .elements = {red, window}});
    writer.AddPage({.backgroundColour = kGrey});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    // Page 0 holds the element that opens the nested view, which shows page
    // 0 in turn but opens none of its own.
    ASSERT_EQ(view.NestedViewCount(), 1u);
    const CRemoteView& nested = *view.NestedView(0);
    EXPECT_TRUE(nested.IsNested());
    EXPECT_EQ(nested.CurrentPage(), 0u);
    EXPECT_EQ(nested.NestedViewCount(), 0u);
    RECT placed;
    ASSERT_TRUE(host::GetWindowRect(nested.m_hWnd, &placed));
    EXPECT_EQ(placed, (RECT{100, 50, 160, 90}));
    // (105, 55) is (5, 5) in the nested window and so inside its red box. (150, 85) is (50, 35)
    // there, beyond the 40 x 30 box.
    EXPECT_EQ(host.Shown(105, 55), Through565(kRed));
    EXPECT_EQ(host.Shown(150, 85), Through565(kPageColour));
    EXPECT_EQ(host.Shown(20, 20), Through565(kRed));

    // Copied first, because the page change destroys the nested view and the reference to it must
    // not be used afterwards.
    const host::HWND nestedWindow = nested.m_hWnd;
    view.ShowPage(1, 0, true);
    EXPECT_EQ(view.NestedViewCount(), 0u);
    EXPECT_FALSE(host::IsWindow(nestedWindow));
    // The freed area of the parent is repainted only when its pending messages run.
    host::DispatchPendingMessages();
    EXPECT_EQ(host.Shown(105, 55), Through565(kGrey));
}

TEST_F(ViewPages, NestedViewsOnHalfScaleSkinsAreHalved)
{
    CPlatform platform;
    platform.capabilityFlags |= kCapHalfScale;
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    ButtonFields sub = Box(101, 51, 61, 41, kGrey);
    sub.commandText = u"%SUBWINDOW%";
    writer.AddPage({.elements = {writer.AddButton(sub)}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create(RECT{0, 0, 100, 60}));
    ASSERT_EQ(host.view->NestedViewCount(), 1u);
    RECT placed;
    ASSERT_TRUE(host::GetWindowRect(host.view->NestedView(0)->m_hWnd, &placed));
    // The edges are halved, not the size: 162 / 2 = 81 on the right and 92 / 2 = 46 at the bottom.
    // Halving the width of 61 first would give 50 + 30 = 80.
    EXPECT_EQ(placed, (RECT{50, 25, 81, 46}));
}

class IdlePage : public ViewPages {
protected:
    // Time stands still unless a test advances it, so the time-outs can be checked to the
    // millisecond without waiting.
    host::VirtualClock clock_{5000};

    void Settings(std::optional<uint32_t> page, std::optional<uint32_t> timeout)
    {
        // A value left out is not written at all, which is a different case from writing 0.
        if (page)
            host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, u"IdlePage", *page);
        if (timeout)
            host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, u"IdlePageTimeout", *timeout);
    }

    void Advance(uint32_t ms)
    {
        // Moving the clock only makes a timer due. The page changes when the messages are
        // dispatched.
        clock_.Advance(ms);
        host::DispatchPendingMessages();
    }
};

// The registry counts pages from 1, so 3 means page 2, and both 1 and 0 mean page 0. 0xFFFFFFFF or
// a missing value means no idle page, and a time-out of 0 keeps a valid idle page from showing.
TEST_F(IdlePage, TheIdlePageShowsAfterTheTimeOut)
{
    const struct {
        std::optional<uint32_t> page;
        uint32_t timeout;
        uint32_t idlePage;
    } cases[] = {
        {3, 2, 2}, {1, 2, 0}, {0, 2, 0}, {0xFFFFFFFF, 2, 0xFFFFFFFF}, {std::nullopt, 2, 0xFFFFFFFF}, {3, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page.value_or(1234) << " after " << c.timeout);
        // A new home for each case, so that the case without a page does not find the value of an
        // earlier one.
        quarro::test::TempHome home;
        Settings(c.page, c.timeout);
        ViewHost host(Pages(4).Bytes());
        ASSERT_TRUE(host.Create());
        CRemoteView& view = *host.view;
        // None of the cases has page 1 as its idle page, so showing the idle page is always a
        // visible change.
        view.ShowPage(1, 0, false);
        EXPECT_EQ(view.IdlePage(), c.idlePage);
        const uint32_t history = view.HistoryCount();
        // Stops one millisecond short of the time-out. For a time-out of 0 the unsigned
        // subtraction gives 4294967295, and even after that long a wait the page must stay.
        Advance(c.timeout * 1000 - 1);
        EXPECT_EQ(view.CurrentPage(), 1u);
        Advance(1);
        const bool shows = c.idlePage != 0xFFFFFFFF && c.timeout != 0;
        EXPECT_EQ(view.CurrentPage(), shows ? c.idlePage : 1u);
        // The idle page records the page it replaces, so the user can go back to it.
        EXPECT_EQ(view.HistoryCount(), history + (shows ? 1 : 0));
    }
}

TEST_F(IdlePage, PressesRestartItAndItDoesNotComeBackByItself)
{
    Settings(3, 2);
    ViewHost host(Pages(4).Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    view.ShowPage(1, 0, false);
    Advance(1500);
    EXPECT_FALSE(view.RearmIdleTimer());
    // 3499 ms have passed since the page was shown, but only 1999 since the timer was rearmed at
    // 1500. Without the restart the idle page would have come at 2000.
    Advance(1999);
    EXPECT_EQ(view.CurrentPage(), 1u);
    Advance(1);
    EXPECT_EQ(view.CurrentPage(), 2u);
    // After the timer has fired, showing another page does not start it again. That takes a call
    // to RearmIdleTimer.
    view.ShowPage(0, 0, false);
    Advance(10000);
    EXPECT_EQ(view.CurrentPage(), 0u);
    // Shown already: the time-out changes nothing.
    view.ShowPage(2, 0, false);
    view.RearmIdleTimer();
    const uint32_t history = view.HistoryCount();
    Advance(2000);
    EXPECT_EQ(view.CurrentPage(), 2u);
    EXPECT_EQ(view.HistoryCount(), history);
}

// SaveIdlePageSettings takes the page counted from 1, as the registry holds it, so 3 is stored and
// IdlePage then gives 2. The new values hold at once, without building the view again.
TEST_F(IdlePage, SavedSettingsAreTheUsersAndOverrideTheMachines)
{
    Settings(4, 100);
    ViewHost host(Pages(4).Bytes());
    ASSERT_TRUE(host.Create());
    CRemoteView& view = *host.view;
    EXPECT_EQ(view.IdlePage(), 3u);
    view.SaveIdlePageSettings(3, 2);
    uint32_t value = 0;
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::CurrentUser, kZylKey, u"IdlePage", &value),
              host::RegistryStatus::Ok);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::CurrentUser, kZylKey, u"IdlePageTimeout", &value),
              host::RegistryStatus::Ok);
    EXPECT_EQ(value, 2u);
    // The machine's values stay as they were.
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::LocalMachine, kZylKey, u"IdlePageTimeout", &value),
              host::RegistryStatus::Ok);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(view.IdlePage(), 2u);
    EXPECT_EQ(view.IdleTimeout(), 2u);
    view.ShowPage(1, 0, false);
    Advance(2000);
    EXPECT_EQ(view.CurrentPage(), 2u);
}

// Device settings with the power options on and a suspend time-out of 60 s.
std::vector<uint8_t> PowerSettingsFile()
{
    std::vector<uint8_t> bytes(kDeviceSettingsSize, 0);
    // memcpy writes the four bytes at whatever offset is given, aligned or not. Fields that are
    // not put stay 0.
    auto put = [&](uint32_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); };
    put(kDeviceMagic, 0x976FACE1);
    put(kDeviceVersion, 4);
    put(kDeviceTailKind, 2);
    put(kDevicePowerTimeoutBase, 60);
    put(kDeviceFlags, 2);
    return bytes;
}

// With the 60 s from the settings file, closing live content without opening any writes 70 and
// opening some writes 360. If a change does both, the registry is left alone.
TEST_F(ViewPages, PowerTimeOutsFollowWhatThePageKeepsOpen)
{
    CPlatform platform;
    platform.capabilityFlags |= kCapPowerTimeouts;
    CDeviceSettings settings;
    ASSERT_TRUE(settings.LoadBytes(PowerSettingsFile()));
    constexpr std::u16string_view key = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    ButtonFields live = Box(0, 0, 20, 20, kRed);
    live.label = u"$%SYSVAR!100%$";
    writer.AddPage({});
    writer.AddPage({.elements = {writer.AddButton(live)}});
    ViewHost host(writer.Bytes(), RECT{0, 0, 100, 60});
    ASSERT_TRUE(host.Create());
    // Opened under the name the view signals, before any page change, so that the signal can be
    // seen from here.
    host::Event reload = host::Event::CreateNamed(u"PowerManager/ReloadActivityTimeouts", true, false);

    // Gives nullopt while the key or the value is missing, which tells "never written" from a
    // written number.
    auto written = [&] {
        uint32_t value = 0;
        return host::RegistryReadDword(RegistryRoot::LocalMachine, key, u"BattSuspendTimeout", &value) ==
                       host::RegistryStatus::Ok
                   ? std::optional(value)
                   : std::nullopt;
    };
    host.view->ShowPage(1, 0, false); // no key: nothing is written
    EXPECT_EQ(written(), std::nullopt);
    EXPECT_FALSE(reload.IsSet());

    ASSERT_TRUE(host::RegistryCreateKey(RegistryRoot::LocalMachine, key));
    host.view->ShowPage(0, 0, false); // a live page closed, nothing opened
    EXPECT_EQ(written(), 70u);
    EXPECT_TRUE(reload.IsSet());
    host.view->ShowPage(1, 0, false); // a live page opened
    EXPECT_EQ(written(), 360u);
    // Neither 70 nor 360, so the check below would notice either of them being written.
    host::RegistryWriteDword(RegistryRoot::LocalMachine, key, u"BattSuspendTimeout", 1);
    host.view->ShowPage(1, 0, false); // one closed, one opened: left alone
    EXPECT_EQ(written(), 1u);

    host::RegistryWriteDword(RegistryRoot::LocalMachine, u"ZYL", u"QuickSleep", 1);
    // Closes the live page like the step that gave 70, but with QuickSleep set both suspend values
    // become 5.
    host.view->ShowPage(0, 0, false);
    EXPECT_EQ(written(), 5u);
    uint32_t ac = 0;
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::LocalMachine, key, u"ACSuspend", &ac), host::RegistryStatus::Ok);
    EXPECT_EQ(ac, 5u);
}

// A page with the colour key flag makes the host's main window layered, with the page's own
// background colour as the key.
TEST_F(ViewPages, DesktopPagesMayMakeTheMainWindowSeeThrough)
{
    CPlatform platform;
    platform.platformCode = kPlatformDesktop;
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({.backgroundColour = RGB(255, 0, 255), .placement = kPlacementColourKey | kPlacementTiled});
    writer.AddPage({.backgroundColour = kGrey});
    ViewHost host(writer.Bytes(), RECT{0, 0, 100, 60});
    ASSERT_TRUE(host.Create());
    COLORREF key = 0;
    EXPECT_TRUE(host::GetWindowLongPtr(host.main.m_hWnd, host::GWL_EXSTYLE) & host::WS_EX_LAYERED);
    ASSERT_TRUE(host::GetLayeredWindowAttributes(host.main.m_hWnd, &key, nullptr, nullptr));
    EXPECT_EQ(key, RGB(255, 0, 255));
    // The next page lacks the flag, so the style has to go again. The attributes can then no
    // longer be read, and key keeps its old value.
    host.view->ShowPage(1, 0, false);
    EXPECT_FALSE(host::GetWindowLongPtr(host.main.m_hWnd, host::GWL_EXSTYLE) & host::WS_EX_LAYERED);
    EXPECT_FALSE(host::GetLayeredWindowAttributes(host.main.m_hWnd, &key, nullptr, nullptr));
}

} // namespace
