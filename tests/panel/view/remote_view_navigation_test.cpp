// Focus and navigation keys: the focus walks the neighbour links past
// hidden and disabled elements, stops at a gap and ends a ring that holds
// nothing to focus; OK activates the focused element and engages a slider
// or item list; the redrawn areas carry the focus border.
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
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

TEST_F(ViewNavigation, OkTogglesTheEngagedStateOfASliderOrItemList)
{
    elements_[1]->bindings.push_back(std::make_unique<CZYLSysVar>(kSysVarItemList, 500));
    page_->SetFocus(elements_[1]);
    Send(WM_VIEW_NAV_OK);
    EXPECT_TRUE(elements_[1]->engaged);
    Send(WM_VIEW_NAV_OK);
    EXPECT_FALSE(elements_[1]->engaged);
    page_->SetFocus(elements_[0]);
    Send(WM_VIEW_NAV_OK);
    EXPECT_FALSE(elements_[0]->engaged) << "a plain element is only activated";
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

} // namespace
