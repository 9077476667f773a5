#include "host/clock.h"
#include "host/thread.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using host::COLORREF;
using host::RECT;
using host::RGB;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::Pack565;
using quarro::test::PresentRecorder;
using quarro::test::Through565;
using quarro::test::ViewHost;
using quarro::test::Widen565;

constexpr COLORREF kOld = RGB(0x80, 0x80, 0x80);
constexpr int32_t kSide = 100;

// Bands of ten pixels, each of its own colour.
COLORREF Band(int32_t index)
{
    return RGB(uint8_t(24 * index), uint8_t(255 - 24 * index), 0x80);
}

TEST(SlideSteps, ByPlatformAndKind)
{
    const struct {
        uint32_t platform;
        int32_t vertical, left, right;
    } cases[] = {
        {6, 80, 60, 60},   {10, 80, 60, 60}, {8, 1, 1, 1},     {13, 32, 60, 60}, {14, 6, 6, 6},
        {15, 15, 10, 10},  {17, 20, 30, 30}, {27, 20, 30, 30}, {19, 4, 4, 4},    {21, 20, 30, 52},
        {24, 32, 30, 52},  {11, 32, 24, 24}, {1, 32, 24, 24},  {99, 32, 24, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        EXPECT_EQ(SlideStep(c.platform, kTransitionSlideUp, 800, 480), c.vertical);
        EXPECT_EQ(SlideStep(c.platform, kTransitionSlideDown, 800, 480), c.vertical);
        EXPECT_EQ(SlideStep(c.platform, kTransitionSlideLeft, 800, 480), c.left);
        EXPECT_EQ(SlideStep(c.platform, kTransitionSlideRight, 800, 480), c.right);
    }
    // The desktop edition moves a fifteenth of the side, at least a pixel.
    EXPECT_EQ(SlideStep(kPlatformDesktop, kTransitionSlideUp, 800, 480), 32);
    EXPECT_EQ(SlideStep(kPlatformDesktop, kTransitionSlideRight, 800, 480), 53);
    EXPECT_EQ(SlideStep(kPlatformDesktop, kTransitionSlideDown, 800, 14), 1);
}

TEST(Dissolve, PixelsBlendWithTheDevicesRounding)
{
    const struct {
        uint16_t fresh, old;
        uint32_t weight;
        uint16_t expected;
    } cases[] = {
        // White over black: a quarter or half step is added to each channel
        // before it is cut, green keeps five of its bits.
        {0xFFFF, 0x0000, 17, 0x1000 | 0x0080 | 0x02},
        {0xFFFF, 0x0000, 238, 0xE800 | 0x0740 | 0x1D},
        {0x0000, 0xFFFF, 17, 0xE800 | 0x0740 | 0x1D},
        // The same colour on both sides stays itself (but for green's last
        // bit).
        {0xF800, 0xF800, 119, 0xF800},
        {0x07E0, 0x07E0, 119, 0x07C0},
        {0x001F, 0x001F, 119, 0x001F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.fresh << " over " << c.old << " at " << std::dec << c.weight);
        EXPECT_EQ(DissolvePixel565(c.fresh, c.old, c.weight, 255 - c.weight), c.expected);
    }
}

// Page 0 is one colour; page 1 has bands across (rows), page 2 bands down
// (columns); page 3 is one colour and has the default transition 5. The
// elements after the pages start the transitions.
class Transitions : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        DisplayProgramWriter writer;
        writer.SetScreen(kSide, kSide);
        std::vector<uint32_t> rows, columns;
        for (int16_t i = 0; i < 10; ++i) {
            rows.push_back(writer.AddButton({.y = int16_t(10 * i), .width = kSide, .height = 10, .fillColour = Band(i)}));
            columns.push_back(
                writer.AddButton({.x = int16_t(10 * i), .width = 10, .height = kSide, .fillColour = Band(i)}));
        }
        writer.AddPage({.backgroundColour = kOld});
        writer.AddPage({.elements = rows});
        writer.AddPage({.elements = columns});
        writer.AddPage({.backgroundColour = kOld, .defaultTransition = kTransitionPageDefault});
        for (uint32_t kind = 0; kind <= 6; ++kind) {
            triggers_[kind][0] = writer.AddButton({.targetPage = 1, .transition = kind});
            triggers_[kind][1] = writer.AddButton({.targetPage = 2, .transition = kind});
        }
        host_.emplace(writer.Bytes(), RECT{0, 0, kSide, kSide});
        ASSERT_TRUE(host_->Create());
    }

    void TearDown() override
    {
        host_.reset();
        WindowTest::TearDown();
    }

    CDisplayButton* Trigger(uint32_t kind, bool columns) { return host_->program.Button(triggers_[kind][columns]); }

    // Runs a transition while a helper moves the virtual clock on a
    // millisecond at a time whenever the UI thread sleeps.
    template <class Run>
    void RunPaced(Run run)
    {
        std::atomic<bool> done{false};
        const int waiting = host::WaitingThreadCount();
        host::Thread advancer;
        ASSERT_TRUE(advancer.Start(
            [&] {
                while (!done.load()) {
                    if (host::WaitForWaitingThreads(waiting + 1, 20))
                        clock_.Advance(1);
                }
                return 0u;
            },
            "advancer"));
        run();
        done.store(true);
        advancer.Join();
    }

    // The strip presents of a slide: every present after the first (the
    // old page) but the last (the window DC's release), in pairs of the
    // scroll and the strip.
    static std::vector<PresentRecorder::Frame> Strips(const std::vector<PresentRecorder::Frame>& presents)
    {
        std::vector<PresentRecorder::Frame> strips;
        for (size_t i = 2; i + 1 < presents.size(); i += 2)
            strips.push_back(presents[i]);
        return strips;
    }

    static void ExpectPacedBy(const std::vector<PresentRecorder::Frame>& frames, uint32_t ms)
    {
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].tick - frames[i - 1].tick, ms) << "frame " << i;
    }

    host::VirtualClock clock_{1000};
    quarro::test::TempHome home_;
    std::optional<ViewHost> host_;
    uint32_t triggers_[7][2] = {};
};

TEST_F(Transitions, SlideUpEndsItsLastStepAtTheBottom)
{
    PresentRecorder recorder(host_->main.m_hWnd, true);
    RunPaced([&] { host_->view->RunPressTransition(Trigger(kTransitionSlideUp, false)); });
    const auto& presents = recorder.Frames();
    ASSERT_GE(presents.size(), 2u);
    EXPECT_EQ(presents[0].area, (RECT{0, 0, kSide, kSide}));
    EXPECT_EQ(recorder.At(presents[0], 50, 50), Through565(kOld));
    const auto strips = Strips(presents);
    const int32_t steps[] = {32, 32, 32, 4};
    ASSERT_EQ(strips.size(), std::size(steps));
    int32_t shown = 0;
    for (size_t i = 0; i < strips.size(); ++i) {
        SCOPED_TRACE(i);
        shown += steps[i];
        EXPECT_EQ(strips[i].area, (RECT{0, kSide - steps[i], kSide, kSide}));
        // The new page's first rows have come in at the bottom; above them
        // the old page is still there.
        EXPECT_EQ(recorder.At(strips[i], 5, kSide - shown), Through565(Band(0)));
        EXPECT_EQ(recorder.At(strips[i], 5, kSide - 1), Through565(Band((shown - 1) / 10)));
        if (shown < kSide) {
            EXPECT_EQ(recorder.At(strips[i], 5, kSide - shown - 1), Through565(kOld));
        }
    }
    ExpectPacedBy(strips, kSlideFrameMs);
    host::DispatchPendingMessages();
    for (int32_t y = 0; y < kSide; y += 7)
        EXPECT_EQ(host_->Shown(50, y), Through565(Band(y / 10))) << y;
}

TEST_F(Transitions, SlideDownLeavesTheRemainderToTheRepaint)
{
    PresentRecorder recorder(host_->main.m_hWnd, true);
    RunPaced([&] { host_->view->RunPressTransition(Trigger(kTransitionSlideDown, false)); });
    const auto strips = Strips(recorder.Frames());
    ASSERT_EQ(strips.size(), 3u);
    for (size_t i = 0; i < strips.size(); ++i) {
        SCOPED_TRACE(i);
        const int32_t shown = 32 * int32_t(i + 1);
        EXPECT_EQ(strips[i].area, (RECT{0, 0, kSide, 32}));
        // The bottom of the new page comes in from the top.
        EXPECT_EQ(recorder.At(strips[i], 5, shown - 1), Through565(Band(9)));
        EXPECT_EQ(recorder.At(strips[i], 5, 0), Through565(Band((kSide - shown) / 10)));
        EXPECT_EQ(recorder.At(strips[i], 5, shown), Through565(kOld));
    }
    ExpectPacedBy(strips, kSlideFrameMs);
    // The new page lies four rows too low, over the last rows of the old one,
    // until the repaint puts it in place.
    EXPECT_EQ(host_->Shown(5, 6), Through565(Band(1)));
    EXPECT_EQ(host_->Shown(5, 99), Through565(kOld));
    host::DispatchPendingMessages();
    EXPECT_EQ(host_->Shown(5, 6), Through565(Band(0)));
    EXPECT_EQ(host_->Shown(5, 99), Through565(Band(9)));
}

TEST_F(Transitions, SidewaysSlidesMoveColumns)
{
    {
        PresentRecorder recorder(host_->main.m_hWnd, true);
        RunPaced([&] { host_->view->RunPressTransition(Trigger(kTransitionSlideLeft, true)); });
        const auto strips = Strips(recorder.Frames());
        const int32_t steps[] = {24, 24, 24, 24, 4};
        ASSERT_EQ(strips.size(), std::size(steps));
        int32_t shown = 0;
        for (size_t i = 0; i < strips.size(); ++i) {
            shown += steps[i];
            EXPECT_EQ(strips[i].area, (RECT{kSide - steps[i], 0, kSide, kSide})) << i;
            EXPECT_EQ(recorder.At(strips[i], kSide - shown, 5), Through565(Band(0))) << i;
        }
        ExpectPacedBy(strips, kSlideFrameMs);
    }
    host::DispatchPendingMessages();
    host_->view->ShowPage(0, 0, false);
    host::DispatchPendingMessages();
    PresentRecorder recorder(host_->main.m_hWnd, true);
    RunPaced([&] { host_->view->RunPressTransition(Trigger(kTransitionSlideRight, true)); });
    const auto strips = Strips(recorder.Frames());
    ASSERT_EQ(strips.size(), 4u); // 100 / 24 frames; the rest comes with the repaint
    for (size_t i = 0; i < strips.size(); ++i) {
        EXPECT_EQ(strips[i].area, (RECT{0, 0, 24, kSide})) << i;
        EXPECT_EQ(recorder.At(strips[i], 24 * int32_t(i + 1) - 1, 5), Through565(Band(9))) << i;
    }
}

TEST_F(Transitions, DissolveBlendsFourteenFrames)
{
    PresentRecorder recorder(host_->main.m_hWnd, true);
    RunPaced([&] { host_->view->RunPressTransition(Trigger(kTransitionDissolve, false)); });
    const auto& presents = recorder.Frames();
    // The old page, 14 blends, the new page, the release.
    ASSERT_EQ(presents.size(), 1u + kDissolveFrames + 2u);
    const uint16_t fresh = Pack565(Band(3)), old = Pack565(kOld);
    for (uint32_t i = 0; i < kDissolveFrames; ++i) {
        SCOPED_TRACE(i);
        const PresentRecorder::Frame& frame = presents[1 + i];
        const uint32_t weight = kDissolveWeightStep * (i + 1);
        EXPECT_EQ(frame.area, (RECT{0, 0, kSide, kSide}));
        EXPECT_EQ(recorder.At(frame, 50, 35), Widen565(DissolvePixel565(fresh, old, weight, 255 - weight)));
    }
    const std::vector<PresentRecorder::Frame> blends(presents.begin() + 1, presents.begin() + 1 + kDissolveFrames);
    ExpectPacedBy(blends, kDissolveFrameMs);
    EXPECT_EQ(recorder.At(presents[1 + kDissolveFrames], 50, 35), Through565(Band(3)));
    EXPECT_EQ(presents[1 + kDissolveFrames].tick - presents[kDissolveFrames].tick, kDissolveFrameMs);
}

TEST_F(Transitions, DeferredSlidesKeepTheirSteps)
{
    // Moving up or left the last strip reaches past the new page's edge:
    // only the part the page has is copied, at the start of the strip.
    const struct {
        uint32_t kind;
        bool columns;
        size_t frames;
        RECT lastStrip;
    } cases[] = {
        {kTransitionSlideUp, false, 4, RECT{0, kSide - 32, kSide, kSide - 28}},
        {kTransitionSlideDown, false, 3, RECT{0, 0, kSide, 32}},
        {kTransitionSlideLeft, true, 5, RECT{kSide - 24, 0, kSide - 20, kSide}},
        {kTransitionSlideRight, true, 4, RECT{0, 0, 24, kSide}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        host_->view->ShowPage(0, 0, false);
        host::DispatchPendingMessages();
        PresentRecorder recorder(host_->main.m_hWnd);
        RunPaced([&] { host_->view->RunDeferredTransition(Trigger(c.kind, c.columns)); });
        const auto strips = Strips(recorder.Frames());
        ASSERT_EQ(strips.size(), c.frames);
        EXPECT_EQ(strips.back().area, c.lastStrip);
        ExpectPacedBy(strips, kSlideFrameMs);
        host::DispatchPendingMessages();
        EXPECT_EQ(host_->Shown(95, 95), Through565(Band(9)));
    }
}

TEST_F(Transitions, KindsWithoutAnimationChangeThePageAtOnce)
{
    // Kind 5 on a page whose default is 5, and kind 0, show the page without
    // a frame; so does a deferred change of either.
    host_->view->ShowPage(3, 0, false);
    host::DispatchPendingMessages();
    EXPECT_EQ(host_->view->ResolveTransition(*Trigger(kTransitionPageDefault, false)), kTransitionNone);
    PresentRecorder recorder(host_->main.m_hWnd);
    host_->view->RunDeferredTransition(Trigger(kTransitionPageDefault, false));
    EXPECT_EQ(host_->view->CurrentPage(), 1u);
    EXPECT_TRUE(recorder.Frames().empty());
    host_->view->RunDeferredTransition(Trigger(kTransitionNone, true));
    EXPECT_EQ(host_->view->CurrentPage(), 2u);
    EXPECT_TRUE(recorder.Frames().empty());
    // On a page whose default is a slide, kind 5 takes it.
    host_->program.Page(2)->defaultTransition = kTransitionSlideLeft;
    EXPECT_EQ(host_->view->ResolveTransition(*Trigger(kTransitionPageDefault, false)), kTransitionSlideLeft);
}

TEST_F(Transitions, AViewSmallerThanTheScreenAnimatesItsOwnArea)
{
    host_.reset();
    DisplayProgramWriter writer;
    writer.SetScreen(200, 160);
    writer.AddPage({.backgroundColour = kOld});
    writer.AddPage({.backgroundColour = Band(2)});
    const uint32_t dissolve = writer.AddButton({.targetPage = 1, .transition = kTransitionDissolve});
    const uint32_t slide = writer.AddButton({.targetPage = 0, .transition = kTransitionSlideUp});
    host_.emplace(writer.Bytes(), RECT{0, 0, kSide, kSide});
    ASSERT_TRUE(host_->Create(RECT{0, 0, kSide, 60}));
    {
        PresentRecorder recorder(host_->main.m_hWnd);
        RunPaced([&] { host_->view->RunPressTransition(host_->program.Button(dissolve)); });
        ASSERT_EQ(recorder.Frames().size(), 1u + kDissolveFrames + 2u);
        EXPECT_EQ(recorder.Frames()[1].area, (RECT{0, 0, kSide, 60}));
    }
    PresentRecorder recorder(host_->main.m_hWnd);
    RunPaced([&] { host_->view->RunPressTransition(host_->program.Button(slide)); });
    const auto strips = Strips(recorder.Frames());
    ASSERT_EQ(strips.size(), 2u); // 32 and 28 rows of the 60 the view has
    EXPECT_EQ(strips[1].area, (RECT{0, 32, kSide, 60}));
}

} // namespace
