/*
 * Pins three parts of the notice with literal numbers: the layout picked for a screen width, the
 * animation's weight for a counter, and the mixing of one picture into a raw back buffer. The
 * first two are plain look-ups from a number. The weight runs from 0 to 16 and is the same scale
 * that the blend takes as its last argument.
 */
#include "shell/invalid_program_view.h"

#include "tests/support/surface.h"

#include <gtest/gtest.h>

namespace {

using quarro::test::Surface;

TEST(NoticeLayout, FollowsTheScreenWidth)
{
    // The widths sit on both sides of the limits 640 and 320; width 0 still gets the narrowest
    // layout.
    const struct {
        int32_t screenWidth;
        int32_t points;
        int32_t textWidth;
        bool sideBySide;
    } cases[] = {
        {1920, 12, 350, true}, {640, 12, 350, true}, {639, 24, 420, false},
        {320, 24, 420, false}, {319, 12, 210, false}, {0, 12, 210, false},
    };
    for (const auto& c : cases) {
        const NoticeLayout& layout = NoticeLayoutFor(c.screenWidth);
        EXPECT_EQ(layout.points, c.points) << c.screenWidth;
        EXPECT_EQ(layout.textWidth, c.textWidth) << c.screenWidth;
        EXPECT_EQ(layout.sideBySide, c.sideBySide) << c.screenWidth;
    }
}

TEST(NoticeAnimation, FadesInHoldsAndFadesOut)
{
    // From 24 on the weight is 40 minus the counter, and past 40 it stays 0 instead of wrapping
    // below zero.
    const std::pair<uint32_t, uint32_t> steps[] = {{0, 0},   {1, 1},   {16, 16}, {17, 16}, {24, 16},
                                                   {25, 15}, {39, 1},  {40, 0},  {41, 0},  {1000, 0}};
    for (const auto& [counter, weight] : steps)
        EXPECT_EQ(AnimationWeight(counter), weight) << counter;
}

// Blending a picture into the notice's back buffer: the key colour is
// skipped, other pixels mix by the weight in 16ths, per channel rounded.
TEST(NoticeAnimation, BlendsIntoBothBackBufferDepths)
{
    const std::vector<uint32_t> frame = {0xFF00FF, 0xFFFFFF, 0x000000, 0x0000FF};
    {
        Surface buffer(4, 3, 16);
        buffer.FillRaw(0x0000);
        BlendAnimationFrame(buffer.Row(0), buffer.Stride(), 16, 1, 1, frame, 2, 2, 8);
        EXPECT_EQ(buffer.Raw(1, 1), 0x0000u); // key colour: unchanged
        // Green has six bits, so its half is (63 * 8 + 8) / 16 = 32.
        EXPECT_EQ(buffer.Raw(2, 1), uint32_t(16 << 11 | 32 << 5 | 16)); // white at half: (31 * 8 + 8) / 16
        EXPECT_EQ(buffer.Raw(1, 2), 0x0000u);
        EXPECT_EQ(buffer.Raw(2, 2), uint32_t(16 << 11)); // red at half
        EXPECT_EQ(buffer.Raw(0, 0), 0x0000u);
        EXPECT_EQ(buffer.Raw(3, 2), 0x0000u);
    }
    {
        Surface buffer(4, 3, 24);
        buffer.FillRaw(0x000000);
        BlendAnimationFrame(buffer.Row(0), buffer.Stride(), 24, 0, 0, frame, 2, 2, 16);
        EXPECT_EQ(buffer.Raw(0, 0), 0x000000u);
        EXPECT_EQ(buffer.Raw(1, 0), 0xFFFFFFu);
        EXPECT_EQ(buffer.Raw(1, 1), 0xFF0000u); // Raw is 0x00RRGGBB
        // Weight 0 must leave the white pixel of the previous blend as it is.
        BlendAnimationFrame(buffer.Row(0), buffer.Stride(), 24, 0, 0, frame, 2, 2, 0);
        EXPECT_EQ(buffer.Raw(1, 0), 0xFFFFFFu);
    }
}

} // namespace
