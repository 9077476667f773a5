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
#include "host/window_impl.h"
#include "network/tunnel/http_cmd_proxy.h"
#include "panel/model/fetched_image_cache.h"
#include "panel/view/remote_view.h"
#include "shell/device_models.h"
#include "shell/invalid_program_view.h"

#include <cstdint>
#include <memory>

class CDataFile;

inline constexpr const char16_t* kMainWindowClass = u"ZYLQuarroAppFrame";
// Pop-up, clip children, system menu, minimize box.
inline constexpr uint32_t kMainWindowStyle = 0x820A0000;
inline constexpr uint32_t kCommandClose = 57602;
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
    void ApplySkinnedGeometry();
    void CopyProgramSettings();
    void StartNetworkAndView();
    void StopViewAndNetwork();
    void CloseDisplayProgram();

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
    host::HBITMAP skinBitmap_ = nullptr;
    host::HBITMAP keyMapBitmap_ = nullptr;
    bool skinned_ = false;

    const DeviceModel* model_ = &kOtherModel;
    WindowKind kind_ = WindowKind::Unskinned;
    WindowOptions options_;
    int32_t screenWidth_ = 0;
    int32_t screenHeight_ = 0;
    host::RECT viewRect_;
    bool flushHandlerInstalled_ = false;
};
