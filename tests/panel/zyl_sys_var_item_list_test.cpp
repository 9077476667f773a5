// The item-list binding: scrolling, list updates, the one row geometry of
// drawing and pressing, select commands and the window it reports.
#include "panel/model/zyl_sys_var_item_list.h"

#include "host/clock.h"
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"
#include "panel/model/data_file.h"
#include "panel/model/font_cache.h"
#include "platform/platform.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/fake_link.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/surface.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

namespace {

using namespace quarro::test;

// The tests load a program whose only element is an item list, put the list's row count, top row
// and selection into a known state, and then scroll, update, draw or press it. Results are read
// from the same fields, from the pixels of a surface, from frames on the fake link or from the
// list client's events. Most tests set the row count directly after loading, so they need no
// processor to announce a list. Window requests depend on a timer, which is why those tests move a
// virtual clock and settle the timers before checking.
constexpr uint16_t kList = 300;
constexpr uint8_t kNode = 9;
constexpr uint16_t kNormalColour = 0xF800, kSelectedColour = 0x07E0, kArrowColour = 0x001F;

// The program owns the list, so the pointer ends with it.
CZYLSysVarItemList* ListOf(CDataFile& program)
{
    return static_cast<CZYLSysVarItemList*>(program.Button(0)->FindBinding(kSysVarItemList));
}

// The program of one list element of 10 rows of 20 pixels at (0, 0), and
// a sheet: normal row red (srcY 0), selected row green (srcY 20), arrows
// blue (srcY 40), each 60 wide.
std::unique_ptr<CDataFile> ListProgram(ItemListFields fields, bool arrows, int16_t height = 200)
{
    // The sheet gives each kind of row part its own solid colour, so one pixel tells which part
    // was drawn there.
    DisplayProgramWriter writer;
    std::vector<uint8_t> pixels;
    for (int row = 0; row < 50; ++row) {
        const int y = 49 - row; // stored from the bottom up
        const uint16_t colour = y < 20 ? kNormalColour : y < 40 ? kSelectedColour : kArrowColour;
        for (int x = 0; x < 60; ++x) {
            pixels.push_back(uint8_t(colour));
            pixels.push_back(uint8_t(colour >> 8));
        }
    }
    const uint32_t sheet = writer.AddImageData(2, 60, 50, pixels);
    // The two standard row parts go in ahead of those the caller supplied, so a test adds only the
    // part it is about. The field set is taken by value, which leaves the caller's copy as it was.
    fields.parts.insert(fields.parts.begin(), {{.role = kItemRowNormal, .srcY = 0, .w = 60, .h = 20},
                                               {.role = kItemRowSelected, .srcY = 20, .w = 60, .h = 20}});
    if (arrows) {
        // Lit and unlit arrows are cut from the same blue area, so whether an arrow is lit makes
        // no difference to the pixels.
        fields.parts.push_back({.role = kItemRowArrowUp, .srcX = 0, .srcY = 40, .w = 60, .h = 10});
        fields.parts.push_back({.role = kItemRowArrowUpLit, .srcX = 0, .srcY = 40, .w = 60, .h = 10});
        fields.parts.push_back({.role = kItemRowArrowDown, .srcX = 0, .srcY = 40, .w = 60, .h = 10});
        fields.parts.push_back({.role = kItemRowArrowDownLit, .srcX = 0, .srcY = 40, .w = 60, .h = 10});
    }
    // The button stays at the origin, so element and surface coordinates agree. Its default height
    // of 200 holds ten rows of 20.
    writer.AddPage({.elements = {writer.AddButton({.width = 60, .height = height, .fillColour = 0xFF000000,
                                                   .image = int32_t(sheet), .node = kNode,
                                                   .bindings = {ItemListBinding(kList, fields)}})}});
    auto program = std::make_unique<CDataFile>();
    // EXPECT is used because an ASSERT can't stand in a function that returns a value.
    EXPECT_TRUE(program->LoadBytes(writer.Bytes()));
    return program;
}

// Gives the rows a one-letter label each, stored under the list's id with the row as the index. A
// failed ASSERT leaves only this helper, not the test that called it.
void StoreRows(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t text[] = {'r'};
        const TwSvDbValue value{kList, kTwSvTypeText, 1, text};
        const TwSvDbWriteOpt options{0, 2, uint16_t(i)};
        ASSERT_EQ(TwSvDbWriteValueOpt(&value, &options), 0);
    }
}

class ItemListTest : public ::testing::Test {
protected:
    // The list client is started last, after the store and the transport. TearDown takes the
    // services down in the reverse order.
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kTwtTransportEthernet));
        ASSERT_EQ(TwDcClntInit(), 0);
        ASSERT_EQ(TwSLClient::Init(), 0);
    }
    void TearDown() override
    {
        // The program is released before the fonts its rows were drawn with and before the
        // services its list may still be using.
        program_.reset();
        // The rows' label fonts are the process's.
        CFontCache::DeleteAll();
        TwSLClient::ResetForTests();
        TwDcClntResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    // A second call destroys the earlier program, and with it the list that an earlier reference
    // names.
    CZYLSysVarItemList& Load(ItemListFields fields, bool arrows = false)
    {
        program_ = ListProgram(fields, arrows);
        return *ListOf(*program_);
    }

    host::VirtualClock clock_{50000};
    FakeLink link_;
    std::unique_ptr<CDataFile> program_;
};

// Up1 and Down1 move the selection by one row through MoveSelection, while the line operations
// follow the rules for selectable and wrapping lists as well.
enum class Op { LineUp, LineDown, PageUp, PageDown, Top, Bottom, Up1, Down1, ScrollTo25 };

TEST_F(ItemListTest, ScrollingMovesTopAndSelectionByTheRules)
{
    // With 30 rows and 10 to a page the last top row is 20. A selection leaving the page pulls the
    // top after it: from top 0, selection 9, one line down gives selection 10 and top 1. A page
    // step moves both by 10 and holds each to its limit, so 15 and 17 become 20 and 27. In a list
    // that isn't selectable a line step moves the top row instead.
    struct Case {
        const char* name;
        bool selectable, wrap;
        int32_t top, selection;
        Op op;
        bool result;
        // The byte written by the line operations tells whether a further step the same way would
        // still move. It is 0 on reaching the last row and 1 after a wrap, which puts the whole
        // list ahead again.
        int32_t more; // -1: not reported
        int32_t topAfter, selectionAfter;
    };
    // 30 rows, 10 to a page.
    const Case cases[] = {
        {"down inside the page", true, false, 0, 5, Op::LineDown, true, 1, 0, 6},
        {"down past the page", true, false, 0, 9, Op::LineDown, true, 1, 1, 10},
        {"down to the last row", true, false, 20, 28, Op::LineDown, true, 0, 20, 29},
        {"down on the last row wraps", true, true, 20, 29, Op::LineDown, true, 1, 0, 0},
        {"down on the last row stops", true, false, 20, 29, Op::LineDown, false, 0, 20, 29},
        {"down, not selectable", false, false, 18, 0, Op::LineDown, true, 1, 19, 0},
        {"down to the last page", false, false, 19, 0, Op::LineDown, true, 0, 20, 0},
        {"down on the last page stops", false, false, 20, 0, Op::LineDown, false, 0, 20, 0},
        {"down on the last page wraps", false, true, 20, 0, Op::LineDown, true, 1, 0, 0},
        {"up inside the page", true, false, 5, 8, Op::LineUp, true, 1, 5, 7},
        {"up past the top", true, false, 5, 5, Op::LineUp, true, 1, 4, 4},
        {"up on the first row stops", true, false, 0, 0, Op::LineUp, false, 0, 0, 0},
        {"up on the first row wraps", true, true, 0, 0, Op::LineUp, true, 1, 20, 29},
        {"page down", true, false, 15, 17, Op::PageDown, true, -1, 20, 27},
        {"page down on the last page", true, false, 20, 25, Op::PageDown, true, -1, 20, 29},
        {"page down at the end", true, false, 20, 29, Op::PageDown, false, -1, 20, 29},
        {"page up", true, false, 5, 8, Op::PageUp, true, -1, 0, 0},
        {"page up on the first page", true, false, 0, 3, Op::PageUp, true, -1, 0, 0},
        {"page up at the start", true, false, 0, 0, Op::PageUp, false, -1, 0, 0},
        {"top at the top", true, false, 0, 4, Op::Top, false, -1, 0, 4},
        {"bottom", true, false, 3, 4, Op::Bottom, true, -1, 20, 29},
        {"selection down past the page", true, false, 0, 9, Op::Down1, true, -1, 1, 10},
        {"selection up past the top", true, false, 10, 10, Op::Up1, true, -1, 9, 9},
        {"selection past the end", true, false, 20, 29, Op::Down1, false, -1, 20, 29},
        {"scroll to a row below", true, false, 0, 0, Op::ScrollTo25, true, -1, 16, 25},
    };
    for (const Case& c : cases) {
        CZYLSysVarItemList& list = Load({.selectable = c.selectable, .wrap = c.wrap});
        // The expected positions in the table hold for a page of ten rows, so another page size
        // ends the test here.
        ASSERT_EQ(list.rowsPerPage, 10);
        list.rowCount = 30;
        list.topRow = c.top;
        list.selection = c.selection;
        // 7 is neither of the two answers, so a line operation that leaves the byte unwritten is
        // noticed.
        uint8_t more = 7;
        bool result = false;
        switch (c.op) {
        case Op::LineUp: result = list.LineUp(&more); break;
        case Op::LineDown: result = list.LineDown(&more); break;
        case Op::PageUp: result = list.PageUp(); break;
        case Op::PageDown: result = list.PageDown(); break;
        case Op::Top: result = list.Top(); break;
        case Op::Bottom: result = list.Bottom(); break;
        case Op::Up1: result = list.MoveSelection(-1); break;
        case Op::Down1: result = list.MoveSelection(1); break;
        // Row 25 lies below the page, so the list scrolls just far enough to show it as the last
        // row: 25 - 10 + 1 = 16.
        case Op::ScrollTo25: result = list.ScrollTo(25); break;
        }
        EXPECT_EQ(result, c.result) << c.name;
        if (c.more >= 0) {
            EXPECT_EQ(more, c.more) << c.name;
        }
        EXPECT_EQ(list.topRow, c.topAfter) << c.name;
        EXPECT_EQ(list.selection, c.selectionAfter) << c.name;
    }
}

TEST_F(ItemListTest, ListUpdatesSetTheSizeAndResetThePosition)
{
    struct Case {
        const char* name;
        int32_t top, selection;
        uint8_t flags, bits;
        uint16_t size, eventSelection, eventTop;
        std::vector<uint16_t> changed;
        int32_t rowCountAfter, topAfter, selectionAfter;
        std::vector<uint32_t> markedAfter;
    };
    // A shrink to 6 rows keeps top 2 and pulls selection 8 back to the last row, 5; a shrink to 5
    // leaves top 8 outside the list, and both go to 0. A reported position is taken over, but a
    // top of 10 with selection 4 would hide the selection, so the top becomes 0. An event for a
    // window set by the panel itself changes neither size nor position: 50 is ignored and 30
    // stays.
    const Case cases[] = {
        {"growth keeps the position", 5, 8, 0, 0, 40, 0, 0, {}, 40, 5, 8, {}},
        {"emptied resets", 5, 8, kTwSlStatusEmptied, 0, 30, 0, 0, {}, 30, 0, 0, {}},
        {"a shrink below the selection", 2, 8, 0, 0, 6, 0, 0, {}, 6, 2, 5, {}},
        {"a shrink below the top", 8, 9, 0, 0, 5, 0, 0, {}, 5, 0, 0, {}},
        {"a position", 0, 0, kTwSlStatusPosition, 0, 30, 12, 10, {}, 30, 10, 12, {}},
        {"a top below the selection", 0, 0, kTwSlStatusPosition, 0, 30, 4, 10, {}, 30, 0, 4, {}},
        {"a window set here", 3, 4, 0, kTwSlEventWindowSet, 50, 0, 0, {}, 30, 3, 4, {}},
        {"changed rows marked", 0, 0, 0, kTwSlEventChangedListed, 30, 0, 0, {3, 8}, 30, 0, 0, {3, 8}},
        {"changed without a list", 0, 0, 0, kTwSlEventChangedListed | kTwSlEventChangedUnlisted, 30, 0, 0, {3},
         30, 0, 0, {}},
    };
    for (const Case& c : cases) {
        CZYLSysVarItemList& list = Load({.selectable = true});
        list.rowCount = 30;
        list.topRow = c.top;
        list.selection = c.selection;
        // One row is marked beforehand, so the test can tell marks that were kept from marks that
        // were replaced or cleared.
        list.markedRows = {1};
        const bool redraw = list.ApplyListUpdate(int8_t(c.flags), c.size, c.eventSelection, c.eventTop, c.bits, 0, 0,
                                                 uint16_t(c.changed.size()), c.changed.data());
        EXPECT_TRUE(redraw) << c.name;
        EXPECT_EQ(list.rowCount, c.rowCountAfter) << c.name;
        EXPECT_EQ(list.topRow, c.topAfter) << c.name;
        EXPECT_EQ(list.selection, c.selectionAfter) << c.name;
        // The marks change only with an event that speaks of changed rows. A list of rows replaces
        // them; with the unlisted bit set as well, the rows passed are not used and the marks are
        // cleared.
        const std::vector<uint32_t> marked = (c.bits & kTwSlEventChangedListed) ? c.markedAfter
                                                                                 : std::vector<uint32_t>{1};
        EXPECT_EQ(list.markedRows, marked) << c.name;
    }
}

// Each row drawn selected, then pressed at the middle of where it was
// drawn: the press must find that row, with and without arrow parts and
// with a partial-row offset.
TEST_F(ItemListTest, APressSelectsTheRowDrawnUnderIt)
{
    StoreRows(30);
    for (const bool arrows : {false, true}) {
        for (const int32_t offset : {0, 7}) {
            CZYLSysVarItemList& list = Load({.selectable = true}, arrows);
            // With arrow parts the first row starts 15 pixels down, below the arrow of 10.
            EXPECT_EQ(list.firstRowOffset, arrows ? 15 : 0);
            list.rowCount = 30;
            list.topRow = 3;
            list.pixelOffset = offset;
            int32_t pressed = 0;
            // Only the row under test is selected, so the green band on the surface is where that
            // row was drawn. Its place is measured from the pixels and not computed, which makes
            // drawing the reference for pressing.
            for (int32_t row = 3; row < 3 + list.rowsPerPage; ++row) {
                list.selection = row;
                Surface surface(60, 200, 16);
                surface.FillRaw(0);
                const host::RECT element{0, 0, 60, 200};
                list.Draw(surface.Dc(), program_.get(), element, nullptr, false, nullptr);
                int32_t first = -1, last = -1;
                for (int32_t y = 0; y < 200; ++y) {
                    if (surface.Raw(5, y) == kSelectedColour) {
                        first = first < 0 ? y : first;
                        last = y;
                    }
                }
                SCOPED_TRACE(testing::Message() << "arrows " << arrows << " offset " << offset << " row " << row);
                if (first < 0)
                    continue; // below the drawn rows
                // A row is drawn whole or not at all: a green band shorter than 20 pixels would
                // mean a clipped row.
                EXPECT_EQ(last - first + 1, 20);
                // The selection is moved away, so finding the row selected afterwards proves that
                // the press did it. Top row and offset are put back to what they were when the row
                // was drawn.
                list.selection = 0;
                list.topRow = 3;
                list.pixelOffset = offset;
                // Without arrows and offset, row 3 covers 0 to 19 and is pressed at 9. An offset
                // of 7 moves it to 7 to 26, and the press goes to 16.
                ASSERT_TRUE(list.PressAt(5, (first + last) / 2));
                EXPECT_EQ(list.selection, row);
                EXPECT_EQ(list.pressedRow, row);
                list.EndPress();
                // The next row has to be drawn from the same position, whatever the press or its
                // end did to the scrolling.
                list.topRow = 3;
                list.pixelOffset = offset;
                ++pressed;
            }
            // Every row of the page is drawn whole, but the last one when a
            // partial-row offset pushes it past the bottom.
            EXPECT_EQ(pressed, list.rowsPerPage - (offset > 0 && !arrows ? 1 : 0));
        }
    }
}

// A row both selected and marked by the processor's last status shows the
// part made for both.
TEST_F(ItemListTest, AMarkedSelectedRowShowsItsOwnPart)
{
    // The part for both states is cut from the blue area, which no other row part uses. It is 10
    // pixels high, half a row.
    CZYLSysVarItemList& list =
        Load({.selectable = true, .parts = {{.role = kItemRowMarkedSelected, .srcY = 40, .w = 60, .h = 10}}});
    list.rowCount = 30;
    list.selection = 2;
    for (const bool marked : {true, false}) {
        list.markedRows = marked ? std::vector<uint32_t>{2} : std::vector<uint32_t>{};
        Surface surface(60, 200, 16);
        surface.FillRaw(0);
        list.Draw(surface.Dc(), program_.get(), host::RECT{0, 0, 60, 200}, nullptr, false, nullptr);
        // Row 2 starts at 40, so 42 lies inside the 10-pixel part. When the row isn't marked, the
        // ordinary selected part shows. Row 1, read at 22, is neither selected nor marked and
        // stays red.
        EXPECT_EQ(surface.Raw(5, 42), marked ? kArrowColour : kSelectedColour) << "marked " << marked;
        EXPECT_EQ(surface.Raw(5, 22), kNormalColour);
    }
}

TEST_F(ItemListTest, SelectCommandsAreBatchedUnderTheirKeyAndFlushed)
{
    StoreRows(30);
    // The first command is a constant, the second is flagged to carry the list's own numbers. The
    // key given here, 2 and 3, is not the one expected in the batch.
    CZYLSysVarItemList& list = Load({.commandA = 2, .commandB = 3, .selectable = true,
                                     .commands = {{.kind = 1, .data = {0, 0, 0, 0x44}}, {.flags = 1}}});
    list.rowCount = 30;
    list.topRow = 4;
    list.selection = 6;
    // The key passed in the call, 7 and 9, is the one the batch must carry.
    ASSERT_TRUE(list.RunCommand(7, 9));
    ASSERT_TRUE(quarro::test::SettleTimers());
    const auto frames = link_.Messages(kTwMsgDcValues);
    // One frame has to hold the items together; separate frames for the constant and the row would
    // fail here.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].node, kNode);
    EXPECT_EQ(frames[0].frameType, kTwtFrameReliable);
    const auto batch = ParseSimBatch(frames[0].payload);
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->a, 7);
    EXPECT_EQ(batch->b, 9);
    // Two commands make three items, since the flagged one puts out both the selected row and the
    // top row, each as two bytes with the high byte first.
    ASSERT_EQ(batch->items.size(), 3u);
    EXPECT_EQ(batch->items[0].kind, 0);
    EXPECT_EQ(batch->items[0].value, (Bytes{0x44}));
    EXPECT_EQ(batch->items[1].kind, 3);
    EXPECT_EQ(batch->items[1].value, (Bytes{0, 6})); // the row
    EXPECT_EQ(batch->items[2].value, (Bytes{0, 4})); // the top row

    // Without a selection (or with key a 255) nothing goes out.
    list.selection = 30;
    // Row 30 is one past the end of a list of 30, so it counts as no selection.
    EXPECT_FALSE(list.RunCommand(7, 9));
    list.selection = 1;
    EXPECT_FALSE(list.SendSelectCommands(1, 255, 0));
    // This load destroys the list used above, so the old reference must not be used after it.
    EXPECT_FALSE(Load({.selectable = false}).RunCommand(7, 9));
    ASSERT_TRUE(quarro::test::SettleTimers());
    // The count is still the one frame from the first command, so none of the three refused calls
    // sent anything.
    EXPECT_EQ(link_.Messages(kTwMsgDcValues).size(), 1u);
}

// A burst of scrolling asks the list client for one window, 500 ms after
// the first step, showing where the burst ended.
TEST_F(ItemListTest, ScrollingReportsOneWindowAfterTheBurst)
{
    std::vector<TwSlEvent> events;
    // The callback is a lambda without captures, so it reaches the test's vector through a static
    // pointer, which is set anew on each run.
    static std::vector<TwSlEvent>* g_events = nullptr;
    g_events = &events;
    TwSLClient::SetCallback([](TwSlEvent* event) { g_events->push_back(*event); }, nullptr);
    CZYLSysVarItemList& list = Load({.selectable = true});
    // List and subscription must name the same id, transport and node, or the window would not
    // reach the list that the client keeps.
    list.transport = kTwtTransportEthernet;
    const TwSubscribeItem item{kList, kTwtTransportEthernet, kNode};
    ASSERT_EQ(TwSLClient::Subscribe(&item, 1), 0);
    list.Subscribe();
    // 0x01, 0x2C is 300, the list's id, with the high byte first. The 40 is the same size the row
    // count is set to below.
    link_.Deliver(kTwtTransportEthernet, kNode, {kTwMsgSlStatus, 0x01, 0x2C, 0, 40, 0});
    ASSERT_TRUE(quarro::test::SettleTimers());
    // Subscribing and the status may have raised events of their own; they are dropped so that the
    // burst's event stands alone.
    events.clear();
    list.rowCount = 40;
    // Twelve steps from row 0 end at selection 12. Being the last row of a page of ten, it puts
    // the top row at 12 - 9 = 3, the start expected in the window. The clock stands still during
    // the burst.
    for (int i = 0; i < 12; ++i)
        list.LineDown(nullptr);
    // One millisecond short of the delay the timer must still be pending and no event raised.
    clock_.Advance(499);
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(list.WindowTimerRunning());
    clock_.Advance(1);
    ASSERT_TRUE(quarro::test::SettleTimers());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].eventBits, kTwSlEventWindowSet);
    TwSlListView view{};
    ASSERT_TRUE(TwSLClient::ListForTests(kList, kTwtTransportEthernet, kNode, &view));
    EXPECT_EQ(view.start, 3);
    EXPECT_EQ(view.count, 10);
    EXPECT_EQ(view.batch, 50) << "configured as an Ethernet list";
    // The callback writes into a local vector, so it has to be removed before the test returns.
    TwSLClient::SetCallback(nullptr, nullptr);
}

TEST(ItemListPlatform, OnTheDesktopEditionAScrollAsksForTheWindowAtOnce)
{
    // Only the store is started here, without transport or list client: the test looks at the
    // timer alone and not at a request on the link.
    TempHome home;
    host::VirtualClock clock(50000);
    CPlatform platform;
    platform.platformCode = kPlatformDesktop;
    ASSERT_EQ(TwSvDbInit(), 0);
    {
        // The inner block ends the program before the store it uses is reset.
        auto program = ListProgram({.selectable = true}, false);
        CZYLSysVarItemList& list = *ListOf(*program);
        list.rowCount = 40;
        ASSERT_TRUE(list.ScrollTo(25));
        // The virtual clock is not advanced, so a timer with the 500 ms delay would stay pending
        // and the wait would fail. Only one due at once can end.
        EXPECT_TRUE(quarro::test::WaitUntil([&] { return !list.WindowTimerRunning(); }))
            << "the window request did not go at 0 ms";
    }
    TwSvDbResetForTests();
}

} // namespace
