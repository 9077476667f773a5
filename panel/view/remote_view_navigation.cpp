// Focus and navigation keys: on devices without a touch screen the arrow
// keys move a focus along each element's four neighbour links and OK uses
// the focused element. OK engages a focused slider or item list; while it
// is engaged the arrows of its direction step the slider's value or the
// list's selection instead of moving the focus. UI thread only.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/clock.h"
#include "host/window.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_item_list.h"

namespace {

constexpr uint32_t kFlashMs = 150;

CZYLSysVarBargraph* EngagedSlider(const CDisplayButton* element)
{
    return element && element->engaged ? static_cast<CZYLSysVarBargraph*>(element->FindBinding(kSysVarBargraph))
                                       : nullptr;
}

CZYLSysVarItemList* EngagedList(const CDisplayButton* element)
{
    return element && element->engaged ? static_cast<CZYLSysVarItemList*>(element->FindBinding(kSysVarItemList))
                                        : nullptr;
}

} // namespace

int32_t CRemoteView::GetFocusBorderWidth()
{
    const uint32_t code = PlatformCode();
    return code == kPlatformDesktop || code == 28 || code == 29 ? 2 : 0;
}

CDisplayButton* CRemoteView::FocusedOnPage() const
{
    const CDisplayPage* page = program_ && program_->PageCount() > 0 ? program_->Page(currentPage_) : nullptr;
    return page ? page->GetFocusedButton() : nullptr;
}

// The arrow shows while the element's action runs, as a key press would.
void CRemoteView::FlashStep(CDisplayButton* element, uint32_t direction)
{
    element->SetNavDirection(direction);
    ActivateElement(element, false);
    host::Sleep(kFlashMs);
    FinishPress();
    element->SetNavDirection(kNavNone);
}

// The slider's value one step (delta) on, then the step's flash; false
// without an engaged slider that runs that way.
bool CRemoteView::StepSlider(CDisplayButton* element, bool vertical, int32_t delta, uint32_t direction)
{
    CZYLSysVarBargraph* slider = EngagedSlider(element);
    if (!slider || !(vertical ? slider->verticalArrows : slider->horizontalArrows))
        return false;
    int32_t value = 0;
    if (slider->ValueFromPoint(0, 0, &value))
        slider->SendValue(value + delta, true);
    FlashStep(element, direction);
    return true;
}

// UP and DOWN move an engaged list's selection; the element's own action
// does not run, but its arrow shows. False without an engaged list.
bool CRemoteView::StepList(CDisplayButton* element, int32_t delta, uint32_t direction)
{
    if (EngagedSlider(element))
        return false;
    CZYLSysVarItemList* list = EngagedList(element);
    if (!list)
        return false;
    element->SetNavDirection(direction);
    const host::RECT area{element->x, element->y, element->x + element->width, element->y + element->height};
    RedrawArea(true, &area, nullptr, 0);
    host::UpdateWindow(m_hWnd);
    host::Sleep(kFlashMs);
    FinishPress();
    element->SetNavDirection(kNavNone);
    list->MoveSelection(delta);
    listStep = delta;
    pressedList = list;
    return true;
}

void CRemoteView::RedrawFocusArea(const CDisplayButton& element)
{
    const int32_t margin = 2 * GetFocusBorderWidth();
    const host::RECT area{element.x - margin, element.y - margin, element.x + element.width + margin,
                          element.y + element.height + margin};
    RedrawArea(true, &area, nullptr, 0);
    host::UpdateWindow(m_hWnd);
}

void CRemoteView::MoveFocus(CDisplayButton* (CDisplayButton::*getter)() const)
{
    CDisplayButton* old = FocusedOnPage();
    CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!old || !page)
        return;
    CDisplayButton* next = old->WalkToEnabledNeighbour(getter, page->count);
    if (!next)
        return;
    old->SetFocus(false);
    page->SetFocus(next);
    RedrawFocusArea(*old);
    RedrawFocusArea(*next);
    focusedElement = next;
}

void CRemoteView::OnNavLeft()
{
    if (!StepSlider(FocusedOnPage(), false, -1, kNavLeft))
        MoveFocus(&CDisplayButton::GetLeftNeighbour);
}

void CRemoteView::OnNavRight()
{
    if (!StepSlider(FocusedOnPage(), false, 1, kNavRight))
        MoveFocus(&CDisplayButton::GetRightNeighbour);
}

// An engaged slider that runs left-right lets UP move the focus.
void CRemoteView::OnNavUp()
{
    CDisplayButton* focused = FocusedOnPage();
    if (!StepSlider(focused, true, 1, kNavUp) && !StepList(focused, -1, kNavUp))
        MoveFocus(&CDisplayButton::GetUpNeighbour);
}

void CRemoteView::OnNavDown()
{
    CDisplayButton* focused = FocusedOnPage();
    if (!StepSlider(focused, true, -1, kNavDown) && !StepList(focused, 1, kNavDown))
        MoveFocus(&CDisplayButton::GetDownNeighbour);
}

void CRemoteView::OnNavOk()
{
    ActivateFocused();
}

// OK engages a slider or an item list and disengages it again; an engaged
// list first selects its current row.
void CRemoteView::ActivateFocused()
{
    CDisplayButton* focused = FocusedOnPage();
    if (!focused)
        return;
    if (CZYLSysVarItemList* list = EngagedList(focused))
        list->SelectCurrent();
    if (focused->HasBinding(kSysVarBargraph) || focused->HasBinding(kSysVarItemList))
        focused->ToggleEngaged();
    ActivateElement(focused, false);
    FinishPress();
}

// The release of OK after a list step flashes that step once more.
void CRemoteView::OnNavOkUp()
{
    CDisplayButton* focused = FocusedOnPage();
    if (!EngagedList(focused))
        return;
    pressedList = nullptr;
    if (listStep == -1 || listStep == 1)
        FlashStep(focused, listStep == -1 ? kNavUp : kNavDown);
    listStep = 0;
}
