// Page display: ShowPage with its history, the closing of the old page's
// windows, the memory flush, the background render, the walk over the new
// page's special elements and the power time-outs; the layer operations;
// the idle page.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/memory_status.h"
#include "host/registry.h"
#include "host/sync.h"
#include "media/video_window_composite.h"
#include "media/video_window_mjpeg.h"
#include "network/tunnel/http_cmd_proxy.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <algorithm>

using host::RECT;

namespace {

constexpr uint32_t kNoPage = 0xFFFFFFFFu;
constexpr uint32_t kDeviceFlagPowerTimeouts = 1u << 1;
constexpr uint32_t kChildClosedExtraSeconds = 10;
constexpr uint32_t kMediaOpenedExtraSeconds = 300;
constexpr uint32_t kQuickSleepSeconds = 5;
constexpr std::u16string_view kPowerTimeoutsKey = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Timeouts";

// Whether an element shows something that lives on a processor: a bound
// processor variable on an Ethernet element, or a fetched picture.
bool ShowsNetworkContent(const CDisplayButton& element)
{
    for (const auto& binding : element.bindings) {
        if (!TwSvIdHeldByProcessor(binding->variableId))
            continue;
        if (element.HasBinding(kSysVarMarqueeText))
            return false;
        if (element.transport == 2 || element.transport == 5 || element.HasBinding(kSysVarImage))
            return true;
    }
    return false;
}

uint32_t IdleTimerPeriod(uint32_t seconds)
{
    // A time-out beyond the timer's range waits as long as a timer can.
    return uint32_t(std::min<uint64_t>(uint64_t{seconds} * 1000, 0xFFFFFFFFu));
}

} // namespace

bool StartsWith(const RecordText& text, std::u16string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (uint32_t i = 0; i < prefix.size(); ++i) {
        if (text[i] != prefix[i])
            return false;
    }
    return true;
}

const SpecialElementPrefix* MatchSpecialElement(const RecordText& commandText)
{
    for (const SpecialElementPrefix& entry : kSpecialElements) {
        if (StartsWith(commandText, entry.prefix))
            return &entry;
    }
    return nullptr;
}

ImageFlush ImageFlushForMemoryLoad(uint32_t percent)
{
    if (percent > 85)
        return ImageFlush::All;
    if (percent > 50)
        return ImageFlush::Fetched;
    return ImageFlush::None;
}

struct CRemoteView::PageWalk {
    bool childClosed = false;
    bool mediaOpened = false;
    bool httpTunnelWanted = false;
    bool videoStarted = false;
    bool rtspStarted = false;
};

bool CRemoteView::ShowPage(int32_t page, uint32_t layer, bool pushHistory)
{
    if (!program_)
        return false;
    // A nested view's page must not replace the outer page's subscriptions.
    if (!nested_)
        host::SetTimer(m_hWnd, kTimerSubscribe, ViewTimerPeriod(kTimerSubscribe));
    StopAllAnimations();
    if (page == kPageControlPanel) {
        if (!delayedPageChange_)
            FinishPress();
        if (pressActive) {
            pressActive = false;
            RedrawArea(true, nullptr, nullptr, 0);
        }
        // The device's control panel runs here once it is part of the
        // program; its intercom switch may have changed afterwards.
        if (!nested_)
            ReloadIntercom();
        return true;
    }
    HideHdmiVideo();
    if (!TakeHistory(&page, &layer, pushHistory))
        return false;
    PageWalk walk;
    walk.childClosed = CloseChildWindows();
    FlushImagesForMemory();
    CDisplayPage& shown = *program_->Page(page);
    currentPage_ = static_cast<uint32_t>(page);
    currentLayer_ = std::min(layer, shown.maxLayer);
    if (!nested_ && g_platform && g_platform->platformCode == kPlatformDesktop)
        ApplyLayeredStyle(shown);
    RenderBackground(shown);
    pressedElement = nullptr;
    WalkPageElements(shown, &walk);
    if (walk.httpTunnelWanted && MainWindow())
        MainWindow()->CommandProxy().Register(kHttpCmdProxyModeClient);
    if (!nested_)
        SetPowerTimeouts(walk);
    if (!nested_)
        PublishLayerVariables(currentLayer_);
    MoveFocusToNewPage(focusedElement);
    RedrawArea(true, nullptr, nullptr, 0);
    if (walk.videoStarted) {
        uint32_t started = 1;
        intercom_.Command(kIntercomVideoStarted, &started, nullptr, nullptr);
    }
    return false;
}

// Going back takes the last entry; a jump with history records where it
// came from, before the target is checked, so a jump to a page that does
// not exist still leaves its entry. False when the page does not exist.
bool CRemoteView::TakeHistory(int32_t* page, uint32_t* layer, bool pushHistory)
{
    if (*page == kPageBack) {
        if (historyCount_ == 0) {
            *page = 0;
            *layer = 0;
        } else {
            const ViewHistoryEntry& entry = history_[--historyCount_];
            *page = static_cast<int32_t>(entry.page);
            *layer = entry.layer;
        }
    } else if (pushHistory) {
        if (historyCount_ == kHistorySize) {
            std::copy(history_.begin() + 1, history_.end(), history_.begin());
            historyCount_ = kHistorySize - 1;
        }
        history_[historyCount_++] = ViewHistoryEntry{currentPage_, currentLayer_};
    }
    return static_cast<uint32_t>(*page) < program_->PageCount();
}

// The windows of the old page go. True when closing them ends something
// that kept the device awake.
bool CRemoteView::CloseChildWindows()
{
    bool childClosed = CloseBrowser();
    HideHdmiVideo();
    intercom_.Command(kIntercomPageClosed, nullptr, nullptr, nullptr);
    host::KillTimer(m_hWnd, kTimerCameraReopen);
    pendingCameraUrl_.clear();
    if (CameraWindowExists()) {
        DestroyCameraWindow();
        childClosed = true;
    }
    host::KillTimer(m_hWnd, kTimerBrowserRefresh);
    if (composite_ && host::IsWindow(composite_->m_hWnd))
        composite_->DestroyWindow();
    DestroyNestedViews();
    listView_.Detach();
    return childClosed || networkContent_;
}

// Pictures of the old page are released before the new page's are decoded
// when memory runs short.
void CRemoteView::FlushImagesForMemory()
{
    CMainWindow* main = MainWindow();
    if (!main)
        return;
    switch (ImageFlushForMemoryLoad(host::MemoryLoadPercent())) {
    case ImageFlush::All: main->FlushImages(true, true); break;
    case ImageFlush::Fetched: main->FlushImages(false, true); break;
    case ImageFlush::None: break;
    }
}

void CRemoteView::DestroyNestedViews()
{
    // Taken out first: a nested view's destruction must not find itself
    // still listed.
    std::vector<std::unique_ptr<CRemoteView>> views = std::move(nestedViews_);
    nestedViews_.clear();
    views.clear();
}

// On the desktop edition a page may make the main window see-through where
// it shows the page's background colour.
void CRemoteView::ApplyLayeredStyle(const CDisplayPage& page)
{
    const host::HWND main = TopLevelWindow();
    if (main == m_hWnd)
        return;
    const uint32_t exStyle = uint32_t(host::GetWindowLongPtr(main, host::GWL_EXSTYLE));
    if (page.placement & kPlacementColourKey) {
        host::SetWindowLongPtr(main, host::GWL_EXSTYLE, intptr_t(exStyle | host::WS_EX_LAYERED));
        host::SetWindowPos(main, nullptr, 0, 0, 0, 0,
                           host::SWP_NOMOVE | host::SWP_NOSIZE | host::SWP_NOZORDER | host::SWP_FRAMECHANGED);
        host::SetLayeredWindowAttributes(main, page.backgroundColour & 0xFFFFFF, 255, host::LWA_COLORKEY);
    } else if (exStyle & host::WS_EX_LAYERED) {
        host::SetWindowLongPtr(main, host::GWL_EXSTYLE, intptr_t(exStyle & ~host::WS_EX_LAYERED));
    }
}

bool CRemoteView::HasBackgroundImage(const CDisplayPage& page) const
{
    return program_->Image(page.backgroundImage) != nullptr;
}

// The page's background is rendered once per page change, so that repaints
// copy it instead of tiling or centring the picture again.
void CRemoteView::RenderBackground(const CDisplayPage& page)
{
    CDisplayImage* image = program_->Image(page.backgroundImage);
    if (!image || !background_)
        return;
    BufferDC dc(background_);
    const RECT screen = ScreenRect();
    host::HBRUSH brush = host::CreateSolidBrush(page.backgroundColour & 0xFFFFFF);
    host::HBRUSH previous = host::SelectObject(dc.Get(), brush);
    host::BitBlt(dc.Get(), 0, 0, screen.right, screen.bottom, nullptr, 0, 0, host::PATCOPY);
    host::SelectObject(dc.Get(), previous);
    host::DeleteObject(brush);
    const int32_t w = int32_t(std::min<uint32_t>(image->width, host::kMaxBitmapSide));
    const int32_t h = int32_t(std::min<uint32_t>(image->height, host::kMaxBitmapSide));
    // Bit 31 of the word is the colour-key flag, not part of the placement.
    const uint32_t placement = page.placement & ~kPlacementColourKey;
    if (placement == kPlacementTiled) {
        // A picture without pixels would never advance the tiling.
        if (w == 0 || h == 0)
            return;
        for (int32_t x = 0; x < screen.right; x += w) {
            for (int32_t y = 0; y < screen.bottom; y += h)
                image->Draw(dc.Get(), x, y, nullptr, -1, -1, -1, -1, kDrawNatural);
        }
    } else if (placement == kPlacementCentred) {
        image->Draw(dc.Get(), (screen.right - w) / 2, (screen.bottom - h) / 2, nullptr, -1, -1, -1, -1, kDrawNatural);
    } else {
        image->Draw(dc.Get(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
    }
}

void CRemoteView::WalkPageElements(const CDisplayPage& page, PageWalk* walk)
{
    // Each page starts without network content: it is found or not anew.
    networkContent_ = false;
    for (uint32_t i = 0; i < page.count; ++i) {
        CDisplayButton* element = page.ElementAt(i);
        if (!element || element->IsHardKey())
            continue;
        if (!networkContent_)
            networkContent_ = ShowsNetworkContent(*element);
        if (networkContent_)
            walk->mediaOpened = true;
        if (element->commandText.empty())
            continue;
        const SpecialElementPrefix* special = MatchSpecialElement(element->commandText);
        if (!special || (special->currentLayerOnly && element->layer != currentLayer_))
            continue;
        switch (special->kind) {
        case SpecialElement::SubWindow:
            if (!nested_)
                OpenNestedView(*element);
            break;
        case SpecialElement::HttpTunnel: walk->httpTunnelWanted = true; break;
        case SpecialElement::ScrollingList:
            // The first list of the current layer is the one shown.
            if (!listView_.IsAttached()) {
                if (CScrollingList* list = program_->List(element->actionParam))
                    listView_.Init(list, element->x, element->y, element->x + element->width,
                                   element->y + element->height, 0);
            }
            break;
        case SpecialElement::Browser:
            if (!IsBrowserOpen())
                walk->mediaOpened = CreateBrowser(*element, element->GetCommandText());
            break;
        case SpecialElement::CameraApp:
            ShowHdmiVideo(element->x, element->y, element->x + element->width, element->y + element->height);
            break;
        case SpecialElement::Camera:
            if (!CameraWindowExists()) {
                std::u16string text = element->GetCommandText();
                walk->mediaOpened = OpenCameraView(element, &text);
            }
            break;
        case SpecialElement::HdmiVideo:
            if (PlatformCode() == 28)
                ShowHdmiVideoRect(*element);
            else
                OpenCompositeVideoView(element);
            break;
        case SpecialElement::CompositeVideo: OpenCompositeVideoView(element); break;
        case SpecialElement::IntercomVideo:
            if (!walk->rtspStarted && StartVideoStream(element, element->GetCommandText(), true, false))
                walk->videoStarted = true;
            break;
        case SpecialElement::RtspView:
            if (!element->HasBinding(kSysVarImage) &&
                StartVideoStream(element, element->GetCommandText(), true, true)) {
                walk->rtspStarted = true;
                walk->videoStarted = true;
            }
            break;
        default:
            break;
        }
    }
}

void CRemoteView::OpenNestedView(const CDisplayButton& element)
{
    RECT rect{element.x, element.y, element.x + element.width, element.y + element.height};
    if (HalfScale())
        rect = RECT{rect.left / 2, rect.top / 2, rect.right / 2, rect.bottom / 2};
    auto view = std::make_unique<CRemoteView>();
    view->nested_ = true;
    if (view->CreateView(m_hWnd, rect, program_))
        nestedViews_.push_back(std::move(view));
}

void CRemoteView::SetPowerTimeouts(const PageWalk& walk)
{
    const bool quickSleep = DwordIsOne(u"ZYL", u"QuickSleep");
    const bool powerOptions = (Capabilities() & kCapPowerTimeouts) && g_deviceSettings &&
                              (g_deviceSettings->U32(kDeviceFlags) & kDeviceFlagPowerTimeouts);
    if (!quickSleep && !powerOptions)
        return;
    const uint32_t base = g_deviceSettings ? g_deviceSettings->U32(kDevicePowerTimeoutBase) : 0;
    uint32_t seconds = 0;
    if (walk.childClosed && !walk.mediaOpened)
        seconds = base + kChildClosedExtraSeconds;
    else if (walk.mediaOpened && !walk.childClosed)
        seconds = base + kMediaOpenedExtraSeconds;
    if (quickSleep)
        seconds = kQuickSleepSeconds;
    if (seconds == 0 || !host::RegistryKeyExists(host::RegistryRoot::LocalMachine, kPowerTimeoutsKey))
        return;
    for (std::u16string_view name : {u"ACSuspend", u"BattSuspend", u"BattSuspendTimeout"})
        host::RegistryWriteDword(host::RegistryRoot::LocalMachine, kPowerTimeoutsKey, name, seconds);
    for (std::u16string_view name : {u"BackLightChangeEvent", u"PowerManager/ReloadActivityTimeouts"})
        host::Event::CreateNamed(name, false, false).Set();
}

void CRemoteView::MoveFocusToNewPage(CDisplayButton* oldFocus)
{
    if (!oldFocus) {
        focusedElement = nullptr;
        return;
    }
    CDisplayPage& page = *program_->Page(currentPage_);
    page.FocusNearest(oldFocus->x, oldFocus->y, oldFocus->x + oldFocus->width, oldFocus->y + oldFocus->height);
    focusedElement = page.GetFocusedButton();
}

void CRemoteView::NextLayer()
{
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!page)
        return;
    currentLayer_ = currentLayer_ < page->maxLayer ? currentLayer_ + 1 : 0;
    FinishLayerChange();
}

void CRemoteView::PreviousLayer()
{
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!page)
        return;
    currentLayer_ = currentLayer_ > 0 ? currentLayer_ - 1 : page->maxLayer;
    FinishLayerChange();
}

void CRemoteView::SetLayer(uint32_t layer)
{
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    if (!page)
        return;
    currentLayer_ = std::min(layer, page->maxLayer);
    FinishLayerChange();
}

void CRemoteView::FinishLayerChange()
{
    if (!nested_)
        PublishLayerVariables(currentLayer_);
    RedrawArea(true, nullptr, nullptr, 0);
}

namespace {

// The user's own idle page, as the "IDLEPAGE" command stores it, else the
// machine's.
bool ReadIdlePageValue(std::u16string_view name, uint32_t* value)
{
    for (host::RegistryRoot root : {host::RegistryRoot::CurrentUser, host::RegistryRoot::LocalMachine}) {
        if (host::RegistryReadDword(root, kZylKey, name, value) == host::RegistryStatus::Ok)
            return true;
    }
    return false;
}

} // namespace

void CRemoteView::LoadIdlePageSettings()
{
    idlePage_ = kNoPage;
    idleTimeout_ = 0;
    uint32_t value = 0;
    if (ReadIdlePageValue(u"IdlePage", &value))
        idlePage_ = value > 0 && value < kNoPage ? value - 1 : value;
    if (ReadIdlePageValue(u"IdlePageTimeout", &value))
        idleTimeout_ = value;
    host::KillTimer(m_hWnd, kTimerIdlePage);
    if (idlePage_ != kNoPage && idleTimeout_ != 0)
        host::SetTimer(m_hWnd, kTimerIdlePage, IdleTimerPeriod(idleTimeout_));
}

// The user's settings, not the machine's: a display program's command must
// not change the idle page of every user. Both values land together.
void CRemoteView::SaveIdlePageSettings(uint32_t page, uint32_t timeoutSeconds)
{
    if (!host::RegistryWriteValues(host::RegistryRoot::CurrentUser, kZylKey,
                                   {host::RegistryValue::Dword(u"IdlePage", page),
                                    host::RegistryValue::Dword(u"IdlePageTimeout", timeoutSeconds)}))
        DebugPrintf("RemoteView: the idle page settings could not be stored\r\n");
    LoadIdlePageSettings();
}

bool CRemoteView::RearmIdleTimer()
{
    if (idlePage_ != kNoPage && idleTimeout_ != 0)
        host::SetTimer(m_hWnd, kTimerIdlePage, IdleTimerPeriod(idleTimeout_));
    return false;
}
