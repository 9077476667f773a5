// The page view's life: construction, WM_CREATE and WM_DESTROY, the message
// map and the window timers. Page display, painting, transitions and the
// worker callbacks have files of their own.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/registry.h"
#include "host/thread.h"
#include "media/http_image_fetcher.h"
#include "media/video_window_composite.h"
#include "media/video_window_mjpeg.h"
#include "network/clients/tw_sv_db.h"
#include "network/tunnel/controller_connection.h"
#include "network/transports/remote_xports.h"
#include "network/twt/twt.h"
#include "panel/model/data_file.h"
#include "panel/model/display_image_pixels.h"
#include "panel/model/record_reader.h"
#include "panel/view/macro_engine.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/device_settings.h"

#include <algorithm>
#include <cstring>

using host::HWND;
using host::LPARAM;
using host::LRESULT;
using host::RECT;
using host::UINT;
using host::WPARAM;

namespace {

constexpr uint32_t kDeviceOptionStartupPicture = 1u << 5;
constexpr uint32_t kSoundWaitStepMs = 100;

// The back buffer's depth: the display program decides on a PC; elsewhere
// the main window's colour depth does.
uint32_t BackBufferDepthFor(const CDataFile& program)
{
    if (PlatformCode() == kPlatformPc)
        return program.BackBufferDepth() == 0 ? 16 : program.BackBufferDepth();
    const CMainWindow* main = MainWindow();
    return main && main->TrueColour() ? 24 : 16;
}

} // namespace

bool ReadZigBeeNetStatusSetting()
{
    return DwordIsOne(kZylKey, u"ZigBeeNetStatus");
}

bool ReadDelayedPageChangeSetting()
{
    return DwordIsOne(u"ZYL", u"DelayedPageChange");
}

uint32_t SettingsWord(const CDataFile& program, uint32_t offset, uint32_t fallback)
{
    const FileReader settings(program.Settings());
    return settings.Contains(offset, 4) ? settings.U32(offset) : fallback;
}

void DeleteViewCameraNotice(LPARAM record)
{
    auto* notice = reinterpret_cast<ViewCameraNotice*>(record);
    if (!notice)
        return;
    SecureWipe(notice->password, sizeof notice->password);
    delete notice;
}

CRemoteView::CRemoteView() : fetcher_(std::make_unique<HTTPImageFetcher>())
{
    CritSectInit(&soundLock_);
}

CRemoteView::~CRemoteView()
{
    // The window goes first, while this object can still answer its
    // WM_DESTROY (which unregisters the callbacks and waits for sounds).
    if (host::IsWindow(m_hWnd))
        DestroyWindow();
    DestroyNestedViews();
    UnregisterWorkerCallbacks();
    {
        CritSectGuard guard(&soundLock_);
        soundThreads_.clear(); // each has ended: WM_DESTROY waited for them
    }
    for (host::HBITMAP* bitmap : {&scratch_, &backBuffer_, &background_}) {
        if (*bitmap)
            host::DeleteObject(*bitmap);
        *bitmap = nullptr;
    }
    CritSectDelete(&soundLock_);
}

HWND CRemoteView::CreateView(HWND parent, const RECT& rect, CDataFile* program)
{
    return Create(parent, rect, u"", kRemoteViewStyle, 0, program);
}

bool CRemoteView::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    switch (message) {
    case host::WM_CREATE: *result = OnCreate(hwnd, *reinterpret_cast<const host::CREATESTRUCT*>(lParam)); return true;
    case host::WM_DESTROY: OnDestroy(); return false; // the default processing follows
    case host::WM_PAINT: OnPaint(); return true;
    case host::WM_ERASEBKGND: return true; // the back buffer covers the window
    case host::WM_TIMER: OnTimer(wParam); return true;
    case host::WM_KEYDOWN:
    case host::WM_KEYUP: *result = ForwardKeyToMainWindow(message, wParam, lParam); return true;
    case host::WM_COPYDATA:
        *result = OnCopyData(wParam, reinterpret_cast<const host::COPYDATASTRUCT*>(lParam));
        return true;
    case host::WM_LBUTTONDOWN:
        OnLButtonDown(wParam, host::GET_X_LPARAM(lParam), host::GET_Y_LPARAM(lParam));
        return true;
    case host::WM_LBUTTONUP:
        OnLButtonUp(wParam, host::GET_X_LPARAM(lParam), host::GET_Y_LPARAM(lParam));
        return true;
    case host::WM_MOUSEMOVE:
        OnMouseMove(wParam, host::GET_X_LPARAM(lParam), host::GET_Y_LPARAM(lParam));
        return true;
    default: break;
    }
    if (IsViewMessage(message))
        return OnViewMessage(message, wParam, lParam);
    return false;
}

bool CRemoteView::OnViewMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_VIEW_SEND_DONE: OnCommandSent(); break;
    case WM_VIEW_PAGE_COMMAND: OnPageCommand(wParam, lParam); break;
    case WM_VIEW_PAGE_REQUEST: OnPageRequest(reinterpret_cast<ViewPageRequest*>(lParam)); break;
    case WM_VIEW_NETWORK_STATUS: OnNetworkStatus(); break;
    case WM_VIEW_SOUND_DONE: OnSoundDone(reinterpret_cast<ViewSoundRequest*>(lParam)); break;
    case WM_VIEW_HARD_KEY: OnHardKey(uint32_t(lParam)); break;
    case WM_VIEW_SET_BACKLIGHT: OnSetBacklightLevel(uint32_t(lParam)); break;
    case WM_VIEW_LIST_PRESS_CLEAR: pressedList = nullptr; break;
    case WM_VIEW_TUNNEL_NOTIFY: OnTunnelLoginEvent(uint32_t(wParam)); break;
    case WM_VIEW_NAV_LEFT: OnNavLeft(); break;
    case WM_VIEW_NAV_UP: OnNavUp(); break;
    case WM_VIEW_NAV_RIGHT: OnNavRight(); break;
    case WM_VIEW_NAV_DOWN: OnNavDown(); break;
    case WM_VIEW_NAV_OK: OnNavOk(); break;
    case WM_VIEW_NAV_OK_UP: OnNavOkUp(); break;
    case WM_VIEW_CAMERA_NOTIFY: DeleteViewCameraNotice(lParam); break;
    case WM_VIEW_IMAGE_FETCHED: OnImageFetched(reinterpret_cast<FetchedImageMsg*>(lParam)); break;
    case WM_VIEW_VARIABLE_CHANGED: OnVariableChanged(reinterpret_cast<ViewVariableChange*>(lParam)); break;
    case WM_VIEW_LIST_DATA: OnListData(reinterpret_cast<TwSlEvent*>(lParam)); break;
    case WM_VIEW_CONNECTION_OPENED: OnConnectionOpened(); break;
    default: break;
    }
    return true;
}

LRESULT CRemoteView::OnCreate(HWND hwnd, const host::CREATESTRUCT& create)
{
    program_ = static_cast<CDataFile*>(create.lpCreateParams);
    if (!program_) {
        DebugPrintf("RemoteView: created without a display program\r\n");
        return -1;
    }
    RECT client;
    host::GetClientRect(hwnd, &client);
    if (HalfScale())
        client = RECT{client.left * 2, client.top * 2, client.right * 2, client.bottom * 2};
    depth_ = BackBufferDepthFor(*program_);
    // Without both of these the view could never paint: give up at once,
    // before anything is registered or shown.
    if (!CreateSurfaces(client))
        return -1;
    fetcher_->Initialize(depth_ != 16);
    networkSquare_ = ReadZigBeeNetStatusSetting();
    delayedPageChange_ = ReadDelayedPageChangeSetting();
    // The map holds the bindings the loader made. The intercom and the HDMI
    // video are the device's as a whole: a nested view leaves them to the
    // outer one.
    BuildBindingsMap();
    if (!nested_)
        PrepareIntercom();
    LinkBindings();
    if (!nested_)
        RegisterWorkerCallbacks(hwnd);
    if (!nested_ && PlatformCode() == 28)
        FitHdmiVideoElement();
    if (PlatformCode() == 27) {
        uint32_t delay = 0;
        if (host::RegistryReadDword(host::RegistryRoot::LocalMachine, u"Drivers\\BuiltIn\\Audio",
                                    u"PlaybackDisableDelayMsec", &delay) == host::RegistryStatus::Ok)
            playbackDisableDelay_ = delay;
    }
    AnnounceToProcessor();
    ShowPage(0, 0, true);
    if (!nested_) {
        StartBusyIndicator();
        StartWifiPoll();
        LoadIdlePageSettings();
    }
    return 0;
}

// The device families with a display of their own tell the processor that
// the panel has started.
void CRemoteView::AnnounceToProcessor()
{
    const uint32_t code = PlatformCode();
    if (nested_ || !g_platform || !g_platform->network || (code != 23 && code != 24 && code != 28 && code != 29))
        return;
    g_platform->network->SendCommand(g_platform->ownZylAddr, kTwtTransportEthernet, g_platform->deviceId, 254, 65534,
                                     0, 0, nullptr, nullptr);
}

bool CRemoteView::CreateSurfaces(RECT client)
{
    const int32_t width = client.right - client.left, height = client.bottom - client.top;
    void* bits = nullptr;
    scratch_ = CreateDisplayDIBSection(width, -height, &bits, depth_);
    backBuffer_ = CreateDisplayDIBSection(width, -height, &bits, depth_);
    if (!scratch_ || !backBuffer_) {
        DebugPrintf("RemoteView: no %dx%d back buffer of %u bits\r\n", width, height, depth_);
        return false;
    }
    // 32 bits deep asks for the 24-bit form, which is what is made.
    host::BITMAP made;
    host::GetObject(backBuffer_, &made);
    depth_ = made.bmBitsPixel;
    const RECT screen = ScreenRect();
    background_ = CreateDisplayDIBSection(screen.right, -screen.bottom, &bits, depth_);
    if (!background_)
        DebugPrintf("RemoteView: no %dx%d background bitmap\r\n", int(screen.right), int(screen.bottom));
    return true;
}

void CRemoteView::BuildBindingsMap()
{
    for (uint32_t p = 0; p < program_->PageCount(); ++p) {
        CDisplayPage* page = program_->Page(p);
        for (uint32_t e = 0; page && e < page->count; ++e) {
            CDisplayButton* element = page->ElementAt(e);
            if (!element)
                continue;
            for (const auto& binding : element->bindings)
                bindings_[binding->variableId].push_back(ViewBinding{element, page});
        }
    }
}

void CRemoteView::StartBusyIndicator()
{
    if (!(Capabilities() & kCapBusyAnimation))
        return;
    const uint32_t code = PlatformCode();
    if (code == 19 || code == 21 || code == 22)
        return;
    const uint32_t options = g_deviceSettings ? g_deviceSettings->U32(kDeviceOptionWord) : 7;
    if (code == 1 && !(options & kDeviceOptionStartupPicture))
        return;
    busyEnabled_ = true;
    host::SetTimer(m_hWnd, kTimerBusy, ViewTimerPeriod(kTimerBusy));
}

void CRemoteView::StartWifiPoll()
{
    if (!(Capabilities() & kCapWifiPolling))
        return;
    uint32_t value = 0;
    const host::RegistryStatus status =
        host::RegistryReadDword(host::RegistryRoot::LocalMachine, u"ZYL", u"WifiPoll", &value);
    if ((status == host::RegistryStatus::Ok && value != 1) || status == host::RegistryStatus::WrongType)
        return;
    host::SetTimer(m_hWnd, kTimerWifi, ViewTimerPeriod(kTimerWifi));
}

void CRemoteView::OnDestroy()
{
    if (PlatformCode() == kPlatformQM27 && host::IsWindow(proxyWindow_)) {
        SendToBrowserProxy(proxyWindow_, kProxyClose, {});
        proxyWindow_ = host::HWND();
    }
    // The hosted web view lies over this window: it goes with it.
    browser_.reset();
    proxyChannel_.Close();
    HideHdmiVideo();
    for (uintptr_t id : {kTimerClockHalfSecond, kTimerClockSecond, kTimerClockMinute})
        host::KillTimer(m_hWnd, id);
    // A macro that reports to this view reads the view and the program: it
    // ends before either goes.
    if (g_platform && g_platform->macroEngine)
        g_platform->macroEngine->StopFor(this);
    if (Capabilities() & kCapBusyAnimation) {
        host::KillTimer(m_hWnd, kTimerBusy);
        busyEnabled_ = false;
    }
    fetcher_->WaitIdle();
    intercom_.Unload();
    // No worker may start a sound or post after this; then the sounds that
    // still play are waited for, since their threads read the view.
    UnregisterWorkerCallbacks();
    WaitForSoundThreads();
}

void CRemoteView::WaitForSoundThreads()
{
    for (;;) {
        CritSectEnter(&soundLock_);
        const int32_t pending = pendingSounds_;
        CritSectLeave(&soundLock_);
        if (pending <= 0)
            return;
        host::Sleep(kSoundWaitStepMs);
    }
}

int32_t CRemoteView::PendingSounds()
{
    CritSectGuard guard(&soundLock_);
    return pendingSounds_;
}

void CRemoteView::OnTimer(uintptr_t id)
{
    switch (id) {
    case kTimerClockHalfSecond:
    case kTimerClockSecond:
    case kTimerClockMinute: OnClockTimer(uint32_t(id)); break;
    case kTimerBusy:
        if (busyEnabled_)
            TwSvDbSetInt(kBusyIndicatorVariable, 0);
        break;
    case kTimerRepeat: OnRepeatTimer(); break;
    case kTimerSlider: OnSliderTimer(); break;
    case kTimerSubscribe:
    case kTimerResubscribe:
        host::KillTimer(m_hWnd, id);
        SubscribePageVariables();
        break;
    case kTimerAnimation: StepAnimations(); break;
    case kTimerIdlePage:
        host::KillTimer(m_hWnd, kTimerIdlePage);
        if (idlePage_ != currentPage_)
            ShowPage(static_cast<int32_t>(idlePage_), 0, true);
        break;
    case kTimerCameraReopen: OnCameraReopenTimer(); break;
    case kTimerDtmf: SendPendingDtmf(); break;
    case kTimerBrowserRefresh:
        host::InvalidateRect(m_hWnd, nullptr, true);
        host::KillTimer(m_hWnd, kTimerBrowserRefresh);
        break;
    default: break;
    }
}

LRESULT CRemoteView::ForwardKeyToMainWindow(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND main = TopLevelWindow();
    return main == m_hWnd ? 0 : host::SendMessage(main, message, wParam, lParam);
}

// The main window: the top of the view's window tree (a nested view's
// parent is another view).
HWND CRemoteView::TopLevelWindow() const
{
    HWND top = m_hWnd;
    for (HWND parent = host::GetParent(top); parent; parent = host::GetParent(parent))
        top = parent;
    return top;
}

bool CRemoteView::HalfScale() const
{
    return (Capabilities() & kCapHalfScale) != 0;
}

RECT CRemoteView::ScreenRect() const
{
    // The sizes come from the file: kept within what a bitmap may be, so
    // that no paint or transition arithmetic can overflow on them.
    auto side = [&](uint32_t word) { return int32_t(std::min<uint32_t>(program_->HeaderWord(word), host::kMaxBitmapSide)); };
    return RECT{0, 0, side(kWordScreenWidth), side(kWordScreenHeight)};
}

RECT CRemoteView::BufferRect() const
{
    host::BITMAP info;
    if (!host::GetObject(backBuffer_, &info))
        return RECT{};
    return RECT{0, 0, info.bmWidth, info.bmHeight};
}
