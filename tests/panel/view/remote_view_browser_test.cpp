/*
 * Tests the browser that a view opens when an element's command text starts with a browser prefix,
 * in two forms. The HostedBrowser tests install a factory of fake web views, which record what the
 * view asks of them as strings. The ProxyBrowser tests start a separate test program, which
 * registers with the view later and logs its arguments and the messages it gets to a file. Both
 * build a display program, create a ViewHost from it, then change pages with ShowPage or run
 * keywords through the command processor. A proxy has to register before it can be driven, so
 * those tests pump messages until the view reports an open browser or the log holds the expected
 * line.
 */
#include "host/browser_proxy.h"
#include "host/clock.h"
#include "host/registry.h"
#include "host/text.h"
#include "host/web_view.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/view/command_processor.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/device_settings.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/temp_runtime.h"
#include "tests/support/test_browser_proxy.h"
#include "tests/support/timer_settle.h"
#include "tests/support/trace_capture.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

using host::RECT;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::ReadProxyLog;
using quarro::test::ViewHost;

// The text comes first because it is what the tests vary; by default the element is 10 by 10 at
// the origin on layer 0. Fields not named here keep the defaults of ButtonFields.
ButtonFields Element(std::u16string text, int16_t x = 0, int16_t y = 0, int16_t width = 10, int16_t height = 10,
                     uint8_t layer = 0)
{
    return ButtonFields{.x = x, .y = y, .width = width, .height = height, .layer = layer, .commandText = text};
}

// --- The hosted web view, against a fake ------------------------------------

struct FakeWebViews;

// Stands in for a real web view and turns each command into a string in calls, so one vector
// comparison checks both the commands and their order. FakeWebViews::Make lists it in live and its
// destructor takes it out again, which lets a test see when the view lets go of it.
class FakeWebView final : public host::WebView {
public:
    FakeWebView(FakeWebViews* log, host::HWND parent, const RECT& rect) : log_(log), parent(parent), rect(rect) {}
    ~FakeWebView() override;

    bool Navigate(std::u16string_view url) override
    {
        std::u16string address;
        if (!host::NormaliseWebUrl(url, &address))
            return false;
        calls.push_back(u"navigate " + address);
        current = address;
        return true;
    }
    void Back() override { calls.push_back(u"back"); }
    void Forward() override { calls.push_back(u"forward"); }
    void Home() override { calls.push_back(u"home"); }
    void Refresh() override { calls.push_back(u"refresh"); }
    void Stop() override { calls.push_back(u"stop"); }
    void Scroll(host::ScrollAxis axis, host::ScrollStep step) override
    {
        // The step's numeric value indexes this table, so the order here has to follow the
        // enumerators of host::ScrollStep.
        static constexpr const char16_t* kSteps[] = {u"line-back", u"line-forward", u"page-back",
                                                     u"page-forward", u"start", u"end"};
        // Gives for example "scroll up-down page-back"; an axis other than Vertical reads as
        // sideways.
        calls.push_back(std::u16string(u"scroll ") + (axis == host::ScrollAxis::Vertical ? u"up-down " : u"sideways ") +
                        kSteps[int(step)]);
    }
    std::u16string CurrentUrl() const override { return current; }

    // Not owned. The destructor still uses it, so the FakeWebViews has to outlive every fake it
    // made.
    FakeWebViews* log_;
    host::HWND parent;
    RECT rect;
    std::vector<std::u16string> calls;
    // Empty until the first accepted Navigate; the other commands do not change it.
    std::u16string current;
};

// Every fake made while it lives, and which of them are gone.
struct FakeWebViews {
    // The object's own address goes along as the context that Make gets back, so it must not move
    // while the factory is installed.
    FakeWebViews() { host::SetWebViewFactory(Make, this); }
    // Removes the factory, so that a view made by a later test cannot call Make with a context
    // that is gone.
    ~FakeWebViews() { host::SetWebViewFactory(nullptr, nullptr); }

    // The caller gets the ownership; live keeps just a plain pointer, which stays valid because
    // the fake erases itself when it is destroyed.
    static std::unique_ptr<host::WebView> Make(host::HWND parent, const RECT& rect, void* context)
    {
        auto* self = static_cast<FakeWebViews*>(context);
        auto view = std::make_unique<FakeWebView>(self, parent, rect);
        self->live.push_back(view.get());
        ++self->made;
        return view;
    }

    // In the order of creation, without the destroyed ones.
    std::vector<FakeWebView*> live;
    // Never goes down, so together with live it tells a browser that was replaced from one that
    // was kept.
    int made = 0;
};

// Defined down here because it needs the complete FakeWebViews.
FakeWebView::~FakeWebView()
{
    std::erase(log_->live, this);
}

// The tests keep their ViewHost as a local, which is destroyed before these members; a fake still
// held by the view can therefore reach fakes_ from its destructor.
class HostedBrowser : public quarro::test::WindowTest {
protected:
    quarro::test::TempHome home_;
    CPlatform platform_;
    FakeWebViews fakes_;
};

// The first page lists a layer 1 element ahead of two on layer 0. Shown on layer 0 it must pass
// over the former and take the first of the latter, and a single web view must result.
TEST_F(HostedBrowser, TheFirstBrowserElementOfTheLayerGetsAWebViewOverItself)
{
    DisplayProgramWriter writer;
    writer.SetScreen(400, 240);
    const uint32_t otherLayer = writer.AddButton(Element(u"%IEXPLORE%http://other.test/", 0, 0, 20, 20, 1));
    const uint32_t first = writer.AddButton(Element(u"%IEXPBRNK%http://example.test/a b", 100, 50, 200, 100));
    const uint32_t second = writer.AddButton(Element(u"%IEXPLORE%http://second.test/", 0, 0, 30, 30));
    const uint32_t empty = writer.AddButton(Element(u"%IEXPLORE%", 5, 6, 70, 80));
    writer.AddPage({.elements = {otherLayer, first, second}});
    writer.AddPage({.elements = {empty}});
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_EQ(fakes_.live.size(), 1u);
    FakeWebView* view = fakes_.live[0];
    EXPECT_EQ(view->parent, host.view->m_hWnd);
    // Left, top, right, bottom: x 100 + width 200 gives 300, y 50 + height 100 gives 150.
    EXPECT_EQ(view->rect, (RECT{100, 50, 300, 150}));
    EXPECT_EQ(view->calls, (std::vector<std::u16string>{u"navigate http://example.test/a%20b"}));
    EXPECT_TRUE(host.view->IsBrowserOpen());
    EXPECT_EQ(host.view->GetWebBrowser(), view);
    // Starts as a non-zero handle, so the check below fails if the call leaves it untouched.
    host::HWND proxy{7u};
    host.view->GetBrowserProxyWindow(&proxy);
    EXPECT_FALSE(proxy);

    // Another page closes it; an element of exactly the prefix opens an
    // empty browser.
    host.view->ShowPage(1, 0, true);
    ASSERT_EQ(fakes_.live.size(), 1u);
    // Two made with one alive: the first page's web view was destroyed and a new one created, not
    // moved.
    EXPECT_EQ(fakes_.made, 2);
    EXPECT_EQ(fakes_.live[0]->rect, (RECT{5, 6, 75, 86}));
    EXPECT_TRUE(fakes_.live[0]->calls.empty());
    host.view->ShowPage(2, 0, true);
    EXPECT_TRUE(fakes_.live.empty());
    EXPECT_FALSE(host.view->IsBrowserOpen());
    EXPECT_EQ(host.view->GetWebBrowser(), nullptr);

    // The layer's own browser on layer 1 of the first page.
    host.view->ShowPage(0, 1, true);
    ASSERT_EQ(fakes_.live.size(), 1u);
    EXPECT_EQ(fakes_.live[0]->calls, (std::vector<std::u16string>{u"navigate http://other.test/"}));
    // The web view goes with the view.
    host.view.reset();
    EXPECT_TRUE(fakes_.live.empty());
}

TEST_F(HostedBrowser, OnAHalfScaleSkinTheRectangleIsHalved)
{
    // Set before the view is created, since the browser opens during Create.
    platform_.capabilityFlags |= kCapHalfScale;
    DisplayProgramWriter writer;
    writer.SetScreen(400, 240);
    writer.AddPage({.elements = {writer.AddButton(Element(u"%IEXPLORE%", 100, 50, 200, 100))}});
    ViewHost host(writer.Bytes());
    // The window is half of the 400 by 240 screen. The element's edges 100, 50, 300, 150 become
    // 50, 25, 150, 75.
    ASSERT_TRUE(host.Create(RECT{0, 0, 200, 120}));
    ASSERT_EQ(fakes_.live.size(), 1u);
    EXPECT_EQ(fakes_.live[0]->rect, (RECT{50, 25, 150, 75}));
}

// A refused address still leaves a web view on the page, but one that never navigated; the trace
// tells why it is empty.
TEST_F(HostedBrowser, OnlyWebAddressesAreOpened)
{
    quarro::test::TraceCapture trace;
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({.elements = {writer.AddButton(Element(u"%IEXPLORE%file:///etc/passwd"))}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_EQ(fakes_.live.size(), 1u);
    EXPECT_TRUE(fakes_.live[0]->calls.empty());
    EXPECT_TRUE(trace.Contains("the browser opens only http and https pages"));
}

TEST_F(HostedBrowser, WithoutAWebViewThePageShowsWithoutABrowser)
{
    // Takes back the factory that the fixture's fakes_ installed; its destructor clearing it once
    // more does no harm.
    host::SetWebViewFactory(nullptr, nullptr);
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({.elements = {writer.AddButton(Element(u"%IEXPLORE%http://example.test/"))}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    EXPECT_FALSE(host.view->IsBrowserOpen());
    EXPECT_EQ(host.view->GetWebBrowser(), nullptr);
}

// The last three start as the opposite of what a browser keyword must answer, so a flag that the
// processor fails to write shows up in the checks.
struct CommandAnswer {
    bool handled = false, fast = true, repeat = false, also = true;
};

// Goes through g_platform, so a platform with a command processor has to exist; the fixtures'
// platform_ member provides it.
CommandAnswer RunCommand(CRemoteView& view, std::u16string_view text)
{
    CommandAnswer answer;
    answer.handled =
        g_platform->commandProcessor->ProcessCommand(&view, text, &answer.fast, &answer.repeat, &answer.also);
    return answer;
}

// The browser keywords drive the web view; a held button repeats them and
// the element's own action does not run.
TEST_F(HostedBrowser, BrowserKeywordsDriveTheWebView)
{
    DisplayProgramWriter writer;
    writer.SetScreen(400, 240);
    writer.AddPage({.elements = {writer.AddButton(Element(u"%IEXPLORE%http://example.test/", 0, 0, 200, 100))}});
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_EQ(fakes_.live.size(), 1u);
    FakeWebView& view = *fakes_.live[0];
    // Drops the navigation that opening the page caused.
    view.calls.clear();
    const struct {
        std::u16string text;
        bool handled;
        std::u16string call; // empty: none
    } cases[] = {
        {u"IEXPLORE!BACK", true, u"back"},
        {u"iexplore!forward", true, u"forward"},
        {u"IEXPLORE!HOME", true, u"home"},
        {u"IEXPLORE!REFRESH", true, u"refresh"},
        {u"IEXPLORE!STOP", true, u"stop"},
        {u"IEXPLORE!GOTO:https://example.test/next page", true, u"navigate https://example.test/next%20page"},
        {u"IEXPLORE!goto:example.test/plain", true, u"navigate http://example.test/plain"},
        // Only web addresses go on.
        {u"IEXPLORE!GOTO:file:///etc/passwd", false, u""},
        {u"IEXPLORE!GOTO:javascript:alert(1)", false, u""},
        {u"IEXPLORE!GOTO:", false, u""},
        {u"IEXPLORE!SCR_UP", true, u"scroll up-down line-back"},
        {u"IEXPLORE!SCR_DOWN", true, u"scroll up-down line-forward"},
        {u"IEXPLORE!SCR_LEFT", true, u"scroll sideways line-back"},
        {u"IEXPLORE!SCR_RIGHT", true, u"scroll sideways line-forward"},
        {u"IEXPLORE!SCR_PGUP", true, u"scroll up-down page-back"},
        {u"IEXPLORE!SCR_PGDOWN", true, u"scroll up-down page-forward"},
        {u"IEXPLORE!SCR_PGLEFT", true, u"scroll sideways page-back"},
        {u"IEXPLORE!SCR_PGRIGHT", true, u"scroll sideways page-forward"},
        {u"IEXPLORE!SCR_TOP", true, u"scroll up-down start"},
        {u"IEXPLORE!SCR_BOTTOM", true, u"scroll up-down end"},
        {u"IEXPLORE!SCR_BEGIN", true, u"scroll sideways start"},
        {u"IEXPLORE!SCR_END", true, u"scroll sideways end"},
        {u"IEXPLORE!SCR_SIDEWAYS", false, u""},
        {u"IEXPLORE!BACK!BACK", false, u""},
        {u"IEXPLORE", false, u""},
    };
    // The three flags are checked for refused texts too: even a bare IEXPLORE or an unknown scroll
    // word must set them, and must leave the web view without a call.
    for (const auto& c : cases) {
        SCOPED_TRACE(host::Utf16ToUtf8(c.text));
        // Each case is compared with the whole list, so the calls of the one before have to go.
        view.calls.clear();
        const CommandAnswer answer = RunCommand(*host.view, c.text);
        EXPECT_EQ(answer.handled, c.handled);
        EXPECT_TRUE(answer.repeat);
        EXPECT_FALSE(answer.also);
        EXPECT_FALSE(answer.fast);
        // An empty call string means an empty list, not a list with one empty string.
        EXPECT_EQ(view.calls, c.call.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.call});
    }
    // Without a browser the keyword does not exist.
    host.view->ShowPage(1, 0, true);
    // The second page has no elements, so showing it closed the browser.
    EXPECT_FALSE(RunCommand(*host.view, u"IEXPLORE!BACK").handled);
}

// Built-in 64520 holds the address the web view shows, as UTF-8; nothing
// without a browser or before its first page.
TEST_F(HostedBrowser, TheBrowsersAddressIsABuiltInValue)
{
    ASSERT_EQ(TwSvDbInit(), 0);
    // Reads the stored value back from the database. A failed read and a value of another type
    // both give nullopt, so "never written" differs from an empty text.
    auto stored = []() -> std::optional<std::string> {
        uint8_t buffer[256];
        uint32_t type = 0;
        // Goes in as the room in the buffer, 256 bytes, and comes back as the length of the text,
        // which is not taken to be terminated.
        uint16_t length = sizeof buffer;
        TwSvDbReadReq request{64520, &type, &length, buffer};
        if (TwSvDbReadValue(&request) != 0 || type != kTwSvTypeText)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(buffer), length);
    };
    DisplayProgramWriter writer;
    writer.SetScreen(400, 240);
    writer.AddPage({.elements = {writer.AddButton(Element(u"%IEXPLORE%"))}});
    writer.AddPage({.elements = {writer.AddButton(Element(u"%IEXPLORE%http://b\u00fccher.test/caf\u00e9"))}});
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    // The page's element is just the prefix: a browser is open but has no address yet, so nothing
    // may be stored.
    host.view->UpdateBuiltInVariable(64520);
    EXPECT_FALSE(stored());
    ASSERT_TRUE(RunCommand(*host.view, u"IEXPLORE!GOTO:http://example.test/one").handled);
    host.view->UpdateBuiltInVariable(64520);
    EXPECT_EQ(stored(), "http://example.test/one");
    host.view->ShowPage(1, 0, true);
    ASSERT_EQ(fakes_.live.size(), 1u);
    // The expected text is taken from the fake, so the test does not depend on how the normaliser
    // spells the non-ASCII host and path, just on the stored value agreeing with it.
    const std::string address = host::Utf16ToUtf8(fakes_.live[0]->current);
    ASSERT_FALSE(address.empty());
    host.view->UpdateBuiltInVariable(64520);
    EXPECT_EQ(stored(), address);
    // No browser: the last value stays.
    host.view->ShowPage(2, 0, true);
    host.view->UpdateBuiltInVariable(64520);
    EXPECT_EQ(stored(), address);
    // The fixture does not reset the database, so the test that set it up does.
    TwSvDbResetForTests();
}

// The prefixes are matched by case: "%iexpbrnk%" gets 2 like any other text, where "%IEXPBRNK%"
// gets 24, the 8 of BARE and the 16 of NBNK together.
TEST(BrowserOptions, ByPrefixWithTheDevicesBit)
{
    const struct {
        std::u16string text;
        uint32_t options;
    } cases[] = {
        {u"%IEXPLORE%http://x", 2}, {u"%IEXPNOAB%", 0}, {u"%IEXPBARE%x", 8},
        {u"%IEXPBRNK%http://x", 24}, {u"%IEXPNBNK%", 16}, {u"%iexpbrnk%", 2}, {u"other", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrowserProxyOptions(c.text, 0), c.options);
        // Bit 3 of the device's options becomes bit 0 of the result, so 24 turns into 25.
        EXPECT_EQ(BrowserProxyOptions(c.text, 1u << 3), c.options | 1);
        // With all bits but bit 3 set the result is the same as with none: the others have no say
        // here.
        EXPECT_EQ(BrowserProxyOptions(c.text, ~(1u << 3)), c.options);
    }
}

// --- The proxy program, against the test proxy -------------------------------

class ProxyBrowser : public quarro::test::WindowTest {
protected:
    // The log variable and the registry value have to be in place before a test creates its view,
    // because the program is started then and inherits the environment. The mode variable is
    // cleared so that a test starts with the proxy's normal behaviour unless it sets one itself.
    void SetUp() override
    {
        platform_.platformCode = kPlatformQM27;
        log_ = home_.Path() + "/proxy.log";
        ::setenv(quarro::test::kTestProxyLogVariable, log_.c_str(), 1);
        ::unsetenv(quarro::test::kTestProxyModeVariable);
        ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::CurrentUser, kBrowserProxyKey, kBrowserProxyValue,
                                              host::Utf8ToUtf16(QUARRO_TEST_BROWSER_PROXY)));
    }
    void TearDown() override
    {
        ::unsetenv(quarro::test::kTestProxyLogVariable);
        ::unsetenv(quarro::test::kTestProxyModeVariable);
        WindowTest::TearDown();
    }

    // Reads the file anew on each call, since another process keeps adding to it.
    std::vector<std::string> Log() const { return ReadProxyLog(log_); }
    // Counts lines by their beginning, so a prefix without the arguments, such as "got 0x1008",
    // matches whatever follows it.
    int Count(const std::string& prefix) const
    {
        const std::vector<std::string> lines = Log();
        return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
    }
    // Counts from the start of the log, not from the call: to wait for a second line of a kind,
    // pass 2 or remove the log first. Messages are pumped meanwhile, so the view can answer the
    // proxy. Gives up with false after 10 seconds.
    bool WaitForLog(const std::string& prefix, int count = 1)
    {
        return quarro::test::PumpUntil([&] { return Count(prefix) >= count; }, 10000);
    }
    // The name from the first "channel " line, or empty if no proxy has logged one. With several
    // runs in one log this is the oldest.
    std::string Channel() const
    {
        for (const std::string& line : Log()) {
            if (line.starts_with("channel "))
                return line.substr(8);
        }
        return {};
    }

    // Members are destroyed in reverse order, so the platform and the settings go before the
    // temporary directories they may use.
    quarro::test::TempHome home_;
    quarro::test::TempRuntime runtime_;
    CDeviceSettings settings_;
    CPlatform platform_;
    std::string log_;
};

// Page 0 has one browser element with the edges 100, 50, 300, 150; page 1 has nothing, so showing
// page 1 is how the tests close the browser.
DisplayProgramWriter BrowserPages(std::u16string first = u"%IEXPBRNK%http://example.test/a b")
{
    DisplayProgramWriter writer;
    writer.SetScreen(400, 240);
    writer.AddPage({.elements = {writer.AddButton(Element(first, 100, 50, 200, 100))}});
    writer.AddPage({});
    return writer;
}

// Asks the view for the proxy window on each call, so a browser must be open. The structure and
// the data belong to the caller and need to live just until SendMessage returns; the const_cast is
// there for the structure's non-const pointer.
void SendToProxy(CRemoteView& view, uint32_t code, std::span<const uint8_t> data)
{
    host::HWND proxy;
    view.GetBrowserProxyWindow(&proxy);
    host::COPYDATASTRUCT message{code, uint32_t(data.size()), const_cast<uint8_t*>(data.data())};
    host::SendMessage(proxy, host::WM_COPYDATA, host::WPARAM(view.m_hWnd.value), host::LPARAM(&message));
}

TEST_F(ProxyBrowser, TheProxyStartsWithTheGeometryRegistersAndIsDrivenAndClosed)
{
    ViewHost host(BrowserPages().Bytes());
    ASSERT_TRUE(host.Create());
    // Creating the view merely starts the program; the browser counts as open once it has
    // registered. The log is printed on failure to show how far it came.
    ASSERT_TRUE(quarro::test::PumpUntil([&] { return host.view->IsBrowserOpen(); }, 10000)) << testing::PrintToString(Log());
    const std::vector<std::string> lines = Log();
    ASSERT_FALSE(lines.empty());
    // The fields are the view's window, left, top, right, bottom, the options (24 for this prefix)
    // and the normalised address.
    EXPECT_EQ(lines[0], "start " + std::to_string(host.view->m_hWnd.value) +
                            " 100 50 300 150 24 http://example.test/a%20b");
    EXPECT_EQ(host.view->GetWebBrowser(), nullptr);

    // What the browser keywords send reaches the program.
    std::u16string url = u"http://next.test/";
    // The terminator is part of the data: 17 characters and the zero are 18 units, the 36 bytes
    // checked below.
    url.push_back(u'\0');
    SendToProxy(*host.view, kProxyGoTo,
                std::span(reinterpret_cast<const uint8_t*>(url.data()), url.size() * 2));
    SendToProxy(*host.view, kProxyPageUp, {});
    // Waits for the later of the two messages; the address sent before it must then be in the log
    // already.
    ASSERT_TRUE(WaitForLog("got 0x100e"));
    EXPECT_EQ(Count("got 0x1007 36 http://next.test/"), 1);

    // The next page closes it.
    host.view->ShowPage(1, 0, true);
    // The view forgets the browser at once, while the close message shows up in the log some time
    // later.
    EXPECT_FALSE(host.view->IsBrowserOpen());
    ASSERT_TRUE(WaitForLog("got 0x1008"));
}

TEST_F(ProxyBrowser, BrowserKeywordsReachTheProgram)
{
    // In "late" mode the proxy holds back its registration until this file exists, which gives the
    // test a moment with a running but unregistered program.
    const std::string gate = home_.Path() + "/register-now";
    ::setenv(quarro::test::kTestProxyModeVariable, ("late:" + gate).c_str(), 1);
    ViewHost host(BrowserPages().Bytes());
    ASSERT_TRUE(host.Create());
    // Before the program registers there is no browser to drive.
    ASSERT_TRUE(WaitForLog("channel "));
    EXPECT_FALSE(RunCommand(*host.view, u"IEXPLORE!BACK").handled);
    // The temporary stream is closed at the end of the statement, so the file is there for the
    // proxy to find.
    std::ofstream(gate).put('1');
    ASSERT_TRUE(quarro::test::PumpUntil([&] { return host.view->IsBrowserOpen(); }, 10000));
    // Refused texts must also send nothing; the exact list compared at the end would show an extra
    // message.
    for (const std::u16string text : {u"IEXPLORE!GOTO:javascript:alert(1)", u"IEXPLORE!GOTO:", u"IEXPLORE!JUMP"})
        EXPECT_FALSE(RunCommand(*host.view, text).handled);
    for (const std::u16string text : {u"IEXPLORE!GOTO:http://next.test/a b", u"IEXPLORE!SCR_PGUP",
                                      u"IEXPLORE!SCR_PGDOWN", u"iexplore!back", u"IEXPLORE!SCR_END"}) {
        const CommandAnswer answer = RunCommand(*host.view, text);
        EXPECT_TRUE(answer.handled);
        EXPECT_TRUE(answer.repeat);
        EXPECT_FALSE(answer.also);
    }
    // The code of SCR_END, the last keyword sent, so the four messages before it are logged by
    // now.
    ASSERT_TRUE(WaitForLog("got 0x1014"));
    std::vector<std::string> got;
    for (const std::string& line : Log()) {
        if (line.starts_with("got "))
            got.push_back(line);
    }
    // The address goes as UTF-16 with its terminator: 23 units.
    EXPECT_EQ(got, (std::vector<std::string>{"got 0x1007 46 http://next.test/a%20b", "got 0x100e 0", "got 0x100d 0",
                                             "got 0x1002 0", "got 0x1014 0"}));
}

TEST_F(ProxyBrowser, TheDevicesBitAndAnEmptyElementShapeTheArguments)
{
    // A settings file of zeros with just the fields this test needs, copied in at their byte
    // offsets.
    std::vector<uint8_t> file(kDeviceSettingsSize);
    // Bit 3 of the options is the one that adds 1 to the prefix's 24, hence the 25 in the expected
    // line.
    const uint32_t version = 4, tailKind = 2, options = 1u << 3;
    std::memcpy(file.data() + kDeviceVersion, &version, 4);
    std::memcpy(file.data() + kDeviceTailKind, &tailKind, 4);
    std::memcpy(file.data() + kDeviceBrowserOptions, &options, 4);
    // Loaded before the view exists, because the options are passed on the program's command line.
    ASSERT_TRUE(settings_.LoadBytes(file));
    // A prefix with nothing after it and one with a refused address must start the program with
    // the same arguments.
    for (const std::u16string text : {u"%IEXPBRNK%", u"%IEXPBRNK%javascript:alert(1)"}) {
        // Each pass needs a fresh log: the start line is read at index 0, and a close left from
        // the first pass would satisfy the wait of the second.
        std::remove(log_.c_str());
        ViewHost host(BrowserPages(text).Bytes());
        ASSERT_TRUE(host.Create());
        ASSERT_TRUE(quarro::test::PumpUntil([&] { return host.view->IsBrowserOpen(); }, 10000));
        // No URL: six fields only.
        EXPECT_EQ(Log().at(0), "start " + std::to_string(host.view->m_hWnd.value) + " 100 50 300 150 25");
        host.view.reset(); // the view's end closes the proxy
        ASSERT_TRUE(WaitForLog("got 0x1008"));
    }
}

TEST_F(ProxyBrowser, AProxyThatRegistersAfterItsPageWasLeftIsClosedAtOnce)
{
    const std::string gate = home_.Path() + "/register-now";
    ::setenv(quarro::test::kTestProxyModeVariable, ("late:" + gate).c_str(), 1);
    ViewHost host(BrowserPages().Bytes());
    ASSERT_TRUE(host.Create());
    // The channel line proves that the program is running, so leaving the page now really happens
    // between its start and its registration.
    ASSERT_TRUE(WaitForLog("channel "));
    host.view->ShowPage(1, 0, true);
    std::ofstream(gate).put('1');
    ASSERT_TRUE(WaitForLog("got 0x1008"));
    // Handles whatever the late registration may still have queued before checking that it opened
    // nothing.
    host::DispatchPendingMessages();
    EXPECT_FALSE(host.view->IsBrowserOpen());
}

TEST_F(ProxyBrowser, ASecondRegistrationClosesTheFirstProxy)
{
    const std::string gate = home_.Path() + "/register-now";
    ::setenv(quarro::test::kTestProxyModeVariable, ("late:" + gate).c_str(), 1);
    ViewHost host(BrowserPages().Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_TRUE(WaitForLog("channel "));
    // The same page again while the first proxy has not registered: no
    // browser is open, so a second one starts.
    host.view->ShowPage(0, 0, false);
    // Both programs write to the same log, so the second one's line makes two.
    ASSERT_TRUE(WaitForLog("channel ", 2));
    // Both wait for the same file, so this releases the two together, in either order.
    std::ofstream(gate).put('1');
    ASSERT_TRUE(WaitForLog("got 0x1008"));
    ASSERT_TRUE(quarro::test::PumpUntil([&] { return host.view->IsBrowserOpen(); }, 10000));
    // Exactly one close: the proxy that registered last must not have been told to end as well.
    EXPECT_EQ(Count("got 0x1008"), 1);
    // The one kept is the one still running.
    host.view->ShowPage(1, 0, true);
    ASSERT_TRUE(WaitForLog("got 0x1008", 2));
}

TEST_F(ProxyBrowser, OnlyTheStartedChildMayRegisterAndOnlyWithFourBytes)
{
    ::setenv(quarro::test::kTestProxyModeVariable, "wrong-size", 1);
    {
        ViewHost host(BrowserPages().Bytes());
        ASSERT_TRUE(host.Create());
        // The program's last line; its registration of the wrong size has been sent by then, so a
        // closed browser here means it was turned down.
        ASSERT_TRUE(WaitForLog("end"));
        host::DispatchPendingMessages();
        EXPECT_FALSE(host.view->IsBrowserOpen());
    }
    // Without this, Channel() below would return the channel of the first, ended run.
    std::remove(log_.c_str());
    ::unsetenv(quarro::test::kTestProxyModeVariable);
    ViewHost host(BrowserPages().Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_TRUE(quarro::test::PumpUntil([&] { return host.view->IsBrowserOpen(); }, 10000));
    host::HWND child;
    host.view->GetBrowserProxyWindow(&child);
    // This process is not a child of the view: its registration is not
    // read, and the connection is closed.
    host::BrowserProxyClient stranger;
    ASSERT_TRUE(stranger.Connect(Channel()));
    // A made-up handle that would show up in GetBrowserProxyWindow if the registration were
    // accepted. It has the right four bytes, so that the sender is the sole reason to refuse it.
    const uint32_t window = 99;
    stranger.Send(kProxyRegister, window, std::span(reinterpret_cast<const uint8_t*>(&window), 4));
    host::ProxyFrame frame;
    // False could also mean that the 10 seconds ran out; Closed() below shows that the view ended
    // the connection.
    EXPECT_FALSE(stranger.Receive(&frame, 10000));
    EXPECT_TRUE(stranger.Closed());
    host::DispatchPendingMessages();
    host::HWND now;
    host.view->GetBrowserProxyWindow(&now);
    EXPECT_EQ(now, child);
    // The real proxy keeps running: a second registration that counted would have closed it.
    EXPECT_EQ(Count("got 0x1008"), 0);
}

TEST_F(ProxyBrowser, AMoveRepaintsTheViewASecondLater)
{
    ::setenv(quarro::test::kTestProxyModeVariable, "moved", 1);
    ViewHost host(BrowserPages().Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_TRUE(quarro::test::PumpUntil([&] { return host.view->IsBrowserOpen(); }, 10000));
    // The move follows the registration on the same connection.
    ASSERT_TRUE(quarro::test::PumpUntil([&] { return host::KillTimer(host.view->m_hWnd, kTimerBrowserRefresh); }, 10000));
}

TEST_F(ProxyBrowser, NothingStartsWithoutAnAbsoluteProgramPath)
{
    quarro::test::TraceCapture trace;
    // The first pass deletes the value that SetUp wrote, the second replaces it with a relative
    // path.
    for (const bool set : {false, true}) {
        if (set)
            ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::CurrentUser, kBrowserProxyKey,
                                                  kBrowserProxyValue, u"test_browser_proxy"));
        else
            ASSERT_TRUE(host::RegistryDeleteValue(host::RegistryRoot::CurrentUser, kBrowserProxyKey,
                                                  kBrowserProxyValue));
        ViewHost host(BrowserPages().Bytes());
        ASSERT_TRUE(host.Create());
        EXPECT_FALSE(host.view->IsBrowserOpen());
    }
    // One trace line for each of the two passes, so a missing value and a relative path are
    // reported alike.
    EXPECT_EQ(trace.Count("EmbroxPath must name an absolute path"), 2);
    // An empty log shows that no program was started in either pass.
    EXPECT_TRUE(Log().empty());
}

} // namespace
