// The scrolling list view: movement by line, page and end as tables over
// lists of several shapes, presses by row, the item's command text and
// action, and the rows drawn into the view's back buffer.
#include "host/window.h"
#include "panel/model/data_file.h"
#include "panel/view/macro_engine.h"
#include "panel/view/remote_view.h"
#include "panel/view/scrolling_list_view.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarro::test::DisplayProgramWriter;
using quarro::test::ItemFields;
using quarro::test::ListFields;
using quarro::test::ViewHost;

// Pixels have five bits of red at the top, six of green and five of blue, so each constant is one
// channel at full strength: 31 shifted by 11 is 0xF800.
constexpr uint16_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;
constexpr uint32_t kPageColour = 0x404040;

// The defaults give an area of 60 with rows of 20, so three whole rows. Tests fill the fields by
// position, so their order matters.
struct ListShape {
    uint32_t count;
    uint32_t flags; // bit 0 selectable, 1 fill empty rows, 2 wrap up
    uint32_t rowHeight = 20;
    int16_t areaHeight = 60;
    // May be shorter than count; the remaining rows get items with default fields.
    std::vector<ItemFields> items = {};
};

// One page with a list element at (10, 10), 100 wide; the row pictures are
// red (normal), green (selected) and blue (pressed); a layer-1 element lets
// command texts show that they ran.
std::vector<uint8_t> ListProgram(const ListShape& shape)
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 200);
    // The order in which the three pictures are handed to the list gives them their meaning:
    // normal, selected, pressed. The drawing test relies on it.
    const uint32_t red = writer.AddImageData(kImageRgb565, 100, 20, quarro::test::SolidPicture565(100, 20, kRed565));
    const uint32_t green = writer.AddImageData(kImageRgb565, 100, 20, quarro::test::SolidPicture565(100, 20, kGreen565));
    const uint32_t blue = writer.AddImageData(kImageRgb565, 100, 20, quarro::test::SolidPicture565(100, 20, kBlue565));
    std::vector<uint32_t> items;
    for (uint32_t i = 0; i < shape.count; ++i)
        items.push_back(writer.AddItem(i < shape.items.size() ? shape.items[i] : ItemFields{}));
    const uint32_t list = writer.AddList({.flags = shape.flags, .rowHeight = shape.rowHeight,
                                          .rowImages = {int32_t(red), int32_t(green), int32_t(blue)},
                                          .items = items});
    // The command text makes this button the list's place on the page and actionParam names the
    // list record. The button's height is the list area, so it decides how many rows fit.
    const uint32_t element = writer.AddButton({.x = 10, .y = 10, .width = 100, .height = shape.areaHeight, .fillColour = 0xFF000000,
                                               .actionParam = list, .commandText = u"%SCROLLINGLIST%"});
    // Without an element on layer 1 the page would have one layer only, and a command text that
    // steps the layer would leave no trace.
    const uint32_t upper = writer.AddButton({.x = 150, .y = 150, .layer = 1});
    writer.AddPage({.backgroundColour = kPageColour, .elements = {element, upper}});
    return writer.Bytes();
}

class ListView : public quarro::test::WindowTest {
protected:
    // Each call replaces the host and with it the view, so a list reference from an earlier call
    // is dead afterwards.
    CScrollingListView& Show(const ListShape& shape)
    {
        host_ = std::make_unique<ViewHost>(ListProgram(shape));
        EXPECT_TRUE(host_->Create());
        return host_->view->ListView();
    }
    void TearDown() override
    {
        // The view is destroyed here, before the base class cleans up and while the platform
        // object still exists.
        host_.reset();
        WindowTest::TearDown();
    }

    quarro::test::TempHome home_;
    CPlatform platform_;
    std::unique_ptr<ViewHost> host_;
};

enum class Move { LineUp, LineDown, PageUp, PageDown, Top, Bottom };

struct Step {
    Move move;
    // The return value of the move: whether it changed anything.
    bool changed;
    int more; // -1: not reported
    int32_t topRow;
    int32_t selection;
};

// Only the line moves write to more. The page and end moves leave it alone, which is why their
// steps carry -1.
bool Apply(CScrollingListView& list, Move move, uint8_t* more)
{
    switch (move) {
    case Move::LineUp: return list.LineUp(more);
    case Move::LineDown: return list.LineDown(more);
    case Move::PageUp: return list.PageUp();
    case Move::PageDown: return list.PageDown();
    case Move::Top: return list.Top();
    case Move::Bottom: return list.Bottom();
    }
    return false;
}

TEST_F(ListView, MovesByLinePageAndEnd)
{
    using enum Move;
    // The steps of a case run in order on one list. With 10 items and three rows the last top row
    // is 10 - 3 = 7. The selectable list scrolls only when its selection leaves the window: going
    // from 2 to 3 moves the top row from 0 to 1.
    const struct {
        const char* name;
        // The short list has 100 / 20 = 5 rows for 3 items, so its top row stays 0 and it stops at
        // the end, while the longer lists go from their last position back to the first.
        ListShape shape;
        // In the plain list the page moves go 0, 3, 6 and then 7, as the last page is cut to stay
        // full; one more changes nothing. With a row height of 0 the area holds 60 rows of one
        // pixel, so 100 items end at top row 40.
        std::vector<Step> steps;
    } cases[] = {
        {"short selectable list stops on its last item",
         {3, 1, 20, 100},
         {{LineDown, true, 1, 0, 1}, {LineDown, true, 0, 0, 2}, {LineDown, false, 0, 0, 2}, {Top, false, -1, 0, 2},
          {PageUp, true, -1, 0, 0}, {PageDown, true, -1, 0, 2}, {PageDown, false, -1, 0, 2}}},
        {"selectable list scrolls under its selection and wraps at the end",
         {10, 1},
         {{LineDown, true, 1, 0, 1}, {LineDown, true, 1, 0, 2}, {LineDown, true, 1, 1, 3}, {Bottom, true, -1, 7, 9},
          {LineDown, true, 1, 0, 0}, {LineUp, false, 0, 0, 0}, {PageDown, true, -1, 3, 3}, {PageUp, true, -1, 0, 0}}},
        {"wrap up goes from the first row to the bottom",
         {10, 1 | 4},
         {{LineUp, true, 1, 7, 9}, {LineUp, true, 1, 7, 8}, {Top, true, -1, 0, 0}}},
        {"plain list moves its first row only",
         {10, 0},
         {{LineDown, true, 1, 1, 0}, {Bottom, true, -1, 7, 0}, {LineUp, true, 1, 6, 0}, {LineDown, true, 0, 7, 0},
          {LineDown, true, 1, 0, 0}, {LineUp, false, 0, 0, 0}, {PageDown, true, -1, 3, 0}, {PageDown, true, -1, 6, 0},
          {PageDown, true, -1, 7, 0}, {PageDown, false, -1, 7, 0}}},
        {"rows of height 0 are one pixel high", {100, 0, 0, 60}, {{Bottom, true, -1, 40, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScrollingListView& list = Show(c.shape);
        ASSERT_TRUE(list.IsAttached());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i);
            const Step& step = c.steps[i];
            // This value is neither 0 nor 1, so a line move that forgets to write its result fails
            // the comparison.
            uint8_t more = 0xAA;
            EXPECT_EQ(Apply(list, step.move, &more), step.changed);
            if (step.more >= 0) {
                EXPECT_EQ(more, step.more);
            }
            EXPECT_EQ(list.TopRow(), step.topRow);
            EXPECT_EQ(list.Selection(), step.selection);
        }
    }
}

TEST_F(ListView, AListAreaLowerThanARowShowsOneRow)
{
    // Here 5 / 20 gives no whole row, and the result is raised to one so that the list can still
    // move. In the next line a height of 0 counts as 1, which gives 60 rows.
    EXPECT_EQ(Show({10, 1, 20, 5}).RowsPerPage(), 1);
    EXPECT_EQ(Show({10, 1, 0, 60}).RowsPerPage(), 60);
}

TEST_F(ListView, PressesFindTheirRowAndAHalfShownRowScrollsIn)
{
    // Two whole rows and half of a third.
    CScrollingListView& list = Show({6, 1, 20, 50});
    EXPECT_FALSE(list.PressAt(5, 20));   // left of the list
    EXPECT_FALSE(list.PressAt(50, 60));  // below it
    EXPECT_TRUE(list.PressAt(50, 35));   // row 1
    EXPECT_EQ(list.Selection(), 1);
    EXPECT_EQ(list.TopRow(), 0);
    EXPECT_TRUE(list.PressAt(50, 55));   // row 2, half shown
    EXPECT_EQ(list.Selection(), 2);
    // Scrolling by one row brings the half-shown row fully into the area.
    EXPECT_EQ(list.TopRow(), 1);
    EXPECT_EQ(list.PressedRow(), 2);
    // A short list: a press below its last item misses.
    CScrollingListView& shorter = Show({2, 1, 20, 100});
    // The point lies inside the area, but 55 / 20 is row 2 and the list ends with row 1.
    EXPECT_FALSE(shorter.PressAt(50, 65));
}

TEST_F(ListView, AnItemsCommandTextRunsInsteadOfItsAction)
{
    // The first item has both a macro action and a command text, so the test can tell which of
    // them wins.
    const ListShape shape{3, 1, 20, 60,
                          {ItemFields{.actionKind = 1, .macro = 0, .commandText = u"FRAME!NEXT"},
                           ItemFields{.flags = 2}, ItemFields{.commandText = u"SCROLLINGLIST!SELECT"}}};
    CScrollingListView& list = Show(shape);
    CRemoteView& view = *host_->view;
    // The press returns false although its text ran; the step from layer 0 to layer 1 is the proof
    // that it did.
    EXPECT_FALSE(list.Press(0));
    EXPECT_EQ(view.CurrentLayer(), 1u);
    EXPECT_EQ(list.PressedRow(), -1);
    EXPECT_FALSE(view.SendInProgress()); // no macro was started
    // A silent item shows no pressed row.
    EXPECT_TRUE(list.Press(1));
    EXPECT_EQ(list.PressedRow(), -1);
    // An item whose text presses the list again does not recurse.
    view.SetLayer(0);
    // The selection is moved down the list because the text of the last item presses whatever is
    // selected. A null pointer is accepted when the caller does not want the flag.
    list.LineDown(nullptr);
    list.LineDown(nullptr);
    EXPECT_FALSE(list.Press(2));
}

TEST_F(ListView, ARadioCodePressEndsItsSend)
{
    // The capability has to be set before the list is shown and the item pressed.
    platform_.capabilityFlags |= kCapRadioCodes;
    CScrollingListView& list = Show({1, 1, 20, 60, {ItemFields{.actionKind = 4, .actionParam = 0x010203}}});
    CRemoteView& view = *host_->view;
    EXPECT_TRUE(list.Press(0));
    // The send is still open when the press returns. It ends through a queued message, so it is
    // over only after the dispatch below.
    EXPECT_TRUE(view.SendInProgress());
    host::DispatchPendingMessages();
    EXPECT_FALSE(view.SendInProgress());
    EXPECT_FALSE(view.IsPressActive());
}

TEST_F(ListView, RowsAreDrawnByStateAndEmptyRowsFilledOnlyWhenAsked)
{
    for (const bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "filled" : "not filled");
        CScrollingListView& list = Show({3, 1u | (fill ? 2u : 0u), 20, 100});
        ViewHost& host = *host_;
        // The back buffer is redrawn before it is read. The rows start at y 10, so 15, 35 and 55
        // lie in rows 0 to 2, and 95 lies in row 4, which has no item and gets the normal picture
        // only when filling is on.
        host.view->RedrawArea(true, nullptr, nullptr, 0);
        EXPECT_EQ(host.BackPixel(50, 15), kGreen565); // row 0, selected
        EXPECT_EQ(host.BackPixel(50, 35), kRed565);
        EXPECT_EQ(host.BackPixel(50, 55), kRed565);
        EXPECT_EQ(host.BackPixel(50, 95), fill ? kRed565 : quarro::test::Pack565(kPageColour));
        EXPECT_EQ(host.BackPixel(50, 115), quarro::test::Pack565(kPageColour)); // below the area
        // A press shows the pressed row until the release.
        host::InjectMouseButton(host.main.m_hWnd, 50, 55, host::MouseButton::Left, true);
        host::DispatchPendingMessages();
        EXPECT_EQ(list.Selection(), 2);
        // Row 2 is now both selected and pressed, and the pressed picture wins. Row 0 has lost the
        // selection and is red again.
        EXPECT_EQ(host.BackPixel(50, 55), kBlue565);
        EXPECT_EQ(host.BackPixel(50, 15), kRed565);
        host::InjectMouseButton(host.main.m_hWnd, 50, 55, host::MouseButton::Left, false);
        host::DispatchPendingMessages();
        EXPECT_EQ(list.PressedRow(), -1);
        // The release removes the pressed state but not the selection, so the row turns green.
        EXPECT_EQ(host.BackPixel(50, 55), kGreen565);
    }
}

} // namespace
