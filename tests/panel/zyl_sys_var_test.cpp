// The simple binding kinds and what the button makes and draws of them:
// the loader's choice of kinds, value commands, state bindings, image
// lists, fetched pictures and the marquee.
#include "panel/model/zyl_sys_var.h"

#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/model/zyl_sys_var_marquee.h"
#include "panel/model/zyl_sys_var_state.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/surface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace quarro::test;

// The tests write small display programs with chosen binding records, load them and check what the
// button made of each record. Variables are then set in the value store, and the button's state,
// its pressed look or its drawn pixels must follow them. The marquee and the fitting of pictures
// are plain arithmetic and are driven directly with numbers. No network is needed, so the fixture
// starts just the timers and the store, and the store is reset between tests.
constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F, kWhite = 0xFFFF;

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
    }
    void TearDown() override
    {
        TwSvDbResetForTests();
        WinTimerShutdown();
    }
};

TEST_F(BindingTest, TheLoaderMakesEachKnownKindAndSkipsTheRest)
{
    // Four records that must be skipped without disturbing their neighbours: an unknown type, a
    // text record, a visible state without its default and a slider of 40 bytes, too short for its
    // parameters. Their ids, 5 to 8, may not turn up in the list of bindings made.
    BindingFields unknown{.type = 9, .variableId = 5, .parameters = {0, 0, 0, 0}};
    BindingFields text{.type = 3, .variableId = 6, .parameters = {}};
    BindingFields shortVisible{.type = 5, .variableId = 7, .parameters = {}}; // no room for its default
    BindingFields shortSlider{.type = 0, .variableId = 8, .parameters = std::vector<uint8_t>(40, 0)};
    const auto program = LoadOnePageProgram({{.label = u"L $%SYSVAR!10%$",
                                              .bindings = {StateBinding(kSysVarVisibleState, 11, false),
                                                           unknown, text, shortVisible, shortSlider,
                                                           StateBinding(kSysVarInactiveState, 12, true),
                                                           MarqueeBinding(13, {}), ImageBinding(14, 1),
                                                           ImageListBinding(15, 2, {{1, 2}}),
                                                           BargraphBinding(16, {}), ItemListBinding(17, {}),
                                                           StateBinding(kSysVarReversedState, 18, true)}}});
    ASSERT_TRUE(program);
    const CDisplayButton& button = *program->Button(0);
    std::vector<std::pair<uint32_t, uint16_t>> made;
    // The binding made from the label comes first, then the records in the order they were
    // written. The marquee isn't among them because the button keeps it separately.
    for (const auto& binding : button.bindings)
        made.push_back({binding->type, binding->variableId});
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {kSysVarText, 10},     {kSysVarVisibleState, 11}, {kSysVarInactiveState, 12}, {kSysVarImage, 14},
        {kSysVarImageList, 15}, {kSysVarBargraph, 16},    {kSysVarItemList, 17},     {kSysVarReversedState, 18}};
    EXPECT_EQ(made, expected);
    ASSERT_TRUE(button.marquee);
    EXPECT_EQ(button.marquee->variableId, 13);
    EXPECT_FALSE(button.visible) << "the visible binding's default";
    EXPECT_TRUE(button.inactive);
    EXPECT_TRUE(button.hasInactiveBinding);
    const auto* images = static_cast<const CZYLSysVarImageList*>(button.FindBinding(kSysVarImageList));
    // The stored index of 2 is kept although the list has a single entry. Lookups outside the
    // list, on either side, give an entry with image 0 instead of failing.
    EXPECT_EQ(images->storedIndex, 2);
    EXPECT_EQ(images->GetEntry(0).pressedImage, 2);
    EXPECT_EQ(images->GetEntry(1).normalImage, 0) << "outside the list";
    EXPECT_EQ(images->GetEntry(-1).normalImage, 0);
}

TEST_F(BindingTest, ValueCommandsAreReadWithinTheirArea)
{
    // Stored kinds and loaded kinds are numbered differently. Stored 0 becomes 6, a four-byte
    // word; stored 1 becomes 0, a single byte taken from the last of four; stored 2 becomes 7,
    // text turned from UTF-16 into UTF-8. Five records give four items because the unknown one is
    // dropped.
    const std::vector<ValueCommandFields> commands = {
        {.kind = 0, .data = {0x01, 0x02, 0x03, 0x04}},
        {.kind = 1, .data = {9, 9, 9, 0x55}},
        {.kind = 2, .data = {'h', 0, 0xE9, 0, 0, 0}}, // "hé" and its terminator
        {.kind = 7, .data = {1, 2}},                  // unknown: skipped
        {.kind = 0, .flags = 1},                      // the slider's value
    };
    for (const bool damaged : {false, true}) {
        BargraphFields fields;
        fields.commands = commands;
        // The record of length 0 goes in third place, so the two items before it must survive and
        // nothing after it may be read.
        if (damaged)
            fields.commands.insert(fields.commands.begin() + 2, {.kind = 0, .data = {}, .length = 0});
        const auto program = LoadOnePageProgram({{.bindings = {BargraphBinding(1, fields)}}});
        ASSERT_TRUE(program);
        const auto* slider = program->Button(0)->FindBinding(kSysVarBargraph);
        ASSERT_TRUE(slider);
        const auto& items = static_cast<const CZYLSysVarBargraph*>(slider)->valueItems;
        // A record of length 0 ends the walk.
        ASSERT_EQ(items.size(), damaged ? 2u : 4u);
        uint32_t word = 0;
        // The record holds the word with its high byte first, while the item holds it in the
        // machine's own order. Copying the bytes into an integer checks that order.
        std::memcpy(&word, items[0].data.data(), 4);
        EXPECT_EQ(items[0].kind, 6u);
        EXPECT_EQ(word, 0x01020304u);
        EXPECT_EQ(items[1].kind, 0u);
        EXPECT_EQ(items[1].data, (std::vector<uint8_t>{0x55}));
        if (damaged)
            continue;
        EXPECT_EQ(items[2].kind, 7u);
        // The character E9 takes two bytes in UTF-8, C3 A9, and the terminator is dropped.
        EXPECT_EQ(items[2].data, (std::vector<uint8_t>{'h', 0xC3, 0xA9}));
        EXPECT_EQ(items[3].kind, 6u);
        // The flagged record had no data, yet its item has room for the four bytes of the slider's
        // value.
        EXPECT_EQ(items[3].length, 4u);
        EXPECT_TRUE(items[3].flags & kValueItemCarriesValue);
    }
    // Eleven records make ten items; a record reaching past the area ends
    // the walk.
    BargraphFields many;
    many.commands.assign(11, {.kind = 1, .data = {0, 0, 0, 1}});
    auto program = LoadOnePageProgram({{.bindings = {BargraphBinding(1, many)}}});
    EXPECT_EQ(static_cast<const CZYLSysVarBargraph*>(program->Button(0)->FindBinding(kSysVarBargraph))
                  ->valueItems.size(),
              kBindingValueItemsMax);
    BargraphFields past;
    // The record claims 200 bytes but the area holds four, so it gives no item at all, not a
    // shortened one.
    past.commands = {{.kind = 1, .data = {0, 0, 0, 1}, .length = 200}};
    program = LoadOnePageProgram({{.bindings = {BargraphBinding(1, past)}}});
    EXPECT_TRUE(static_cast<const CZYLSysVarBargraph*>(program->Button(0)->FindBinding(kSysVarBargraph))
                    ->valueItems.empty());
}

TEST_F(BindingTest, TheMarqueeTurnsAndCountsItsPasses)
{
    CZYLSysVarMarqueeText backAndForth(1);
    backAndForth.mode = kMarqueeBackAndForth;
    // The text overflows by 40 and the margin adds 4, so the turn lies at 44. The fifth step would
    // reach 50 and is held there; on the way back the step from 4 is held at 0. Reaching 0 again
    // completes the single pass.
    backAndForth.stepPixels = 10;
    backAndForth.overflow = 40;
    backAndForth.passes = 1;
    backAndForth.endPauseMs = 900;
    backAndForth.stepDelayMs = 30;
    const int32_t margin = 4;
    std::vector<int32_t> offsets;
    bool done = false;
    // The limit of 20 keeps a marquee that never finishes from hanging the test; ten steps are
    // expected.
    for (int i = 0; i < 20 && !done; ++i) {
        done = backAndForth.Step(margin);
        offsets.push_back(backAndForth.offset);
        if (backAndForth.offset == 44) {
            EXPECT_EQ(backAndForth.Delay(margin), 900u) << "a pause at the turn";
        }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(offsets, (std::vector<int32_t>{10, 20, 30, 40, 44, 34, 24, 14, 4, 0}));
    EXPECT_EQ(backAndForth.passesDone, 1u);

    CZYLSysVarMarqueeText continuous(1);
    // A continuous text runs on past its own width before it starts over. For a width of 50 the
    // limit is 70, so offset 60 goes on and 90 returns to 0. With steps of 30 one pass takes three
    // steps.
    continuous.stepPixels = 30;
    continuous.textWidth = 50;
    continuous.passes = 2;
    continuous.stepDelayMs = 40;
    continuous.endPauseMs = 700;
    // At offset 0 the longer pause applies; once the text has moved, the ordinary step delay does.
    EXPECT_EQ(continuous.Delay(0), 700u);
    EXPECT_FALSE(continuous.Step(0)); // 30
    EXPECT_EQ(continuous.Delay(0), 40u);
    EXPECT_FALSE(continuous.Step(0)); // 60
    EXPECT_FALSE(continuous.Step(0)); // 90 > 70: a pass
    EXPECT_EQ(continuous.offset, 0);
    // The first pass did not finish the marquee because two were asked for. Two steps of the
    // second pass go by before the third completes it.
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(continuous.Step(0));
    EXPECT_TRUE(continuous.Step(0));
    continuous.Reset();
    EXPECT_EQ(continuous.passesDone, 0u);
}

TEST_F(BindingTest, TheReversedStateAndItsFlagDecideThePressedLook)
{
    // Three things each turn the look round: the button's flag, the state of the binding and the
    // press itself. Two of them cancel out, so a stored 1 with a press shows the normal look. A
    // stored value replaces the default: with default true and 0 stored, a press alone shows
    // pressed.
    struct Case {
        bool flagReversed;
        bool defaultState;
        int stored; // -1: no value
        bool pressed;
        bool shows;
    };
    const Case cases[] = {
        {false, false, -1, false, false}, {false, true, -1, false, true}, {false, false, 1, false, true},
        {false, false, 1, true, false},   {true, false, 1, false, false}, {true, false, 0, false, true},
        {true, true, -1, true, true},     {false, true, 0, true, true},
    };
    for (const Case& c : cases) {
        // The previous case's value is removed, otherwise a case without a value would read it and
        // not its default.
        TwSvDbDeleteId(30);
        if (c.stored >= 0) {
            ASSERT_EQ(TwSvDbSetBool(30, uint8_t(c.stored)), 0);
        }
        const auto program =
            LoadOnePageProgram({{.flags = c.flagReversed ? kButtonFlagReversed : 0u,
                                 .bindings = {StateBinding(kSysVarReversedState, 30, c.defaultState)}}});
        EXPECT_EQ(program->Button(0)->ShowsPressed(c.pressed, false), c.shows)
            << c.flagReversed << c.defaultState << c.stored << c.pressed;
    }
    // Without a state binding the flag alone turns the look round.
    const auto plain = LoadOnePageProgram({{.flags = kButtonFlagReversed}});
    EXPECT_TRUE(plain->Button(0)->ShowsPressed(false, false));
}

TEST_F(BindingTest, AVisibleBindingKeepsItsDefaultUntilTheVariableSaysOtherwise)
{
    const auto program = LoadOnePageProgram(
        {{.bindings = {StateBinding(kSysVarVisibleState, 40, true), StateBinding(kSysVarInactiveState, 41, false)}}});
    CDisplayButton& button = *program->Button(0);
    // Nothing is stored yet, so the evaluation has to keep the defaults: visible, and not
    // inactive.
    button.EvaluateStateBindings();
    EXPECT_TRUE(button.visible);
    EXPECT_FALSE(button.IsDisabled());
    ASSERT_EQ(TwSvDbSetBool(40, 0), 0);
    ASSERT_EQ(TwSvDbSetInt(41, 1), 0); // an integer is no boolean: the default stays
    // Storing a value does not change the button by itself here; the test evaluates the bindings
    // after each change before it reads the state.
    button.EvaluateStateBindings();
    EXPECT_FALSE(button.visible);
    EXPECT_FALSE(button.IsDisabled());
    // The same id now holds a boolean in place of the integer, and the binding accepts it.
    ASSERT_EQ(TwSvDbSetBool(41, 1), 0);
    button.EvaluateStateBindings();
    EXPECT_TRUE(button.IsDisabled());
}

TEST_F(BindingTest, AnImageListDrawsThePairOfTheValue)
{
    DisplayProgramWriter writer;
    const uint32_t red = writer.AddImageData(2, 4, 4, SolidPicture565(4, 4, kRed));
    const uint32_t green = writer.AddImageData(2, 4, 4, SolidPicture565(4, 4, kGreen));
    const uint32_t blue = writer.AddImageData(2, 4, 4, SolidPicture565(4, 4, kBlue));
    const int32_t r = int32_t(red), g = int32_t(green), b = int32_t(blue);
    // The -1 given as the stored index names no entry, so without a value nothing is drawn. In the
    // pairs, -1 means no picture. The fill colour leaves the surface as it was, so white shows
    // wherever no picture lands.
    writer.AddPage({.elements = {writer.AddButton(
                        {.width = 10, .height = 10, .fillColour = 0xFF000000, .pressedFillColour = 0xFF000000,
                         .bindings = {ImageListBinding(50, -1, {{r, b}, {g, -1}, {-1, -1}})}})}});
    CDataFile program;
    ASSERT_TRUE(program.LoadBytes(writer.Bytes()));
    struct Case {
        int value; // -1: none stored
        bool pressed;
        uint16_t centre;
    };
    // Value 1 has no pressed picture, so a press falls back to the normal green one. Value 2 has
    // neither picture, and 3 lies past the three entries; both leave the surface white.
    const Case cases[] = {{0, false, kRed}, {0, true, kBlue}, {1, true, kGreen}, {2, false, kWhite},
                          {3, false, kWhite}, {-1, false, kWhite}};
    for (const Case& c : cases) {
        // Removing the value left by the case before makes the last case really one without a
        // value.
        TwSvDbDeleteId(50);
        if (c.value >= 0) {
            ASSERT_EQ(TwSvDbSetInt(50, c.value), 0);
        }
        Surface surface(10, 10, 16);
        surface.FillRaw(kWhite);
        program.Button(0)->Draw(surface.Dc(), &program, c.pressed, nullptr, nullptr, false, false, 0);
        // A 4 x 4 picture centred in 10 x 10 covers 3 to 6 both ways, so (5, 5) lies inside it and
        // the corner outside.
        EXPECT_EQ(surface.Raw(5, 5), c.centre) << "value " << c.value << " pressed " << c.pressed;
        EXPECT_EQ(surface.Raw(0, 0), kWhite) << "centred, 4 x 4";
    }
}

TEST(FetchedPictureFit, PicturesAreCutStretchedOrGrownIntoTheInnerArea)
{
    struct Case {
        uint32_t mode;
        int32_t w, h, innerW, innerH;
        int32_t fittedW, fittedH;
    };
    // Cutting limits each side by itself. Growing keeps the proportions and stops at the tighter
    // side: 10 x 10 in 50 x 40 grows fourfold to 40 x 40, and 20 x 5 grows by 2.5 to 50 x 12, the
    // half pixel dropped. It does not shrink: 80 x 10 is cut to 50 x 10, not scaled to 50 x 6. A
    // negative inner width counts as 0.
    const Case cases[] = {
        {kFitCut, 30, 20, 50, 40, 30, 20},     {kFitCut, 80, 60, 50, 40, 50, 40},
        {kFitStretch, 10, 10, 50, 40, 50, 40}, {kFitGrow, 10, 10, 50, 40, 40, 40},
        {kFitGrow, 20, 5, 50, 40, 50, 12},     {kFitGrow, 80, 10, 50, 40, 50, 10},
        {kFitGrow, 10, 10, -4, 40, 0, 10},
    };
    for (const Case& c : cases) {
        const host::SIZE size = FitPicture(c.mode, c.w, c.h, c.innerW, c.innerH);
        EXPECT_EQ(size.cx, c.fittedW) << c.mode << ": " << c.w << "x" << c.h;
        EXPECT_EQ(size.cy, c.fittedH) << c.mode << ": " << c.w << "x" << c.h;
    }
}

TEST_F(BindingTest, AFetchedPictureIsFittedIntoTheButtonAndItsFramesStep)
{
    constexpr uint16_t kId = 60;
    const auto program = LoadOnePageProgram({{.x = 0, .y = 0, .width = 40, .height = 20, .borderWidth = 2,
                                              .fillColour = 0xFF000000, .bindings = {ImageBinding(kId, kFitStretch)}}});
    CFetchedImageCache& cache = BindingPictureCache();
    // Two frames of one solid colour each go in under the variable's id, so a single pixel tells
    // which frame was drawn.
    for (uint32_t frame = 0; frame < 2; ++frame) {
        const uint16_t colour = frame == 0 ? kRed : kGreen;
        auto* pixels = static_cast<uint8_t*>(std::malloc(4 * 4 * 2));
        for (int i = 0; i < 16; ++i) {
            pixels[2 * i] = uint8_t(colour);
            pixels[2 * i + 1] = uint8_t(colour >> 8);
        }
        // The size of 32 is 4 x 4 pixels of two bytes. The last number is the frame's delay, which
        // the button reports below.
        cache.AddFetchedFrame(kId, 2, 4, 4, pixels, 32, 1, frame, 120);
    }
    CDisplayButton& button = *program->Button(0);
    // The third round expects red again: after the last of the two frames the animation goes back
    // to the first.
    for (const uint16_t expected : {kRed, kGreen, kRed}) {
        Surface surface(40, 20, 16);
        surface.FillRaw(kWhite);
        button.Draw(surface.Dc(), program.get(), false, nullptr, nullptr, false, false, 0);
        // Stretched to the inner 36 x 16, inside the 2-pixel border.
        EXPECT_EQ(surface.Raw(2, 2), expected);
        // With (2, 2) this is the opposite corner of the inner area, so the picture must fill it
        // completely. Columns 1 and 38 belong to the border and must not show it.
        EXPECT_EQ(surface.Raw(37, 17), expected);
        EXPECT_NE(surface.Raw(1, 10), expected);
        EXPECT_NE(surface.Raw(38, 10), expected);
        EXPECT_EQ(button.GetAnimationDelay(), 120u);
        // The step returns false here even though it moves to the next frame, as the following
        // round shows.
        EXPECT_FALSE(button.StepAnimation());
    }
    // The cache does not belong to this program, so the frames are taken out again to keep them
    // from later tests that use the same id.
    cache.RemoveFetchedFrames(kId, kAllFetchedFrames);
}

} // namespace
