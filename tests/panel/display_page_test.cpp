/*
 * Checks how a display page resolves points, key codes, focus and arrow navigation. A typical test
 * builds a one-page program from ButtonFields, sets on the loaded buttons whatever state it needs,
 * then calls the page and compares the result. The page answers with button pointers, so IndexOf
 * and LinksOf turn these into positions in the program, which can be written down as expected
 * values. A later position means an element on top of the earlier ones. Flags, layer and command
 * text go in before loading, while visibility, focus and bindings are changed on the live buttons
 * afterwards.
 */
#include "panel/model/data_file.h"

#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using quarro::test::ButtonFields;
using quarro::test::LoadOnePageProgram;

// Stands for a null pointer in the expected tables, since no element can have a negative index.
constexpr int kNone = -1;

// Searches by address, not by content. A null pointer and a button of some other program both come
// out as kNone, so tests that must tell these apart compare with nullptr directly.
int IndexOf(const CDataFile& program, const CDisplayButton* button)
{
    for (uint32_t i = 0; i < program.ButtonCount(); ++i) {
        if (program.Button(i) == button)
            return static_cast<int>(i);
    }
    return kNone;
}

ButtonFields Box(int16_t x, int16_t y, int16_t width, int16_t height)
{
    return {.x = x, .y = y, .width = width, .height = height};
}

// A hard key is marked by width and height of -1 and keeps its code in x. The cast wraps codes
// above 0x7FFF: 0xFF42 is 65346, stored as 65346 - 65536 = -190.
ButtonFields HardKey(uint16_t code)
{
    return {.x = static_cast<int16_t>(code), .width = -1, .height = -1};
}

TEST(DisplayPage, HitTestFindsTheTopmostEnabledElementOfTheLayer)
{
    std::vector<ButtonFields> buttons = {
        Box(0, 0, 100, 50),   // 0
        Box(50, 20, 100, 50), // 1: over 0
        Box(200, 0, 50, 50),  // 2: layer 1
        Box(300, 0, 50, 50),  // 3: disabled by its flag
        Box(400, 0, 50, 50),  // 4: disabled by its flag, enabled by its binding
        Box(500, 0, 50, 50),  // 5: not visible
        Box(600, 0, 50, 50),  // 6: enabled by its flag, disabled by its binding
        HardKey(0xFF42),      // 7
    };
    buttons[2].layer = 1;
    buttons[3].flags = kButtonFlagDisabled;
    buttons[4].flags = kButtonFlagDisabled;
    // Flags and layer must be set before this call, because the program is built from the vector.
    // Later changes to the vector would not reach the loaded buttons.
    auto program = LoadOnePageProgram(buttons);
    // The bindings are not read from the file here; the view sets these.
    program->Button(4)->hasInactiveBinding = true;
    // Once a button has an inactive binding, the binding's state decides and the flag is ignored.
    // Element 4 keeps inactive unset and can be hit despite its flag; element 6 has no flag but is
    // inactive, so it cannot.
    program->Button(6)->hasInactiveBinding = true;
    program->Button(6)->inactive = true;
    program->Button(5)->visible = false;
    const CDisplayPage& page = *program->Page(0);
    // Element 2 is the only one above layer 0, so the highest layer is 1.
    EXPECT_EQ(page.maxLayer, 1u);

    struct Case {
        int32_t x, y;
        uint32_t layer;
        int expected;
    };
    // The right edge is exclusive, but the bottom edge loses one row more. Element 0 spans x 0 to
    // 99 and y 0 to 48, and element 1 ends at 50 + 100 - 1 = 149 and 20 + 50 - 2 = 68. At (60, 30)
    // both contain the point and the later one wins. The last row of cases probes around x -190,
    // where the hard key would lie if its code were taken for a position.
    const Case cases[] = {
        {10, 10, 0, 0},   {60, 30, 0, 1},   {99, 10, 0, 0},    // last column hits
        {10, 48, 0, 0},   {10, 49, 0, kNone},                   // last row does not
        {100, 10, 0, kNone}, {149, 68, 0, 1}, {150, 30, 0, kNone}, {60, 69, 0, kNone},
        {210, 10, 0, kNone}, {210, 10, 1, 2},
        {310, 10, 0, kNone}, {410, 10, 0, 4}, {510, 10, 0, kNone}, {610, 10, 0, kNone},
        {-190, 0, 0, kNone}, {-191, -1, 0, kNone}, {-1, -1, 0, kNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IndexOf(*program, page.HitTest(c.x, c.y, c.layer)), c.expected)
            << "(" << c.x << ", " << c.y << ") layer " << c.layer;
}

TEST(DisplayPage, KeyButtonsAreFoundByTheirUnsignedCode)
{
    // x holds the key code; 0xFF42 reads as a negative 16-bit number.
    auto program = LoadOnePageProgram({HardKey(0xFF42), Box(0, 0, 10, 10), HardKey(0xFF00), HardKey(0xFF42)});
    const CDisplayPage& page = *program->Page(0);
    EXPECT_EQ(IndexOf(*program, page.FindKeyButton(0xFF42)), 3); // the topmost of two
    // The stored -28672-style sign must not matter: the 16-bit value is compared as unsigned, so
    // 0xFF00 matches although x holds -256.
    EXPECT_EQ(IndexOf(*program, page.FindKeyButton(0xFF00)), 2);
    EXPECT_EQ(page.FindKeyButton(0xFF44), nullptr);
    EXPECT_EQ(page.FindKeyButton(0), nullptr); // the ordinary element at x 0
    // This is 0xFF42 sign-extended to 32 bits. It must not match, so the caller has to pass the
    // plain 16-bit code.
    EXPECT_EQ(page.FindKeyButton(0xFFFFFF42u), nullptr);
}

// Element 0 is disabled and element 1 carries a navigation command, so element 2 is the first
// candidate. Asking for a null button means "choose one", while asking for a button the page does
// not hold is ignored and keeps the current focus.
TEST(DisplayPage, SetFocusWithoutAButtonTakesTheFirstThatCanHaveIt)
{
    std::vector<ButtonFields> buttons = {Box(0, 0, 10, 10), Box(20, 0, 10, 10), Box(40, 0, 10, 10),
                                         Box(60, 0, 10, 10)};
    buttons[0].flags = kButtonFlagDisabled;
    buttons[1].commandText = u"QX1!LEFT";
    auto program = LoadOnePageProgram(buttons);
    CDisplayPage& page = *program->Page(0);
    EXPECT_EQ(page.GetFocusedButton(), nullptr);

    page.SetFocus(nullptr);
    EXPECT_EQ(IndexOf(*program, page.GetFocusedButton()), 2);
    EXPECT_TRUE(program->Button(2)->focused);

    // An element that is not visible is not skipped; a disabled one that is
    // not visible either.
    program->Button(2)->SetFocus(false);
    program->Button(0)->visible = false;
    page.SetFocus(nullptr);
    EXPECT_EQ(IndexOf(*program, page.GetFocusedButton()), 0);

    // A button of another page changes nothing.
    CDisplayButton stranger;
    page.SetFocus(&stranger);
    EXPECT_EQ(IndexOf(*program, page.GetFocusedButton()), 0);
    EXPECT_FALSE(stranger.focused);

    // Taking the focus also ends the engaged state of the button that receives it, so a button is
    // focused but not engaged right after SetFocus.
    program->Button(3)->engaged = true;
    page.SetFocus(program->Button(3));
    EXPECT_EQ(page.focusIndex, 3u);
    EXPECT_TRUE(program->Button(3)->focused);
    EXPECT_FALSE(program->Button(3)->engaged);
}

TEST(DisplayPage, PagesWithNothingToFocus)
{
    // With no elements at all, each call must return without touching a button and leave the page
    // unfocused.
    auto empty = LoadOnePageProgram({});
    CDisplayPage& none = *empty->Page(0);
    EXPECT_EQ(none.GetFocusedButton(), nullptr);
    none.FocusNearest(0, 0, 10, 10);
    none.SetFocus(nullptr);
    none.BuildNavigation();
    EXPECT_EQ(none.GetFocusedButton(), nullptr);

    std::vector<ButtonFields> buttons = {Box(0, 0, 10, 10), Box(20, 0, 10, 10)};
    buttons[0].commandText = u"QX1!UP";
    // The command is recognised in the middle of the text too, so leading text does not turn a
    // navigation button into one that can be focused.
    buttons[1].commandText = u"x QX1!DOWN";
    auto navigationOnly = LoadOnePageProgram(buttons);
    CDisplayPage& page = *navigationOnly->Page(0);
    page.SetFocus(nullptr);
    EXPECT_EQ(page.GetFocusedButton(), nullptr);
    page.FocusNearest(0, 0, 10, 10);
    EXPECT_EQ(page.GetFocusedButton(), nullptr);
    EXPECT_FALSE(navigationOnly->Button(0)->focused);
    EXPECT_FALSE(navigationOnly->Button(1)->focused);
}

// The centre of the given rectangle is compared with the centres of the elements that can take the
// focus. On equal distance the earlier element stays.
TEST(DisplayPage, FocusNearestTakesTheClosestCentre)
{
    std::vector<ButtonFields> buttons = {
        Box(0, 0, 20, 20),     // 0: centre (10, 10)
        Box(100, 0, 20, 20),   // 1: centre (110, 10)
        Box(100, 100, 20, 20), // 2: centre (110, 110)
        Box(0, 100, 20, 20),   // 3: centre (10, 110), disabled
        Box(200, 200, 20, 20), // 4: centre (210, 210)
        Box(-100, 0, 20, 20),  // 5: centre (-90, 10)
    };
    buttons[3].flags = kButtonFlagDisabled;
    auto program = LoadOnePageProgram(buttons);
    CDisplayPage& page = *program->Page(0);
    struct Case {
        int32_t left, top, right, bottom;
        int expected;
    };
    // For {61, 0, 61, 20} the centre is (61, 10): element 0 is 51 away and element 1 is 49 away,
    // so 1 wins. One pixel to the left both are 50 away and 0 wins. For {-200, 0, -150, 20} the
    // centre is (-175, 10), and element 5 at -90 is nearest with 85.
    const Case cases[] = {
        {95, 95, 125, 125, 2},
        {0, 100, 20, 120, 0},   // the disabled element is passed over; 0 and 2 tie at 100, the first stays
        {60, 0, 60, 20, 0},     // 0 and 1 tie at 50: the earlier one
        {61, 0, 61, 20, 1},
        {-200, 0, -150, 20, 5},
        {190, 190, 230, 230, 4},
    };
    for (const Case& c : cases) {
        page.FocusNearest(c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(IndexOf(*program, page.GetFocusedButton()), c.expected) << c.left << ", " << c.top;
        // The cases run on the same page, so each move must also clear the flag of the button
        // focused before. Two set flags would give a count of 2 here.
        int focusedCount = 0;
        for (uint32_t i = 0; i < program->ButtonCount(); ++i)
            focusedCount += program->Button(i)->focused;
        EXPECT_EQ(focusedCount, 1);
    }
}

// The four neighbours of one element as indices, with kNone for a null link. The order left, up,
// right, down is the one used in the expected tables.
struct Links {
    int left, up, right, down;
    bool operator==(const Links&) const = default;
};

// Lets a failed comparison print the four indices as readable numbers.
std::ostream& operator<<(std::ostream& out, const Links& links)
{
    return out << "{" << links.left << ", " << links.up << ", " << links.right << ", " << links.down << "}";
}

Links LinksOf(const CDataFile& program, uint32_t index)
{
    const CDisplayButton& button = *program.Button(index);
    return {IndexOf(program, button.left), IndexOf(program, button.up), IndexOf(program, button.right),
            IndexOf(program, button.down)};
}

TEST(DisplayPage, NavigationLinksAGrid)
{
    auto program = LoadOnePageProgram({Box(0, 0, 40, 40), Box(50, 0, 40, 40), Box(0, 50, 40, 40), Box(50, 50, 40, 40)});
    program->Page(0)->BuildNavigation();
    // The elements are laid out as 0 1 above 2 3. Links go straight along a row or column, with no
    // diagonals, and the outer edges stay unlinked instead of wrapping: the right link of 1 is
    // empty.
    const Links expected[] = {
        {kNone, kNone, 1, 2},
        {0, kNone, kNone, 3},
        {kNone, 0, 3, kNone},
        {2, 1, kNone, kNone},
    };
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(LinksOf(*program, i), expected[i]) << "element " << i;
}

TEST(DisplayPage, NavigationOfOneRowLinksOnlyLeftAndRight)
{
    std::vector<ButtonFields> buttons;
    for (int16_t i = 0; i < 5; ++i)
        buttons.push_back(Box(static_cast<int16_t>(10 + 60 * i), 100, 50, 40));
    buttons[2].commandText = u"QX1!OK"; // never linked, links nothing
    buttons[3].flags = kButtonFlagDisabled;   // never chosen, still linked
    auto program = LoadOnePageProgram(buttons);
    program->Page(0)->BuildNavigation();
    // The elements start at x 10, 70, 130, 190 and 250. From 1 the link to the right passes over 2
    // and 3 and lands on 4. Element 3 still gets its own links to 1 and 4, though neither of them
    // points back, so links need not be mutual.
    const Links expected[] = {
        {kNone, kNone, 1, kNone},
        {0, kNone, 4, kNone},
        {kNone, kNone, kNone, kNone},
        {1, kNone, 4, kNone},
        {1, kNone, kNone, kNone},
    };
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(LinksOf(*program, i), expected[i]) << "element " << i;
}

TEST(DisplayPage, NavigationTakesAnOverlappingElementFirst)
{
    // 1 overlaps the right half of 0 and shares its top: the overlap phase
    // links it, before any search.
    auto program = LoadOnePageProgram({Box(0, 0, 100, 100), Box(50, 0, 100, 100), Box(20, 20, 10, 10)});
    program->Page(0)->BuildNavigation();
    EXPECT_EQ(LinksOf(*program, 0).right, 1);
    // 2 lies wholly inside 0, so it is no overlap candidate of 0.
    EXPECT_NE(LinksOf(*program, 0).left, 2);
    // These checks only rule out element 2 as a neighbour; they leave open what the links hold.
    EXPECT_NE(LinksOf(*program, 0).up, 2);
}

TEST(DisplayPage, ArrowKeyPlatformsLinkAndFocusAtLoad)
{
    // Declared before the platform, so the temporary home is destroyed after it.
    quarro::test::TempHome home;
    CPlatform platform;
    // The platform is not passed to the loader, yet its code decides what loading does, so it must
    // be set before LoadOnePageProgram.
    platform.platformCode = 28;
    std::vector<ButtonFields> buttons = {Box(0, 0, 40, 40), Box(50, 0, 40, 40)};
    buttons[0].commandText = u"QX1!LEFT";
    auto program = LoadOnePageProgram(buttons);
    // No focus or navigation call was made here: loading did both. Element 0 is a navigation
    // button, so the focus goes to 1, which is left with no neighbour to link to.
    EXPECT_EQ(IndexOf(*program, program->Page(0)->GetFocusedButton()), 1);
    EXPECT_EQ(LinksOf(*program, 1), (Links{kNone, kNone, kNone, kNone}));

    platform.platformCode = kPlatformPc;
    auto plain = LoadOnePageProgram({Box(0, 0, 40, 40), Box(50, 0, 40, 40)});
    EXPECT_EQ(plain->Page(0)->GetFocusedButton(), nullptr);
    EXPECT_EQ(plain->Button(0)->right, nullptr);
}

// The walk takes a getter for the direction and an upper limit on steps. It follows the links past
// elements that cannot take the focus, and returns null when the chain ends or the limit is used
// up.
TEST(DisplayButton, WalkToEnabledNeighbourSkipsAndStops)
{
    auto program = LoadOnePageProgram({Box(0, 0, 10, 10), Box(20, 0, 10, 10), Box(40, 0, 10, 10), Box(60, 0, 10, 10)});
    CDisplayButton* b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = program->Button(i);
    b[0]->SetRightNeighbour(b[1]);
    b[1]->SetRightNeighbour(b[2]);
    b[1]->visible = false;
    EXPECT_EQ(b[0]->WalkToEnabledNeighbour(&CDisplayButton::GetRightNeighbour, 4), b[2]);
    EXPECT_EQ(b[2]->WalkToEnabledNeighbour(&CDisplayButton::GetRightNeighbour, 4), nullptr);

    // A ring of links with no element that can take the focus ends after
    // the page's element count instead of going round for ever.
    b[2]->flags = kButtonFlagDisabled;
    // The right links now run 0, 1, 2, 3 and back to 1. Elements 1 and 3 are invisible and 2 is
    // disabled, so only the limit of 4 ends the walk.
    b[2]->SetRightNeighbour(b[3]);
    b[3]->visible = false;
    b[3]->SetRightNeighbour(b[1]);
    EXPECT_EQ(b[0]->WalkToEnabledNeighbour(&CDisplayButton::GetRightNeighbour, 4), nullptr);
    // Only flags bit 3 counts, not an inactive-state binding.
    b[2]->flags = 0;
    b[2]->hasInactiveBinding = true;
    b[2]->inactive = true;
    EXPECT_EQ(b[0]->WalkToEnabledNeighbour(&CDisplayButton::GetRightNeighbour, 4), b[2]);
    // A ring can lead back to where the walk began.
    b[0]->SetUpNeighbour(b[3]);
    // Element 3 is still invisible, so the walk up passes it and returns to 0. A result other than
    // null therefore does not prove that the walk moved.
    b[3]->SetUpNeighbour(b[0]);
    EXPECT_EQ(b[0]->WalkToEnabledNeighbour(&CDisplayButton::GetUpNeighbour, 4), b[0]);
}

} // namespace
