// The page view's variables: the page's subscriptions, what a changed value
// or list redraws, the animations, local and test-mode values, the layer
// variables and the links between bindings.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/fake_link.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace quarro::test;
using host::COLORREF;
using host::RGB;

constexpr COLORREF kPage = RGB(0x40, 0x80, 0xC0);
constexpr COLORREF kRed = RGB(0xF8, 0, 0);
constexpr COLORREF kMarker = RGB(0, 0xFC, 0);
constexpr TwtTransportId kEth = kTwtTransportEthernet;

class ViewValues : public WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kEth));
        ASSERT_EQ(TwSvClientInit(), 0);
        ASSERT_EQ(TwSLClient::Init(), 0);
    }
    void TearDown() override
    {
        host_.reset();
        TwSLClient::ResetForTests();
        TwSvClientResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinTimerShutdown();
        WindowTest::TearDown();
    }

    CRemoteView& Show(DisplayProgramWriter& writer)
    {
        writer.SetScreen(200, 120);
        host_ = std::make_unique<ViewHost>(writer.Bytes(), host::RECT{0, 0, 200, 120});
        EXPECT_TRUE(host_->Create());
        return *host_->view;
    }

    // Paints the whole back buffer in the marker colour: what a redraw
    // repaints loses it.
    void MarkBackBuffer()
    {
        BufferDC dc(host_->view->BackBuffer());
        host::HBRUSH brush = host::CreateSolidBrush(kMarker);
        const host::RECT all{0, 0, 200, 120};
        host::FillRect(dc.Get(), all, brush);
        host::DeleteObject(brush);
    }
    bool Marked(int32_t x, int32_t y) const { return host_->BackPixel(x, y) == Pack565(kMarker); }

    TempHome home_;
    FakeLink link_;
    std::unique_ptr<ViewHost> host_;
};

ButtonFields Box(int16_t x, int16_t y, std::vector<BindingFields> bindings, uint8_t node = 5, uint8_t layer = 0)
{
    return {.x = x, .y = y, .width = 20, .height = 20, .layer = layer, .fillColour = kRed, .node = node,
            .bindings = std::move(bindings)};
}

TEST_F(ViewValues, APageSubscribesItsVariablesAndListsAtEachElementsProcessor)
{
    DisplayProgramWriter writer;
    ButtonFields text = Box(0, 0, {});
    text.label = u"$%SYSVAR!100%$";
    ButtonFields otherNode = text;
    otherNode.node = 6;
    ButtonFields clock = Box(40, 0, {});
    clock.label = u"$%SYSVAR!64500%$";
    const std::vector<uint32_t> elements = {
        writer.AddButton(text), writer.AddButton(text), writer.AddButton(otherNode), writer.AddButton(clock),
        writer.AddButton(Box(60, 0, {ItemListBinding(7, {})})),
        writer.AddButton(Box(80, 0, {StateBinding(kSysVarVisibleState, 63900, true)})),
        writer.AddButton(Box(100, 0, {StateBinding(kSysVarVisibleState, 65535, true)}))};
    writer.AddPage({.backgroundColour = kPage, .elements = elements});
    writer.AddPage({.backgroundColour = kPage, .elements = {}});
    CRemoteView& view = Show(writer);
    view.SubscribePageVariables();
    EXPECT_NE(TwSvClientStateForTests(kEth, 5, 100), kTwSvFree);
    EXPECT_NE(TwSvClientStateForTests(kEth, 6, 100), kTwSvFree);
    EXPECT_EQ(link_.Messages(kTwMsgSvSubscribe).size(), 2u) << "one message per processor, 100 once for node 5";
    EXPECT_EQ(TwSvClientStateForTests(kEth, 5, 7), kTwSvFree) << "a list is no variable";
    EXPECT_EQ(TwSvClientStateForTests(kEth, 5, 63900), kTwSvFree);
    TwSlListView list{};
    EXPECT_TRUE(TwSLClient::ListForTests(7, kEth, 5, &list));
    EXPECT_EQ(view.WatchedBuiltIns(), (std::vector<uint16_t>{64600, 64500}));
    ASSERT_EQ(view.PageItemLists().size(), 1u);
    std::vector<CZYLSysVarItemList*> found;
    view.CollectPageItemLists(7, &found);
    view.CollectPageItemLists(8, &found);
    EXPECT_EQ(found.size(), 1u);

    // A new connection of the routing transport subscribes the page anew.
    link_.Clear();
    host::SendMessage(view.m_hWnd, WM_VIEW_CONNECTION_OPENED, 0, 0);
    EXPECT_EQ(link_.Messages(kTwMsgSvSubscribe).size(), 2u);
    EXPECT_TRUE(link_.Messages(kTwMsgSvUnsubscribe).empty());

    // The next page replaces the set.
    view.ShowPage(1, 0, true);
    view.SubscribePageVariables();
    EXPECT_EQ(TwSvClientStateForTests(kEth, 5, 100), kTwSvFree);
    EXPECT_EQ(view.WatchedBuiltIns(), (std::vector<uint16_t>{64600}));
    EXPECT_TRUE(view.PageItemLists().empty());
}

TEST_F(ViewValues, AChangeRedrawsOnlyTheElementsThatShowItOnTheCurrentLayer)
{
    DisplayProgramWriter writer;
    const std::vector<uint32_t> elements = {
        writer.AddButton(Box(0, 0, {StateBinding(kSysVarVisibleState, 100, true)})),
        writer.AddButton(Box(40, 0, {StateBinding(kSysVarVisibleState, 100, true)}, 5, 1)),
        writer.AddButton(Box(80, 0, {StateBinding(kSysVarVisibleState, 101, true)})),
        writer.AddButton(Box(120, 0, {StateBinding(kSysVarInactiveState, 102, false)}))};
    writer.AddPage({.backgroundColour = kPage, .elements = elements});
    CRemoteView& view = Show(writer);
    CDataFile& program = host_->program;
    MarkBackBuffer();
    ASSERT_EQ(TwSvDbSetBool(100, 0), 0);
    host::DispatchPendingMessages();
    EXPECT_FALSE(program.Button(0)->visible);
    EXPECT_FALSE(program.Button(1)->visible) << "flags follow on every layer";
    EXPECT_EQ(host_->BackPixel(10, 10), Pack565(kPage)) << "hidden and repainted";
    EXPECT_TRUE(Marked(50, 10)) << "another layer is not drawn";
    EXPECT_TRUE(Marked(90, 10)) << "another variable";
    EXPECT_TRUE(Marked(10, 30)) << "outside the element";
    // The inactive binding of an element bound to the changed variable
    // follows its own variable.
    ASSERT_EQ(TwSvDbSetBool(102, 1), 0);
    host::DispatchPendingMessages();
    EXPECT_TRUE(program.Button(3)->IsDisabled());
    EXPECT_FALSE(Marked(130, 10));
    (void)view;
}

TEST_F(ViewValues, TheNetworkStateShowsTheWholeBufferAgain)
{
    DisplayProgramWriter writer;
    writer.AddPage({.backgroundColour = kPage, .elements = {}});
    Show(writer);
    MarkBackBuffer();
    const uint8_t text[] = {'o', 'k'};
    const TwSvDbValue value{kNetworkStateVariable, kTwSvTypeText, 2, text};
    ASSERT_EQ(TwSvDbWriteValue(&value), 0);
    host::DispatchPendingMessages();
    EXPECT_EQ(host_->Shown(190, 110), Through565(kMarker)) << "the whole window was repainted";
}

TEST_F(ViewValues, ListRowsOutsideTheWindowRedrawNothing)
{
    DisplayProgramWriter writer;
    ButtonFields list = Box(0, 0, {ItemListBinding(7, {.rowHeight = 2})});
    writer.AddPage({.backgroundColour = kPage, .elements = {writer.AddButton(list)}});
    Show(writer);
    MarkBackBuffer();
    for (const auto& [index, redrawn] : {std::pair{50, false}, {3, true}}) {
        const uint8_t text[] = {'x'};
        const TwSvDbValue value{7, kTwSvTypeText, 1, text};
        const TwSvDbWriteOpt options{1, kTwSlFlagInWindow, uint16_t(index)};
        ASSERT_EQ(TwSvDbWriteValueOpt(&value, &options), 0);
        host::DispatchPendingMessages();
        EXPECT_EQ(Marked(10, 10), !redrawn) << "row " << index;
    }
}

TEST_F(ViewValues, ListEventsUpdateTheBoundListAndItsSlider)
{
    DisplayProgramWriter writer;
    const std::vector<uint32_t> elements = {
        writer.AddButton(Box(0, 0, {ItemListBinding(7, {.listNumber = 3})})),
        writer.AddButton(Box(40, 0, {ItemListBinding(7, {.listNumber = 3})})),
        writer.AddButton(Box(80, 0, {BargraphBinding(200, {.listNumber = 3})})),
        writer.AddButton(Box(120, 0, {BargraphBinding(201, {.listNumber = 3})}, 5, 1)),
        writer.AddButton(Box(160, 0, {ItemListBinding(8, {.listNumber = 4, .displayKind = 1}),
                                      ImageListBinding(9, -1, {{0, 0}})}))};
    writer.AddPage({.backgroundColour = kPage, .elements = elements});
    CRemoteView& view = Show(writer);
    CDataFile& program = host_->program;
    auto list = [&](uint32_t i) { return static_cast<CZYLSysVarItemList*>(program.Button(i)->FindBinding(kSysVarItemList)); };
    auto slider = [&](uint32_t i) { return static_cast<CZYLSysVarBargraph*>(program.Button(i)->FindBinding(kSysVarBargraph)); };
    EXPECT_EQ(list(0)->linkedLists, (std::vector<CZYLSysVarItemList*>{list(1)}));
    EXPECT_EQ(list(1)->linkedLists, (std::vector<CZYLSysVarItemList*>{list(0)}));
    EXPECT_EQ(slider(2)->linkedList, list(1)) << "the last list of the number on the layer";
    EXPECT_EQ(slider(3)->linkedList, nullptr) << "another layer";
    EXPECT_NE(list(4)->linkedImageList, nullptr);

    MarkBackBuffer();
    auto* event = new TwSlEvent{};
    event->listId = 7;
    event->size = 25;
    view.OnListData(event);
    EXPECT_EQ(list(0)->rowCount, 25);
    EXPECT_EQ(list(1)->rowCount, 25);
    EXPECT_EQ(slider(2)->maxValue, 24);
    EXPECT_FALSE(Marked(10, 10));
    EXPECT_FALSE(Marked(90, 10)) << "the linked slider is redrawn";
    EXPECT_TRUE(Marked(170, 10));
    auto* unknown = new TwSlEvent{};
    unknown->listId = 99;
    view.OnListData(unknown);
    EXPECT_TRUE(Marked(170, 10));
}

TEST_F(ViewValues, LayerVariablesDescribeTheCurrentLayer)
{
    DisplayProgramWriter writer;
    const uint32_t top = writer.AddButton(Box(0, 0, {}, 5, 3));
    writer.AddPage({.backgroundColour = kPage, .elements = {top}});
    CRemoteView& view = Show(writer);
    view.SetLayer(2);
    auto boolean = [](uint16_t id) {
        uint8_t value = 9;
        EXPECT_EQ(TwSvDbGetBool(id, &value), 0) << id;
        return value;
    };
    auto integer = [](uint16_t id) {
        int32_t value = -1;
        EXPECT_EQ(TwSvDbGetInt(id, &value), 0) << id;
        return value;
    };
    EXPECT_EQ(integer(65050), 4);
    EXPECT_EQ(integer(65051), 3);
    for (uint16_t id = 65052; id <= 65061; ++id)
        EXPECT_EQ(boolean(id), id == 65054 ? 1 : 0) << id;
    EXPECT_EQ(boolean(65062), 1);
    EXPECT_EQ(boolean(65063), 1);
    view.SetLayer(3);
    EXPECT_EQ(boolean(65063), 0);
    view.SetLayer(0);
    EXPECT_EQ(boolean(65062), 0);
}

TEST_F(ViewValues, LocalAndTestModeValuesAreSetAtStart)
{
    DisplayProgramWriter writer;
    ButtonFields valueList = Box(0, 0, {});
    valueList.label = u"$%SYSVAR!300!L:0:Idle:1:Busy%$";
    ButtonFields boolean = Box(0, 0, {});
    boolean.label = u"$%SYSVAR!301!B:Off:On%$";
    ButtonFields number = Box(0, 0, {});
    number.label = u"$%SYSVAR!302!I:%d%$";
    const std::vector<uint32_t> elements = {
        writer.AddButton(Box(0, 0, {StateBinding(kSysVarVisibleState, 63900, true)})),
        writer.AddButton(Box(0, 0, {ImageListBinding(310, 2, {{0, 0}}), ImageListBinding(311, -1, {{0, 0}})})),
        writer.AddButton(Box(0, 0, {StateBinding(kSysVarReversedState, 312, true)})),
        writer.AddButton(valueList), writer.AddButton(boolean), writer.AddButton(number)};
    writer.AddPage({.backgroundColour = kPage, .elements = elements});
    CRemoteView& view = Show(writer);
    ASSERT_EQ(TwSvDbSetBool(63900, 1), 0);
    view.InitTestModeVariables();
    view.ResetLocalVariables();
    auto integer = [](uint16_t id) {
        int32_t value = -1;
        return TwSvDbGetInt(id, &value) == 0 ? value : -1;
    };
    uint8_t flag = 9;
    ASSERT_EQ(TwSvDbGetBool(63900, &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(integer(kBusyIndicatorVariable), 2);
    EXPECT_EQ(integer(310), 2);
    EXPECT_EQ(integer(311), 0);
    ASSERT_EQ(TwSvDbGetBool(312, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(integer(300), 0);
    ASSERT_EQ(TwSvDbGetBool(301, &flag), 0);
    EXPECT_EQ(flag, 0);
    uint16_t length = 0;
    EXPECT_NE(TwSvDbGetLength(302, 0, &length), 0) << "other text kinds set nothing";
}

TEST_F(ViewValues, AnimationsStepWhenTheirDelayRunsOutAndStopWithThePage)
{
    constexpr uint16_t kPicture = 400;
    CFetchedImageCache& cache = BindingPictureCache();
    for (uint32_t frame = 0; frame < 3; ++frame)
        cache.AddFetchedFrame(kPicture, 2, 2, 2, std::calloc(8, 1), 8, 1, frame, 120);
    DisplayProgramWriter writer;
    writer.AddPage({.backgroundColour = kPage,
                    .elements = {writer.AddButton(Box(0, 0, {ImageBinding(kPicture, kFitCut)}))}});
    writer.AddPage({.backgroundColour = kPage, .elements = {}});
    CRemoteView& view = Show(writer);
    CDataFile& program = host_->program;
    CDisplayButton* element = program.Button(0);
    auto* picture = static_cast<CZYLSysVarImage*>(element->FindBinding(kSysVarImage));
    ASSERT_EQ(view.Animations().count(element), 1u) << "a picture of three frames animates once drawn";
    EXPECT_EQ(view.Animations().at(element), 120u);
    view.StepAnimations();
    EXPECT_EQ(view.Animations().at(element), 70u);
    EXPECT_EQ(picture->frame, 0u);
    view.StepAnimations();
    EXPECT_EQ(view.Animations().at(element), 20u);
    view.StepAnimations();
    EXPECT_EQ(picture->frame, 1u);
    EXPECT_EQ(view.Animations().at(element), 120u);
    view.ShowPage(1, 0, true);
    EXPECT_TRUE(view.Animations().empty());
    EXPECT_EQ(picture->frame, 0u) << "restarted";
    cache.RemoveFetchedFrames(kPicture, kAllFetchedFrames);
}

} // namespace
