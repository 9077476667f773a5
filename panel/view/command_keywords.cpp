// The keyword families of the command processor: layers and the browser,
// the application and the device, the network, and the lists. Each handler
// gets a text whose keyword and argument count already matched; it checks
// its sub-command and arguments before it changes anything, flags
// included.
#include "panel/view/command_processor_internal.h"

#include "host/registry.h"
#include "host/window.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/twt/twt.h"
#include "panel/model/data_file.h"
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"
#include "panel/view/scrolling_list_view.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"

namespace {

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

// Tried only while a browser is open, which never happens here: see the
// processor's conditions.
bool CommandKeywords::Explore(CommandCall&)
{
    return false;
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
    if (call.ArgIs(0, u"DASHEL"))
        TraceNotPart(call, "the device control panel");
    return false;
}

bool CommandKeywords::Backlight(CommandCall& call)
{
    if (call.ArgIs(0, u"UP") || call.ArgIs(0, u"DOWN") || call.ArgPrefix(0, u"SET:"))
        TraceNotPart(call, "the backlight control");
    return false;
}

bool CommandKeywords::Skrimo(CommandCall& call)
{
    const host::HWND main = call.view.TopLevelWindow();
    if (call.ArgIs(0, u"EXIT")) {
        CloseMainWindow(main);
        return true;
    }
    if (call.ArgIs(0, u"MINIMIZE")) {
        host::ShowWindow(main, host::SW_SHOWMINIMIZED);
        return true;
    }
    return false;
}

bool CommandKeywords::QM27(CommandCall& call)
{
    if (call.ArgIs(0, u"COMMIT") || call.ArgIs(0, u"FIXRES") || call.ArgIs(0, u"OSK"))
        TraceNotPart(call, "the device image's programs");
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

bool CommandKeywords::ZigBee(CommandCall& call)
{
    if (call.ArgIs(0, u"ROAM") || call.ArgIs(0, u"MFGSTART"))
        TraceNotPart(call, "the radio module");
    return false;
}

bool CommandKeywords::ZigBeeMfgTest(CommandCall& call)
{
    TraceNotPart(call, "the radio module");
    return false;
}

bool CommandKeywords::HttpRequest(CommandCall& call)
{
    TraceNotPart(call, "HTTP GET");
    return false;
}

bool CommandKeywords::HttpRequestTunnel(CommandCall& call)
{
    TraceNotPart(call, "HTTP GET");
    return false;
}

bool CommandKeywords::TwoWay(CommandCall& call)
{
    if (!call.ArgIs(0, u"RESETSTATS"))
        return false;
    // The RS-485 and radio transports keep no statistics here: neither is
    // part of this program.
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

bool CommandKeywords::TwoWayScrollingList(CommandCall& call)
{
    TraceNotPart(call, "the item lists");
    return false;
}
