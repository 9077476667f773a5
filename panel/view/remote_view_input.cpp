// Pointer input and element activation: the press finds the element under
// the pointer and activates it (click, pressed look, command text, its own
// action, page change); the release ends the press. The keys of the main
// window and the navigation texts use the same activation.
//
// A press runs idle -> pressed -> released -> idle, or, while a processor
// command waits for its completion, -> waiting for WM_VIEW_SEND_DONE ->
// idle. The press count follows the presses that activated an element,
// touches and keys alike, so that each one's busy mark is taken back once.
// UI thread only.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/clock.h"
#include "host/window.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/model/zyl_sys_var_state.h"
#include "panel/view/command_processor.h"
#include "panel/view/macro_engine.h"
#include "panel/view/sounds.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/backlight_control.h"
#include "shell/desktop_settings.h"
#include "shell/hard_keys.h"
#include "shell/io_monitor.h"

#include <algorithm>
#include <iterator>

using host::RECT;
using host::WPARAM;

namespace {

constexpr uint32_t kNoActionParam = 0xFFFFFFFFu;
constexpr uint32_t kPlatformMutedClicks = 27;
constexpr uint32_t kPageFlagMuteAroundClick = 1u << 30;
// The main window's own move command: SC_MOVE with the system's low bits
// of a drag by the pointer.
constexpr WPARAM kDragMove = host::SC_MOVE | 0x1;

struct NavigationText {
    std::u16string_view text;
    host::UINT message;
    uint32_t direction; // kNavNone: no arrow to show
    bool upDown;        // an engaged item list shows the arrow as well
};

inline constexpr NavigationText kNavigationTexts[] = {
    {u"QX1!LEFT", WM_VIEW_NAV_LEFT, kNavLeft, false},  {u"QX1!UP", WM_VIEW_NAV_UP, kNavUp, true},
    {u"QX1!RIGHT", WM_VIEW_NAV_RIGHT, kNavRight, false}, {u"QX1!DOWN", WM_VIEW_NAV_DOWN, kNavDown, true},
    {u"QX1!OK", WM_VIEW_NAV_OK, kNavNone, false},
};
static_assert(std::size(kNavigationTexts) == 5);

// The hard keys that WM_VIEW_HARD_KEY may name and their elements' codes.
struct HardKey {
    uint32_t key;
    uint32_t code;
};
inline constexpr HardKey kHardKeys[] = {{1, 0xFF42}, {8, 0xFF43}, {9, 0xFF44}};

void SetBusy()
{
    if (g_platform && g_platform->backlight)
        g_platform->backlight->SetBusy();
}

void ClearBusy()
{
    if (g_platform && g_platform->backlight)
        g_platform->backlight->ClearBusy();
}

CIOMonitor* IoMonitor()
{
    return g_platform ? g_platform->ioMonitor : nullptr;
}

// Bit 0 of the record's word at offset 24: the command may repeat.
bool SerialRepeatOption(std::span<const uint8_t> command)
{
    const FileReader record(command);
    return record.Contains(kIoRecordRepeatable, 4) && (record.U32(kIoRecordRepeatable) & 1) != 0;
}

} // namespace

uint32_t RepeatPeriodAt(uint32_t repeatCount, bool fast)
{
    if (repeatCount == 0)
        return kRepeatBaseMs;
    if (fast && repeatCount % 3 == 0)
        return std::max(kRepeatBaseMs / repeatCount, kRepeatShortestMs);
    return 0;
}

// What the keyword command processor answers for a command text.
struct CRemoteView::CommandAnswer {
    bool fast = false;
    bool repeat = false;
    bool also = false;
};

// The program's coordinates of a window point: a half-scale skin shows
// the program at half its size.
host::POINT CRemoteView::ProgramPoint(int32_t x, int32_t y) const
{
    return HalfScale() ? host::POINT{x * 2, y * 2} : host::POINT{x, y};
}

void CRemoteView::OnLButtonDown(WPARAM keys, int32_t x, int32_t y)
{
    const host::POINT point = ProgramPoint(x, y);
    PressElement(keys, point.x, point.y);
}

void CRemoteView::OnLButtonUp(WPARAM keys, int32_t x, int32_t y)
{
    const host::POINT point = ProgramPoint(x, y);
    ReleaseElement(keys, point.x, point.y);
}

void CRemoteView::OnMouseMove(WPARAM keys, int32_t x, int32_t y)
{
    const host::POINT point = ProgramPoint(x, y);
    TrackPointer(keys, point.x, point.y);
}

void CRemoteView::TrackPointer(WPARAM keys, int32_t x, int32_t y)
{
    if (keys & host::MK_LBUTTON)
        pointerPoint_ = host::POINT{x, y};
}

bool CRemoteView::IsPressActive() const
{
    return pressedElement || sendInProgress_ || repeatingElement_;
}

void CRemoteView::PressElement(WPARAM, int32_t x, int32_t y)
{
    RearmIdleTimer();
    if (IsPressActive() || !program_)
        return;
    if (listView_.IsAttached() && listView_.PressAt(x, y)) {
        const RECT area = listView_.Area();
        RedrawArea(true, &area, nullptr, 0);
        host::SetCapture(m_hWnd);
        return;
    }
    const CDisplayPage* page = program_->Page(currentPage_);
    CDisplayButton* element = page ? page->HitTest(x, y, currentLayer_) : nullptr;
    if (!element) {
        // On the desktop edition a press beside every element drags the
        // window, unless it fills the screen.
        if (PlatformCode() == kPlatformDesktop && !Desktop().fullscreen)
            host::DefWindowProc(TopLevelWindow(), host::WM_SYSCOMMAND, kDragMove, host::MAKELPARAM(x, y));
        return;
    }
    if (g_testMode)
        StepTestModeVariables(*element);
    if (!(element->flags & kButtonFlagSilent) && !PressBinding(element, x, y))
        return;
    if (ActivateElement(element, false)) {
        ++pressCount_;
        SetBusy();
        host::SetCapture(m_hWnd);
    }
}

void CRemoteView::ReleaseElement(WPARAM, int32_t x, int32_t y)
{
    host::KillTimer(m_hWnd, kTimerSlider);
    if (talk_)
        SetTalk(false);
    if (draggedSlider)
        draggedSlider->OnTouchUp(x, y);
    if (pressedList) {
        if (pressedList->EndPress()) {
            const RECT area = ElementRect(*pressedList->button);
            RedrawArea(true, &area, nullptr, 0);
        }
        RedrawLinkedLists(pressedList, true);
    }
    pointerPoint_ = host::POINT{0, 0};
    draggedSlider = nullptr;
    pressedList = nullptr;
    if (pressActive) {
        FinishPress();
        pressActive = false;
    }
    if (listView_.IsAttached() && listView_.PressedRow() != -1 && !sendInProgress_) {
        listView_.ClearPressedRow();
        const RECT area = listView_.Area();
        RedrawArea(true, &area, nullptr, 0);
    }
    if (host::GetCapture() == m_hWnd)
        host::ReleaseCapture();
}

// Test mode steps the element's image-list value through its images and
// flips its reversed state on every press.
void CRemoteView::StepTestModeVariables(const CDisplayButton& element)
{
    if (const auto* images = static_cast<const CZYLSysVarImageList*>(element.FindBinding(kSysVarImageList));
        images && images->variableId != kSysVarNoId) {
        int32_t value = 0;
        if (TwSvDbGetInt(images->variableId, &value) == 0) {
            ++value;
            if (value >= int32_t(images->entries.size()))
                value = 0;
        } else {
            value = 1;
        }
        TwSvDbSetInt(images->variableId, value);
    }
    if (const auto* state = static_cast<const CZYLSysVarState*>(element.FindBinding(kSysVarReversedState)))
        TwSvDbSetBool(state->variableId, !state->Evaluate());
}

// A slider or an item list takes the press first. False when the press
// ends there (a list that found no row under the pointer).
bool CRemoteView::PressBinding(CDisplayButton* element, int32_t x, int32_t y)
{
    if (auto* slider = static_cast<CZYLSysVarBargraph*>(element->FindBinding(kSysVarBargraph))) {
        if (slider->OnTouchDown(x, y)) {
            pointerPoint_ = host::POINT{x, y};
            host::SetTimer(m_hWnd, kTimerSlider, ViewTimerPeriod(kTimerSlider));
            draggedSlider = slider;
            if (slider->linkedList) {
                const RECT area = ElementRect(*slider->linkedList->button);
                RedrawArea(true, &area, nullptr, 0);
                RedrawLinkedLists(slider->linkedList, true);
            }
        }
        return true;
    }
    if (auto* list = static_cast<CZYLSysVarItemList*>(element->FindBinding(kSysVarItemList))) {
        pressedList = list;
        StopAnimation(element);
        if (!list->PressAt(x, y))
            return false;
        RedrawLinkedLists(list, true);
    }
    return true;
}

void CRemoteView::RedrawLinkedLists(CZYLSysVarItemList* list, bool invalidateOnly)
{
    for (CZYLSysVarItemList* follower : list->linkedLists) {
        const RECT area = ElementRect(*follower->button);
        RedrawArea(invalidateOnly, &area, nullptr, 0);
    }
}

// Timer 7: a held slider follows the pointer while it stays near the
// element.
void CRemoteView::OnSliderTimer()
{
    if (!draggedSlider)
        return;
    const CDisplayButton& element = *draggedSlider->button;
    const RECT near{element.x - kSliderTrackMargin, element.y - kSliderTrackMargin,
                    element.x + element.width + kSliderTrackMargin, element.y + element.height + kSliderTrackMargin};
    if (!host::PtInRect(near, pointerPoint_))
        return;
    if (draggedSlider->OnTouchMove(pointerPoint_.x, pointerPoint_.y)) {
        const RECT area = ElementRect(element);
        RedrawArea(true, &area, nullptr, 0);
    }
    if (CZYLSysVarItemList* list = draggedSlider->linkedList) {
        RedrawLinkedLists(list, false);
        const RECT area = ElementRect(*list->button);
        RedrawArea(true, &area, nullptr, 0);
    }
    host::UpdateWindow(m_hWnd);
}

bool CRemoteView::ActivateKeyElement(CDisplayButton* element)
{
    if (!ActivateElement(element, false))
        return false;
    ++pressCount_;
    SetBusy();
    return true;
}

bool CRemoteView::ActivateElement(CDisplayButton* element, bool noPageChange)
{
    if (!element || !program_)
        return false;
    deferredElement_ = nullptr;
    TwTcClntSetHold(1);
    SendNavigation(*element);
    PlayElementClick(*element);
    ShowPressedLook(element);
    bool result = false;
    if (RunCommandTextOnPress(element, &result))
        return result;
    RunElementAction(*element);
    if (noPageChange)
        return true;
    return ChangePageOnPress(element);
}

// A navigation text sends its key's message to the view itself. The
// message's handler activates the focused element, which may carry a
// navigation text in its turn: while one send runs, a nested one is
// dropped, so a focused "QX1!OK" element does not activate itself without
// end.
void CRemoteView::SendNavigation(const CDisplayButton& element)
{
    const NavigationText* navigation = nullptr;
    for (const NavigationText& entry : kNavigationTexts) {
        if (element.commandText.size() == entry.text.size() && StartsWith(element.commandText, entry.text))
            navigation = &entry;
    }
    if (!navigation)
        return;
    const CDisplayPage* page = program_->Page(currentPage_);
    CDisplayButton* focused = page ? page->GetFocusedButton() : nullptr;
    if (!focused)
        return;
    if (navigationSending_) {
        DebugPrintf("RemoteView: navigation text inside a navigation key dropped\r\n");
        return;
    }
    if (navigation->direction != kNavNone && focused->engaged &&
        (focused->HasBinding(kSysVarBargraph) || (navigation->upDown && focused->HasBinding(kSysVarItemList))))
        focused->SetNavDirection(navigation->direction);
    navigationSending_ = true;
    host::SendMessage(m_hWnd, navigation->message, 0, 0);
    navigationSending_ = false;
}

void CRemoteView::PlayElementClick(const CDisplayButton& element)
{
    const ClickSoundChoice choice =
        ChooseClickSound((element.flags & kButtonFlagSilent) != 0, element.sound,
                         int32_t(SettingsWord(*program_, kSettingsDefaultClickSound, uint32_t(kSoundDefault))),
                         program_->SoundCount());
    if (choice.kind == ClickSoundKind::None)
        return;
    if (PlatformCode() != kPlatformMutedClicks) {
        PlayClickSound(choice, *program_, true);
        return;
    }
    SetSoundMute(false, 0);
    PlayClickSound(choice, *program_, false);
    SetSoundMute(true, 2 * playbackDisableDelay_);
}

void CRemoteView::ShowPressedLook(CDisplayButton* element)
{
    if (element->IsHardKey()) {
        pressedElement = nullptr;
        return;
    }
    pressActive = true;
    if (element->flags & kButtonFlagSilent) {
        pressedElement = nullptr;
        return;
    }
    pressedElement = element;
    const RECT area = ElementRect(*element);
    RedrawArea(true, &area, nullptr, 0);
    host::UpdateWindow(m_hWnd);
}

// The answer's flags go in as the caller presets them and come back as the
// processor leaves them.
bool CRemoteView::RunCommandText(CDisplayButton& element, CommandAnswer* answer)
{
    const CCommandProcessor* processor = g_platform ? g_platform->commandProcessor : nullptr;
    if (!processor)
        return false;
    return processor->ProcessCommand(this, element.commandText.ToString(), &answer->fast, &answer->repeat,
                                     &answer->also);
}

// True when the command text ended the activation, with its result.
bool CRemoteView::RunCommandTextOnPress(CDisplayButton* element, bool* result)
{
    if (element->commandText.empty())
        return false;
    CommandAnswer answer;
    if (!RunCommandText(*element, &answer))
        return false;
    const RECT area = ElementRect(*element);
    RedrawArea(true, &area, nullptr, 0);
    host::UpdateWindow(m_hWnd);
    if (IsDeviceKeyHeld() && answer.repeat) {
        repeatCount_ = 0;
        repeatingElement_ = element;
        host::SetTimer(m_hWnd, kTimerRepeat, answer.fast ? kRepeatFirstFastMs : kRepeatFirstMs);
        *result = true;
        return !answer.also;
    }
    pressedElement = nullptr;
    repeatingElement_ = nullptr;
    RedrawArea(true, &area, nullptr, 0);
    *result = false;
    return !answer.also;
}

void CRemoteView::RunElementAction(const CDisplayButton& element)
{
    uint32_t kind = element.actionKind;
    if (kind == kActionDefault)
        kind = SettingsWord(*program_, kSettingsDefaultActionKind, kActionDefault);
    // Kind 4 sends its radio code through the radio module, which this
    // program's platforms do not have.
    if (kind == kActionLocal) {
        RunLocalAction(element);
        CMacroEngine* engine = g_platform ? g_platform->macroEngine : nullptr;
        if (element.macro >= 0 && engine &&
            engine->StartMacro(program_, element.macro, this, element.waitForCompletion ? 1 : 0))
            sendInProgress_ = true;
        return;
    }
    if (kind < kActionProcessorFirst || kind > kActionProcessorLast || element.actionParam == kNoActionParam)
        return;
    RemoteNetwork* network = g_platform ? g_platform->network : nullptr;
    if (!network)
        return;
    const bool wait = element.waitForCompletion;
    const uint8_t deviceId = g_platform->deviceId;
    if (!network->SendCommand(element.commandNode, uint8_t(kind - kActionProcessorFirst + 1), deviceId,
                              uint8_t(element.actionParam >> 16), uint16_t(element.actionParam), 1, wait ? 1 : 0,
                              wait ? CommandSentCB : nullptr, wait ? this : nullptr))
        return;
    repeatActive_ = true;
    processorRepeat_ = true;
    sendInProgress_ = wait;
}

// The element's serial command; its macro starts here too (after the
// command has gone out) once the macro engine is part of the program.
void CRemoteView::RunLocalAction(const CDisplayButton& element)
{
    CIOMonitor* monitor = IoMonitor();
    const std::span<const uint8_t> command = program_->IoCommand(element.ioCommand);
    if (!monitor || element.ioCommand == kNoIndex || command.empty())
        return;
    const bool repeat = SerialRepeatOption(command);
    if (element.macro != kNoIndex) {
        monitor->SendSerialCommand(command, repeat, host::HWND{});
        monitor->WaitSerialIdle(repeat);
        return;
    }
    if (!monitor->SendSerialCommand(command, repeat, m_hWnd))
        return;
    sendInProgress_ = true;
    if (repeat)
        repeatActive_ = true;
}

bool CRemoteView::ChangePageOnPress(CDisplayButton* element)
{
    if (delayedPageChange_ && element->targetPage != kNoIndex) {
        deferredElement_ = element;
        return true;
    }
    if (element->targetPage == kNoIndex)
        return true;
    pressedElement = nullptr;
    const uint32_t transition = ResolveTransition(*element);
    if (transition == kTransitionNone || element->targetPage == kPageControlPanel)
        return !ShowPage(element->targetPage, 0, !(element->flags & kButtonFlagNoHistory));
    RunPressTransition(element);
    return true;
}

// Clears the pressed element before its area is repainted: the repaint
// composes the back buffer at once, and it must draw the element released.
void CRemoteView::ClearPressedElement()
{
    CDisplayButton* element = pressedElement;
    pressedElement = nullptr;
    if (!element)
        return;
    const RECT area = ElementRect(*element);
    RedrawArea(true, &area, nullptr, 0);
}

bool CRemoteView::FinishPress()
{
    TwTcClntSetHold(0);
    if (repeatingElement_) {
        host::KillTimer(m_hWnd, kTimerRepeat);
        repeatingElement_ = nullptr;
    }
    if (repeatActive_) {
        // The processor's repeat ends with the hold above.
        CIOMonitor* monitor = IoMonitor();
        if (!processorRepeat_ && monitor)
            monitor->StopRepeat();
        repeatActive_ = false;
        processorRepeat_ = false;
    }
    if (sendInProgress_)
        return false;
    ClearPressedElement();
    RunDeferredElement();
    EndPressCount();
    return true;
}

void CRemoteView::RunDeferredElement()
{
    if (CDisplayButton* deferred = deferredElement_) {
        deferredElement_ = nullptr;
        RunDeferredTransition(deferred);
    }
}

void CRemoteView::EndPressCount()
{
    if (pressCount_ > 0) {
        --pressCount_;
        ClearBusy();
    }
}

void CRemoteView::OnCommandSent()
{
    if (!program_)
        return;
    if (sendInProgress_) {
        ClearPressedElement();
        if (listView_.IsAttached() && listView_.PressedRow() != -1) {
            listView_.ClearPressedRow();
            const RECT area = listView_.Area();
            RedrawArea(true, &area, nullptr, 0);
        }
        RunDeferredElement();
    }
    EndPressCount();
    sendInProgress_ = false;
}

void CRemoteView::OnRepeatTimer()
{
    if (!repeatingElement_) {
        host::KillTimer(m_hWnd, kTimerRepeat);
        return;
    }
    CommandAnswer answer;
    answer.repeat = true;
    RunCommandText(*repeatingElement_, &answer);
    if (!answer.repeat) {
        host::KillTimer(m_hWnd, kTimerRepeat);
    } else if (const uint32_t period = RepeatPeriodAt(repeatCount_, answer.fast)) {
        host::SetTimer(m_hWnd, kTimerRepeat, period);
    }
    ++repeatCount_;
    if (pressedElement) {
        const RECT area = ElementRect(*pressedElement);
        RedrawArea(true, &area, nullptr, 0);
        host::UpdateWindow(m_hWnd);
    }
    if (!IsDeviceKeyHeld())
        FinishPress();
}

void CRemoteView::OnHardKey(uint32_t key)
{
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!page)
        return;
    for (const HardKey& entry : kHardKeys) {
        if (entry.key != key)
            continue;
        // Counted as the main window's keys are, so that the FinishPress
        // takes back this key's press and no other.
        if (CDisplayButton* element = page->FindKeyButton(entry.code)) {
            ActivateKeyElement(element);
            FinishPress();
        }
        return;
    }
}

void CRemoteView::SetSoundMute(bool, uint32_t delayMs)
{
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!page || !(page->placement & kPageFlagMuteAroundClick))
        return;
    if (delayMs != 0)
        host::Sleep(delayMs);
    // The host layer has no mixer: the mute control (mixer 0, control 5)
    // is written here once it has one.
}
