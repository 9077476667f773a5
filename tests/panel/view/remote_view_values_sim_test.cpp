// A page of bound elements against the processor simulator: the page's
// subscriptions go out, values and list data from the processor reach the
// back buffer, spoofed ones do not, and a press on a list row sends its
// select command.
#include "panel/view/remote_view.h"

#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/panel_on_simulator.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace quarro::test;
using host::COLORREF;
using host::RGB;

constexpr COLORREF kPage = RGB(0x40, 0x80, 0xC0);
constexpr COLORREF kRed = RGB(0xF8, 0, 0);
constexpr uint16_t kRed565 = 0xF800, kGreen565 = 0x07E0;
constexpr uint16_t kShown = 100;
constexpr uint16_t kList = 7;
constexpr uint8_t kSpoofNode = 8;

// Element 0: a red box shown while variable 100 is true. Element 1: a list
// of 20-pixel rows at (100, 10), red rows and a green selected row cut
// from its sheet, whose rows send select commands under (3, 4).
std::vector<uint8_t> BoundProgram()
{
    DisplayProgramWriter writer;
    std::vector<uint8_t> pixels;
    for (int row = 0; row < 40; ++row) {
        const uint16_t colour = 39 - row < 20 ? kRed565 : kGreen565; // stored bottom-up
        for (int x = 0; x < 60; ++x) {
            pixels.push_back(uint8_t(colour));
            pixels.push_back(uint8_t(colour >> 8));
        }
    }
    const uint32_t sheet = writer.AddImageData(2, 60, 40, pixels);
    const uint32_t shown =
        writer.AddButton({.x = 10, .y = 10, .width = 40, .height = 40, .fillColour = kRed, .node = kSimProcessorNode,
                          .bindings = {StateBinding(kSysVarVisibleState, kShown, false)}});
    ItemListFields list{.commandA = 3, .commandB = 4, .selectable = true, .commands = {{.flags = 1}}};
    list.parts = {{.role = kItemRowNormal, .srcY = 0, .w = 60, .h = 20},
                  {.role = kItemRowSelected, .srcY = 20, .w = 60, .h = 20}};
    const uint32_t rows = writer.AddButton({.x = 100, .y = 10, .width = 60, .height = 200, .fillColour = 0xFF000000,
                                            .image = int32_t(sheet), .node = kSimProcessorNode,
                                            .bindings = {ItemListBinding(kList, list)}});
    writer.AddPage({.backgroundColour = kPage, .elements = {shown, rows}});
    return writer.Bytes();
}

// A message as a datagram from another node of the link.
Bytes Spoofed(uint8_t node, uint8_t sequence, const Bytes& payload)
{
    Bytes datagram(3 + payload.size());
    datagram[0] = node;
    datagram[1] = kTwtFrameDatagram;
    datagram[2] = sequence;
    std::copy(payload.begin(), payload.end(), datagram.begin() + 3);
    return datagram;
}

class ViewValuesOnSimulator : public WindowTest {
protected:
    void TearDown() override
    {
        panel_.Stop();
        WindowTest::TearDown();
    }
    uint32_t BackPixel(int32_t x, int32_t y) { return panel_.host->BackPixel(x, y); }

    // The UI thread runs the view's timers meanwhile.
    std::optional<SimMessage> PumpForMessage(uint8_t type)
    {
        auto has = [&] {
            for (const SimMessage& message : panel_.sim.Messages()) {
                if (!message.payload.empty() && message.payload[0] == type)
                    return true;
            }
            return false;
        };
        if (!panel_.PumpUntil(has))
            return std::nullopt;
        return panel_.sim.WaitForMessageType(type, 0);
    }

    PanelOnSimulator panel_;
};

TEST_F(ViewValuesOnSimulator, ValuesAndListsFromTheProcessorReachTheScreen)
{
    std::vector<Bytes> rows;
    for (char c = 'a'; c <= 'e'; ++c)
        rows.push_back({uint8_t(c)});
    panel_.sim.ServeList(kList, kTwSvTypeText, rows);
    ASSERT_TRUE(panel_.Start(BoundProgram()));
    EXPECT_EQ(BackPixel(20, 20), Pack565(kPage)) << "hidden while the variable has no value";
    EXPECT_EQ(BackPixel(105, 20), kRed565) << "no rows yet: every row is an empty one";

    // Half a second after the page shows, its variable and list go out.
    const auto subscribe = PumpForMessage(kTwMsgSvSubscribe);
    ASSERT_TRUE(subscribe);
    EXPECT_EQ(subscribe->payload, (Bytes{kTwMsgSvSubscribe, 0, kShown}));
    ASSERT_TRUE(PumpForMessage(kTwMsgSlSubscribe));

    // The list's status and elements arrive: row 0 shows selected.
    EXPECT_TRUE(panel_.PumpUntil([&] { return BackPixel(105, 20) == kGreen565; }));
    EXPECT_TRUE(panel_.PumpUntil([&] {
        uint16_t length = 0;
        return TwSvDbGetLength(kList, 4, &length) == 0;
    })) << "the elements were fetched";

    // A value from another node is dropped; the processor's own is shown.
    ASSERT_TRUE(panel_.sim.SendRawDatagram(false, Spoofed(kSpoofNode, 1, {kTwMsgSvValues, 0, kShown, 6, 0, 1, 1})));
    panel_.Pump(200);
    EXPECT_EQ(BackPixel(20, 20), Pack565(kPage));
    ASSERT_TRUE(panel_.sim.SendValues({{kShown, kTwSvTypeBool, {1}}}));
    EXPECT_TRUE(panel_.PumpUntil([&] { return BackPixel(20, 20) == Pack565(kRed); }));
    EXPECT_TRUE(panel_.PumpUntil([&] { return panel_.host->Shown(20, 20) == Through565(kRed); }))
        << "and on the window's surface";

    // A status from another node cannot empty the list.
    ASSERT_TRUE(panel_.sim.SendRawDatagram(
        false, Spoofed(kSpoofNode, 2, {kTwMsgSlStatus, 0, kList, 0, 0, kTwSlStatusCleared})));
    panel_.Pump(200);
    uint16_t length = 0;
    EXPECT_EQ(TwSvDbGetLength(kList, 4, &length), 0);
    EXPECT_EQ(BackPixel(105, 20), kGreen565);

    // A press on row 2 selects it and sends the select command: the row,
    // then the top row, under the list's key.
    panel_.Press(130, 60);
    panel_.Release(130, 60);
    const auto batch = PumpForMessage(20);
    ASSERT_TRUE(batch);
    const auto values = ParseSimBatch(batch->payload);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->a, 3);
    EXPECT_EQ(values->b, 4);
    ASSERT_EQ(values->items.size(), 2u);
    EXPECT_EQ(values->items[0].value, (Bytes{0, 2}));
    EXPECT_EQ(values->items[1].value, (Bytes{0, 0}));
    EXPECT_TRUE(panel_.PumpUntil([&] { return BackPixel(105, 60) == kGreen565 && BackPixel(105, 20) == kRed565; }));

    // The processor's new rows: the list shrinks to two.
    panel_.sim.SetListRows(kList, {{'x'}, {'y'}});
    EXPECT_TRUE(panel_.PumpUntil([&] { return BackPixel(105, 40) == kGreen565; })) << "the selection moves up";
}

} // namespace
