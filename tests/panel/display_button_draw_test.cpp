/*
 * Loads tiny display programs built in memory, draws their buttons onto off-screen surfaces and
 * compares the resulting pixels with coordinates worked out by hand. A case starts from the fields
 * that Element or Labelled returns, changes some of them, and has a helper load the program, flood
 * the surface with the background colour and call Draw. Shape and picture cases then probe chosen
 * pixels through ExpectPixels, while label cases measure the box around the text colour with Ink.
 * Expected colours are written as COLORREF values and go through Raw, so one table can serve both
 * 16-bit and 24-bit surfaces. Label cases share one in-memory font, registered before the first of
 * them and removed after the last.
 */
#include "host/gdi.h"
#include "host/png_writer.h"
#include "panel/model/data_file.h"
#include "panel/model/font_cache.h"
#include "panel/model/zyl_sys_var_marquee.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "platform/win_timer.h"
#include "platform/platform.h"
#include "tests/support/box_font.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/surface.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::LoadOnePageProgram;
using quarro::test::Surface;

// RGB(r, g, b) as a COLORREF.
constexpr uint32_t Colour(uint32_t r, uint32_t g, uint32_t b)
{
    // Red sits in the lowest byte, so Colour(0x20, 0x40, 0x60) is 0x604020. A 24-bit surface value
    // has red at the top instead, which is why a colour must pass through Raw before it is
    // compared with a pixel.
    return r | g << 8 | b << 16;
}

// These colours stay distinct even when cut to 5, 6 and 5 bits, so a pixel painted in the wrong
// one fails at both depths. A new colour has to keep that property.
constexpr uint32_t kBackground = Colour(0x20, 0x40, 0x60);
constexpr uint32_t kFill = Colour(0xC0, 0x30, 0x30);
constexpr uint32_t kBorder = Colour(0x30, 0xC0, 0x30);
constexpr uint32_t kPressedFill = Colour(0x30, 0x30, 0xC0);
constexpr uint32_t kPressedBorder = Colour(0xE0, 0xE0, 0x30);
constexpr uint32_t kText = Colour(0xF0, 0xF0, 0xF0);
constexpr uint32_t kWhite = Colour(255, 255, 255);
constexpr uint32_t kBlack = 0;

// The raw value a surface stores for a colour.
uint32_t Raw(const Surface& surface, uint32_t colour)
{
    // Takes the channels out of the COLORREF order, red from the low byte.
    const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    // On 16 bits the low bits of each channel are dropped, not rounded. kFill (0xC0, 0x30, 0x30)
    // becomes 24, 12 and 6, which pack to 0xC186; on 24 bits it is 0xC03030.
    if (surface.Bits() == 16)
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    return r << 16 | g << 8 | b;
}

// The element every case draws: 100 x 60 at (10, 10).
ButtonFields Element(uint32_t shape, uint32_t borderWidth)
{
    // The element covers columns 10 to 109 and rows 10 to 69, so 110 and 70 are the first column
    // and row outside it. The expected coordinates in the tests are derived from this rectangle
    // and must be worked out again if it changes.
    return {.x = 10, .y = 10, .width = 100, .height = 60, .borderWidth = borderWidth, .shape = shape,
            .borderColour = kBorder, .fillColour = kFill, .pressedBorderColour = kPressedBorder,
            .pressedFillColour = kPressedFill};
}

// Keeps the program beside the surface, so a test can still inspect the button's state after the
// drawing is done.
struct Drawn {
    std::unique_ptr<CDataFile> program;
    std::unique_ptr<Surface> surface;
};

// Loads a one-button program and draws it once, on a fresh surface. State that must be set on the
// button between loading and drawing, such as visibility or focus, cannot be passed here, so those
// tests repeat the steps themselves.
Drawn DrawOne(const ButtonFields& fields, uint16_t bits, bool pressed = false, bool forcePressed = false,
              int32_t xOffset = 0)
{
    // At 130 x 90 the surface leaves 10 pixels free left of and above the element and 20 to the
    // right and below, enough to notice painting outside it and to hold an element shifted by 15.
    Drawn drawn{LoadOnePageProgram({fields}), std::make_unique<Surface>(130, 90, bits)};
    // The flood has to come before Draw: pixels the button leaves alone must hold a known colour
    // for the background checks to mean anything.
    drawn.surface->FillRaw(Raw(*drawn.surface, kBackground));
    drawn.program->Button(0)->Draw(drawn.surface->Dc(), drawn.program.get(), pressed, nullptr, nullptr, true,
                                   forcePressed, xOffset);
    return drawn;
}

// The colour is a COLORREF, not a raw surface value; ExpectPixels converts it for the depth at
// hand.
struct Pixel {
    int32_t x, y;
    uint32_t colour;
};

void ExpectPixels(const Surface& surface, const std::vector<Pixel>& pixels, const std::string& name)
{
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // wrong pixel of a case.
    for (const Pixel& p : pixels)
        EXPECT_EQ(surface.Raw(p.x, p.y), Raw(surface, p.colour))
            << name << " at (" << p.x << ", " << p.y << ") on " << surface.Bits() << " bits";
}

// Works on its own copy of the fields and returns it, so a table entry can change one member of
// Element's result within an expression.
ButtonFields With(ButtonFields fields, uint32_t ButtonFields::*member, uint32_t value)
{
    fields.*member = value;
    return fields;
}

TEST(ButtonDrawing, ShapesFillsAndBorders)
{
    struct Case {
        std::string name;
        ButtonFields fields;
        bool pressed;
        std::vector<Pixel> pixels;
    };
    // Pixels are chosen in pairs on both sides of an edge. With a border of 3, columns 10 to 12
    // and 107 to 109 are border while 13 and 106 are fill; 9 and 110 must stay background, which
    // shows that the border grows inwards only. For the round rectangle and the ellipse the
    // corners themselves must stay background.
    const Case cases[] = {
        {"rectangle without border fills the element exactly", Element(kShapeRectangle, 0), false,
         {{10, 10, kFill}, {109, 69, kFill}, {110, 40, kBackground}, {60, 70, kBackground}, {9, 40, kBackground},
          {60, 9, kBackground}}},
        {"one-pixel border on the element's edge", Element(kShapeRectangle, 1), false,
         {{10, 40, kBorder}, {109, 40, kBorder}, {60, 10, kBorder}, {60, 69, kBorder}, {11, 40, kFill},
          {108, 68, kFill}, {110, 40, kBackground}, {60, 70, kBackground}}},
        {"odd border inset to stay inside", Element(kShapeRectangle, 3), false,
         {{10, 40, kBorder}, {12, 40, kBorder}, {13, 40, kFill}, {109, 40, kBorder}, {107, 40, kBorder},
          {106, 40, kFill}, {60, 10, kBorder}, {60, 69, kBorder}, {60, 13, kFill}, {110, 40, kBackground},
          {9, 40, kBackground}}},
        {"even border stays inside", Element(kShapeRectangle, 4), false,
         {{60, 40, kFill}, {110, 40, kBackground}, {9, 40, kBackground}, {60, 70, kBackground},
          {60, 9, kBackground}, {109, 40, kBorder}, {60, 69, kBorder}}},
        {"pressed colours", Element(kShapeRectangle, 1), true,
         {{10, 40, kPressedBorder}, {60, 40, kPressedFill}, {110, 40, kBackground}}},
        {"no fill shows what lies below", With(Element(kShapeRectangle, 1), &ButtonFields::fillColour, kNoFill),
         false, {{10, 40, kBorder}, {11, 40, kBackground}, {60, 40, kBackground}}},
        {"pressed no fill keeps the page visible",
         With(Element(kShapeRectangle, 0), &ButtonFields::pressedFillColour, kNoFill), true,
         {{10, 10, kBackground}, {60, 40, kBackground}}},
        {"round rectangle corners", Element(kShapeRoundRect, 1), false,
         {{10, 10, kBackground}, {11, 11, kBackground}, {109, 69, kBackground}, {60, 10, kBorder},
          {10, 40, kBorder}, {18, 18, kFill}, {60, 40, kFill}}},
        {"ellipse", Element(kShapeEllipse, 1), false,
         {{10, 10, kBackground}, {20, 14, kBackground}, {60, 10, kBorder}, {10, 40, kBorder}, {60, 40, kFill}}},
        {"higher shapes are rectangles", Element(9, 1), false, {{10, 10, kBorder}, {60, 40, kFill}}},
        {"invisible shape draws nothing", Element(kShapeInvisible, 1), false,
         {{10, 10, kBackground}, {60, 40, kBackground}}},
    };
    // Each case runs at both depths, since the expected colours are converted per surface.
    for (const uint16_t bits : {16, 24}) {
        for (const Case& c : cases) {
            const Drawn drawn = DrawOne(c.fields, bits, c.pressed);
            ExpectPixels(*drawn.surface, c.pixels, c.name);
        }
    }
}

TEST(ButtonDrawing, ReversedAndForcedLooks)
{
    // The reversed flag swaps the two looks, and forcing counts as pressing before the swap.
    // Reversed and not pressed gives the pressed colours, reversed and pressed the normal ones,
    // and reversed with forcing the normal ones again.
    ButtonFields reversed = Element(kShapeRectangle, 1);
    reversed.flags = kButtonFlagReversed;
    for (const uint16_t bits : {16, 24}) {
        // The temporary Drawn lives until the end of the full statement, so its surface is still
        // valid while ExpectPixels reads it.
        ExpectPixels(*DrawOne(reversed, bits, false).surface, {{10, 40, kPressedBorder}, {60, 40, kPressedFill}},
                     "reversed, not pressed");
        ExpectPixels(*DrawOne(reversed, bits, true).surface, {{10, 40, kBorder}, {60, 40, kFill}},
                     "reversed, pressed");
        ExpectPixels(*DrawOne(Element(kShapeRectangle, 1), bits, false, true).surface, {{60, 40, kPressedFill}},
                     "forced pressed");
        ExpectPixels(*DrawOne(reversed, bits, false, true).surface, {{60, 40, kFill}}, "forced and reversed");
    }
}

TEST(ButtonDrawing, HiddenElementsDrawNothing)
{
    ButtonFields hardKey = Element(kShapeRectangle, 1);
    // A width and height of -1 mark an element without an area on the page. Drawing it must leave
    // the whole surface as it was, although shape, border and fill are set.
    hardKey.width = hardKey.height = -1;
    hardKey.x = 0;
    hardKey.y = 0;
    const Drawn key = DrawOne(hardKey, 24);
    // One raw value per pixel for a 24-bit surface of this size. Comparing whole snapshots catches
    // a stray pixel anywhere, which a few probes could miss.
    const std::vector<uint32_t> untouched(130 * 90, Raw(*key.surface, kBackground));
    EXPECT_EQ(key.surface->Snapshot(), untouched);

    Drawn hidden{LoadOnePageProgram({Element(kShapeRectangle, 1)}), std::make_unique<Surface>(130, 90, 24)};
    hidden.surface->FillRaw(Raw(*hidden.surface, kBackground));
    // Visibility is changed on the loaded button, after loading and before drawing, so DrawOne
    // cannot be used here.
    hidden.program->Button(0)->visible = false;
    hidden.program->Button(0)->Draw(hidden.surface->Dc(), hidden.program.get(), false, nullptr, nullptr, true,
                                    false, 0);
    EXPECT_EQ(hidden.surface->Snapshot(), untouched);
}

TEST(ButtonDrawing, BevelShadesAndOuterLines)
{
    // Shading scales the HSV value, so each channel scales alike: x 1.15
    // and x 0.7, cut to whole numbers.
    const uint32_t fill = Colour(101, 151, 211);
    // Worked out per channel: 101 x 1.15 = 116.15 gives 116, 151 gives 173 and 211 gives 242; 101
    // x 0.7 = 70.7 gives 70, 151 gives 105 and 211 gives 147. Rounding to nearest would fail on
    // several of these.
    const uint32_t light = Colour(116, 173, 242), dark = Colour(70, 105, 147);
    EXPECT_EQ(BevelShadesOf(fill).light, light);
    EXPECT_EQ(BevelShadesOf(fill).dark, dark);
    // White cannot get lighter: its light shade stays white, never wraps.
    EXPECT_EQ(BevelShadesOf(kWhite).light, kWhite);
    // 255 x 0.7 = 178.5 is cut to 178.
    EXPECT_EQ(BevelShadesOf(kWhite).dark, Colour(178, 178, 178));
    // Black scales to black, as there is nothing to multiply.
    EXPECT_EQ(BevelShadesOf(kBlack).light, kBlack);

    // A bevel is one pixel wider than its border width: column 10 is the outer line, 11 and 12 are
    // the light shade, and the fill starts at 13. On the far side 107 and 108 are dark and 109 is
    // the black line. The black lines own the shared corners, so (109, 10) and (10, 69) are black
    // and the white ones stop at 108 and 68.
    ButtonFields bevel = Element(kShapeBevel, 2);
    bevel.fillColour = fill;
    for (const uint16_t bits : {16, 24}) {
        ExpectPixels(*DrawOne(bevel, bits, false).surface,
                     {{10, 10, kWhite}, {10, 68, kWhite}, {108, 10, kWhite}, {109, 10, kBlack}, {109, 69, kBlack},
                      {10, 69, kBlack}, {11, 40, light}, {12, 40, light}, {60, 11, light}, {60, 12, light},
                      {108, 40, dark}, {107, 40, dark}, {60, 68, dark}, {60, 67, dark}, {13, 40, fill},
                      {106, 66, fill}, {110, 40, kBackground}, {60, 70, kBackground}},
                     "bevel");
        // Pressing swaps white with black and light with dark, but the middle keeps the normal
        // fill colour and not the pressed one.
        ExpectPixels(*DrawOne(bevel, bits, true).surface,
                     {{10, 40, kBlack}, {60, 10, kBlack}, {109, 40, kWhite}, {60, 69, kWhite}, {11, 40, dark},
                      {60, 12, dark}, {108, 40, light}, {60, 67, light}, {60, 40, fill}},
                     "pressed bevel");
        ButtonFields white = bevel;
        white.fillColour = kWhite;
        ExpectPixels(*DrawOne(white, bits).surface, {{11, 40, kWhite}, {108, 40, Colour(178, 178, 178)}},
                     "white bevel");
    }
}

TEST(ButtonDrawing, ElementsMoveByTheOffset)
{
    // The offset of 15 moves the left edge from 10 to 25 and the right edge from 109 to 124.
    // Column 24 must stay background, so the button is shifted and not stretched.
    const Drawn drawn = DrawOne(Element(kShapeBevel, 1), 24, false, false, 15);
    ExpectPixels(*drawn.surface, {{24, 40, kBackground}, {25, 40, kWhite}, {124, 40, kBlack}, {26, 40, BevelShadesOf(kFill).light}},
                 "offset bevel");
}

TEST(ButtonDrawing, FocusBarsOnPlatformsThatHaveThem)
{
    quarro::test::TempHome home;
    CPlatform platform;
    ButtonFields fields = Element(kShapeRectangle, 0);
    // The platform code is set before the program is loaded and drawn, and each call starts with a
    // new program and surface, so nothing drawn for one code can show up under the other.
    auto drawFocused = [&](uint32_t code) {
        platform.platformCode = code;
        Drawn drawn{LoadOnePageProgram({fields}), std::make_unique<Surface>(130, 90, 24)};
        drawn.surface->FillRaw(Raw(*drawn.surface, kBackground));
        drawn.program->Button(0)->SetFocus(true);
        drawn.program->Button(0)->Draw(drawn.surface->Dc(), drawn.program.get(), false, nullptr, nullptr, true,
                                       false, 0);
        return drawn;
    };
    // Thickness 2 and a gap of 2 around the element, white on code 12.
    const Drawn desktop = drawFocused(kPlatformDesktop);
    // Going outwards from the left edge at 10, columns 9 and 8 are the gap and 7 and 6 the bar. On
    // the right 110 and 111 are the gap, 112 and 113 the bar, and 114 is background again; below,
    // the bar takes rows 72 and 73.
    ExpectPixels(*desktop.surface,
                 {{6, 6, kWhite}, {6, 7, kWhite}, {113, 6, kWhite}, {6, 8, kWhite}, {7, 40, kWhite},
                  {8, 40, kBackground}, {9, 40, kBackground}, {10, 40, kFill}, {112, 40, kWhite}, {113, 40, kWhite},
                  {111, 40, kBackground}, {60, 72, kWhite}, {60, 73, kWhite}, {60, 71, kBackground},
                  {60, 74, kBackground}, {114, 40, kBackground}},
                 "focus on code 12");
    // No bars where the focus border is 0.
    const Drawn pc = drawFocused(kPlatformPc);
    ExpectPixels(*pc.surface, {{7, 40, kBackground}, {6, 6, kBackground}, {113, 40, kBackground}}, "focus on code 11");
    // With no bars drawn on this platform the colour cannot be read from pixels, so the default is
    // asked for directly.
    EXPECT_EQ(DefaultHighlightColour(kPlatformPc), 0xFF0000u);
    EXPECT_EQ(DefaultHighlightColour(29), 0xFFFFFFu);
}

// A solid RGB565 picture of w x h (rows padded to 4 bytes).
std::vector<uint8_t> SolidPicture(uint32_t w, uint32_t h, uint16_t pixel)
{
    // Rounds the row length up to a multiple of 4: 6 pixels take 12 bytes and need no padding, 105
    // pixels take 210 and are padded to 212. Padding bytes stay zero.
    const size_t stride = (2 * w + 3) & ~size_t{3};
    std::vector<uint8_t> data(stride * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // The low byte goes first, so 0xF800 is stored as 0x00, 0xF8.
            data[y * stride + 2 * x] = uint8_t(pixel);
            data[y * stride + 2 * x + 1] = uint8_t(pixel >> 8);
        }
    }
    return data;
}

constexpr uint32_t kRed = Colour(255, 0, 0), kBlue = Colour(0, 0, 255);

// A button of Element(shape, 2) showing image 0 (6 x 4 red) and, while
// pressed, image 1 (6 x 4 blue); index gives image 2 (w x 4 red) instead.
Drawn DrawWithPicture(ButtonFields fields, uint16_t bits, bool pressed, uint32_t wideWidth = 0)
{
    DisplayProgramWriter writer;
    // The order of these calls fixes the image numbers that the button fields refer to. On 24 bits
    // the tests expect exactly 255 for the full 5-bit channel, so the value must be widened to the
    // whole range and not merely shifted, which would give 248.
    writer.AddImageData(kImageRgb565, 6, 4, SolidPicture(6, 4, 0xF800));
    writer.AddImageData(kImageRgb565, 6, 4, SolidPicture(6, 4, 0x001F));
    // With a width of 0 the program holds only images 0 and 1.
    if (wideWidth)
        writer.AddImageData(kImageRgb565, wideWidth, 4, SolidPicture(wideWidth, 4, 0xF800));
    writer.AddButton(fields);
    writer.AddPage({.elements = {0}});
    Drawn drawn{std::make_unique<CDataFile>(), std::make_unique<Surface>(130, 90, bits)};
    // An ASSERT cannot stand here, because it returns without a value and this function returns a
    // Drawn.
    EXPECT_TRUE(drawn.program->LoadBytes(writer.Bytes()));
    drawn.surface->FillRaw(Raw(*drawn.surface, kBackground));
    drawn.program->Button(0)->Draw(drawn.surface->Dc(), drawn.program.get(), pressed, nullptr, nullptr, true, false,
                                   0);
    return drawn;
}

TEST(ButtonDrawing, PicturesAreAlignedInTheElement)
{
    struct Case {
        uint32_t hAlign, vAlign;
        int32_t x, y; // top-left corner of the picture
    };
    // The element is (10, 10)-(110, 70) with a border of 2; the picture 6 x 4.
    const Case cases[] = {
        {1, 1, 12, 12}, {2, 2, 102, 64}, {0, 0, 57, 38}, {1, 2, 12, 64}, {2, 1, 102, 12}, {6, 0, 57, 38},
    };
    for (const uint16_t bits : {16, 24}) {
        for (const Case& c : cases) {
            ButtonFields fields = Element(kShapeRectangle, 2);
            fields.image = 0;
            fields.imageHAlign = c.hAlign;
            fields.imageVAlign = c.vAlign;
            const Drawn drawn = DrawWithPicture(fields, bits, false);
            const std::string name = "picture " + std::to_string(c.hAlign) + " " + std::to_string(c.vAlign);
            // Two opposite corners in red, together with the neighbours checked below, pin down
            // both position and size.
            ExpectPixels(*drawn.surface, {{c.x, c.y, kRed}, {c.x + 5, c.y + 3, kRed}}, name);
            // Around it lies the border or the fill, not the picture.
            for (const auto& [x, y] : {std::pair{c.x - 1, c.y}, {c.x + 6, c.y + 3}, {c.x, c.y - 1}, {c.x, c.y + 4}})
                EXPECT_NE(drawn.surface->Raw(x, y), Raw(*drawn.surface, kRed)) << name << " at " << x << ", " << y;
        }
    }
}

TEST(ButtonDrawing, PressedPicturesAndLimits)
{
    ButtonFields fields = Element(kShapeRectangle, 2);
    fields.image = 0;
    fields.imageHAlign = fields.imageVAlign = 1;
    ExpectPixels(*DrawWithPicture(fields, 24, true).surface, {{12, 12, kRed}}, "pressed without a pressed picture");
    fields.pressedImage = 1;
    ExpectPixels(*DrawWithPicture(fields, 24, true).surface, {{12, 12, kBlue}}, "pressed picture");
    ExpectPixels(*DrawWithPicture(fields, 24, false).surface, {{12, 12, kRed}}, "normal picture");
    fields.pressedImage = 57; // names no image: the normal one stands in
    ExpectPixels(*DrawWithPicture(fields, 24, true).surface, {{12, 12, kRed}}, "pressed picture out of range");
    fields.image = -7;
    ExpectPixels(*DrawWithPicture(fields, 24, false).surface, {{12, 12, kFill}}, "picture out of range");

    // A pressed bevel moves the picture by the border width.
    ButtonFields bevel = Element(kShapeBevel, 2);
    bevel.image = 0;
    bevel.imageHAlign = bevel.imageVAlign = 1;
    // The picture's corner goes from (12, 12) to (14, 14) with a border of 2, which uncovers the
    // fill at (13, 13).
    ExpectPixels(*DrawWithPicture(bevel, 24, true).surface, {{14, 14, kRed}, {13, 13, kFill}}, "pressed bevel");

    // Pictures up to the element's width plus twice the border are drawn.
    ButtonFields wide = Element(kShapeRectangle, 2);
    wide.image = 2;
    wide.imageHAlign = 1;
    // The limit is 100 + 2 x 2 = 104. Such a picture starts at 12 and ends at 115, past the
    // element's right edge at 109, so it is not clipped to the element. One pixel more and it is
    // left out entirely rather than cut.
    ExpectPixels(*DrawWithPicture(wide, 24, false, 104).surface, {{12, 38, kRed}, {115, 38, kRed}}, "widest picture");
    ExpectPixels(*DrawWithPicture(wide, 24, false, 105).surface, {{12, 38, kFill}}, "too wide a picture");
}

// Labels are drawn with a box font: every character a filled box of 0.8 x
// 0.7 em, from 0.1 em after its origin and from the baseline up, in cells
// of one em (ascent 0.8). Face 6 stands for it; size 15 is a 20-pixel em.
class LabelDrawing : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The last argument lists the characters the box font has. A new label drawn in face 6
        // needs its characters added here.
        font_ = new std::vector<uint8_t>(quarro::test::MakeBoxFont(u"Kino", false, u"ABLevl:042 "));
        uint32_t count = 0;
        handle_ = host::AddFontMemResourceEx(font_->data(), font_->size(), &count);
    }
    static void TearDownTestSuite()
    {
        // The cache keeps fonts for the life of the process; the program
        // empties it at exit, the tests here.
        CFontCache::DeleteAll();
        host::RemoveFontMemResourceEx(handle_);
        delete font_;
        font_ = nullptr;
    }
    // A failed assertion here keeps the test body from running, so a font that could not be
    // registered is reported directly and not as misplaced text.
    void SetUp() override { ASSERT_NE(handle_, 0u); }

    static ButtonFields Labelled(std::u16string label, uint32_t hAlign, uint32_t vAlign)
    {
        ButtonFields fields = Element(kShapeRectangle, 2);
        fields.label = std::move(label);
        fields.labelHAlign = hAlign;
        fields.labelVAlign = vAlign;
        fields.fontFace = 6;
        fields.fontSize = 15;
        fields.textColour = kText;
        // Both looks use the same text colour, so Ink finds the label whether or not the button is
        // pressed.
        fields.pressedTextColour = kText;
        return fields;
    }

    // The box around every pixel of the text colour.
    static host::RECT Ink(const Surface& surface)
    {
        // Starts inside out, so the first matching pixel sets all four sides. If there is none,
        // right stays -1, which the test for invisible shapes relies on.
        host::RECT box{1000, 1000, -1, -1};
        for (int32_t y = 0; y < surface.Height(); ++y) {
            for (int32_t x = 0; x < surface.Width(); ++x) {
                if (surface.Raw(x, y) == Raw(surface, kText)) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x + 1);
                    box.bottom = std::max(box.bottom, y + 1);
                }
            }
        }
        return box;
    }

    static inline std::vector<uint8_t>* font_ = nullptr;
    static inline uintptr_t handle_ = 0;
};

TEST_F(LabelDrawing, AlignmentsPlaceTheText)
{
    // "AB": 40 x 20 pixels of cell, ink 36 x 14 from (2, 2) in it. The
    // element is (10, 10)-(110, 70) with a border of 2, so aligned sides
    // keep 4 pixels.
    struct Case {
        uint32_t hAlign, vAlign;
        host::RECT ink;
    };
    const Case cases[] = {
        {1, 1, {16, 16, 52, 30}}, // left, top: cell at (14, 14)
        {2, 2, {68, 48, 104, 62}}, // right, bottom: cell ends at (106, 66)
        {0, 0, {42, 32, 78, 46}}, // centred: cell at (40, 30)
        {5, 7, {42, 32, 78, 46}}, // other values centre too
        {1, 2, {16, 48, 52, 62}},
        {2, 0, {68, 32, 104, 46}},
    };
    for (const uint16_t bits : {16, 24}) {
        for (const Case& c : cases) {
            const Drawn drawn = DrawOne(Labelled(u"AB", c.hAlign, c.vAlign), bits);
            EXPECT_EQ(Ink(*drawn.surface), c.ink) << c.hAlign << " " << c.vAlign << " on " << bits << " bits";
        }
    }
}

// A marquee makes the label one left-aligned line; a label wider than its
// box scrolls inside it, clipped to the box, and one that fits stays put.
TEST_F(LabelDrawing, AMarqueeScrollsAWideLabelInsideItsBox)
{
    ButtonFields fields = Labelled(u"ABABABAB", 0, 0);
    fields.bindings = {quarro::test::MarqueeBinding(1, {.mode = kMarqueeContinuous, .stepPixels = 10})};
    const auto program = LoadOnePageProgram({fields});
    // The same button is drawn twice, because the scroll offset belongs to it; loading a new
    // program for the second drawing would lose the step.
    CDisplayButton& button = *program->Button(0);
    Surface surface(130, 90, 24);
    // As a page paint draws it (no variable change held).
    auto draw = [&] {
        surface.FillRaw(Raw(surface, kBackground));
        button.Draw(surface.Dc(), program.get(), false, nullptr, nullptr, false, false, 0);
    };
    draw();
    ASSERT_TRUE(button.marquee);
    EXPECT_TRUE(button.marquee->needsScroll);
    EXPECT_EQ(button.marquee->textWidth, 160);
    // The area is (14, 10)-(110, 70): only the aligned side keeps a margin.
    EXPECT_EQ(button.marquee->overflow, 160 - 96);
    // Eight cells of 20 pixels start at 14, so the first box begins at 16. The fifth would span 96
    // to 112 and is cut at 110.
    EXPECT_EQ(Ink(surface), (host::RECT{16, 32, 110, 46}));
    EXPECT_FALSE(button.StepAnimation());
    // Stepping changes the offset alone; the pixels follow with the next draw. The text then
    // starts at 4 and its first box spans 6 to 22, of which the part from 14 on is visible.
    EXPECT_EQ(button.marquee->offset, 10);
    draw();
    EXPECT_EQ(Ink(surface), (host::RECT{14, 32, 110, 46})) << "shifted left, cut at the box";

    // The alignment fields still ask for centring, which would put the ink at 42. The marquee
    // overrides this horizontally, giving 16, while the label stays centred vertically.
    fields.label = u"AB";
    const auto narrow = LoadOnePageProgram({fields});
    surface.FillRaw(Raw(surface, kBackground));
    narrow->Button(0)->Draw(surface.Dc(), narrow.get(), false, nullptr, nullptr, false, false, 0);
    EXPECT_FALSE(narrow->Button(0)->marquee->needsScroll);
    EXPECT_EQ(Ink(surface), (host::RECT{16, 32, 52, 46})) << "left-aligned, not centred";
}

TEST_F(LabelDrawing, PressedBevelMovesTheLabel)
{
    ButtonFields fields = Labelled(u"AB", 1, 1);
    fields.shape = kShapeBevel;
    fields.borderWidth = 3;
    // The cell starts at 10 + 3 + 2 = 15, the border plus a margin of 2, and the ink 2 pixels
    // further in. Pressing adds the border width of 3 in both directions.
    EXPECT_EQ(Ink(*DrawOne(fields, 24, false).surface), (host::RECT{17, 17, 53, 31}));
    EXPECT_EQ(Ink(*DrawOne(fields, 24, true).surface), (host::RECT{20, 20, 56, 34}));
}

TEST_F(LabelDrawing, InvisibleShapeDrawsNoLabel)
{
    ButtonFields fields = Labelled(u"AB", 0, 0);
    fields.shape = kShapeInvisible;
    EXPECT_EQ(Ink(*DrawOne(fields, 24).surface).right, -1);
}

TEST_F(LabelDrawing, SingleLineAndWordBreak)
{
    // "AB AB" is 100 pixels wide and the line 96: word breaks give two
    // lines, single line keeps one (cut at the element).
    const Drawn wrapped = DrawOne(Labelled(u"AB AB", 1, 1), 24);
    // The second line starts one em of 20 pixels lower and its ink is 14 high, which makes 34. A
    // single line has just the 14.
    EXPECT_EQ(Ink(*wrapped.surface).bottom - Ink(*wrapped.surface).top, 34);
    ButtonFields single = Labelled(u"AB AB", 1, 1);
    single.textStyle = kTextStyleSingleLine;
    const Drawn line = DrawOne(single, 24);
    EXPECT_EQ(Ink(*line.surface).bottom - Ink(*line.surface).top, 14);
    EXPECT_LE(Ink(*line.surface).right, 110);
}

TEST_F(LabelDrawing, PlaceholdersDrawTheirValuesAndPlainLabelsAreScannedOnce)
{
    // The timer is started before the variable database and shut down after it.
    ASSERT_TRUE(WinTimerInit());
    ASSERT_EQ(TwSvDbInit(), 0);
    ASSERT_EQ(TwSvDbSetInt(100, 42), 0);
    Drawn bound = DrawOne(Labelled(u"Level: $%SYSVAR!100%$", 1, 1), 24);
    const Drawn literal = DrawOne(Labelled(u"Level: 42", 1, 1), 24);
    // Equal snapshots mean that the value is in the text by the time it is laid out: at 9 cells of
    // 20 pixels the label is wider than its line, so breaks and positions have to agree as well.
    EXPECT_EQ(bound.surface->Snapshot(), literal.surface->Snapshot());
    // The flag is read after drawing. A label with a placeholder must not be marked plain, or a
    // later drawing could not pick up a changed value.
    EXPECT_FALSE(bound.program->Button(0)->labelIsPlain);
    EXPECT_TRUE(literal.program->Button(0)->labelIsPlain);
    TwSvDbResetForTests();
    WinTimerShutdown();
}

TEST_F(LabelDrawing, PicturesForAPersonToLookAt)
{
    // A few buttons side by side, written under build/ for a person to look
    // at; each shows its fill at its centre.
    ButtonFields looks[] = {Labelled(u"Lights", 0, 0), Labelled(u"Top left", 1, 1), Labelled(u"Bottom right", 2, 2),
                            Labelled(u"Two words wrapped", 0, 0)};
    for (ButtonFields& fields : looks) {
        fields.fontFace = 2;
        fields.fontSize = 11;
        fields.textColour = kWhite;
        fields.pressedTextColour = Colour(255, 255, 0);
    }
    looks[3].textColour = kBlack;
    looks[0].shape = kShapeRoundRect;
    looks[1].shape = kShapeBevel;
    looks[1].fillColour = Colour(101, 151, 211);
    looks[2].shape = kShapeEllipse;
    looks[2].borderWidth = 3;
    looks[3].shape = kShapeBevel;
    looks[3].borderWidth = 4;
    looks[3].fillColour = Colour(200, 200, 200);
    const std::filesystem::path directory = std::filesystem::path(QUARRO_SOURCE_DIR) / "build" / "buttons";
    std::filesystem::create_directories(directory);
    for (const uint16_t bits : {16, 24}) {
        for (const bool pressed : {false, true}) {
            std::vector<ButtonFields> row;
            for (size_t i = 0; i < std::size(looks); ++i) {
                ButtonFields fields = looks[i];
                // Buttons are 100 wide at a pitch of 120, so they start at 10, 130, 250 and 370,
                // and four of them fit the surface width of 490.
                fields.x = static_cast<int16_t>(10 + 120 * i);
                row.push_back(fields);
            }
            auto program = LoadOnePageProgram(row);
            Surface surface(490, 80, bits);
            surface.FillRaw(Raw(surface, kBackground));
            for (uint32_t i = 0; i < program->ButtonCount(); ++i)
                program->Button(i)->Draw(surface.Dc(), program.get(), pressed, nullptr, nullptr, true, false, 0);
            // Depth and state are both part of the name, which gives four separate pictures, such
            // as buttons-16.png and buttons-24-pressed.png.
            const std::string name = "buttons-" + std::to_string(bits) + (pressed ? "-pressed" : "") + ".png";
            ASSERT_TRUE(host::WritePngFile(surface.Bitmap(), (directory / name).string()));
            // The probes lie on the middle column of the first three buttons, at heights chosen to
            // miss their labels. The bevel in the second place is expected to show the same fill
            // in both states, while the other two change to the pressed fill.
            EXPECT_EQ(surface.Raw(60, 20), Raw(surface, pressed ? kPressedFill : kFill));
            EXPECT_EQ(surface.Raw(180, 45), Raw(surface, Colour(101, 151, 211)));
            EXPECT_EQ(surface.Raw(300, 20), Raw(surface, pressed ? kPressedFill : kFill));
        }
    }
}

} // namespace
