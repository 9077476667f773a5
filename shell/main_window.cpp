#include "shell/main_window.h"

#include "host/message_box.h"
#include "host/registry.h"
#include "host/resources.h"
#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "shell/firewall_manager.h"
#include "shell/skin.h"

#include <cassert>

namespace {

constexpr uint32_t kProgramFontFirst = 132;
constexpr uint32_t kProgramFontLast = 159;
constexpr uint32_t kProgramFontExtra = 122;

void FlushAllImages(void* window)
{
    static_cast<CMainWindow*>(window)->FlushImages(true, true);
}

// The program's own fonts are process-wide, so they are added once however
// many windows the process makes.
void AddProgramFonts()
{
    static bool added = false;
    if (added)
        return;
    added = true;
    auto add = [](uint32_t id) {
        const std::span<const uint8_t> font = host::FindResource("DATA", id);
        uint32_t families = 0;
        if (!font.empty())
            host::AddFontMemResourceEx(font.data(), font.size(), &families);
    };
    add(kProgramFontExtra);
    for (uint32_t id = kProgramFontFirst; id <= kProgramFontLast; ++id)
        add(id);
}

void SetNamedEventOnce(std::u16string_view name)
{
    host::Event event = host::Event::CreateNamed(name, false, false);
    event.Set();
}

// A missing or unreadable value counts as on, as an absent one does.
bool LayeredWindowEnabled()
{
    uint32_t value = 0;
    return host::RegistryReadDword(host::RegistryRoot::CurrentUser, kEmulatorKey, kEnableLayeredWindowValue,
                                   &value) != host::RegistryStatus::Ok ||
           value != 0;
}

// Makes the window show through its key colour; false, with the window as
// it was, when the window layer refuses the key.
bool ApplySkinColourKey(host::HWND hwnd)
{
    const intptr_t exStyle = host::GetWindowLongPtr(hwnd, host::GWL_EXSTYLE);
    host::SetWindowLongPtr(hwnd, host::GWL_EXSTYLE, exStyle | intptr_t(host::WS_EX_LAYERED));
    if (host::SetLayeredWindowAttributes(hwnd, kSkinKeyColour, 255, host::LWA_COLORKEY))
        return true;
    host::SetWindowLongPtr(hwnd, host::GWL_EXSTYLE, exStyle);
    return false;
}

bool ScreenMatchesMonitor(int32_t width, int32_t height)
{
    return width == host::GetSystemMetrics(host::SM_CXSCREEN) && height == host::GetSystemMetrics(host::SM_CYSCREEN);
}

} // namespace

WindowOptions WindowOptionsFromConnection(uint32_t flags)
{
    WindowOptions options;
    options.alwaysOnTop = (flags & kConnectionAlwaysOnTop) != 0;
    options.titleBar = (flags & kConnectionNoTitleBar) == 0;
    options.border = (flags & kConnectionNoBorder) == 0 || options.titleBar;
    options.fullscreen = (flags & kConnectionFullscreen) != 0;
    options.showCursor = (flags & kConnectionHideCursor) == 0;
    return options;
}

uint32_t UnskinnedFrameStyle(const WindowOptions& options, bool fullscreen)
{
    uint32_t style = 0;
    if (options.border && !fullscreen)
        style |= host::WS_BORDER;
    if (options.titleBar && !fullscreen)
        style |= host::WS_DLGFRAME;
    return style;
}

CMainWindow::CMainWindow()
{
    keypadMessage_ = host::RegisterWindowMessage(u"KeypadMessages");
    killMessage_ = host::RegisterWindowMessage(kKillMessageName);
    backlightMessage_ = host::RegisterWindowMessage(u"BacklightMessages");
    idleMessage_ = host::RegisterWindowMessage(u"IdleMessages");
    activateMessage_ = host::RegisterWindowMessage(kActivateMessageName);
    noDataFileEvent_ = host::Event::CreateNamed(kNoDataFileEventName, true, false);
    // Other processes of the device use these four; here they are only
    // created and closed.
    hdmiVideoCompleteEvent_ = host::Event::CreateNamed(u"HDMIVideoComplete", true, true);
    voipDisplayCompleteEvent_ = host::Event::CreateNamed(u"VoIPDisplayComplete", true, true);
    voipCameraCompleteEvent_ = host::Event::CreateNamed(u"VoIPCameraComplete", true, true);
    videoModeEvent_ = host::Event::CreateNamed(u"ZYL_VIDEO_MODE", false, false);
    // The low-memory monitor (CLowMemoryMonitor) starts here with this
    // window once it exists.
}

CMainWindow::~CMainWindow()
{
    // A window that never saw its WM_DESTROY still leaves the network
    // before the program whose connection record the network reads.
    StopViewAndNetwork();
    CloseDisplayProgram();
    fetchedImages_.DestroyFetchedCache();
    if (flushHandlerInstalled_)
        SetImageFlushHandler(nullptr, nullptr);
    host::DeleteObject(skinBitmap_);
    host::DeleteObject(keyMapBitmap_);
}

host::HWND CMainWindow::CreateMainWindow()
{
    return Create(nullptr, host::RECT{}, u"", kMainWindowStyle);
}

bool CMainWindow::ProcessWindowMessage(host::HWND, host::UINT message, host::WPARAM wParam, host::LPARAM,
                                       host::LRESULT* result)
{
    *result = 0;
    switch (message) {
    case host::WM_CREATE: *result = OnCreate(); return true;
    case host::WM_DESTROY: OnDestroy(); return true;
    case host::WM_PAINT: OnPaint(); return true;
    case host::WM_COMMAND:
        if ((wParam & 0xFFFF) != kCommandClose)
            return false;
        DestroyWindow();
        return true;
    default: break;
    }
    if (message == killMessage_ && killMessage_ != 0) {
        DestroyWindow();
        return true;
    }
    if (message == activateMessage_ && activateMessage_ != 0) {
        OnActivateRequest();
        return true;
    }
    // Keys, presses on the skin, the navigation messages of other
    // processes (0x829B to 0x82A2), the context menu and its commands are
    // handled here once the hard keys and the window commands exist.
    return false;
}

// --- Creation ---------------------------------------------------------------

host::LRESULT CMainWindow::OnCreate()
{
    assert(g_platform && "the platform context is built before any window");
    // Sockets need no start-up on this system, so there is no failure to
    // report where the network library would be started.
    WarnOfStuckKeys();
    host::SetWindowLongPtr(m_hWnd, host::GWLP_USERDATA, intptr_t(g_platform->instanceId));
    if (ReadTestModeSetting())
        g_testMode = true;
    if (!LoadDisplayProgram()) {
        g_platform->SetOptions(1, 0);
        if (!g_devicePath) {
            host::MessageBox(m_hWnd, kLoadErrorText, kLoadErrorCaption, host::MB_ICONERROR);
            return -1;
        }
        ShowInvalidProgramView();
        return 0;
    }
    SetImageFlushHandler(FlushAllImages, this);
    flushHandlerInstalled_ = true;
    screenWidth_ = int32_t(displayProgram_->HeaderWord(kWordScreenWidth));
    screenHeight_ = int32_t(displayProgram_->HeaderWord(kWordScreenHeight));
    AddProgramFonts();
    ApplyDeviceModel();
    if (kind_ == WindowKind::Unskinned || kind_ == WindowKind::Desktop)
        ApplyUnskinnedGeometry();
    else
        ApplySkinnedGeometry();
    CopyProgramSettings();
    // The backlight probe needs capability bit 1 or a device family with a
    // backlight; this program holds neither, so there is nothing to probe.
    g_platform->ApplyIOOption();
    // There is no DirectDraw here: the view blits through the window layer
    // and its vertical-blank wait returns at once.
    StartNetworkAndView();
    SetNamedEventOnce(u"NOTIFY_APP_BKL_DOCK_EVENT");
    return 0;
}

void CMainWindow::WarnOfStuckKeys()
{
    const host::Event stuck = host::Event::OpenNamed(u"KEYPAD_KEY_STUCK");
    if (stuck && stuck.IsSet())
        host::MessageBox(m_hWnd, u"Stuck keypad key(s) detected. Some keys may not function properly.",
                         u"Hardware Error", host::MB_ICONEXCLAMATION | host::MB_TOPMOST | host::MB_SETFOREGROUND);
}

bool CMainWindow::LoadDisplayProgram()
{
    displayProgram_ = std::make_unique<CDataFile>();
    if (displayProgram_->Load())
        return true;
    CloseDisplayProgram();
    return false;
}

void CMainWindow::ShowInvalidProgramView()
{
    host::SetWindowPos(m_hWnd, nullptr, 0, 0, kDeviceModeWidth, kDeviceModeHeight,
                       host::SWP_NOZORDER | host::SWP_NOACTIVATE);
    host::ShowCursor(false);
    invalidProgramView_.CreateView(m_hWnd, host::RECT{0, 0, kDeviceModeWidth, kDeviceModeHeight}, trueColour_);
    noDataFileEvent_.Set();
}

void CMainWindow::ApplyDeviceModel()
{
    model_ = &FindDeviceModel(displayProgram_->HeaderWord(kWordModel));
    kind_ = model_->kind;
    g_platform->capabilityFlags |= model_->capabilityBits;
    if (model_->model == kModelDoubleFonts)
        g_platform->capabilityFlags |= kCapDoubleSizeFonts;
    if (model_->model == kModelQM24)
        trueColour_ = true;
    if (kind_ == WindowKind::Desktop) {
        ApplyDesktopEdition();
        return;
    }
    host::SetWindowText(m_hWnd, model_->title ? model_->title : u"");
    if (model_->skinId != 0) {
        skinBitmap_ = LoadBitmapResource(model_->skinId);
        keyMapBitmap_ = LoadBitmapResource(model_->skinId + 1);
    }
    // A skinned model whose housing the program does not carry would get
    // a window of no size: it is shown unskinned instead.
    skinned_ = skinBitmap_ != nullptr;
    if (!skinned_ && (kind_ == WindowKind::Shaped || kind_ == WindowKind::Framed))
        kind_ = WindowKind::Unskinned;
}

void CMainWindow::ApplyDesktopEdition()
{
    const std::u16string title = g_platform->title ? *g_platform->title : std::u16string(kDesktopDefaultTitle);
    host::SetWindowText(m_hWnd, title);
    g_platform->platformCode = kPlatformDesktop;
    trueColour_ = true;
    CControllerConnection* connection = displayProgram_->Connection();
    if (connection)
        options_ = WindowOptionsFromConnection(connection->flags);
    // The desktop settings (their defaults from the connection record's
    // hosts and ports, then the values saved for instanceId) are loaded,
    // saved back and handed to the connection record here once they exist.
    if (options_.alwaysOnTop)
        host::SetWindowPos(m_hWnd, host::HWND_TOPMOST, 0, 0, 0, 0,
                           host::SWP_NOMOVE | host::SWP_NOSIZE | host::SWP_NOACTIVATE);
    if (!options_.showCursor)
        host::ShowCursor(false);
    if (connection && connection->UseLocalNetwork())
        CheckFirewallAuthorisation(m_hWnd);
}

void CMainWindow::ApplyUnskinnedGeometry()
{
    const bool fullscreen = options_.fullscreen && ScreenMatchesMonitor(screenWidth_, screenHeight_);
    const bool deviceQM24 = model_->model == kModelQM24 && g_devicePath;
    uint32_t style = uint32_t(host::GetWindowLongPtr(m_hWnd, host::GWL_STYLE)) & ~host::WS_CAPTION;
    if (!deviceQM24)
        style |= UnskinnedFrameStyle(options_, fullscreen);
    host::SetWindowLongPtr(m_hWnd, host::GWL_STYLE, intptr_t(style));
    // The window layer has no frame inside a window: the client area is
    // the whole window, so sizing the window sizes the client area.
    const uint32_t move = fullscreen ? 0 : host::SWP_NOMOVE;
    host::SetWindowPos(m_hWnd, nullptr, 0, 0, screenWidth_, screenHeight_,
                       move | host::SWP_NOZORDER | host::SWP_NOACTIVATE | host::SWP_FRAMECHANGED);
    if (deviceQM24) {
        host::ShowCursor(false);
        host::SetForegroundWindow(m_hWnd);
    }
    // The saved window placement of the desktop settings is applied here
    // once they exist.
    viewRect_ = host::RECT{0, 0, screenWidth_, screenHeight_};
}

void CMainWindow::ApplySkinnedGeometry()
{
    host::BITMAP skin;
    host::GetObject(skinBitmap_, &skin);
    uint32_t style = uint32_t(host::GetWindowLongPtr(m_hWnd, host::GWL_STYLE)) & ~host::WS_CAPTION;
    if (kind_ == WindowKind::Framed)
        style |= host::WS_CAPTION;
    host::SetWindowLongPtr(m_hWnd, host::GWL_STYLE, intptr_t(style));
    host::SetWindowPos(m_hWnd, nullptr, 0, 0, skin.bmWidth, skin.bmHeight,
                       host::SWP_NOMOVE | host::SWP_NOZORDER | host::SWP_NOACTIVATE | host::SWP_FRAMECHANGED);
    // The skin's key colour reaches the surface unchanged through OnPaint,
    // so the colour key leaves out exactly its outside.
    if (kind_ == WindowKind::Shaped && !(LayeredWindowEnabled() && ApplySkinColourKey(m_hWnd)))
        host::SetWindowRgn(m_hWnd, BitmapToRegion(skinBitmap_, kSkinKeyColour), true);
    const host::POINT screen = FindScreenMarker(skinBitmap_);
    const int32_t width = model_->halfScale ? screenWidth_ / 2 : screenWidth_;
    const int32_t height = model_->halfScale ? screenHeight_ / 2 : screenHeight_;
    viewRect_ = host::RECT{screen.x, screen.y, screen.x + width, screen.y + height};
}

void CMainWindow::CopyProgramSettings()
{
    g_platform->CopySettingsBlock(displayProgram_->Settings());
    // On platform code 13 the build strings of the device are read here
    // (ReadBuildStrings) once the main window commands exist.
}

// The network runs before the view exists, so the view's first page can
// subscribe its variables and its callbacks find the clients started.
void CMainWindow::StartNetworkAndView()
{
    if (RemoteNetwork* network = g_platform->network) {
        network->SetControllerConnection(displayProgram_->Connection());
        network->Initialize();
        networkStarted_ = true;
    }
    if (!view_.CreateView(m_hWnd, viewRect_, displayProgram_.get())) {
        DebugPrintf("CMainWindow - the page view could not be created\r\n");
        return;
    }
    if (g_testMode)
        view_.InitTestModeVariables();
    view_.ResetLocalVariables();
}

// The view goes first: its window's destruction waits for its sound
// threads, which may still send through the network.
void CMainWindow::StopViewAndNetwork()
{
    if (host::IsWindow(view_.m_hWnd))
        view_.DestroyWindow();
    commandProxy_.Shutdown();
    if (networkStarted_) {
        g_platform->network->Shutdown();
        g_platform->network->SetControllerConnection(nullptr);
        networkStarted_ = false;
    }
}

// --- Running ----------------------------------------------------------------

void CMainWindow::OnPaint()
{
    host::PAINTSTRUCT paint;
    host::HDC dc = host::BeginPaint(m_hWnd, &paint);
    if (!dc) {
        host::EndPaint(m_hWnd, &paint);
        return;
    }
    const host::RECT& area = paint.rcPaint;
    host::HDC skin = skinned_ && skinBitmap_ ? host::CreateCompatibleDC(nullptr) : nullptr;
    host::HBITMAP old = skin ? host::SelectObject(skin, skinBitmap_) : nullptr;
    if (old)
        host::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, skin, area.left,
                     area.top, host::SRCCOPY);
    else
        host::FillRect(dc, area, host::GetStockBrush(host::StockBrush::White));
    if (skin) {
        host::SelectObject(skin, old);
        host::DeleteDC(skin);
    }
    host::EndPaint(m_hWnd, &paint);
}

void CMainWindow::OnActivateRequest()
{
    if (host::IsIconic(m_hWnd))
        host::ShowWindow(m_hWnd, host::SW_RESTORE);
    host::SetForegroundWindow(m_hWnd);
}

void CMainWindow::FlushImages(bool programImages, bool fetchedImages)
{
    if (programImages && displayProgram_) {
        for (uint32_t i = 0; i < displayProgram_->ImageCount(); ++i)
            displayProgram_->Image(i)->Release();
    }
    if (fetchedImages)
        fetchedImages_.ResetAllFetchedImages();
}

// --- Shutdown ---------------------------------------------------------------

void CMainWindow::OnDestroy()
{
    // The desktop settings save the window placement here once they exist.
    // The timer and socket threads stop first, so that none of their
    // callbacks runs while the view and the network are taken down.
    WinTimerStop();
    WinSocketsStop();
    FlushImages(true, true);
    // Only what OnCreate started, which it does not in device mode without
    // a program.
    StopViewAndNetwork();
    if (host::IsWindow(invalidProgramView_.m_hWnd))
        invalidProgramView_.DestroyWindow();
    CloseDisplayProgram();
    if (flushHandlerInstalled_) {
        SetImageFlushHandler(nullptr, nullptr);
        flushHandlerInstalled_ = false;
    }
    host::DeleteObject(skinBitmap_);
    skinBitmap_ = nullptr;
    skinned_ = false;
    host::PostQuitMessage(0);
    if (g_platform) {
        if (g_platform->platformCode == kPlatformQM27)
            SetNamedEventOnce(u"BackLightDisableEvent");
        // The platform's threads outlive the loop: none may find this
        // window through the platform context afterwards.
        if (g_platform->mainWindow == this)
            g_platform->mainWindow = nullptr;
    }
}

void CMainWindow::CloseDisplayProgram()
{
    if (displayProgram_) {
        displayProgram_->Close();
        displayProgram_.reset();
    }
}
