/*
 * Takes a view window through its life: creation or refusal, timers, message handling and
 * destruction. Apart from the check of the registry settings, each test builds a display program
 * in memory, hands its bytes to a ViewHost and calls Create before it uses the window. Platform
 * codes, capability flags and registry values are put in place before Create, because their effect
 * is checked on the view it makes. Results are read back from the window, the variable store and
 * the captured trace. Where time matters, a virtual clock is advanced and the queue is pumped by
 * hand, so nothing waits in real time.
 */
#include "host/clock.h"
#include "host/registry.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/view/remote_view.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using host::RECT;
using host::RegistryRoot;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;

// Builds a 100x60 program with two pages: a coloured one the view starts on and a second left at
// its defaults. The depth is the raw word stored in the program, so 0 is a legal argument and the
// view decides what it means.
DisplayProgramWriter OnePage(uint32_t depth = 0)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.SetBackBufferDepth(depth);
    writer.AddPage({.backgroundColour = host::RGB(0x40, 0x80, 0xC0)});
    writer.AddPage({});
    return writer;
}

// Opens the variable store and collects trace lines in trace_ for each test. Teardown undoes this
// before the base class cleans up its windows.
class ViewLife : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TwSvDbInit(), 0);
        // The lambda captures nothing, so the string to append to travels as the context pointer.
        DebugSetTraceSink(
            [](std::u16string_view line, void* context) {
                static_cast<std::u16string*>(context)->append(line);
            },
            &trace_);
        DebugSetTraceEnabled(true);
    }

    void TearDown() override
    {
        // The sink holds a raw pointer to trace_, so tracing stops and the sink is cleared before
        // the fixture's members are destroyed.
        DebugSetTraceEnabled(false);
        DebugSetTraceSink(nullptr, nullptr);
        TwSvDbResetForTests();
        WindowTest::TearDown();
    }

    quarro::test::TempHome home_;
    std::u16string trace_;
};

TEST_F(ViewLife, TheBackBufferTakesTheProgramsDepthOnAPc)
{
    // The word in the program is a request, not the result: on the PC 0 becomes 16 and 32 becomes
    // 24, while 8 makes Create fail. kPlatformQM27 gives 16 even when 24 is asked for.
    const struct {
        uint32_t platform;
        uint32_t word;
        std::optional<uint32_t> depth; // nothing: the view cannot be made
    } cases[] = {
        {kPlatformPc, 0, 16}, {kPlatformPc, 16, 16},   {kPlatformPc, 24, 24},  {kPlatformPc, 32, 24},
        {kPlatformPc, 8, {}}, {kPlatformQM27, 24, 16}, {kPlatformQM27, 0, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << ": " << c.word);
        // The platform object is not passed to the host, so it must exist and carry its code
        // before the view is created.
        CPlatform platform;
        platform.platformCode = c.platform;
        ViewHost host(OnePage(c.word).Bytes());
        ASSERT_EQ(host.Create(), c.depth.has_value());
        if (c.depth) {
            EXPECT_EQ(host.view->Depth(), *c.depth);
            host::BITMAP bits;
            // Asks the bitmap itself, so a view that reports one depth but allocates another fails
            // here.
            ASSERT_TRUE(host::GetObject(host.view->BackgroundBitmap(), &bits));
            EXPECT_EQ(bits.bmBitsPixel, *c.depth);
            EXPECT_EQ(bits.bmWidth, 100);
        }
    }
}

// A global because the callback that counts captures nothing and is registered with a null
// context.
int g_otherChanges = 0;

TEST_F(ViewLife, AViewWithoutABackBufferGivesUpBeforeAnythingStarts)
{
    // Registered before Create: if the failing view had taken over the store's callback, the write
    // further down would leave the count at 0.
    TwSvDbSetChangeCallback([](TwSvDbChange*) { ++g_otherChanges; }, nullptr);
    ViewHost host(OnePage().Bytes());
    // 10000 x 10000 pixels are more than a bitmap may have.
    EXPECT_FALSE(host.Create(RECT{0, 0, 10000, 10000}));
    EXPECT_FALSE(host::IsWindow(host.view->m_hWnd));
    EXPECT_NE(trace_.find(u"RemoteView: no 10000x10000 back buffer of 16 bits"), std::u16string::npos);
    // The store still reports to whoever had it; no page was shown.
    TwSvDbSetInt(63801, 1);
    EXPECT_EQ(g_otherChanges, 1);
    EXPECT_EQ(host.view->HistoryCount(), 0u);
}

TEST_F(ViewLife, TheBindingsMapHoldsEveryElementOfEveryPage)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    // This label names two variables, so the button is entered under both 100 and 200. The next
    // one names 100 with a format suffix, which is not part of the key, and the plain one adds no
    // entry.
    const uint32_t both = writer.AddButton({.label = u"$%SYSVAR!100%$ and $%SYSVAR!200%$"});
    const uint32_t other = writer.AddButton({.label = u"$%SYSVAR!100!I:%d%$"});
    const uint32_t plain = writer.AddButton({.label = u"Plain"});
    writer.AddPage({.elements = {both, plain}});
    writer.AddPage({.elements = {other, both}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    const auto& map = host.view->Bindings();
    ASSERT_EQ(map.size(), 2u);
    // Entries follow page order, then the order of elements on the page. Variable 100 gets the
    // first button on page 0, then the second and the first on page 1: three entries, with the
    // shared button listed once per page.
    const auto& hundred = map.at(100);
    ASSERT_EQ(hundred.size(), 3u);
    EXPECT_EQ(hundred[0].element, host.program.Button(both));
    EXPECT_EQ(hundred[0].page, host.program.Page(0));
    EXPECT_EQ(hundred[1].element, host.program.Button(other));
    EXPECT_EQ(hundred[1].page, host.program.Page(1));
    EXPECT_EQ(hundred[2].element, host.program.Button(both));
    EXPECT_EQ(hundred[2].page, host.program.Page(1));
    EXPECT_EQ(map.at(200).size(), 2u);
}

TEST_F(ViewLife, TheBusyIndicatorRunsWhereThePlatformHasIt)
{
    const struct {
        uint32_t platform;
        uint32_t capabilities;
        bool runs;
    } cases[] = {
        {kPlatformPc, kCapBusyAnimation, true}, {kPlatformPc, 0, false}, {19, kCapBusyAnimation, false},
        {21, kCapBusyAnimation, false},         {1, kCapBusyAnimation, false}, // option word 7 lacks bit 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        host::VirtualClock clock(100);
        CPlatform platform;
        platform.platformCode = c.platform;
        platform.capabilityFlags = c.capabilities;
        ViewHost host(OnePage().Bytes());
        ASSERT_TRUE(host.Create());
        // Starts from 3 so that a tick is visible: one step takes the value to 0, while a view
        // without the indicator leaves the 3 alone.
        ASSERT_EQ(TwSvDbSetInt(64553, 3), 0);
        // Exactly one period of the busy timer; a longer advance could let it step again and
        // change the expected value.
        clock.Advance(125);
        host::DispatchPendingMessages();
        int32_t value = -1;
        ASSERT_EQ(TwSvDbGetInt(64553, &value), 0);
        EXPECT_EQ(value, c.runs ? 0 : 3);
        // KillTimer succeeds only for a timer that exists, so its result tells whether the view
        // had set one.
        EXPECT_EQ(host::KillTimer(host.view->m_hWnd, kTimerBusy), c.runs);
    }
}

TEST_F(ViewLife, TheWifiPollRunsUnlessTheRegistrySwitchesItOff)
{
    // With the capability, a missing value counts as on and a present one must be exactly 1, so 2
    // switches the poll off just as 0 does.
    const struct {
        uint32_t capabilities;
        std::optional<uint32_t> setting;
        bool runs;
    } cases[] = {
        {kCapWifiPolling, std::nullopt, true}, {kCapWifiPolling, 1, true}, {kCapWifiPolling, 0, false},
        {kCapWifiPolling, 2, false},           {0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The 99 only labels rows without a setting in failure output; it is never written to the
        // registry.
        SCOPED_TRACE(testing::Message() << c.setting.value_or(99));
        // A fresh home for each row keeps a WifiPoll value written by one row from deciding the
        // next, which matters for rows that expect none.
        quarro::test::TempHome home;
        if (c.setting)
            host::RegistryWriteDword(RegistryRoot::LocalMachine, u"ZYL", u"WifiPoll", *c.setting);
        CPlatform platform;
        platform.capabilityFlags = c.capabilities;
        ViewHost host(OnePage().Bytes());
        ASSERT_TRUE(host.Create());
        EXPECT_EQ(host::KillTimer(host.view->m_hWnd, kTimerWifi), c.runs);
    }
}

TEST_F(ViewLife, SettingsAreOnOnlyWhenTheyAreOne)
{
    EXPECT_FALSE(ReadZigBeeNetStatusSetting());
    EXPECT_FALSE(ReadDelayedPageChangeSetting());
    // Two near misses: the right key with a value other than 1, then the value 1 under the wrong
    // key. Neither may switch its setting on.
    host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, u"ZigBeeNetStatus", 2);
    host::RegistryWriteDword(RegistryRoot::LocalMachine, u"SOFTWARE\\ZYL", u"DelayedPageChange", 1);
    EXPECT_FALSE(ReadZigBeeNetStatusSetting());
    EXPECT_FALSE(ReadDelayedPageChangeSetting()); // it lives under HKLM "ZYL"
    host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, u"ZigBeeNetStatus", 1);
    host::RegistryWriteDword(RegistryRoot::LocalMachine, u"ZYL", u"DelayedPageChange", 1);
    EXPECT_TRUE(ReadZigBeeNetStatusSetting());
    EXPECT_TRUE(ReadDelayedPageChangeSetting());
}

TEST_F(ViewLife, KeysGoToTheMainWindowUnchanged)
{
    ViewHost host(OnePage().Bytes());
    ASSERT_TRUE(host.Create());
    // The answer 7 is arbitrary but distinctive: getting it back from the view shows that the main
    // window's result is returned, not just that the key was passed along.
    host.main.handler = [](host::UINT message, host::WPARAM, host::LPARAM) -> std::optional<host::LRESULT> {
        if (message == host::WM_KEYDOWN || message == host::WM_KEYUP)
            return 7;
        return std::nullopt;
    };
    EXPECT_EQ(host::SendMessage(host.view->m_hWnd, host::WM_KEYDOWN, host::VK_LEFT, 0x10001), 7);
    EXPECT_EQ(host::SendMessage(host.view->m_hWnd, host::WM_KEYUP, host::VK_LEFT, 0xC0010001), 7);
    ASSERT_EQ(host.main.Count(host::WM_KEYDOWN), 1u);
    const auto key = std::find_if(host.main.messages.begin(), host.main.messages.end(),
                                  [](const auto& m) { return m.message == host::WM_KEYUP; });
    ASSERT_NE(key, host.main.messages.end());
    EXPECT_EQ(key->wParam, host::VK_LEFT);
    // The top bits of this lParam are set, so the comparison also catches a view that rebuilds or
    // truncates the key data.
    EXPECT_EQ(key->lParam, host::LPARAM(0xC0010001));
}

TEST_F(ViewLife, PrivateMessagesAreHandledAndTheirRecordsFreed)
{
    ViewHost host(OnePage().Bytes());
    ASSERT_TRUE(host.Create());
    // Kept in a local because the handle is still needed after DestroyWindow.
    const host::HWND view = host.view->m_hWnd;
    // With a null lParam there is no record to read, so each handler must cope with that and
    // answer 0.
    for (host::UINT message : kViewMessages)
        EXPECT_EQ(host::SendMessage(view, message, 0, 0), 0) << std::hex << message;
    // Any non-null address will do. It is not a real list, so the handler may only reset the
    // pointer, never follow it.
    host.view->pressedList = reinterpret_cast<CZYLSysVarItemList*>(&host);
    host::SendMessage(view, WM_VIEW_LIST_PRESS_CLEAR, 0, 0);
    EXPECT_EQ(host.view->pressedList, nullptr);
    // Each handler owns the record it is given (the leak checker would tell
    // otherwise); one posted to a window that goes first is freed too.
    host::SendMessage(view, WM_VIEW_VARIABLE_CHANGED, 0, host::LPARAM(new ViewVariableChange{}));
    host::SendMessage(view, WM_VIEW_PAGE_REQUEST, 0, host::LPARAM(new ViewPageRequest{}));
    host::SendMessage(view, WM_VIEW_SOUND_DONE, 0, host::LPARAM(new ViewSoundRequest{}));
    host::SendMessage(view, WM_VIEW_CAMERA_NOTIFY, 9, host::LPARAM(new ViewCameraNotice{}));
    // The deleter goes along with the post because the window is destroyed before the queue is
    // pumped: no handler will receive this record, and the queue has to free it.
    ASSERT_TRUE(host::PostMessage(view, WM_VIEW_CAMERA_NOTIFY, 9, host::LPARAM(new ViewCameraNotice{}),
                                  DeleteViewCameraNotice));
    host.view->DestroyWindow();
    host::DispatchPendingMessages();
    // The page view never asks for erasing.
    EXPECT_EQ(host::SendMessage(view, host::WM_ERASEBKGND, 0, 0), 0);
}

TEST_F(ViewLife, TheTimerTableAndTheBrowserRefresh)
{
    EXPECT_EQ(ViewTimerPeriod(kTimerBusy), 125u);
    EXPECT_EQ(ViewTimerPeriod(kTimerClockMinute), 60000u);
    EXPECT_EQ(ViewTimerPeriod(kTimerWifi), 3000u);
    EXPECT_EQ(ViewTimerPeriod(13), 0u); // not a timer of the view
    host::VirtualClock clock(100);
    ViewHost host(OnePage().Bytes());
    ASSERT_TRUE(host.Create());
    // Nothing may be waiting for a repaint yet, or the update area found later could not be
    // credited to the timer.
    ASSERT_FALSE(host::GetUpdateRect(host.view->m_hWnd, nullptr));
    // Every page display arms the subscription timer.
    EXPECT_TRUE(host::KillTimer(host.view->m_hWnd, kTimerSubscribe));
    host::SetTimer(host.view->m_hWnd, kTimerBrowserRefresh, ViewTimerPeriod(kTimerBrowserRefresh));
    clock.Advance(1000);
    // Limited to one message, since a full pump would also run the repaint and clear the update
    // area before it can be read. The subscription timer was killed above, so it cannot take that
    // one slot.
    ASSERT_EQ(host::DispatchPendingMessages(1), 1u); // the timer; its repaint is still due
    RECT pending;
    ASSERT_TRUE(host::GetUpdateRect(host.view->m_hWnd, &pending));
    EXPECT_EQ(pending, (RECT{0, 0, 100, 60}));
    // A failed kill means the handler already removed its timer: the refresh fires once and must
    // be armed again for another.
    EXPECT_FALSE(host::KillTimer(host.view->m_hWnd, kTimerBrowserRefresh));
}

} // namespace
