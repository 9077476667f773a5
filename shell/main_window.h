// The program's one top-level window, of the class "ZYLQuarroAppFrame".
//
// Its creation loads the display program and makes the window look like
// the device the program was made for: title, skin of the housing, framed
// or shaped window, half scale. It copies the program's settings into the
// platform context, starts the network and places the page view at the
// device's screen. Without a program it fails, except in device mode (the
// "QM27" option), where it shows the invalid-program notice instead. Its
// destruction takes everything down in an order the services rely on: the
// timer and socket threads stop first, so no callback runs while the view
// and the network go.
//
// The window owns the display program, the page view, the fetched-image
// cache, the skin and key-map bitmaps and the invalid-program view. UI
// thread only.
#pragma once

#include "host/gdi.h"
#include "host/sync.h"
#include "host/popup_menu.h"
#include "host/window_impl.h"
#include "network/tunnel/http_cmd_proxy.h"
#include "panel/model/fetched_image_cache.h"
#include "panel/view/remote_view.h"
#include "shell/device_models.h"
#include "shell/invalid_program_view.h"
#include "shell/low_memory_monitor.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CControllerConnection;
class CDataFile;

inline constexpr const char16_t* kMainWindowClass = u"ZYLQuarroAppFrame";
// Pop-up, clip children, system menu, minimize box.
inline constexpr uint32_t kMainWindowStyle = 0x820A0000;
inline constexpr uint32_t kCommandClose = 57602;
inline constexpr uint32_t kCommandAbout = 57664;
inline constexpr uint32_t kCommandCopyScreenshot = 57634;
inline constexpr uint32_t kCommandSettings = 57636;
inline constexpr uint32_t kCommandChangePassword = 57635;
inline constexpr int32_t kDeviceModeWidth = 1024;
inline constexpr int32_t kDeviceModeHeight = 600;
inline constexpr const char16_t* kLoadErrorText = u"Error loading data file";
inline constexpr const char16_t* kLoadErrorCaption = u"Application Error";
// The user's choice between a colour-keyed and a region-cut shaped window:
// a DWORD, 0 for the region.
inline constexpr const char16_t* kEmulatorKey = u"Software\\Orvanta\\Emulator";
inline constexpr const char16_t* kEnableLayeredWindowValue = u"Enable Layered Window";

// The registered messages of the main window. Only the kill message is
// handled; the activation message stands in for a second start bringing
// the window to the front, which another process cannot do here.
inline constexpr const char16_t* kKillMessageName = u"QuarroAppKill";
inline constexpr const char16_t* kActivateMessageName = u"QuarroAppActivate";
inline constexpr const char16_t* kRegisteredMessageNames[] = {u"KeypadMessages", u"QuarroAppKill",
                                                               u"BacklightMessages", u"IdleMessages"};

// The window options of an unskinned window: the desktop edition's
// settings, the defaults for every other model.
struct WindowOptions {
    bool alwaysOnTop = false;
    bool titleBar = true;
    bool border = true;
    bool fullscreen = false;
    bool showCursor = true;
};

// The names under which other processes send the view's navigation
// messages (0x829B to 0x82A2) through the single-instance channel, which
// carries registered messages only; the main window relays them.
struct RelayedViewMessage {
    const char16_t* name;
    host::UINT viewMessage;
};
inline constexpr RelayedViewMessage kRelayedViewMessages[] = {
    {u"QuarroNavLeft", 0x829B},  {u"QuarroNavUp", 0x829C},          {u"QuarroNavRight", 0x829D},
    {u"QuarroNavDown", 0x829E},  {u"QuarroNavOk", 0x829F},          {u"QuarroListPressClear", 0x82A0},
    {u"QuarroNavOkUp", 0x82A1},  {u"QuarroSetBacklight", 0x82A2},
};
static_assert(std::size(kRelayedViewMessages) == 8);

// The device's build strings ("\Windows\TimeStamp.txt" on platform code
// 13): two texts of at most 30 and 20 bytes, without terminators, and the
// build version.
inline constexpr size_t kBuildString1Bytes = 30;
inline constexpr size_t kBuildString2Bytes = 20;
inline constexpr const char16_t* kTimeStampPath = u"\\Windows\\TimeStamp.txt";
struct BuildStrings {
    std::string first;
    std::string second;
    std::array<uint32_t, 3> version{};
};
// False (and nothing taken) unless the file has exactly four lines and the
// fourth is shorter than 100 bytes.
bool ParseTimeStamp(std::span<const uint8_t> file, BuildStrings* out);

// The context menu's items for a platform code and a connection record's
// flag word (hasConnection false: no record).
std::vector<host::MenuItem> ContextMenuItems(uint32_t platformCode, bool hasConnection, uint32_t flags);

// The clipboard block of a screenshot: a 40-byte BITMAPINFOHEADER (32 bits,
// bottom-up), the pixels, and 4 zero bytes, 44 + width x height x 4 in all.
// pixels are COLORREF values, top row first.
std::vector<uint8_t> ScreenshotDib(std::span<const uint32_t> pixels, int32_t width, int32_t height);

// The options a connection record's flag word asks for; a title bar forces
// the border on.
WindowOptions WindowOptionsFromConnection(uint32_t flags);

// The frame style bits (WS_BORDER, WS_DLGFRAME) of an unskinned window.
uint32_t UnskinnedFrameStyle(const WindowOptions& options, bool fullscreen);

class CMainWindow : public host::CWindowImpl {
public:
    CMainWindow();
    ~CMainWindow() override;

    // Creates the window as program start does: no parent, the default
    // rectangle, kMainWindowStyle. Null when its creation failed.
    host::HWND CreateMainWindow();

    // Releases the decoded forms of the display program's images and of
    // the fetched pictures; they are rebuilt at their next draw.
    void FlushImages(bool programImages, bool fetchedImages);
    CFetchedImageCache& FetchedImages() { return fetchedImages_; }
    // The HTTP command proxy over the tunnel, registered by the first page
    // that wants it.
    HTTPCmdProxy& CommandProxy() { return commandProxy_; }

    // The view calls this before its blits. There is no vertical-blank
    // wait to be had here, so it returns at once.
    void WaitForVerticalBlank() {}

    CDataFile* DisplayProgram() const { return displayProgram_.get(); }
    const DeviceModel& Model() const { return *model_; }
    bool TrueColour() const { return trueColour_; }
    bool IsSkinned() const { return skinned_; }
    host::HBITMAP SkinBitmap() const { return skinBitmap_; }
    host::HBITMAP KeyMapBitmap() const { return keyMapBitmap_; }
    // Where the page view lies, in client coordinates; empty without a
    // display program.
    const host::RECT& ViewRect() const { return viewRect_; }
    bool ShowsInvalidProgramView() const { return host::IsWindow(invalidProgramView_.m_hWnd); }
    const CInvalidProgramView& InvalidProgramView() const { return invalidProgramView_; }
    CRemoteView& View() { return view_; }
    bool StartedNetwork() const { return networkStarted_; }
    host::UINT ActivateMessage() const { return activateMessage_; }
    // The desktop edition with a saved placement is not centred at start.
    bool KeepsSavedPlacement() const;

    // Hard keys.
    void OnKeyDown(uint8_t virtualKey);
    void OnKeyUp();
    // False: the press is no key and gets the default handling.
    bool OnLButtonDown(int32_t x, int32_t y);
    bool OnLButtonUp();
    host::LRESULT OnNcHitTest(int32_t screenX, int32_t screenY);
    uint16_t SkinKeyAt(int32_t x, int32_t y) const;
    bool KeyDown() const { return keyDown_; }

    // Window commands.
    void OnContextMenu(int32_t screenX, int32_t screenY);
    void OnAbout();
    void OnCopyScreenshot();
    void OnSettings();
    void ShowSettings(bool networkAllowed, bool displayAllowed, bool security);
    void OnChangePassword();
    // The program's exit code; -1 when it could not be started.
    int RunProgramModal(const std::string& path);
    int RunControlPanel();
    bool IsTunnelTransportEnabled() const;
    void ReadBuildStrings();
    void GetTimeStampStrings(char* out1, uint32_t length1, char* out2, uint32_t length2) const;
    const BuildStrings& Build() const { return build_; }
    bool ExternalProgramRunning() const { return externalProgramRunning_; }
    CLowMemoryMonitor& LowMemoryMonitor() { return lowMemoryMonitor_; }

protected:
    std::u16string_view GetWindowClassName() const override { return kMainWindowClass; }
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;

private:
    host::LRESULT OnCreate();
    void OnDestroy();
    void OnPaint();
    void OnActivateRequest();

    void WarnOfStuckKeys();
    bool LoadDisplayProgram();
    void ShowInvalidProgramView();
    void ApplyDeviceModel();
    void ApplyDesktopEdition();
    void ApplyUnskinnedGeometry();
    void ApplyFrameAndSize(bool framed);
    void ApplySkinnedGeometry();
    void CopyProgramSettings();
    void StartNetworkAndView();
    void StopViewAndNetwork();
    void CloseDisplayProgram();
    void LoadDesktopSettingsFor(CControllerConnection* connection);
    void ApplyWindowSettings();
    void HandOverNetworkSettings();
    bool RelayViewMessage(host::UINT message, host::LPARAM lParam);
    bool OnCommand(uint32_t id);
    void ActivateKey(uint16_t code);
    host::LRESULT DefaultHandling(host::UINT message, host::WPARAM wParam, host::LPARAM lParam);

    CFetchedImageCache fetchedImages_;
    HTTPCmdProxy commandProxy_;
    std::unique_ptr<CDataFile> displayProgram_;
    bool trueColour_ = false;
    CInvalidProgramView invalidProgramView_;
    // Declared after the program it shows, so it goes first.
    CRemoteView view_;
    bool networkStarted_ = false;
    host::Event noDataFileEvent_;
    host::Event hdmiVideoCompleteEvent_;
    host::Event voipDisplayCompleteEvent_;
    host::Event voipCameraCompleteEvent_;
    host::Event videoModeEvent_;
    host::UINT keypadMessage_ = 0;
    host::UINT killMessage_ = 0;
    host::UINT backlightMessage_ = 0;
    host::UINT idleMessage_ = 0;
    host::UINT activateMessage_ = 0;
    std::array<host::UINT, std::size(kRelayedViewMessages)> relayedMessages_{};
    host::HBITMAP skinBitmap_ = nullptr;
    host::HBITMAP keyMapBitmap_ = nullptr;
    // The key map's colours, top row first, for SkinKeyAt.
    std::vector<uint32_t> keyMapPixels_;
    int32_t keyMapWidth_ = 0;
    int32_t keyMapHeight_ = 0;
    bool skinned_ = false;
    bool keyDown_ = false;
    bool externalProgramRunning_ = false;
    // Whether this window last showed the pointer (ShowCursor counts).
    bool cursorShown_ = true;
    BuildStrings build_;
    CLowMemoryMonitor lowMemoryMonitor_;

    const DeviceModel* model_ = &kOtherModel;
    WindowKind kind_ = WindowKind::Unskinned;
    WindowOptions options_;
    int32_t screenWidth_ = 0;
    int32_t screenHeight_ = 0;
    host::RECT viewRect_;
    bool flushHandlerInstalled_ = false;
};
