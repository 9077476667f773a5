// Focus and navigation keys: the focus walks the neighbour links past
// hidden and disabled elements, stops at a gap and ends a ring that holds
// nothing to focus; OK activates the focused element and engages a slider
// or item list; the redrawn areas carry the focus border.
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/fake_link.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::PresentRecorder;
using quarro::test::ViewHost;

constexpr uint32_t kDisabled = 1u << 3;

// Four elements in a row, 20 wide with gaps of 10; the third is disabled.
// Element 4 goes to page 1 when activated.
std::vector<uint8_t> RowProgram()
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 60);
    std::vector<uint32_t> elements;
    for (int16_t i = 0; i < 4; ++i)
        elements.push_back(writer.AddButton(ButtonFields{.x = int16_t(10 + 30 * i), .y = 20, .width = 20, .height = 20,
                                                         .targetPage = i == 3 ? 1 : -1,
                                                         .flags = i == 2 ? kDisabled : 0u}));
    writer.AddPage({.elements = elements});
    writer.AddPage({});
    return writer.Bytes();
}

class ViewNavigation : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host_.Create());
        page_ = host_.program.Page(0);
        for (uint32_t i = 0; i < 4; ++i)
            elements_[i] = page_->ElementAt(i);
        // A ring to the right, and left links only from 1 to 0.
        for (uint32_t i = 0; i < 4; ++i) {
            elements_[i]->SetRightNeighbour(elements_[(i + 1) % 4]);
            elements_[i]->SetLeftNeighbour(nullptr);
            elements_[i]->SetUpNeighbour(nullptr);
            elements_[i]->SetDownNeighbour(nullptr);
        }
        elements_[1]->SetLeftNeighbour(elements_[0]);
        page_->SetFocus(elements_[0]);
    }

    void Send(host::UINT message) { host::SendMessage(host_.view->m_hWnd, message, 0, 0); }
    CDisplayButton* Focused() const { return page_->GetFocusedButton(); }

    quarro::test::TempHome home_;
    CPlatform platform_;
    ViewHost host_{RowProgram(), host::RECT{0, 0, 200, 60}};
    CDisplayPage* page_ = nullptr;
    CDisplayButton* elements_[4] = {};
};

TEST_F(ViewNavigation, FocusWalksPastDisabledElementsAndStopsAtAGap)
{
    Send(WM_VIEW_NAV_RIGHT);
    EXPECT_EQ(Focused(), elements_[1]);
    EXPECT_EQ(host_.view->focusedElement, elements_[1]);
    EXPECT_FALSE(elements_[0]->focused);
    EXPECT_TRUE(elements_[1]->focused);
    Send(WM_VIEW_NAV_RIGHT);
    EXPECT_EQ(Focused(), elements_[3]) << "the disabled element is passed";
    Send(WM_VIEW_NAV_RIGHT);
    EXPECT_EQ(Focused(), elements_[0]) << "round the ring";
    // No left link from 0: the focus stays.
    Send(WM_VIEW_NAV_LEFT);
    EXPECT_EQ(Focused(), elements_[0]);
    Send(WM_VIEW_NAV_UP);
    Send(WM_VIEW_NAV_DOWN);
    EXPECT_EQ(Focused(), elements_[0]);
}

// A ring whose other elements can all not take the focus ends after as
// many steps as the page has elements.
TEST_F(ViewNavigation, RingWithoutAnyOtherFocusableElementEnds)
{
    for (uint32_t i = 1; i < 4; ++i)
        elements_[i]->flags |= kDisabled;
    Send(WM_VIEW_NAV_RIGHT);
    EXPECT_EQ(Focused(), elements_[0]);
}

TEST_F(ViewNavigation, OkActivatesTheFocusedElement)
{
    page_->SetFocus(elements_[3]);
    Send(WM_VIEW_NAV_OK);
    EXPECT_EQ(host_.view->CurrentPage(), 1u);
    EXPECT_EQ(host_.view->PressCount(), 0);
    EXPECT_FALSE(host_.view->IsPressActive());
}

// Each move repaints the old and the new element, widened by twice the
// focus border: 4 pixels on the desktop edition, none on a PC panel.
TEST_F(ViewNavigation, MoveRedrawsBothElementsWithTheFocusBorder)
{
    for (const uint32_t code : {kPlatformPc, kPlatformDesktop}) {
        SCOPED_TRACE(code);
        platform_.platformCode = code;
        const int32_t margin = code == kPlatformDesktop ? 4 : 0;
        EXPECT_EQ(CRemoteView::GetFocusBorderWidth() * 2, margin);
        page_->SetFocus(elements_[0]);
        host::DispatchPendingMessages();
        PresentRecorder recorder(host_.main.m_hWnd);
        Send(WM_VIEW_NAV_RIGHT);
        ASSERT_EQ(recorder.Frames().size(), 2u);
        EXPECT_EQ(recorder.Frames()[0].area, (host::RECT{10 - margin, 20 - margin, 30 + margin, 40 + margin}));
        EXPECT_EQ(recorder.Frames()[1].area, (host::RECT{40 - margin, 20 - margin, 60 + margin, 40 + margin}));
        // No neighbour that way: nothing is redrawn.
        recorder.Clear();
        page_->SetFocus(elements_[0]);
        Send(WM_VIEW_NAV_LEFT);
        EXPECT_TRUE(recorder.Frames().empty());
    }
}

// A page of a slider with left and right arrows whose label shows its
// variable (120, now 40), a slider with up and down arrows, and an item
// list, in a row linked left to right; the list's element goes to page 1.
constexpr uint16_t kSliderVariable = 120;

std::vector<uint8_t> BoundProgram()
{
    using quarro::test::BargraphBinding;
    using quarro::test::BargraphFields;
    using quarro::test::ItemListBinding;
    DisplayProgramWriter writer;
    writer.SetScreen(300, 60);
    BargraphFields horizontal{.commandA = 4, .commandB = 0x0102,
                              .parts = {{.role = kRoleArrowLeft, .w = 4, .h = 4}, {.role = kRoleArrowRight, .w = 4, .h = 4}},
                              .commands = {{.flags = kValueItemCarriesValue}}};
    BargraphFields vertical = horizontal;
    vertical.parts = {{.role = kRoleArrowUp, .w = 4, .h = 4}, {.role = kRoleArrowDown, .w = 4, .h = 4}};
    auto element = [&](int16_t x, quarro::test::BindingFields binding, int32_t target) {
        return writer.AddButton(ButtonFields{.x = x, .y = 10, .width = 60, .height = 40, .targetPage = target,
                                             .node = 9, .label = u"$%SYSVAR!120%$", .bindings = {binding}});
    };
    const uint32_t across = element(10, BargraphBinding(kSliderVariable, horizontal), -1);
    const uint32_t upDown = element(100, BargraphBinding(kSliderVariable, vertical), -1);
    const uint32_t list = element(190, ItemListBinding(7, {}), 1);
    writer.AddPage({.elements = {across, upDown, list}});
    writer.AddPage({});
    return writer.Bytes();
}

class BoundNavigation : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kTwtTransportEthernet));
        ASSERT_EQ(TwDcClntInit(), 0);
        TwSvDbSetInt(kSliderVariable, 40);
        host_ = std::make_unique<ViewHost>(BoundProgram(), host::RECT{0, 0, 300, 60});
        ASSERT_TRUE(host_->Create());
        page_ = host_->program.Page(0);
        for (uint32_t i = 0; i < 3; ++i)
            elements_[i] = page_->ElementAt(i);
        for (uint32_t i = 0; i < 3; ++i) {
            elements_[i]->SetRightNeighbour(i < 2 ? elements_[i + 1] : nullptr);
            elements_[i]->SetLeftNeighbour(i > 0 ? elements_[i - 1] : nullptr);
            elements_[i]->SetUpNeighbour(elements_[(i + 1) % 3]);
            elements_[i]->SetDownNeighbour(elements_[(i + 2) % 3]);
        }
    }
    void TearDown() override
    {
        host_.reset();
        WindowTest::TearDown();
        TwDcClntResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    void Send(host::UINT message) { host::SendMessage(host_->view->m_hWnd, message, 0, 0); }
    CDisplayButton* Focused() const { return page_->GetFocusedButton(); }
    void Engage(uint32_t index)
    {
        page_->SetFocus(elements_[index]);
        Send(WM_VIEW_NAV_OK);
        ASSERT_TRUE(elements_[index]->engaged);
    }

    // The values sent in value batches so far.
    std::vector<int32_t> Sent() const
    {
        std::vector<int32_t> sent;
        for (const quarro::test::FakeFrame& frame : link_.Messages(kTwMsgDcValues)) {
            const auto batch = quarro::test::ParseSimBatch(frame.payload);
            if (batch && batch->items.size() == 1 && batch->items[0].value.size() == 4) {
                const auto& v = batch->items[0].value;
                sent.push_back(int32_t(uint32_t(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]));
            }
        }
        return sent;
    }

    quarro::test::TempHome home_;
    quarro::test::FakeLink link_;
    std::unique_ptr<ViewHost> host_;
    CDisplayPage* page_ = nullptr;
    CDisplayButton* elements_[3] = {};
};

// An engaged slider steps its value with the arrows of its direction and
// leaves the focus where it is; the other arrows still move the focus.
TEST_F(BoundNavigation, EngagedSliderStepsWithTheArrowsOfItsDirection)
{
    Engage(0);
    Send(WM_VIEW_NAV_LEFT);
    Send(WM_VIEW_NAV_RIGHT);
    EXPECT_EQ(Focused(), elements_[0]);
    EXPECT_EQ(Sent(), (std::vector<int32_t>{39, 41}));
    EXPECT_EQ(elements_[0]->navDirection, uint32_t(kNavNone)) << "the flashed arrow is off again";
    Send(WM_VIEW_NAV_UP);
    EXPECT_EQ(Focused(), elements_[1]) << "UP on a left-right slider moves the focus";

    Engage(1);
    link_.Clear();
    Send(WM_VIEW_NAV_UP);
    Send(WM_VIEW_NAV_DOWN);
    EXPECT_EQ(Sent(), (std::vector<int32_t>{41, 39}));
    Send(WM_VIEW_NAV_LEFT);
    EXPECT_EQ(Focused(), elements_[0]) << "LEFT on an up-down slider moves the focus";
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(BoundNavigation, OkEngagesAndDisengagesAndAPlainStepMovesTheFocus)
{
    page_->SetFocus(elements_[0]);
    Send(WM_VIEW_NAV_RIGHT);
    EXPECT_EQ(Focused(), elements_[1]) << "not engaged: the focus moves";
    EXPECT_TRUE(Sent().empty());
    Engage(0);
    Send(WM_VIEW_NAV_OK);
    EXPECT_FALSE(elements_[0]->engaged);
    Send(WM_VIEW_NAV_LEFT);
    EXPECT_EQ(Focused(), elements_[0]) << "no left link: the focus stays";
    EXPECT_TRUE(Sent().empty());
}

// DOWN on an engaged list moves its selection instead of the focus and
// flashes the arrow without the element's action; the release of OK
// flashes the step once more, and that activates the element.
TEST_F(BoundNavigation, EngagedListTakesUpAndDownAndTheReleaseFlashesTheStep)
{
    page_->SetFocus(elements_[2]);
    elements_[2]->ToggleEngaged();
    auto* list = static_cast<CZYLSysVarItemList*>(elements_[2]->FindBinding(kSysVarItemList));
    ASSERT_NE(list, nullptr);
    Send(WM_VIEW_NAV_DOWN);
    EXPECT_EQ(Focused(), elements_[2]);
    EXPECT_EQ(host_->view->listStep, 1);
    EXPECT_EQ(host_->view->pressedList, list);
    EXPECT_EQ(host_->view->CurrentPage(), 0u) << "the step runs no action";
    Send(WM_VIEW_NAV_OK_UP);
    EXPECT_EQ(host_->view->listStep, 0);
    EXPECT_EQ(host_->view->pressedList, nullptr);
    EXPECT_EQ(host_->view->CurrentPage(), 1u) << "the flash on release activates the element";
}

} // namespace
