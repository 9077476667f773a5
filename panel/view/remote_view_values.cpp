// The page view's side of system variables: what the current page
// subscribes, what a changed value or list redraws, the element animations
// that bindings drive, the local and test-mode values set at start, the
// layer published as variables, and the links between item lists, sliders
// and image lists made at creation. UI thread only.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/model/zyl_sys_var_marquee.h"
#include "panel/model/zyl_sys_var_state.h"
#include "panel/model/zyl_sys_var_text.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <algorithm>
#include <new>

using host::RECT;

namespace {

// StepAnimations takes this much off a waiting element's delay on each call, so delays last their
// stated time only if the animation timer fires at the same period.
constexpr uint32_t kAnimationTickMs = 50;

// Grows the area to the smallest rectangle holding both. The first one is copied whole, since a
// zero rectangle would drag the corner to the origin: {40,30,90,60} would become {0,0,90,60}.
void Join(RECT* area, bool* empty, const RECT& rect)
{
    if (*empty) {
        *area = rect;
        *empty = false;
        return;
    }
    area->left = std::min(area->left, rect.left);
    area->top = std::min(area->top, rect.top);
    area->right = std::max(area->right, rect.right);
    area->bottom = std::max(area->bottom, rect.bottom);
}

// The range is half open: the end id itself is no longer local.
bool IsLocalVariable(uint16_t id)
{
    return id >= kTwSvLocalIdFirst && id < kTwSvLocalIdEnd;
}

// A true result also guarantees that g_deviceSettings is set; OnVariableChanged reads the mode
// through it without testing again.
bool BacklightVariablesApply()
{
    if (!(Capabilities() & kCapBacklight) || !g_deviceSettings)
        return false;
    const uint32_t mode = g_deviceSettings->U32(kDeviceBacklightMode);
    return mode == 4 || mode == 5;
}

// A failed read counts as not one, so an unset variable acts as off.
bool BoolIsOne(uint16_t id)
{
    uint8_t value = 0;
    return TwSvDbGetBool(id, &value) == 0 && value == 1;
}

// The backlight level the two variables ask for, by the backlight mode.
uint32_t BacklightLevelFor(uint32_t mode, bool a, bool b)
{
    // Mode 5 reads the pair as a two-bit number with a as the low bit: a alone gives 1, b alone 2,
    // both 3, neither 0.
    if (mode == 5)
        return a ? (b ? 3 : 1) : (b ? 2 : 0);
    // In the other mode b decides first: off gives 2 whatever a is; on, a picks 3 or 1.
    if (!b)
        return 2;
    return a ? 3 : 1;
}

} // namespace

// Builds the current page's complete variable and list sets and hands each over in one call. Call
// it again whenever the page or the connection changes. Bindings without an id or with a local id
// are skipped, built-in ids are only watched, item lists go to the list client, and the rest to
// the variable client.
void CRemoteView::SubscribePageVariables()
{
    // Starting over with the network state alone keeps it watched on every page, even one without
    // bindings.
    watchedBuiltIns_.assign(1, kNetworkStateVariable);
    pageItemLists_.clear();
    std::vector<TwSubscribeItem> variables, lists;
    // These two go in before the page's own bindings, so a crowded page reaching the limit cannot
    // push them out.
    if (BacklightVariablesApply() && g_platform) {
        const CPlatform& platform = *g_platform;
        for (const auto& [id, node] : {std::pair{platform.backlightVarA, platform.backlightVarNodeA},
                                      std::pair{platform.backlightVarB, platform.backlightVarNodeB}}) {
            if (id != kSysVarNoId)
                variables.push_back({id, platform.processorTransport, node});
        }
    }
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    for (uint32_t e = 0; page && e < page->count; ++e) {
        CDisplayButton* element = page->ElementAt(e);
        if (!element)
            continue;
        for (const auto& binding : element->bindings) {
            const uint16_t id = binding->variableId;
            if (id == kSysVarNoId || IsLocalVariable(id))
                continue;
            if (id >= kTwSvBuiltInIdFirst) {
                // Each once: every refresh is a store write.
                if (std::find(watchedBuiltIns_.begin(), watchedBuiltIns_.end(), id) == watchedBuiltIns_.end())
                    watchedBuiltIns_.push_back(id);
                continue;
            }
            // Past the limit every further processor binding of the page
            // shows its default.
            if (variables.size() >= kPageSubscriptionsMax)
                continue;
            const TwSubscribeItem item{id, element->transport, element->commandNode};
            if (binding->type == kSysVarItemList) {
                if (lists.size() < kPageSubscriptionsMax) {
                    lists.push_back(item);
                    // The pointer is borrowed from the element's binding, so this vector must be
                    // rebuilt before the page's elements go away. Two elements showing the same
                    // list each get an entry, and CollectPageItemLists finds both by id.
                    pageItemLists_.push_back(static_cast<CZYLSysVarItemList*>(binding.get()));
                }
                continue;
            }
            // An id is only unique together with its transport and node: id 20 on nodes 1 and 2
            // makes two subscriptions, while a second element using id 20 on node 1 adds none.
            const bool known = std::any_of(variables.begin(), variables.end(), [&](const TwSubscribeItem& other) {
                return other.id == id && other.node == item.node && other.transport == item.transport;
            });
            if (!known)
                variables.push_back(item);
        }
    }
    // Both calls are made even when the page has nothing to subscribe, with null and a count of
    // zero.
    TwSvClientSubscribe(variables.empty() ? nullptr : variables.data(), uint16_t(variables.size()));
    TwSLClient::Subscribe(lists.empty() ? nullptr : lists.data(), uint16_t(lists.size()));
    for (CZYLSysVarItemList* list : pageItemLists_)
        list->Subscribe();
    SetClockTimers();
}

void CRemoteView::OnConnectionOpened()
{
    TwSvClientUnsubscribe();
    SubscribePageVariables();
}

// Takes ownership of the change and deletes it on every path. Side effects of special variables
// come first, then the state of each bound element is brought up to date, and finally everything
// visible that changed is drawn in one pass.
void CRemoteView::OnVariableChanged(ViewVariableChange* change)
{
    if (!change || !program_) {
        delete change;
        return;
    }
    RECT area{};
    bool empty = true, repaint = false;
    // The whole window is invalidated, and setting repaint makes the final UpdateWindow run even
    // if no element is bound to this variable.
    if (change->id == kNetworkStateVariable) {
        host::InvalidateRect(m_hWnd, nullptr, true);
        repaint = true;
    }
    // A byte string is a picture or camera address. One that cannot be read
    // empties the variable's pictures through an empty fetch report.
    uint32_t type = 0;
    if (TwSvDbGetType(change->id, &type) == 0 && type == kTwSvTypeBytes) {
        // A true return ends the handling here, without redrawing the bound elements; otherwise
        // the empty report is posted and the bindings below are still processed.
        if (OnStringVariableUrl(change->id)) {
            delete change;
            return;
        }
        // Once posted, the report belongs to the message; it is deleted here only when posting
        // fails. If it cannot be allocated, the pictures are simply not reported.
        if (auto* report = new (std::nothrow) FetchedImageMsg) {
            report->id = change->id;
            if (!host::PostMessage(m_hWnd, WM_VIEW_IMAGE_FETCHED, 0, reinterpret_cast<host::LPARAM>(report),
                                   host::DeletePostedRecord<FetchedImageMsg>))
                delete report;
        }
    }
    // The level depends on both variables, so a change of either one reads both again from the
    // store.
    if (BacklightVariablesApply() && g_platform &&
        (change->id == g_platform->backlightVarA || change->id == g_platform->backlightVarB))
        OnSetBacklightLevel(BacklightLevelFor(g_deviceSettings->U32(kDeviceBacklightMode),
                                              BoolIsOne(g_platform->backlightVarA),
                                              BoolIsOne(g_platform->backlightVarB)));
    std::vector<CZYLSysVarMarqueeText*> held;
    static const std::vector<ViewBinding> kNone;
    const auto found = bindings_.find(change->id);
    // An id without bindings walks the empty list instead of returning, because the network state
    // still needs the repaint below.
    for (const ViewBinding& bound : found == bindings_.end() ? kNone : found->second) {
        CDisplayButton& element = *bound.element;
        bool show = true;
        bool stateBinding = false;
        // This runs before the page and layer test, so elements on other pages already have the
        // right state when they are shown later.
        for (const auto& binding : element.bindings) {
            if (binding->type == kSysVarVisibleState && binding->variableId == change->id)
                element.visible = static_cast<const CZYLSysVarState&>(*binding).Evaluate();
            if (binding->type == kSysVarInactiveState)
                element.inactive = static_cast<const CZYLSysVarState&>(*binding).Evaluate();
            stateBinding = stateBinding || binding->type == kSysVarVisibleState ||
                           binding->type == kSysVarInactiveState;
        }
        // A change to a list row that is scrolled out of view needs no drawing. Elements with a
        // state binding skip this test, since their whole appearance may have changed.
        if (!stateBinding) {
            if (const auto* list = static_cast<const CZYLSysVarItemList*>(element.FindBinding(kSysVarItemList)))
                show = list->IsRowVisible(change->index);
        }
        if (bound.page != program_->Page(currentPage_) || element.layer != currentLayer_)
            show = false;
        if (!show)
            continue;
        repaint = true;
        // The running animation is stopped before the redraw, and the marquee is remembered so
        // that its hold flag covers exactly the RedrawArea call.
        if (element.marquee) {
            StopAnimation(&element);
            held.push_back(element.marquee.get());
        }
        // One bounding rectangle serves all elements: {10,10,50,30} and {100,40,160,80} are drawn
        // as {10,10,160,80}, including what lies between them.
        Join(&area, &empty, ElementRect(element));
    }
    if (repaint) {
        for (CZYLSysVarMarqueeText* marquee : held)
            marquee->hold = true;
        if (!empty)
            RedrawArea(true, &area, nullptr, 1);
        for (CZYLSysVarMarqueeText* marquee : held)
            marquee->hold = false;
        // Paints the invalid area now instead of waiting for the message queue to run empty.
        host::UpdateWindow(m_hWnd);
    }
    delete change;
}

// Takes ownership of the event. Lists on every page receive the data, so a page opened later has
// current rows, but only those on the current page are drawn.
void CRemoteView::OnListData(TwSlEvent* event)
{
    if (!event || !program_) {
        delete event;
        return;
    }
    bool redrawn = false;
    const auto found = bindings_.find(event->listId);
    if (found != bindings_.end()) {
        const CDisplayPage* current = program_->Page(currentPage_);
        for (const ViewBinding& bound : found->second) {
            auto* list = static_cast<CZYLSysVarItemList*>(bound.element->FindBinding(kSysVarItemList));
            // The map is keyed by id alone, so an element found here may have no item list, or one
            // that follows a different id.
            if (!list || list->variableId != event->listId)
                continue;
            const bool changed =
                list->ApplyListUpdate(int8_t(event->statusFlags), event->size, event->selection, event->top,
                                      event->eventBits, event->first, event->last, event->changedCount,
                                      event->changed);
            if (bound.page != current)
                continue;
            if (changed) {
                const RECT area = ElementRect(*bound.element);
                RedrawArea(true, &area, nullptr, 0);
                redrawn = true;
            }
            // The linked slider is redrawn for each event, even when the list reports no change of
            // its own.
            if (list->linkedSlider) {
                const RECT area = ElementRect(*list->linkedSlider->button);
                RedrawArea(true, &area, nullptr, 0);
                redrawn = true;
            }
        }
    }
    if (redrawn)
        host::UpdateWindow(m_hWnd);
    delete event;
}

// Only local variables that some element is bound to are cleared, so bindings_ must be filled
// before this is called.
void CRemoteView::ResetLocalVariables()
{
    for (const auto& [id, bound] : bindings_) {
        if (IsLocalVariable(id))
            TwSvDbSetBool(id, 0);
    }
    TwSvDbSetInt(kBusyIndicatorVariable, kBusyIndicatorStart);
}

// Seeds the store from the defaults in the program, over all pages. Where several bindings share a
// variable, the last one walked decides its value.
void CRemoteView::InitTestModeVariables()
{
    for (uint32_t p = 0; program_ && p < program_->PageCount(); ++p) {
        const CDisplayPage* page = program_->Page(p);
        for (uint32_t e = 0; page && e < page->count; ++e) {
            const CDisplayButton* element = page->ElementAt(e);
            for (size_t i = 0; element && i < element->bindings.size(); ++i) {
                const CZYLSysVar& binding = *element->bindings[i];
                if (binding.type == kSysVarImageList) {
                    // A stored index of -1 stands for no choice and becomes the first image, 0.
                    const int32_t stored = static_cast<const CZYLSysVarImageList&>(binding).storedIndex;
                    TwSvDbSetInt(binding.variableId, stored == -1 ? 0 : stored);
                } else if (binding.type == kSysVarReversedState) {
                    TwSvDbSetBool(binding.variableId, static_cast<const CZYLSysVarState&>(binding).defaultState);
                } else if (binding.type == kSysVarText) {
                    const auto& text = static_cast<const CZYLSysVarText&>(binding);
                    if (text.kind == kTextKindValueList && !text.texts.empty())
                        TwSvDbSetInt(binding.variableId, 0);
                    else if (text.kind == kTextKindBoolean)
                        TwSvDbSetBool(binding.variableId, 0);
                }
            }
        }
    }
}

// The layer argument counts from zero, the published number and count from one. With maxLayer 2
// and layer 1, only the second flag is set, the count is 3, the number 2, and both the not-first
// and not-last flags are 1. A layer beyond the flag variables leaves every flag at 0.
void CRemoteView::PublishLayerVariables(uint32_t layer)
{
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!page)
        return;
    for (uint32_t i = 0; i < kLayerFlagVariables; ++i)
        TwSvDbSetBool(uint16_t(kLayerFlagsFirstVariable + i), i == layer);
    TwSvDbSetInt(kLayerCountVariable, int32_t(page->maxLayer + 1));
    TwSvDbSetInt(kLayerNumberVariable, int32_t(layer + 1));
    TwSvDbSetBool(kLayerNotFirstVariable, layer != 0);
    TwSvDbSetBool(kLayerNotLastVariable, layer < page->maxLayer);
}

// Appends to the caller's vector without clearing it, and sees only the lists gathered by the last
// SubscribePageVariables.
void CRemoteView::CollectPageItemLists(uint16_t listId, std::vector<CZYLSysVarItemList*>* out) const
{
    for (CZYLSysVarItemList* list : pageItemLists_) {
        if (list->variableId == listId)
            out->push_back(list);
    }
}

// An element already animating keeps its current delay. The timer is started by the first entry
// and stopped by StopAnimation with the last, so the map must be tested before the insertion.
void CRemoteView::StartAnimation(CDisplayButton* element)
{
    if (!element || animations_.count(element))
        return;
    if (animations_.empty())
        host::SetTimer(m_hWnd, kTimerAnimation, ViewTimerPeriod(kTimerAnimation));
    animations_[element] = element->GetAnimationDelay();
}

// Does nothing for an element that is not animating, so callers need not check first.
void CRemoteView::StopAnimation(CDisplayButton* element)
{
    const auto found = animations_.find(element);
    if (found == animations_.end())
        return;
    element->ResetAnimation();
    animations_.erase(found);
    if (animations_.empty())
        host::KillTimer(m_hWnd, kTimerAnimation);
}

void CRemoteView::StopAllAnimations()
{
    // StopAnimation is not used here because it erases from the map this loop is walking.
    for (auto& [element, delay] : animations_)
        element->ResetAnimation();
    animations_.clear();
}

// The elements are stepped first and drawn after: drawing may start or
// stop animations, which changes the map.
void CRemoteView::StepAnimations()
{
    std::vector<RECT> areas;
    std::vector<CDisplayButton*> finished;
    for (auto& [element, delay] : animations_) {
        if (delay >= kAnimationDueMs) {
            delay -= kAnimationTickMs;
            continue;
        }
        // The expired delay is kept, so an element on another layer takes its step on the first
        // tick after its layer becomes current.
        if (element->layer != currentLayer_)
            continue;
        // Only noted for now: stopping it here would erase the entry the loop stands on.
        if (element->StepAnimation())
            finished.push_back(element);
        delay = element->GetAnimationDelay();
        RECT area = ElementRect(*element);
        // A list redraws just its selected row, clipped to the element: with y 100 and height 80,
        // a row from 170 to 200 is drawn from 170 to 180.
        if (const auto* list = static_cast<const CZYLSysVarItemList*>(element->FindBinding(kSysVarItemList))) {
            area = list->selectedRowRect;
            area.top = std::max(area.top, element->y);
            area.bottom = std::min(area.bottom, element->y + element->height);
        }
        areas.push_back(area);
    }
    // The busy indicator's area would be drawn apart here; this program
    // draws no busy indicator over the page.
    if (!areas.empty())
        RedrawArea(false, nullptr, &areas, 0);
    // Stopping comes after the drawing, so the last step is shown before the animation is reset.
    for (CDisplayButton* element : finished)
        StopAnimation(element);
}

// Needs a loaded program, as program_ is used untested. All elements are collected first, because
// a list may come before or after its partner on the page.
void CRemoteView::LinkBindings()
{
    struct Placed {
        CDisplayButton* element;
        const CDisplayPage* page;
    };
    std::vector<Placed> withList, withSlider;
    for (uint32_t p = 0; p < program_->PageCount(); ++p) {
        const CDisplayPage* page = program_->Page(p);
        for (uint32_t e = 0; page && e < page->count; ++e) {
            CDisplayButton* element = page->ElementAt(e);
            if (!element)
                continue;
            // An element with both bindings counts as a list only and is never linked as a slider.
            if (element->HasBinding(kSysVarItemList))
                withList.push_back({element, page});
            else if (element->HasBinding(kSysVarBargraph))
                withSlider.push_back({element, page});
        }
    }
    for (const Placed& a : withList) {
        auto* list = static_cast<CZYLSysVarItemList*>(a.element->FindBinding(kSysVarItemList));
        for (const Placed& b : withSlider) {
            auto* slider = static_cast<CZYLSysVarBargraph*>(b.element->FindBinding(kSysVarBargraph));
            // List and slider must share number, page and layer. The link is set on both sides,
            // and if several sliders match one list, the last keeps it.
            if (slider->listNumber != kBargraphListNone && slider->listNumber == list->listNumber &&
                a.page == b.page && a.element->layer == b.element->layer) {
                slider->linkedList = list;
                list->linkedSlider = slider;
            }
        }
        // Lists with the same number on one page are linked whatever their layers. Each adds all
        // the others, so for A, B and C, A gets B and C, B gets A and C, and so on.
        for (const Placed& other : withList) {
            auto* follower = static_cast<CZYLSysVarItemList*>(other.element->FindBinding(kSysVarItemList));
            if (follower != list && other.page == a.page && list->listNumber != kItemListNone &&
                follower->listNumber == list->listNumber)
                list->AddLinkedList(follower);
        }
        // The image list is looked up in the list's own element, not across the page as the other
        // links are.
        if (list->displayKind == 1)
            list->linkedImageList = static_cast<CZYLSysVarImageList*>(a.element->FindBinding(kSysVarImageList));
    }
}
