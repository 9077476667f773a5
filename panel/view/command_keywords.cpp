// The keyword families of the command processor: layers and the browser,
// the application and the device, the network, the lists and the intercom.
// Each handler gets a text whose keyword and argument count already
// matched; it checks its sub-command and arguments before it changes
// anything, flags included, except that "INTERCOM" and "RTSP" ask for the
// element's own action as soon as they match.
#include "panel/view/command_processor_internal.h"

#include "host/process.h"
#include "host/registry.h"
#include "host/sync.h"
#include "host/text.h"
#include "host/window.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/transports/ethx.h"
#include "network/transports/remote_xports.h"
#include "network/transports/rs485x.h"
#include "network/transports/zbx.h"
#include "network/tunnel/http_cmd_proxy.h"
#include "network/twt/twt.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/view/radio_power_table.h"
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"
#include "panel/view/scrolling_list_view.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/backlight_control.h"
#include "shell/desktop_settings.h"
#include "shell/main_window.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr int kBacklightStep = 5;
// The longest idle time-out a command may set: one day.
constexpr int32_t kIdlePageLongestSeconds = 86400;

// The main window closes and the program shuts down.
void CloseMainWindow(host::HWND main)
{
    host::PostMessage(main, host::WM_CLOSE, 0, 0);
}

void TraceNotPart(const CommandCall& call, const char* what)
{
    DebugPrintf("Command: %s of \"%s\" is not part of this program\r\n", what,
                std::string(call.tokens.Keyword().begin(), call.tokens.Keyword().end()).c_str());
}

} // namespace

bool CommandKeywords::Frame(CommandCall& call)
{
    if (call.ArgIs(0, u"NEXT")) {
        call.view.NextLayer();
    } else if (call.ArgIs(0, u"PREV")) {
        call.view.PreviousLayer();
    } else if (const auto value = call.ArgPrefix(0, u"GOTO:")) {
        // Unsigned: a negative layer is beyond every page's highest.
        call.view.SetLayer(uint32_t(ParseCommandNumber(*value)));
    } else {
        return false;
    }
    return true;
}

namespace {

// The proxy program takes the address as UTF-16LE with its terminator.
std::vector<uint8_t> ProxyUrlBytes(std::u16string_view url)
{
    std::vector<uint8_t> bytes;
    bytes.reserve((url.size() + 1) * 2);
    for (const char16_t unit : url) {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

void RunOnWebView(host::WebView& browser, const BrowserKeyword& keyword, std::u16string_view url)
{
    switch (keyword.action) {
    case BrowserAction::Back: browser.Back(); break;
    case BrowserAction::Forward: browser.Forward(); break;
    case BrowserAction::Home: browser.Home(); break;
    case BrowserAction::Refresh: browser.Refresh(); break;
    case BrowserAction::Stop: browser.Stop(); break;
    case BrowserAction::GoTo: browser.Navigate(url); break;
    case BrowserAction::Scroll: browser.Scroll(keyword.axis, keyword.step); break;
    }
}

} // namespace

// Tried only while the view's browser is open: the proxy program on
// platform code 13, else the hosted web view. A "GOTO:" address goes on
// only when it is an http or https one; the browser's own answers are not
// looked at.
bool CommandKeywords::Explore(CommandCall& call)
{
    const BrowserKeyword* keyword = FindSubCommand(kBrowserKeywords, call.Arg(0));
    if (!keyword)
        return false;
    std::u16string url;
    if (keyword->action == BrowserAction::GoTo &&
        !host::NormaliseWebUrl(*CommandPrefixValue(call.Arg(0), keyword->name), &url)) {
        DebugPrintf("Command: the browser opens only http and https pages\r\n");
        return false;
    }
    if (PlatformCode() == kPlatformQM27) {
        host::HWND proxy;
        call.view.GetBrowserProxyWindow(&proxy);
        if (!host::IsWindow(proxy))
            return false;
        const std::vector<uint8_t> data =
            keyword->action == BrowserAction::GoTo ? ProxyUrlBytes(url) : std::vector<uint8_t>();
        call.view.SendToBrowserProxy(proxy, keyword->proxyCode, data);
        return true;
    }
    host::WebView* browser = call.view.GetWebBrowser();
    if (!browser)
        return false;
    RunOnWebView(*browser, *keyword, url);
    return true;
}

// Not a command: the element's own action runs.
bool CommandKeywords::CompositeVideo(CommandCall&)
{
    return false;
}

bool CommandKeywords::Navigation(CommandCall& call)
{
    for (std::u16string_view word : {u"UP", u"DOWN", u"LEFT", u"RIGHT", u"OK", u"HOME"}) {
        if (call.ArgIs(0, word))
            return true;
    }
    return false;
}

bool CommandKeywords::App(CommandCall& call)
{
    if (!call.ArgIs(0, u"QUIT"))
        return false;
    CloseMainWindow(call.view.TopLevelWindow());
    return true;
}

bool CommandKeywords::Shell(CommandCall& call)
{
    if (!call.ArgIs(0, u"DASHEL"))
        return false;
    if (CMainWindow* main = MainWindow())
        main->RunControlPanel();
    return true;
}

bool CommandKeywords::Backlight(CommandCall& call)
{
    CBacklightControl* backlight = g_platform ? g_platform->backlight : nullptr;
    int level;
    const int current = backlight ? backlight->Level() : 0;
    if (call.ArgIs(0, u"UP"))
        level = std::min(current + kBacklightStep, 100);
    else if (call.ArgIs(0, u"DOWN"))
        level = std::max(current - kBacklightStep, 0);
    else if (const auto value = call.ArgPrefix(0, u"SET:"))
        level = std::clamp(ParseCommandNumber(*value), 0, 100);
    else
        return false;
    if (backlight)
        backlight->SetLevel(level);
    return true;
}

bool CommandKeywords::Skrimo(CommandCall& call)
{
    const host::HWND window = call.view.TopLevelWindow();
    CMainWindow* main = MainWindow();
    if (call.ArgIs(0, u"EXIT")) {
        CloseMainWindow(window);
    } else if (call.ArgIs(0, u"MINIMIZE")) {
        host::ShowWindow(window, host::SW_SHOWMINIMIZED);
    } else if (call.ArgIs(0, u"CHANGEPASSWORD")) {
        if (main)
            main->OnChangePassword();
    } else if (call.ArgIs(0, u"SETTINGS") || call.ArgIs(0, u"NETWORKSETTINGS") ||
               call.ArgIs(0, u"DISPLAYSETTINGS")) {
        const bool display = !call.ArgIs(0, u"NETWORKSETTINGS"), network = !call.ArgIs(0, u"DISPLAYSETTINGS");
        if (main)
            main->ShowSettings(network, display, network);
    } else if (call.ArgIs(0, u"SAVEPASSWORDON") || call.ArgIs(0, u"SAVEPASSWORDOFF")) {
        Desktop().savePassword = call.ArgIs(0, u"SAVEPASSWORDON");
        SaveDesktopSettings();
    } else {
        return false;
    }
    return true;
}

namespace {

// The device image's programs: only an absolute path that the user's
// settings name runs, with no command line; nothing runs without one.
constexpr const char16_t* kProgramPathsKey = u"Software\\Orvanta";
constexpr const char16_t* kKeyboardPathValue = u"OnScreenKeyboardPath";
constexpr const char16_t* kResolutionPathValue = u"ResolutionChangerPath";
constexpr size_t kProgramPathChars = 256;

std::optional<std::string> ProgramPath(std::u16string_view value)
{
    std::u16string path;
    if (host::RegistryReadString(host::RegistryRoot::CurrentUser, kProgramPathsKey, value, &path) !=
            host::RegistryStatus::Ok ||
        path.empty() || path.size() > kProgramPathChars || path[0] != u'/')
        return std::nullopt;
    return host::Utf16ToUtf8(path);
}

// The device image commits its protected file system when this is set; on
// a PC nobody waits for it.
void SignalCommit()
{
    if (const host::Event commit = host::Event::CreateNamed(u"EwfCommitEvent", false, false))
        commit.Set();
}

// The keyboard runs beside the program: it is neither waited for nor, at
// the program's end, ended.
bool ShowOnScreenKeyboard()
{
    static host::ChildProcess* keyboard = new host::ChildProcess;
    if (!keyboard->HasEnded())
        return true;
    const std::optional<std::string> path = ProgramPath(kKeyboardPathValue);
    return path && keyboard->Start(*path);
}

} // namespace

bool CommandKeywords::QM27(CommandCall& call)
{
    if (call.ArgIs(0, u"FIXRES")) {
        if (const std::optional<std::string> path = ProgramPath(kResolutionPathValue)) {
            if (CMainWindow* main = MainWindow())
                main->RunProgramModal(*path);
        }
        SignalCommit();
        return true;
    }
    if (call.ArgIs(0, u"OSK")) {
        // The element's own action runs as well, whether or not the
        // keyboard could be shown.
        *call.alsoRunAction = true;
        return ShowOnScreenKeyboard();
    }
    // "COMMIT" asks a yes-or-no question, which the program's message boxes
    // cannot: it is not handled.
    if (call.ArgIs(0, u"COMMIT"))
        TraceNotPart(call, "the commit question");
    return false;
}

// "IDLEPAGE!SETUP!<page>!<seconds>": checked before anything is stored, so
// that a command text cannot leave a page that does not exist or a time-out
// beyond a day in the settings.
bool CommandKeywords::IdlePage(CommandCall& call)
{
    if (!call.ArgIs(0, u"SETUP") || call.tokens.Count() != 3)
        return false;
    const int32_t page = ParseCommandNumber(call.Arg(1));
    const int32_t seconds = ParseCommandNumber(call.Arg(2));
    const CDataFile* program = call.view.Program();
    // Stored page numbers count from 1; 0 names the first page as well.
    if (!program || page < 0 || uint32_t(page) > program->PageCount() || seconds < 0 ||
        seconds > kIdlePageLongestSeconds) {
        DebugPrintf("Command: idle page %d after %d s refused\r\n", page, seconds);
        return false;
    }
    *call.alsoRunAction = true;
    call.view.SaveIdlePageSettings(uint32_t(page), uint32_t(seconds));
    return true;
}

// The radio module's keywords reach it whether or not it ever started: its
// operations refuse cleanly without a module.
bool CommandKeywords::ZigBee(CommandCall& call)
{
    if (call.ArgIs(0, u"ROAM")) {
        if (RemoteNetwork* network = g_platform ? g_platform->network : nullptr)
            network->ZigBeeRoam();
        *call.alsoRunAction = true;
        return true;
    }
    if (!call.ArgIs(0, u"MFGSTART") || call.tokens.Count() != 5)
        return false;
    *call.alsoRunAction = true;
    ZbxMfgStart(uint8_t(ParseCommandNumber(call.Arg(1))), uint8_t(ParseCommandNumber(call.Arg(2))),
                uint16_t(ParseCommandNumber(call.Arg(3))), uint8_t(ParseCommandNumber(call.Arg(4))));
    return true;
}

namespace {

constexpr int8_t kTransmitPowerHighest = 20;
constexpr int8_t kTransmitPowerLowest = -20;
constexpr uint32_t kStatusTransmitPower = 3;
constexpr uint32_t kStatusPower433 = 13;

} // namespace

// The radio module's manufacturing tests. The module's own answers (it
// refuses while not ready) are not looked at.
bool CommandKeywords::ZigBeeMfgTest(CommandCall& call)
{
    RemoteNetwork* network = g_platform ? g_platform->network : nullptr;
    uint8_t status[16] = {};
    if (network)
        network->CopyRadioStatus(status);
    const int8_t power = int8_t(status[kStatusTransmitPower]);
    if (call.ArgIs(0, u"PWR_UP") || call.ArgIs(0, u"PWR_DOWN")) {
        const bool up = call.ArgIs(0, u"PWR_UP");
        int8_t next = power;
        if (up && power < kTransmitPowerHighest)
            ++next;
        else if (!up && power > kTransmitPowerLowest)
            --next;
        if (network)
            network->SetRadioStatusByte(kStatusTransmitPower, uint8_t(next));
        ZbxSetRadioPower(uint8_t(next));
    } else if (const auto value = call.ArgPrefix(0, u"PWR_SET:")) {
        ZbxSetRadioPower(uint8_t(ParseCommandNumber(*value)));
    } else if (call.ArgIs(0, u"PWR433_UP") || call.ArgIs(0, u"PWR433_DOWN")) {
        ZbxSetPower433(StepRadioPower433(status[kStatusPower433], call.ArgIs(0, u"PWR433_UP") ? 1 : -1));
    } else if (const auto set = call.ArgPrefix(0, u"PWR433_SET:")) {
        ZbxSetPower433(uint8_t(ParseCommandNumber(*set)));
    } else if (const auto select = call.ArgPrefix(0, u"PWR433_SELECT:")) {
        ZbxSetPower433(uint8_t(ParseCommandNumber(*select)));
    } else {
        return false;
    }
    return true;
}

namespace {

// The first argument is the URL (none without arguments). Handled only when
// the request went out, so that a held button repeats only what was sent.
bool SendHttpGetCommand(const CommandCall& call, bool viaTunnel)
{
    const std::optional<std::u16string_view> url = call.tokens.GetArg(0);
    const std::u16string text(url.value_or(std::u16string_view{}));
    CMainWindow* main = MainWindow();
    return SendHttpGet(url ? text.c_str() : nullptr, viaTunnel, main ? &main->CommandProxy() : nullptr);
}

} // namespace

bool CommandKeywords::HttpRequest(CommandCall& call)
{
    return SendHttpGetCommand(call, false);
}

bool CommandKeywords::HttpRequestTunnel(CommandCall& call)
{
    return SendHttpGetCommand(call, true);
}

bool CommandKeywords::TwoWay(CommandCall& call)
{
    if (!call.ArgIs(0, u"RESETSTATS"))
        return false;
    Rs485xClearStats();
    ZbxClearStats();
    TwtClearStats();
    TwTcClntResetStats();
    return true;
}

bool CommandKeywords::ScrollingList(CommandCall& call)
{
    CScrollingListView& list = call.view.listView_;
    bool changed = false;
    uint8_t more = 0;
    if (call.ArgIs(0, u"UP")) {
        changed = list.LineUp(&more);
        *call.repeatWhileHeld = more != 0;
    } else if (call.ArgIs(0, u"DOWN")) {
        changed = list.LineDown(&more);
        *call.repeatWhileHeld = more != 0;
    } else if (call.ArgIs(0, u"PAGEUP")) {
        changed = list.PageUp();
    } else if (call.ArgIs(0, u"PAGEDOWN")) {
        changed = list.PageDown();
    } else if (call.ArgIs(0, u"TOP")) {
        changed = list.Top();
    } else if (call.ArgIs(0, u"BOTTOM")) {
        changed = list.Bottom();
    } else if (call.ArgIs(0, u"SELECT")) {
        changed = list.SelectCurrent();
        *call.repeatWhileHeld = false;
    } else {
        return false;
    }
    *call.fastRepeat = true;
    if (changed) {
        const host::RECT area = list.Area();
        call.view.RedrawArea(true, &area, nullptr, 0);
    }
    return true;
}

namespace {

enum class ItemListMove { Up, Down, PageUp, PageDown, Top, Bottom, Select, Command, None };

ItemListMove ItemListMoveOf(const CommandCall& call)
{
    constexpr std::pair<std::u16string_view, ItemListMove> kMoves[] = {
        {u"UP", ItemListMove::Up},         {u"DOWN", ItemListMove::Down}, {u"PAGEUP", ItemListMove::PageUp},
        {u"PAGEDOWN", ItemListMove::PageDown}, {u"TOP", ItemListMove::Top}, {u"BOTTOM", ItemListMove::Bottom},
        {u"SELECT", ItemListMove::Select}, {u"COMMAND", ItemListMove::Command},
    };
    for (const auto& [word, move] : kMoves) {
        if (call.ArgIs(0, word))
            return move;
    }
    return ItemListMove::None;
}

// Runs the move on one list; nothing when it does not apply (a command
// without its two numbers). *changed tells whether the list moved.
bool RunItemListMove(CommandCall& call, ItemListMove move, CZYLSysVarItemList& list, bool* changed)
{
    uint8_t more = 0;
    switch (move) {
    case ItemListMove::Up: *changed = list.LineUp(&more); *call.repeatWhileHeld = more != 0; return true;
    case ItemListMove::Down: *changed = list.LineDown(&more); *call.repeatWhileHeld = more != 0; return true;
    case ItemListMove::PageUp: *changed = list.PageUp(); return true;
    case ItemListMove::PageDown: *changed = list.PageDown(); return true;
    case ItemListMove::Top: *changed = list.Top(); return true;
    case ItemListMove::Bottom: *changed = list.Bottom(); return true;
    case ItemListMove::Select:
        *changed = list.SelectCurrent();
        *call.repeatWhileHeld = false;
        *call.alsoRunAction = true;
        return true;
    case ItemListMove::Command:
        if (call.tokens.Count() < 4)
            return false;
        *changed = list.RunCommand(uint8_t(ParseCommandNumber(call.Arg(2))), uint16_t(ParseCommandNumber(call.Arg(3))));
        *call.repeatWhileHeld = false;
        return true;
    case ItemListMove::None: break;
    }
    return false;
}

} // namespace

// "TWOWAYSCROLLINGLIST!<move>!<N>": the move on every item list of the page
// whose list number is N - 1.
bool CommandKeywords::TwoWayScrollingList(CommandCall& call)
{
    const ItemListMove move = ItemListMoveOf(call);
    if (move == ItemListMove::None)
        return false;
    const int64_t number = int64_t{ParseCommandNumber(call.Arg(1))} - 1;
    bool handled = false;
    // Copied: a move may redraw, and nothing may change the page's lists
    // under the loop.
    const std::vector<CZYLSysVarItemList*> lists = call.view.PageItemLists();
    for (CZYLSysVarItemList* list : lists) {
        if (!list || int64_t{list->listNumber} != number)
            continue;
        bool changed = false;
        if (!RunItemListMove(call, move, *list, &changed))
            continue;
        handled = true;
        if (!changed)
            continue;
        call.view.StopAnimation(list->button);
        const host::RECT area = ElementRect(*list->button);
        call.view.RedrawArea(true, &area, nullptr, 0);
        if (list->linkedSlider) {
            const host::RECT slider = ElementRect(*list->linkedSlider->button);
            call.view.RedrawArea(true, &slider, nullptr, 0);
        }
    }
    if (handled)
        *call.fastRepeat = true;
    return handled;
}

namespace {

// A recording's name from the display program is a file name only, never
// a path: an engine would keep its recordings in a folder of its own.
bool IsRecordingName(std::u16string_view name)
{
    if (name.empty() || name == u"." || name == u"..")
        return false;
    return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

// One argument of an intercom command, kept alive for the call.
struct IntercomArgument {
    uint32_t number = 0;
    std::array<char, kIntercomRecordingNameBytes> text{};
    void* pointer = nullptr;

    void SetNumber(uint32_t value)
    {
        number = value;
        pointer = &number;
    }
    void SetText(std::u16string_view value, size_t bytes)
    {
        IntercomText(value, std::span<char>(text.data(), bytes));
        pointer = text.data();
    }
};

// Reads the sub-command's value into argument; false when the command
// cannot be sent (a name that is no file name, a node that discovery does
// not know).
bool ReadIntercomArgument(CommandCall& call, const IntercomKeyword& keyword, IntercomArgument* argument)
{
    const std::u16string_view value = CommandPrefixValue(call.Arg(0), keyword.name).value_or(std::u16string_view{});
    switch (keyword.form) {
    case IntercomArgForm::None:
    case IntercomArgForm::Talk: return true;
    case IntercomArgForm::Fixed: argument->SetNumber(keyword.fixed); return true;
    case IntercomArgForm::Number: argument->SetNumber(uint32_t(ParseCommandNumber(value))); return true;
    case IntercomArgForm::ShortNumber:
        argument->SetNumber(uint32_t(int16_t(ParseCommandNumber(value))));
        return true;
    case IntercomArgForm::VideoSource: {
        const int16_t source = int16_t(ParseCommandNumber(value));
        argument->SetNumber(source == 0 ? IntercomDefaultVideoSource() : uint32_t(int32_t{source} + 1));
        return true;
    }
    case IntercomArgForm::Text: argument->SetText(value, kIntercomTextBytes); return true;
    case IntercomArgForm::RecordingName:
        if (!IsRecordingName(value)) {
            DebugPrintf("Command: a recording is named by a file name only\r\n");
            return false;
        }
        argument->SetText(value, kIntercomRecordingNameBytes);
        return true;
    case IntercomArgForm::NodeAddress: {
        uint8_t ip[4];
        if (GetIpFromZylAddr(uint8_t(ParseCommandNumber(value)), ip, nullptr) != 0)
            return false;
        std::snprintf(argument->text.data(), kIntercomTextBytes, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
        argument->pointer = argument->text.data();
        return true;
    }
    }
    return false;
}

// "REGISTER" with its three texts. They carry the account's credentials:
// nothing here traces them.
void SendIntercomRegistration(CommandCall& call)
{
    if (call.tokens.Count() != 4)
        return;
    IntercomArgument texts[3];
    for (uint32_t i = 0; i < 3; ++i)
        texts[i].SetText(call.Arg(i + 1), kIntercomTextBytes);
    call.view.IntercomEngine().Command(kIntercomRegister, texts[0].pointer, texts[1].pointer, texts[2].pointer);
}

// "SENDDTMF:" with its digits and two numbers. The device pauses 200 ms
// before the tones; here the view's timer waits instead of the UI thread.
void SendIntercomTones(CommandCall& call, std::u16string_view digits)
{
    if (call.tokens.Count() != 3)
        return;
    CRemoteView::PendingDtmf tones;
    static_assert(sizeof tones.digits == kIntercomDtmfBytes);
    IntercomText(digits, tones.digits);
    // Cut to 16 bits as every short number of the intercom's.
    tones.x = uint32_t(int16_t(ParseCommandNumber(call.Arg(1))));
    tones.y = uint32_t(int16_t(ParseCommandNumber(call.Arg(2))));
    call.view.SendDtmfLater(tones);
}

} // namespace

// Every sub-command is one request to the view's intercom engine, whose
// answer is not looked at; the element's own action runs as well.
bool CommandKeywords::Intercom(CommandCall& call)
{
    *call.alsoRunAction = true;
    if (call.ArgIs(0, u"REGISTER")) {
        SendIntercomRegistration(call);
        return true;
    }
    if (const auto digits = call.ArgPrefix(0, u"SENDDTMF:")) {
        SendIntercomTones(call, *digits);
        return true;
    }
    if (call.tokens.Count() != 1)
        return false;
    const IntercomKeyword* keyword = FindSubCommand(kIntercomKeywords, call.Arg(0));
    if (!keyword)
        return false;
    if (keyword->form == IntercomArgForm::Talk) {
        call.view.SetTalk(true);
        return true;
    }
    IntercomArgument argument;
    if (!ReadIntercomArgument(call, *keyword, &argument))
        return false;
    call.view.IntercomEngine().Command(keyword->code, argument.pointer, nullptr, nullptr);
    if (keyword->oncePerPress)
        *call.repeatWhileHeld = false;
    return true;
}

bool CommandKeywords::Rtsp(CommandCall& call)
{
    *call.alsoRunAction = true;
    if (call.tokens.Count() != 1)
        return false;
    const IntercomKeyword* keyword = FindSubCommand(kRtspKeywords, call.Arg(0));
    if (!keyword)
        return false;
    call.view.IntercomEngine().Command(keyword->code, nullptr, nullptr, nullptr);
    return true;
}
