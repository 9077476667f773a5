// The slider binding: values from touches, the fill it shows, its drawing,
// and the value commands it sends through the batched-value client.
#include "panel/model/zyl_sys_var_bargraph.h"

#include "host/clock.h"
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/fake_link.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/surface.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

namespace {

using namespace quarro::test;

// The tests build a one-page display program in memory, load it and take the slider binding from
// its first button. They then drive that slider with touches, stored values or a list position.
// What comes out is read where it lands: the returned value, the value store, the frames the fake
// link recorded or the pixels of a drawn surface. Repeats run on a virtual clock, so a test
// advances the clock and then settles the timers before it looks at what was sent.
constexpr uint16_t kVariable = 120;
constexpr uint8_t kNode = 9;

// A slider of a 100-pixel track at (10, 10): the thumb's half extent is 0
// unless a thumb part is given, so a touch at x gives min + span x (x - 10)
// / 100 across.
ButtonFields SliderButton(const BargraphFields& slider, int16_t width = 120, int16_t height = 120)
{
    // With these alignments the track begins at the button's own corner, so x 10 is the minimum
    // for a fill from the left and x 110 the end of a 100-pixel track. The default extent of 120
    // leaves room for a touch at 110 to lie inside the button.
    return {.x = 10, .y = 10, .width = width, .height = height, .imageVAlign = 1, .imageHAlign = 1,
            .node = kNode, .bindings = {BargraphBinding(kVariable, slider)}};
}

// The cast relies on the binding kind asked for. The program keeps ownership, so the pointer is
// good only as long as the program lives.
CZYLSysVarBargraph* SliderOf(CDataFile& program)
{
    return static_cast<CZYLSysVarBargraph*>(program.Button(0)->FindBinding(kSysVarBargraph));
}

class SliderTest : public ::testing::Test {
protected:
    // The services start from the bottom up: timers, value store, transport with its link, then
    // the client that sends over it. A failed ASSERT here keeps the test body from running, though
    // TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kTwtTransportEthernet));
        ASSERT_EQ(TwDcClntInit(), 0);
    }
    void TearDown() override
    {
        // The program goes first, while the services its slider uses are still up. The rest
        // follows in the reverse of the order in SetUp.
        program_.reset();
        TwDcClntResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    // Loading replaces the program of an earlier call, so a slider reference from before dangles
    // afterwards. The loops below therefore take a fresh reference for each case.
    CZYLSysVarBargraph& Load(const BargraphFields& fields)
    {
        program_ = LoadOnePageProgram({SliderButton(fields)});
        EXPECT_TRUE(program_ && SliderOf(*program_));
        return *SliderOf(*program_);
    }

    // The values sent in the batches so far, with whether each went
    // reliably.
    std::vector<std::pair<int32_t, bool>> Sent() const
    {
        std::vector<std::pair<int32_t, bool>> sent;
        for (const FakeFrame& frame : link_.Messages(kTwMsgDcValues)) {
            const auto batch = ParseSimBatch(frame.payload);
            EXPECT_TRUE(batch);
            // A batch of another shape is left out of the result, so it shows up as an entry
            // missing from the expected list.
            if (!batch || batch->items.size() != 1 || batch->items[0].value.size() != 4)
                continue;
            const Bytes& v = batch->items[0].value;
            // The value is four bytes with the highest first. The first byte is widened to
            // unsigned before the shift, so FF FF FF FF comes back as -1 without overflowing a
            // signed int.
            sent.push_back({int32_t(uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]),
                            frame.frameType == kTwtFrameReliable});
        }
        return sent;
    }

    // Declared before the link and the program, the clock is destroyed after both of them.
    host::VirtualClock clock_{50000};
    FakeLink link_;
    std::unique_ptr<CDataFile> program_;
};

TEST_F(SliderTest, TouchesGiveValuesInEveryOrientation)
{
    // The range 0 to 96 matches the 96 pixels of travel left by the thumb, so one pixel is one
    // unit. From the left, 60 lies 50 pixels into the travel and gives 50; from the right the same
    // touch gives 96 - 50 = 46. Touches beyond either end, such as 500 or -50, are held to the
    // range.
    struct Case {
        uint32_t orientation;
        int32_t x, y;
        int32_t expected;
    };
    const Case cases[] = {
        {kFillFromLeft, 10, 30, 0},    {kFillFromLeft, 60, 30, 50},    {kFillFromLeft, 106, 30, 96},
        {kFillFromLeft, 500, 30, 96},  {kFillFromLeft, -50, 30, 0},    {kFillFromRight, 10, 30, 96},
        {kFillFromRight, 60, 30, 46},  {kFillFromRight, 106, 30, 0},   {kFillFromTop, 30, 10, 0},
        {kFillFromTop, 30, 85, 75},    {kFillFromTop, 30, 300, 96},    {kFillFromBottom, 30, 10, 96},
        {kFillFromBottom, 30, 85, 21}, {kFillFromBottom, 30, 106, 0},
    };
    for (const Case& c : cases) {
        BargraphFields fields{.orientation = c.orientation, .minValue = 0, .maxValue = 96};
        // This relies on the two vertical orientations having the higher numbers.
        const bool vertical = c.orientation >= kFillFromTop;
        fields.trackWidth = vertical ? 20 : 100;
        fields.trackHeight = vertical ? 100 : 20;
        // A thumb of 8 takes 2 pixels off each end of the track.
        fields.parts = {{.role = kRoleThumb, .w = 8, .h = 8}};
        CZYLSysVarBargraph& slider = Load(fields);
        // A start value outside the range shows up if the call succeeds without writing its
        // result.
        int32_t value = -1;
        // The 2 pixels the thumb takes are added along the track, so the table can count from the
        // start of the travel: 60 becomes 62, and 62 - 10 - 2 = 50.
        ASSERT_TRUE(slider.ValueFromPoint(c.x + (vertical ? 0 : 2), c.y + (vertical ? 2 : 0), &value));
        EXPECT_EQ(value, c.expected) << "orientation " << c.orientation << " at " << c.x << ", " << c.y;
    }
}

TEST_F(SliderTest, StepsSnapToTheNearestAndTheEndsStayReachable)
{
    struct Case {
        int32_t min, max, step;
        uint32_t orientation;
        int32_t x;
        int32_t expected;
    };
    // Without a thumb the full 100 pixels count. In steps of 10, x 64 gives 54 and snaps down to
    // 50, while x 66 gives 56 and snaps up to 60. A fill from the right turns the range round, so
    // x 10 gives the maximum of 20.
    const Case cases[] = {
        {0, 100, 10, kFillFromLeft, 64, 50},  {0, 100, 10, kFillFromLeft, 66, 60},
        {0, 100, 10, kFillFromLeft, 110, 100}, {0, 100, 10, kFillFromLeft, 10, 0},
        {10, 20, 1, kFillFromRight, 10, 20},  {10, 20, 1, kFillFromRight, 110, 10},
        {0, 100, 0, kFillFromLeft, 47, 37}, // a step of 0 is 1
    };
    for (const Case& c : cases) {
        CZYLSysVarBargraph& slider =
            Load({.orientation = c.orientation, .minValue = c.min, .maxValue = c.max, .step = c.step});
        int32_t value = -1;
        ASSERT_TRUE(slider.ValueFromPoint(c.x, 20, &value));
        EXPECT_EQ(value, c.expected) << c.min << ".." << c.max << " step " << c.step << " at " << c.x;
    }
}

TEST_F(SliderTest, TheFillMovesInItsStepsAndFollowsAList)
{
    CZYLSysVarBargraph& slider = Load({.minValue = 0, .maxValue = 100, .fillSteps = 4});
    EXPECT_EQ(slider.FillPercent(), 0) << "no value yet";
    // Four steps make quarters, and a value counts for the quarters it has completed: 30 shows 25,
    // and 99 still shows 75 instead of rounding up to 100. Values outside the range, 150 and -4,
    // are held at full and empty.
    for (const auto& [value, percent] : {std::pair{30, 25}, {50, 50}, {99, 75}, {100, 100}, {150, 100}, {-4, 0}}) {
        ASSERT_EQ(TwSvDbSetInt(kVariable, value), 0);
        EXPECT_EQ(slider.FillPercent(), percent) << value;
    }
    CZYLSysVarBargraph& follower = Load({.minValue = 0, .maxValue = 100, .listNumber = 3});
    // Setting the range also sets the number of fill steps, here 19 for positions 0 to 19.
    // Position 10 is 52 % of the way but must read 50, which equals ten steps of a whole 5 %; the
    // last position must still read 100 and not 19 x 5 = 95.
    follower.SetRange(0, 19);
    EXPECT_EQ(follower.fillSteps, 19);
    follower.listPosition = 10;
    EXPECT_EQ(follower.FillPercent(), 50);
    follower.listPosition = 19;
    EXPECT_EQ(follower.FillPercent(), 100);
}

// Held, the slider sends its value as a datagram at each repeat while it
// changes; released, it sends the final value reliably, also when it is
// the value sent last (here -1, which must not read as "nothing sent").
TEST_F(SliderTest, AHeldSliderRepeatsChangesAndTheReleaseAlwaysSendsReliably)
{
    // The range of -50 to 50 over 100 pixels makes the value x - 60, so 59 gives -1 and 80 gives
    // 20.
    CZYLSysVarBargraph& slider =
        Load({.minValue = -50, .maxValue = 50, .commandA = 4, .commandB = 0x0102, .repeatMs = 200,
              .commands = {{.flags = kValueItemCarriesValue}}});
    ASSERT_TRUE(slider.OnTouchDown(59, 20)); // -1
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_TRUE(slider.RepeatRunning());
    // One full repeat period passes with the finger still, so a second -1 would appear here if the
    // repeat sent unchanged values.
    clock_.Advance(200);
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_EQ(Sent(), (std::vector<std::pair<int32_t, bool>>{{-1, false}})) << "an unchanged value is not repeated";
    ASSERT_TRUE(slider.OnTouchMove(80, 20)); // 20
    clock_.Advance(200);
    ASSERT_TRUE(quarro::test::SettleTimers());
    // Going back to -1 makes the value sent last equal to the one at release, which is the case
    // where a plain comparison would drop the final send.
    ASSERT_TRUE(slider.OnTouchMove(59, 20)); // -1 again
    clock_.Advance(200);
    ASSERT_TRUE(quarro::test::SettleTimers());
    ASSERT_TRUE(slider.OnTouchUp(59, 20));
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_FALSE(slider.RepeatRunning());
    // Five more periods pass after the release, so a repeat left running would have had time to
    // act.
    clock_.Advance(1000);
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_EQ(Sent(), (std::vector<std::pair<int32_t, bool>>{{-1, false}, {20, false}, {-1, false}, {-1, true}}));
    const auto frames = link_.Messages(kTwMsgDcValues);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().node, kNode);
    // The two parts of the command key travel in the header: 4 in one byte, then 0x0102 split with
    // its high byte first.
    EXPECT_EQ(frames.back().payload[1], 4);
    EXPECT_EQ(frames.back().payload[2], 0x01);
    EXPECT_EQ(frames.back().payload[3], 0x02);
}

TEST_F(SliderTest, WithoutCommandsATouchGoesToTheStoreOrTheList)
{
    // Key 255 stands for no command, and without a list to move the touch is refused.
    EXPECT_FALSE(Load({.commandA = 255}).OnTouchDown(50, 20)) << "nothing to send and no list";
    EXPECT_TRUE(Sent().empty());

    // The flag makes the slider local: x 35 puts 35 - 10 = 25 straight into the store, and no
    // repeat timer is started.
    CZYLSysVarBargraph& local = Load({.minValue = 0, .maxValue = 100, .flags = 1});
    ASSERT_TRUE(local.OnTouchDown(35, 20));
    int32_t stored = 0;
    ASSERT_EQ(TwSvDbGetInt(kVariable, &stored), 0);
    EXPECT_EQ(stored, 25);
    EXPECT_FALSE(local.RepeatRunning());

    // A local slider without a variable moves the list it follows.
    BargraphFields fields{.minValue = 0, .maxValue = 100, .flags = 1, .listNumber = 2};
    program_ = LoadOnePageProgram({{.x = 10, .y = 10, .width = 120, .height = 120, .imageVAlign = 1,
                                    .imageHAlign = 1, .bindings = {BargraphBinding(kSysVarNoId, fields)}},
                                   {.x = 200, .y = 10, .width = 100, .height = 200,
                                    .bindings = {ItemListBinding(300, {.listNumber = 2})}}});
    ASSERT_TRUE(program_);
    auto* slider = SliderOf(*program_);
    auto* list = static_cast<CZYLSysVarItemList*>(program_->Button(1)->FindBinding(kSysVarItemList));
    ASSERT_TRUE(slider && list);
    // Slider and list need pointers to each other, since a touch moves the list's selection and
    // the slider's own position follows it. The row count is set by hand because no list update
    // arrives in this test.
    slider->linkedList = list;
    list->linkedSlider = slider;
    list->rowCount = 100;
    ASSERT_TRUE(slider->OnTouchDown(50, 20));
    EXPECT_EQ(list->selection, 40);
    EXPECT_EQ(slider->listPosition, 40);
    ASSERT_TRUE(slider->OnTouchMove(90, 20));
    EXPECT_EQ(list->selection, 80);
}

// A sheet whose columns are the parts: background red, fill green, thumb
// blue; the fill is drawn across the share of the track its value gives.
TEST_F(SliderTest, TheFillIsCutFromTheSheetFromEitherEnd)
{
    constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F;
    for (const uint32_t orientation : {kFillFromLeft, kFillFromRight}) {
        DisplayProgramWriter writer;
        std::vector<uint8_t> pixels;
        // The stored rows run from the bottom of the picture up.
        for (int row = 0; row < 10; ++row) {
            const int y = 9 - row;
            for (int x = 0; x < 100; ++x) {
                const uint16_t colour = y < 4 ? kRed : y < 8 ? kGreen : kBlue;
                // Each 16-bit pixel is stored with its low byte first.
                pixels.push_back(uint8_t(colour));
                pixels.push_back(uint8_t(colour >> 8));
            }
        }
        const uint32_t sheet = writer.AddImageData(2, 100, 10, pixels);
        // With 100 fill steps one step is one percent, so the value 30 is not rounded to a coarser
        // share.
        BargraphFields fields{.orientation = orientation, .minValue = 0, .maxValue = 100, .fillSteps = 100,
                              .trackHeight = 4, .trackWidth = 100};
        fields.parts = {{.role = kRoleBackground, .srcX = 0, .srcY = 0, .w = 100, .h = 4},
                        {.role = kRoleFill, .srcX = 0, .srcY = 4, .w = 100, .h = 4},
                        {.role = kRoleThumb, .srcX = 0, .srcY = 8, .w = 2, .h = 2}};
        // The button is moved to the origin and made as large as the track, so surface coordinates
        // are track coordinates.
        ButtonFields button = SliderButton(fields, 100, 4);
        button.x = button.y = 0;
        button.image = int32_t(sheet);
        button.fillColour = 0xFF000000;
        writer.AddPage({.elements = {writer.AddButton(button)}});
        CDataFile program;
        ASSERT_TRUE(program.LoadBytes(writer.Bytes()));
        ASSERT_EQ(TwSvDbSetInt(kVariable, 30), 0);
        Surface surface(100, 10, 16);
        surface.FillRaw(0);
        program.Button(0)->Draw(surface.Dc(), &program, false, nullptr, nullptr, false, false, 0);
        // The thumb (half extent 1) keeps one pixel at each end; the fill
        // spans 30 % of the 98 between.
        const int32_t fillStart = orientation == kFillFromLeft ? 1 : 99 - 29;
        // 30 % of 98 is 29.4, cut to 29 pixels: 1 to 29 from the left, 70 to 98 from the right.
        // Row 2 is read because the thumb, two pixels high from row 0, does not reach it.
        for (int32_t x = 0; x < 100; ++x) {
            const bool inFill = x >= fillStart && x < fillStart + 29;
            EXPECT_EQ(surface.Raw(x, 2), inFill ? kGreen : kRed) << "orientation " << orientation << " x " << x;
        }
        // The thumb straddles the moving end of the fill. From the left it covers 29 and 30,
        // around the fill's end at 30; from the right 69 and 70, around its start at 70.
        const int32_t thumb = orientation == kFillFromLeft ? 29 : 100 - 2 - 29;
        EXPECT_EQ(surface.Raw(thumb, 0), kBlue) << orientation;
    }
}

} // namespace
