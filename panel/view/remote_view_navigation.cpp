// Focus and navigation keys: on devices without a touch screen the arrow
// keys move a focus along each element's four neighbour links and OK uses
// the focused element. An engaged slider or item list takes the arrows
// instead once those bindings step. UI thread only.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/window.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var.h"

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
    MoveFocus(&CDisplayButton::GetLeftNeighbour);
}

void CRemoteView::OnNavRight()
{
    MoveFocus(&CDisplayButton::GetRightNeighbour);
}

void CRemoteView::OnNavUp()
{
    MoveFocus(&CDisplayButton::GetUpNeighbour);
}

void CRemoteView::OnNavDown()
{
    MoveFocus(&CDisplayButton::GetDownNeighbour);
}

void CRemoteView::OnNavOk()
{
    ActivateFocused();
}

void CRemoteView::ActivateFocused()
{
    CDisplayButton* focused = FocusedOnPage();
    if (!focused)
        return;
    // OK engages a slider or an item list and disengages it again.
    if (focused->HasBinding(kSysVarBargraph) || focused->HasBinding(kSysVarItemList))
        focused->ToggleEngaged();
    ActivateElement(focused, false);
    FinishPress();
}

void CRemoteView::OnNavOkUp()
{
    listStep = 0;
}
