// The page view: the child window that shows the display program.
//
// CRemoteView shows one page, and one layer of it, at a time. Everything is
// composed in a back buffer first (the only source of WM_PAINT) and then
// copied to the window at once or left to the next paint; page changes may
// animate between the old and the new page. The view also keeps the page
// history, the idle page, the bindings map of every element's variables and
// the nested views that "%SUBWINDOW%" elements open.
//
// The view is the one place where worker threads reach the user interface:
// the callbacks it registers with the network modules copy what they need
// into a heap record and post one of the private WM_VIEW_ messages; the
// handler on the UI thread owns and frees the record. A callback never
// touches the view unless it is still the registered one (see
// remote_view_workers.cpp), so a callback that races the view's destruction
// drops its record instead of posting to a dead object.
//
// A nested view shows its own page 0 and nothing that is the device's as a
// whole: it registers no worker callbacks, leaves the page subscriptions,
// the idle page, the layer variables, the power time-outs and the main
// window's colour key to the outer view, and opens no nested views of its
// own (a page 0 holding one would otherwise recurse without end). The outer
// view owns its nested views and destroys them when its page changes.
//
// UI thread only, except the static callbacks and the sound threads.
#pragma once

#include "host/browser_proxy.h"
#include "host/gdi.h"
#include "host/web_view.h"
#include "host/window_impl.h"
#include "panel/view/intercom_engine.h"
#include "panel/view/scrolling_list_view.h"
#include "platform/critsect.h"

#include <array>
#include <deque>
#include <iterator>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CDataFile;
class CDisplayButton;
class CVideoWindowComposite;
class CVideoWindowMJPEG;
class HTTPImageFetcher;
class CDisplayPage;
class CZYLSysVarBargraph;
class CZYLSysVarItemList;
struct TwPageJump;
struct TwSoundCmd;
struct TwSlEvent;
struct TwSvDbChange;

namespace host {
class Thread;
}

inline constexpr std::u16string_view kRemoteViewClass = u"QuarroRemoteView";
// Child, visible, clipping siblings and children.
inline constexpr uint32_t kRemoteViewStyle = 0x56000000;

// The private messages (WM_APP + 0x28F and upward). A record passed in
// lParam belongs to the handler.
inline constexpr host::UINT WM_VIEW_SEND_DONE = 0x828F;
inline constexpr host::UINT WM_VIEW_VARIABLE_CHANGED = 0x8290;
inline constexpr host::UINT WM_VIEW_PAGE_COMMAND = 0x8291;
inline constexpr host::UINT WM_VIEW_PAGE_REQUEST = 0x8292;
inline constexpr host::UINT WM_VIEW_IMAGE_FETCHED = 0x8293;
inline constexpr host::UINT WM_VIEW_LIST_DATA = 0x8294;
inline constexpr host::UINT WM_VIEW_NETWORK_STATUS = 0x8295;
inline constexpr host::UINT WM_VIEW_SOUND_DONE = 0x8296;
inline constexpr host::UINT WM_VIEW_CONNECTION_OPENED = 0x8297;
inline constexpr host::UINT WM_VIEW_TUNNEL_NOTIFY = 0x8298;
inline constexpr host::UINT WM_VIEW_HARD_KEY = 0x8299;
inline constexpr host::UINT WM_VIEW_SHOW_CAMERA = 0x829A;
inline constexpr host::UINT WM_VIEW_NAV_LEFT = 0x829B;
inline constexpr host::UINT WM_VIEW_NAV_UP = 0x829C;
inline constexpr host::UINT WM_VIEW_NAV_RIGHT = 0x829D;
inline constexpr host::UINT WM_VIEW_NAV_DOWN = 0x829E;
inline constexpr host::UINT WM_VIEW_NAV_OK = 0x829F;
inline constexpr host::UINT WM_VIEW_LIST_PRESS_CLEAR = 0x82A0;
inline constexpr host::UINT WM_VIEW_NAV_OK_UP = 0x82A1;
inline constexpr host::UINT WM_VIEW_SET_BACKLIGHT = 0x82A2;
inline constexpr host::UINT WM_VIEW_CAMERA_NOTIFY = 0x82AC;

inline constexpr host::UINT kViewMessages[] = {
    WM_VIEW_SEND_DONE,         WM_VIEW_VARIABLE_CHANGED, WM_VIEW_PAGE_COMMAND,   WM_VIEW_PAGE_REQUEST,
    WM_VIEW_IMAGE_FETCHED,     WM_VIEW_LIST_DATA,        WM_VIEW_NETWORK_STATUS, WM_VIEW_SOUND_DONE,
    WM_VIEW_CONNECTION_OPENED, WM_VIEW_TUNNEL_NOTIFY,    WM_VIEW_HARD_KEY,       WM_VIEW_SHOW_CAMERA,
    WM_VIEW_NAV_LEFT,          WM_VIEW_NAV_UP,           WM_VIEW_NAV_RIGHT,      WM_VIEW_NAV_DOWN,
    WM_VIEW_NAV_OK,            WM_VIEW_LIST_PRESS_CLEAR, WM_VIEW_NAV_OK_UP,      WM_VIEW_SET_BACKLIGHT,
    WM_VIEW_CAMERA_NOTIFY,
};
static_assert(std::size(kViewMessages) == 21 && WM_VIEW_SET_BACKLIGHT - WM_VIEW_SEND_DONE == 19);

constexpr bool IsViewMessage(host::UINT message)
{
    return (message >= WM_VIEW_SEND_DONE && message <= WM_VIEW_SET_BACKLIGHT) || message == WM_VIEW_CAMERA_NOTIFY;
}

// The records the worker callbacks post.
struct ViewVariableChange {
    uint16_t id = 0;
    uint16_t index = 0;
    uint8_t flags = 0;
};

struct ViewPageRequest {
    uint32_t transport = 0;
    uint16_t page = 0; // 1-based; 65534 goes back
    uint8_t layer = 0;
    uint8_t flags = 0; // bit 0 no history, bit 1 wake the display
};

// Page request flags and the page that means back.
inline constexpr uint8_t kPageRequestNoHistory = 1u << 0;
inline constexpr uint8_t kPageRequestWake = 1u << 1;
inline constexpr uint16_t kProcessorPageBack = 65534;

// Layers of a page command that step instead of naming one.
inline constexpr uint32_t kLayerNext = 255;
inline constexpr uint32_t kLayerPrevious = 254;

// Backlight levels the view passes on.
inline constexpr uint32_t kBacklightLevels = 4;

class CRemoteView;

struct ViewSoundRequest {
    uint32_t sound = 0;
    uint32_t transport = 0;
    uint8_t node = 0;
    uint8_t flags = 0; // bit 0 no done report, 1 default click, 2 silent, 3 stop
    uint8_t tag = 0;
    CRemoteView* view = nullptr;
};

// Sound request flags.
inline constexpr uint8_t kSoundRequestNoReport = 1u << 0;
inline constexpr uint8_t kSoundRequestDefaultClick = 1u << 1;
inline constexpr uint8_t kSoundRequestSilent = 1u << 2;
inline constexpr uint8_t kSoundRequestStop = 1u << 3;

// The video stream's address and credentials. The password is wiped before
// the record's memory is given back: by the handler, and by the window layer
// when the record is posted with DeleteViewCameraNotice as its deleter.
struct ViewCameraNotice {
    char url[256] = {};
    char user[256] = {};
    char password[256] = {};
};
void DeleteViewCameraNotice(host::LPARAM record);
// The wParam of WM_VIEW_CAMERA_NOTIFY for a stream's notice.
inline constexpr host::WPARAM kCameraNoticeStream = 9;

// The browser proxy program's messages (WM_COPYDATA codes): its
// registration and moves, and what the view and the browser keywords send
// it.
enum BrowserProxyCode : uint32_t {
    kProxyRegister = 0x1001, // proxy to view, 4 bytes: its window
    kProxyBack = 0x1002,
    kProxyForward = 0x1003,
    kProxyHome = 0x1004,
    kProxyRefresh = 0x1005,
    kProxyStop = 0x1006,
    kProxyGoTo = 0x1007, // the URL in UTF-16 with its terminating zero
    kProxyClose = 0x1008,
    kProxyScrollUp = 0x1009,
    kProxyScrollDown = 0x100A,
    kProxyScrollLeft = 0x100B,
    kProxyScrollRight = 0x100C,
    kProxyPageDown = 0x100D,
    kProxyPageUp = 0x100E,
    kProxyPageLeft = 0x100F,
    kProxyPageRight = 0x1010,
    kProxyTop = 0x1011,
    kProxyBottom = 0x1012,
    kProxyBegin = 0x1013,
    kProxyEnd = 0x1014,
    kProxyMoved = 0x1015, // proxy to view, any data
};

// Where the user's settings name the proxy program, and the device's own
// path, which names nothing here.
inline constexpr std::u16string_view kBrowserProxyKey = u"Software\\Orvanta";
inline constexpr std::u16string_view kBrowserProxyValue = u"EmbroxPath";
inline constexpr std::u16string_view kDefaultBrowserProxyPath = u"C:\\windows\\embrox.exe";

// The proxy's option bits for an element's text, with bit 0 from the device
// settings' browser option word.
uint32_t BrowserProxyOptions(std::u16string_view text, uint32_t deviceBrowserOptions);

// The view's window timers.
enum ViewTimerId : uintptr_t {
    kTimerClockHalfSecond = 1,
    kTimerClockSecond = 2,
    kTimerClockMinute = 3,
    kTimerBusy = 4,
    kTimerRepeat = 5,
    kTimerSubscribe = 6,
    kTimerSlider = 7,
    kTimerResubscribe = 8,
    kTimerIdlePage = 9,
    kTimerAnimation = 10,
    kTimerWifi = 11,
    kTimerCameraReopen = 12,
    kTimerBrowserRefresh = 14,
    kTimerDtmf = 15,
};

struct ViewTimer {
    uintptr_t id;
    uint32_t periodMs; // 0: set by its user (the idle time-out, the repeat speed)
};

inline constexpr ViewTimer kViewTimers[] = {
    {kTimerClockHalfSecond, 500}, {kTimerClockSecond, 1000}, {kTimerClockMinute, 60000}, {kTimerBusy, 125},
    {kTimerRepeat, 0},            {kTimerSubscribe, 500},    {kTimerSlider, 100},        {kTimerResubscribe, 500},
    {kTimerIdlePage, 0},          {kTimerAnimation, 50},     {kTimerWifi, 3000},         {kTimerCameraReopen, 1000},
    {kTimerBrowserRefresh, 1000}, {kTimerDtmf, 200},
};

constexpr uint32_t ViewTimerPeriod(uintptr_t id)
{
    for (const ViewTimer& timer : kViewTimers) {
        if (timer.id == id)
            return timer.periodMs;
    }
    return 0;
}

inline constexpr uint32_t kHistorySize = 100;

// The most variables and the most lists one page subscribes.
inline constexpr size_t kPageSubscriptionsMax = 1000;
// Built-in variables the view publishes: the network state (watched on
// every page), the layer of the current page and the busy indicator.
inline constexpr uint16_t kNetworkStateVariable = 64600;
inline constexpr uint16_t kLayerCountVariable = 65050;
inline constexpr uint16_t kLayerNumberVariable = 65051;
inline constexpr uint16_t kLayerFlagsFirstVariable = 65052; // 10 of them, one per layer
inline constexpr uint32_t kLayerFlagVariables = 10;
inline constexpr uint16_t kLayerNotFirstVariable = 65062;
inline constexpr uint16_t kLayerNotLastVariable = 65063;
inline constexpr uint16_t kBusyIndicatorVariable = 64553;
inline constexpr uint32_t kBusyIndicatorStart = 2;
// An animation whose wait is below this is stepped at the next tick.
inline constexpr uint32_t kAnimationDueMs = 51;
// A held slider follows the pointer this far outside its element.
inline constexpr int32_t kSliderTrackMargin = 20;

// Worker threads that play the processor's sound requests at most at once;
// further requests wait in the view's queue for one of them.
inline constexpr uint32_t kSoundWorkers = 4;

// The repeat of a held command text (timer 5): the first tick comes after
// 1000 ms, or 500 ms in fast mode.
inline constexpr uint32_t kRepeatFirstMs = 1000;
inline constexpr uint32_t kRepeatFirstFastMs = 500;
inline constexpr uint32_t kRepeatBaseMs = 500;
// The shortest period a fast repeat speeds up to.
inline constexpr uint32_t kRepeatShortestMs = 10;

// The period timer 5 takes at the tick that finds repeatCount repeats done,
// or 0 when it keeps its period: 500 ms at the first tick, then in fast
// mode 500 / count ms at every third (166, 83, 55, ...), never below
// kRepeatShortestMs.
uint32_t RepeatPeriodAt(uint32_t repeatCount, bool fast);

struct ViewHistoryEntry {
    uint32_t page = 0;
    uint32_t layer = 0;
};

// ShowPage's special page numbers.
inline constexpr int32_t kPageBack = -2;
inline constexpr int32_t kPageControlPanel = -3;

// Transition kinds of an element (5 takes the page's default).
enum TransitionKind : uint32_t {
    kTransitionNone = 0,
    kTransitionSlideUp = 1,    // old page leaves upwards, new one enters from the bottom
    kTransitionSlideDown = 2,  // old page leaves downwards, new one enters from the top
    kTransitionSlideLeft = 3,  // old page leaves to the left, new one enters from the right
    kTransitionSlideRight = 4, // old page leaves to the right, new one enters from the left
    kTransitionPageDefault = 5,
    kTransitionDissolve = 6,
};

// Pixels per frame of a slide started by a press, by platform code: one
// step for kinds 1 and 2, one for kind 3 and one for kind 4. A step of
// kStepFifteenth is a fifteenth of the screen's side, at least 1.
inline constexpr int32_t kStepFifteenth = -15;

struct SlideStepRule {
    uint32_t platformCode;
    int32_t vertical;
    int32_t slideLeft;
    int32_t slideRight;
};

inline constexpr SlideStepRule kSlideSteps[] = {
    {6, 80, 60, 60},  {10, 80, 60, 60}, {8, 1, 1, 1},     {12, kStepFifteenth, kStepFifteenth, kStepFifteenth},
    {13, 32, 60, 60}, {14, 6, 6, 6},    {15, 15, 10, 10}, {17, 20, 30, 30},
    {18, 20, 30, 30}, {20, 20, 30, 30}, {25, 20, 30, 30}, {26, 20, 30, 30},
    {27, 20, 30, 30}, {19, 4, 4, 4},    {21, 20, 30, 52}, {22, 20, 30, 52},
    {23, 32, 30, 52}, {24, 32, 30, 52},
};
inline constexpr SlideStepRule kDefaultSlideStep = {0, 32, 24, 24};

// Steps of a slide that waited for the end of the press, on every platform.
inline constexpr int32_t kDeferredVerticalStep = 32;
inline constexpr int32_t kDeferredHorizontalStep = 24;

// Shortest frame times; what a frame did not use is slept.
inline constexpr uint32_t kSlideFrameMs = 20;
inline constexpr uint32_t kDissolveFrameMs = 40;
// The dissolve's frames: the new page's weight grows by the step each frame
// while the old one's shrinks by it, from 17 and 238 to 238 and 17.
inline constexpr uint32_t kDissolveFrames = 14;
inline constexpr uint32_t kDissolveWeightStep = 17;

// The step of a press slide of kind 1 to 4 on a screen of width x height.
int32_t SlideStep(uint32_t platformCode, uint32_t kind, int32_t width, int32_t height);

// One frame of the dissolve: out := new x newWeight/255 + old x oldWeight/255
// per channel, RGB565, with the device's rounding (green keeps 5 of its 6
// bits and saturates at 0x07C0).
uint16_t DissolvePixel565(uint16_t newPixel, uint16_t oldPixel, uint32_t newWeight, uint32_t oldWeight);

// How much of the picture caches a page change releases at a memory load
// (percent in use).
enum class ImageFlush { None, Fetched, All };
ImageFlush ImageFlushForMemoryLoad(uint32_t percent);

// The colour of the network status square.
host::COLORREF NetworkSquareColour(bool flashError, bool zigBeePresent, bool zigBeeJoined);

// HKLM "SOFTWARE\ZYL" "ZigBeeNetStatus" and HKLM "ZYL" "DelayedPageChange",
// each true only when the DWORD is 1.
bool ReadZigBeeNetStatusSetting();
bool ReadDelayedPageChangeSetting();

// The picture fetcher's report as the view's fetch callback posts it with
// WM_VIEW_IMAGE_FETCHED: the callback's values in order. The record owns
// pixels until the handler hands them to the fetched-image cache.
struct FetchedImageMsg {
    FetchedImageMsg() = default;
    ~FetchedImageMsg();
    FetchedImageMsg(const FetchedImageMsg&) = delete;
    FetchedImageMsg& operator=(const FetchedImageMsg&) = delete;

    uint16_t id = 0;
    void* pixels = nullptr; // malloc'd
    uint32_t size = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t topDown = 0;
    uint32_t frameIndex = 0;
    uint32_t frameCount = 0;
    uint32_t delay = 0;
    uint8_t again = 0;
};

// Camera element texts, and the start of a variable's camera address.
inline constexpr std::u16string_view kCameraDirectPrefix = u"%MJPEGVIEW%";
inline constexpr std::u16string_view kCameraTunnelPrefix = u"%MJPEGTUNNEL%";
inline constexpr std::u16string_view kCameraEncryptedPrefix = u"%MJPEGENCRYPTED%";
inline constexpr std::u16string_view kCameraVariablePrefix = u"[MJPEG]";
// The longest picture or camera address a string variable may hold.
inline constexpr size_t kViewUrlChars = 1023;

// A binding of an element of a page to a variable, as the bindings map
// holds it.
struct ViewBinding {
    CDisplayButton* element = nullptr;
    CDisplayPage* page = nullptr;
};

class CRemoteView : public host::CWindowImpl {
    // The keyword commands and the list view act on the view's pages,
    // lists, windows and press state directly.
    friend struct CommandKeywords;
    friend class CScrollingListView;

public:
    CRemoteView();
    ~CRemoteView() override;

    // Makes the window as the main window does: a child of parent over rect
    // (parent's client coordinates) showing program. Null when it could not
    // be made (no back buffer).
    host::HWND CreateView(host::HWND parent, const host::RECT& rect, CDataFile* program);

    // Makes page the current one with the given layer (the highest when the
    // page has fewer). kPageBack goes back in the history (page 0 when it is
    // empty); kPageControlPanel runs the device's control panel and returns
    // true. False in every other case, also when the page does not exist.
    bool ShowPage(int32_t page, uint32_t layer, bool pushHistory);
    void NextLayer();
    void PreviousLayer();
    void SetLayer(uint32_t layer);

    void LoadIdlePageSettings();
    void SaveIdlePageSettings(uint32_t page, uint32_t timeoutSeconds);
    // Restarts the idle time-out (every press does); always false.
    bool RearmIdleTimer();

    // Paints page in the current layer into dc; clip (or null for all of
    // it) in back-buffer coordinates.
    void PaintPageInto(host::HDC dc, const host::RECT* clip, bool noPressedState, uint32_t page, uint32_t drawFlag,
                       bool skipBackground);
    void PaintPage(host::HDC dc, const host::RECT* clip, bool noPressedState, uint32_t drawFlag);
    // Repaints rect, or each of rects, or everything, into the back buffer;
    // then either invalidates it (invalidateOnly) or copies it to the
    // window at once. drawFlag goes to the elements' drawing.
    void RedrawArea(bool invalidateOnly, const host::RECT* rect, const std::vector<host::RECT>* rects,
                    uint32_t drawFlag);
    // Every copy to the window and every scroll of it goes through these,
    // which halve what they do on a half-scale skin.
    void ViewBlt(host::HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, host::HDC src, int32_t srcX,
                 int32_t srcY, uint32_t rop);
    void ViewScrollDC(host::HDC dc, int32_t dx, int32_t dy, const host::RECT* scroll, const host::RECT* clip,
                      host::HRGN update, host::RECT* updateRect);

    // The element's transition with kind 5 resolved by the current page.
    uint32_t ResolveTransition(const CDisplayButton& element) const;
    // The page change of a press with an animated transition: the element
    // has a target page other than -3 and a resolved kind other than 0 and 5.
    void RunPressTransition(CDisplayButton* element);
    // The page change of a press that waited for the release.
    void RunDeferredTransition(CDisplayButton* element);

    // The built-in variables: the refresh class of an id (0 minute, 1
    // second, 2 half-second), the clock timers the watched ids need, one
    // timer's refresh and the computation of one id.
    static uint32_t ClockClassOf(uint16_t id);
    void SetClockTimers();
    void OnClockTimer(uint32_t timer);
    void UpdateBuiltInVariable(uint16_t id);

    CScrollingListView& ListView() { return listView_; }
    const CScrollingListView& ListView() const { return listView_; }

    host::LRESULT ForwardKeyToMainWindow(host::UINT message, host::WPARAM wParam, host::LPARAM lParam);

    // Pointer input, in window coordinates (doubled here on a half-scale
    // skin, so that the rest works in the program's coordinates).
    void OnLButtonDown(host::WPARAM keys, int32_t x, int32_t y);
    void OnLButtonUp(host::WPARAM keys, int32_t x, int32_t y);
    void OnMouseMove(host::WPARAM keys, int32_t x, int32_t y);
    void TrackPointer(host::WPARAM keys, int32_t x, int32_t y);
    void PressElement(host::WPARAM keys, int32_t x, int32_t y);
    void ReleaseElement(host::WPARAM keys, int32_t x, int32_t y);
    // An element is pressed, a send is in progress or a command repeats:
    // presses and keys are ignored meanwhile.
    bool IsPressActive() const;
    // Runs an element's click, pressed look, command text, action and page
    // change. True when it was activated normally; false when its command
    // text asked for nothing more or the page change left to the control
    // panel.
    bool ActivateElement(CDisplayButton* element, bool noPageChange);
    // The activation of a device key by the main window: the press is
    // counted as a touch's is, so that the key's FinishPress (or the end of
    // its send) takes back the busy mark the key set.
    bool ActivateKeyElement(CDisplayButton* element);
    // Ends a press or key activation; false while a send is in progress
    // (its WM_VIEW_SEND_DONE ends it then).
    bool FinishPress();
    void OnCommandSent();
    void OnHardKey(uint32_t key);
    void SetTalk(bool on);
    void SetSoundMute(bool mute, uint32_t delayMs);

    // The HDMI area of platform code 28, shown by the device's own video
    // hardware: the view only signals when it shows and hides, and fits the
    // area's element to the sizes the hardware takes. Elsewhere nothing
    // changes and nothing is shown.
    bool IsHdmiVideoShown() const;
    bool IsHdmiShowPending() const;
    bool ShowHdmiVideo(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void ShowHdmiVideoRect(const CDisplayButton& element);
    bool HideHdmiVideo();
    void FitHdmiVideoElement();
    // Hands an "INTERCOM!VIDEOIN" or "RTSP!VIEW" element's stream to the
    // intercom engine; false for a text of the wrong shape.
    bool StartVideoStream(const CDisplayButton* element, std::u16string_view text, bool start, bool rtsp);
    CIntercomEngine& IntercomEngine() { return intercom_; }
    // Tones the intercom sends after the device's 200 ms pause, which runs
    // on timer 15 instead of stopping the UI thread: code 81 with the
    // digits and the two numbers, each in its turn.
    struct PendingDtmf {
        std::array<char, 100> digits{};
        uint32_t x = 0;
        uint32_t y = 0;
    };
    void SendDtmfLater(const PendingDtmf& dtmf);

    // The browser over a browser element: a web view of the host on most
    // platforms, the browser proxy program on platform code 13. Always true;
    // a browser that cannot be opened leaves the page without one.
    bool CreateBrowser(const CDisplayButton& element, std::u16string_view text);
    bool IsBrowserOpen() const;
    // The proxy program's window on platform code 13, else null.
    void GetBrowserProxyWindow(host::HWND* out) const;
    // The hosted web view, or null (always on platform code 13); the view
    // keeps it.
    host::WebView* GetWebBrowser() const;
    // WM_COPYDATA: the proxy program's registration and moves.
    bool OnCopyData(host::WPARAM sender, const host::COPYDATASTRUCT* data);

    // The page's variables and lists, and what their changes redraw.
    // SubscribePageVariables subscribes what the current page shows: its
    // processor variables and lists at each element's transport and node
    // (at most kPageSubscriptionsMax of each), and notes its built-ins and
    // item lists.
    void SubscribePageVariables();
    void OnVariableChanged(ViewVariableChange* change);
    void OnListData(TwSlEvent* event);
    void OnConnectionOpened();
    void ResetLocalVariables();
    void InitTestModeVariables();
    void PublishLayerVariables(uint32_t layer);
    // Appends the current page's item lists of listId to out.
    void CollectPageItemLists(uint16_t listId, std::vector<CZYLSysVarItemList*>* out) const;
    // Element animations (timer 10): marquees and animated pictures.
    void StartAnimation(CDisplayButton* element);
    void StopAnimation(CDisplayButton* element);
    void StopAllAnimations();
    void StepAnimations();
    const std::vector<uint16_t>& WatchedBuiltIns() const { return watchedBuiltIns_; }
    const std::vector<CZYLSysVarItemList*>& PageItemLists() const { return pageItemLists_; }
    const std::map<CDisplayButton*, uint32_t>& Animations() const { return animations_; }

    // Handlers of the workers' messages and of the suspend handler.
    void OnSoundDone(ViewSoundRequest* request);
    void OnPageCommand(host::WPARAM wParam, host::LPARAM lParam);
    void OnPageRequest(ViewPageRequest* request);
    void OnNetworkStatus();
    void OnSetBacklightLevel(uint32_t level);
    void SuspendNetwork(bool suspend);
    // The tunnel's state codes: the host that worked, the local Ethernet
    // transport around a session, password requests and their outcomes.
    void OnTunnelLoginEvent(uint32_t code);

    // Focus and navigation keys (WM_VIEW_NAV_LEFT to WM_VIEW_NAV_OK_UP).
    void OnNavLeft();
    void OnNavUp();
    void OnNavRight();
    void OnNavDown();
    void OnNavOk();
    void OnNavOkUp();
    void ActivateFocused();
    void MoveFocus(CDisplayButton* (CDisplayButton::*getter)() const);
    static int32_t GetFocusBorderWidth();

    // Worker callbacks; context is the view that registered them.
    static void VariableChangedCB(TwSvDbChange* change);
    static void ListDataCB(TwSlEvent* event);
    static void PageRequestCB(TwPageJump* jump);
    static void PlaySoundRequestCB(TwSoundCmd* command);
    static void TunnelNotifyCB(void* context, uint32_t code);
    static void ConnectionStateCB(uint32_t state, void* context);
    static void CommandSentCB(void* context);
    // Plays (or stops) what one request asks for and posts its done report;
    // the sound workers run it for each request they take.
    static uint32_t SoundThreadProc(ViewSoundRequest* request);
    // The picture fetcher's callback (its ImageFetchCallback); context is
    // the view that started the request.
    static void ImageFetchedCB(void* ctx, uint16_t id, uint32_t format, uint32_t width, uint32_t height,
                               void* pixels, uint32_t size, uint8_t topDown, uint32_t frameIndex,
                               uint32_t frameCount, uint32_t delay, uint8_t again);

    // The camera and picture hooks. OpenCameraView puts the camera window
    // over the element (text: its command text, starting with a camera
    // prefix); OnStringVariableUrl starts a fetch or opens the camera for a
    // string variable's value; OnImageFetched stores a fetched frame in the
    // main window's cache and repaints the elements bound to it.
    bool OpenCameraView(const CDisplayButton* element, std::u16string* text);
    void OpenCompositeVideoView(const CDisplayButton* element);
    bool OnStringVariableUrl(uint16_t id);
    void OnImageFetched(FetchedImageMsg* record);
    CVideoWindowMJPEG* CameraWindow() const { return camera_.get(); }
    CVideoWindowComposite* CompositeWindow() const { return composite_.get(); }
    HTTPImageFetcher& PictureFetcher() { return *fetcher_; }
    uint16_t CameraVariable() const { return cameraVariable_; }
    const std::u16string& PendingCameraUrl() const { return pendingCameraUrl_; }

    CDataFile* Program() const { return program_; }
    uint32_t CurrentPage() const { return currentPage_; }
    uint32_t CurrentLayer() const { return currentLayer_; }
    uint32_t HistoryCount() const { return historyCount_; }
    ViewHistoryEntry HistoryAt(uint32_t index) const { return history_[index]; }
    uint32_t IdlePage() const { return idlePage_; }
    uint32_t IdleTimeout() const { return idleTimeout_; }
    bool HasNetworkContent() const { return networkContent_; }
    bool IsNested() const { return nested_; }
    uint32_t Depth() const { return depth_; }
    host::HBITMAP BackBuffer() const { return backBuffer_; }
    host::HBITMAP BackgroundBitmap() const { return background_; }
    const std::map<uint16_t, std::vector<ViewBinding>>& Bindings() const { return bindings_; }
    size_t NestedViewCount() const { return nestedViews_.size(); }
    const CRemoteView* NestedView(size_t index) const { return nestedViews_[index].get(); }
    int32_t PendingSounds();
    int32_t PressCount() const { return pressCount_; }
    bool SendInProgress() const { return sendInProgress_; }
    bool RepeatActive() const { return repeatActive_; }
    uint32_t ResumeCount() const { return resumeCount_; }
    CDisplayButton* DeferredElement() const { return deferredElement_; }

    CDisplayButton* focusedElement = nullptr;
    CDisplayButton* pressedElement = nullptr;
    CZYLSysVarItemList* pressedList = nullptr;
    CZYLSysVarBargraph* draggedSlider = nullptr;
    int32_t listStep = 0; // -1 up, 1 down, 0 none
    bool pressActive = false;
    // One prompt or wrong-password notice open at a time; the saved
    // credential offered once per tunnel session.
    bool passwordPromptOpen = false;
    bool credentialOffered = false;
    bool hdmiShown = false;
    bool hdmiShowPending = false;

protected:
    std::u16string_view GetWindowClassName() const override { return kRemoteViewClass; }
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;

private:
    host::LRESULT OnCreate(host::HWND hwnd, const host::CREATESTRUCT& create);
    void OnDestroy();
    void OnPaint();
    void OnTimer(uintptr_t id);
    bool OnViewMessage(host::UINT message, host::WPARAM wParam, host::LPARAM lParam);

    bool CreateSurfaces(host::RECT client);
    void AnnounceToProcessor();
    void BuildBindingsMap();
    void LinkBindings();
    void OnSliderTimer();
    bool PressBinding(CDisplayButton* element, int32_t x, int32_t y);
    void RedrawLinkedLists(CZYLSysVarItemList* list, bool invalidateOnly);
    void StepTestModeVariables(const CDisplayButton& element);
    void RegisterWorkerCallbacks(host::HWND hwnd);
    void UnregisterWorkerCallbacks();
    void StartBusyIndicator();
    void StartWifiPoll();
    void WaitForSoundThreads();
    bool QueueSoundRequest(ViewSoundRequest* request);
    void RunSoundWorker(ViewSoundRequest* first);

    // Element activation steps.
    struct CommandAnswer;
    bool RunCommandText(CDisplayButton& element, CommandAnswer* answer);
    void SendNavigation(const CDisplayButton& element);
    void PlayElementClick(const CDisplayButton& element);
    void ShowPressedLook(CDisplayButton* element);
    bool RunCommandTextOnPress(CDisplayButton* element, bool* result);
    void RunElementAction(const CDisplayButton& element);
    void RunLocalAction(const CDisplayButton& element);
    bool ChangePageOnPress(CDisplayButton* element);
    void OnRepeatTimer();
    void ClearPressedElement();
    void RunDeferredElement();
    void EndPressCount();

    // Page display steps.
    bool TakeHistory(int32_t* page, uint32_t* layer, bool pushHistory);
    bool CloseChildWindows();
    void FlushImagesForMemory();
    void ApplyLayeredStyle(const CDisplayPage& page);
    void RenderBackground(const CDisplayPage& page);
    struct PageWalk;
    void WalkPageElements(const CDisplayPage& page, PageWalk* walk);
    void OpenNestedView(const CDisplayButton& element);
    void DestroyNestedViews();
    void SetPowerTimeouts(const PageWalk& walk);
    void OnCameraReopenTimer();
    bool CameraWindowExists() const;
    void DestroyCameraWindow();
    host::RECT CameraRect(const CDisplayButton& element) const;
    void MoveFocusToNewPage(CDisplayButton* oldFocus);
    void FinishLayerChange();

    // Focus steps.
    CDisplayButton* FocusedOnPage() const;
    void FlashStep(CDisplayButton* element, uint32_t direction);
    bool StepSlider(CDisplayButton* element, bool vertical, int32_t delta, uint32_t direction);
    bool StepList(CDisplayButton* element, int32_t delta, uint32_t direction);
    void RedrawFocusArea(const CDisplayButton& element);
    void PromptForPassword();

    bool HalfScale() const;
    host::POINT ProgramPoint(int32_t x, int32_t y) const;
    host::HWND TopLevelWindow() const;
    bool HasBackgroundImage(const CDisplayPage& page) const;
    host::RECT ScreenRect() const;
    host::RECT BufferRect() const;
    void PaintBackground(host::HDC dc, const CDisplayPage& page, const host::RECT& area);
    host::RECT TransitionRect() const;
    void CopyFrame(host::HDC window, host::HDC buffer, const host::RECT& area);
    void KeepOldPage();
    void PaceFrame(int64_t frameStart, uint32_t frameMs);
    void RunTransition(uint32_t kind, CDisplayButton* element, bool deferred);
    void SlideVertical(host::HDC window, host::HDC buffer, int32_t step, bool down, bool deferred);
    void SlideHorizontal(host::HDC window, host::HDC buffer, int32_t step, bool right, bool deferred);
    void Dissolve(host::HDC window, host::HDC buffer);
    void BlendDissolveFrame(uint8_t* out, size_t outStride, uint32_t newWeight, uint32_t oldWeight, int32_t width,
                            int32_t height) const;
    void DrawNetworkSquare();
    void SignalHdmiShow();
    void PrepareIntercom();
    void SendPendingDtmf();
    void ReloadIntercom();
    bool CloseBrowser();
    void StartBrowserProxy(const CDisplayButton& element, const host::RECT& rect, std::u16string_view url);
    void SendToBrowserProxy(host::HWND proxy, uint32_t code, std::span<const uint8_t> data);

    // Surfaces, top-down, 16 (RGB565) or 24 bits deep: the old page during a
    // dissolve and the composed current page, both of the client's size, and
    // the current page's rendered background, of the program's screen size.
    host::HBITMAP scratch_ = nullptr;
    host::HBITMAP backBuffer_ = nullptr;
    host::HBITMAP background_ = nullptr;
    uint32_t depth_ = 16;

    CDataFile* program_ = nullptr;
    uint32_t currentPage_ = 0;
    uint32_t currentLayer_ = 0;
    uint16_t cameraVariable_ = 0xFFFF;
    std::unique_ptr<host::WebView> browser_;
    CIntercomEngine intercom_;
    std::deque<PendingDtmf> pendingDtmf_;
    host::HWND proxyWindow_;
    host::BrowserProxyChannel proxyChannel_;
    uint32_t proxyPage_ = 0xFFFFFFFFu;
    uint32_t proxyLayer_ = 0xFFFFFFFFu;
    std::array<ViewHistoryEntry, kHistorySize> history_{};
    uint32_t historyCount_ = 0;
    bool busyEnabled_ = false;
    bool networkSquare_ = false;
    bool delayedPageChange_ = false;
    uint32_t idleTimeout_ = 0;
    bool networkContent_ = false;
    uint32_t idlePage_ = 0xFFFFFFFFu;
    // Under soundLock_: every request from its queueing to the post of its
    // done report, the requests no worker has taken yet, the workers that
    // run and their threads.
    int32_t pendingSounds_ = 0;
    CritSect soundLock_;
    std::deque<ViewSoundRequest*> soundQueue_;
    uint32_t soundWorkers_ = 0;
    std::list<std::unique_ptr<host::Thread>> soundThreads_;

    // The press (UI thread).
    CDisplayButton* repeatingElement_ = nullptr;
    CDisplayButton* deferredElement_ = nullptr;
    int32_t pressCount_ = 0;
    uint32_t repeatCount_ = 0;
    bool sendInProgress_ = false;
    bool repeatActive_ = false;
    bool processorRepeat_ = false;
    bool talk_ = false;
    bool navigationSending_ = false;
    host::POINT pointerPoint_{};
    uint32_t resumeCount_ = 0;
    std::u16string pendingCameraUrl_;
    host::RECT pendingCameraRect_;
    std::map<uint16_t, std::vector<ViewBinding>> bindings_;
    std::vector<uint16_t> watchedBuiltIns_;
    std::vector<CZYLSysVarItemList*> pageItemLists_;
    std::map<CDisplayButton*, uint32_t> animations_;
    uint32_t playbackDisableDelay_ = 1000;
    // Made with the first camera or composite element; the windows come
    // and go with the pages, the objects stay.
    std::unique_ptr<CVideoWindowMJPEG> camera_;
    std::unique_ptr<CVideoWindowComposite> composite_;
    std::unique_ptr<HTTPImageFetcher> fetcher_;

    bool nested_ = false;
    std::vector<std::unique_ptr<CRemoteView>> nestedViews_;

    CScrollingListView listView_{this};
    uint8_t clockTick_ = 0;
};
