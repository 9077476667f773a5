// The keyword command processor: the tokens, the matching rules, the
// keyword table per family (text, result, flags, effect) on a real view,
// the repeat of a held command text, and the intercom's requests as a
// recording engine sees them.
#include "host/clock.h"
#include "host/registry.h"
#include "host/window.h"
#include "panel/model/data_file.h"
#include "network/clients/tw_sl_client.h"
#include "network/transports/ethx.h"
#include "network/transports/ethx_internal.h"
#include "network/transports/remote_xports.h"
#include "network/transports/rs485x.h"
#include "network/transports/zbx.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/view/command_processor.h"
#include "panel/view/command_processor_internal.h"
#include "panel/view/radio_power_table.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/backlight_control.h"
#include "shell/desktop_settings.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/intercom_recorder.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;

// A text with n bangs has n arguments, and their spaces are kept. FRAME has none, whereas
// BACKLIGHT! has one that is empty, a difference the keywords rely on when they count arguments.
TEST(CommandTokens, SplitAtEveryBangWithEmptyArgumentsKept)
{
    const struct {
        std::u16string text;
        std::u16string keyword;
        std::vector<std::u16string> args;
    } cases[] = {
        {u"FRAME", u"FRAME", {}},
        {u"FRAME!NEXT", u"FRAME", {u"NEXT"}},
        {u"BACKLIGHT!", u"BACKLIGHT", {u""}},
        {u"A!!B", u"A", {u"", u"B"}},
        {u"!X", u"", {u"X"}},
        {u"IDLEPAGE!SETUP! 3 !60", u"IDLEPAGE", {u"SETUP", u" 3 ", u"60"}},
        {u"", u"", {}},
    };
    for (const auto& c : cases) {
        // Copying the characters one by one keeps only their low bytes, which is enough for a
        // trace of plain ASCII text.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const std::u16string original = c.text;
        const CCommandTokens tokens(c.text);
        EXPECT_EQ(tokens.Keyword(), c.keyword);
        ASSERT_EQ(tokens.Count(), c.args.size());
        for (uint32_t i = 0; i < tokens.Count(); ++i)
            EXPECT_EQ(*tokens.GetArg(i), c.args[i]);
        // One past the last argument gives nothing, so callers can ask without checking the count
        // first.
        EXPECT_FALSE(tokens.GetArg(tokens.Count()));
        EXPECT_EQ(c.text, original); // the tokens have their own copy
    }
}

TEST(CommandMatching, FoldsOnlyAToZAndReadsPrefixes)
{
    EXPECT_TRUE(CommandWordEquals(u"quit", u"QUIT"));
    EXPECT_TRUE(CommandWordEquals(u"QuIt", u"QUIT"));
    EXPECT_FALSE(CommandWordEquals(u"QUITS", u"QUIT"));
    // Letters beyond A to Z are compared as they stand.
    EXPECT_FALSE(CommandWordEquals(u"\u00e4", u"\u00c4"));
    // The two brackets differ in the bit 0x20, just as a capital and its small letter do.
    // Comparing with that bit ignored would make them equal.
    EXPECT_FALSE(CommandWordEquals(u"[", u"{"));
    // Gives the text behind the prefix. An empty rest is still a match, as for SET: alone, and
    // differs from no match, as for SET without the colon. The prefix has to stand at the very
    // start.
    EXPECT_EQ(CommandPrefixValue(u"set:40", u"SET:"), std::u16string_view(u"40"));
    EXPECT_EQ(CommandPrefixValue(u"SET:", u"SET:"), std::u16string_view(u""));
    EXPECT_FALSE(CommandPrefixValue(u"SET", u"SET:"));
    EXPECT_FALSE(CommandPrefixValue(u"RESET:1", u"SET:"));
}

// Leading blanks and one sign are skipped, then digits are read up to the first other character.
// Without a digit directly after the sign the value is 0, as for "- 5", and numbers beyond 32 bits
// stop at the nearest limit.
TEST(CommandMatching, NumbersAreSignedDecimalAndSaturate)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    const struct {
        std::u16string text;
        int32_t value;
    } cases[] = {
        {u"", 0},           {u"abc", 0},          {u"+40x", 40},          {u"  -7", -7},
        {u"\t12", 12},      {u"- 5", 0},          {u"2147483647", kMax},  {u"2147483648", kMax},
        {u"-2147483648", kMin}, {u"-2147483649", kMin}, {u"99999999999999999999999", kMax}, {u"007", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(ParseCommandNumber(c.text), c.value);
    }
}

TEST(CommandKeywordTable, KeywordsAreDistinctAndFoundInOrder)
{
    for (size_t i = 0; i < std::size(kCommandKeywords); ++i) {
        // No two names may be equal when case is ignored, or the later one could never be found.
        for (size_t j = i + 1; j < std::size(kCommandKeywords); ++j)
            EXPECT_FALSE(CommandWordEquals(kCommandKeywords[i].name, kCommandKeywords[j].name));
        EXPECT_EQ(FindCommandKeyword(kCommandKeywords[i].name), &kCommandKeywords[i]);
    }
    // Ties this keyword to its place in the table: an entry added before it shifts the index.
    EXPECT_EQ(FindCommandKeyword(u"twowayscrollinglist"), &kCommandKeywords[14]);
    EXPECT_EQ(FindCommandKeyword(u"FRAMES"), nullptr);
}

constexpr host::COLORREF kWhite = 0xFFFFFF;

// Page 0 has layers 0 to 2; page 1 shows a scrolling list of five items in
// three rows and a button that scrolls it down; pages 2 and 3 are empty.
DisplayProgramWriter CommandProgram()
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    // This one element on layer 2 is what gives page 0 its three layers.
    const uint32_t onLayer2 = writer.AddButton({.x = 0, .y = 0, .layer = 2, .fillColour = kWhite});
    std::vector<uint32_t> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(writer.AddItem({.label = u"item"}));
    // Rows 20 high in an element 60 high make three rows per page, so the last of the five items
    // is reached with the list's top row at 2.
    const uint32_t list = writer.AddList({.flags = 1, .rowHeight = 20, .items = items});
    const uint32_t listElement = writer.AddButton(
        {.x = 0, .y = 0, .width = 100, .height = 60, .actionParam = list, .commandText = u"%SCROLLINGLIST%"});
    // Covers x 150 to 189 and y 0 to 39; the mouse test below presses at 160, 10.
    const uint32_t down = writer.AddButton(
        {.x = 150, .y = 0, .width = 40, .height = 40, .fillColour = kWhite, .commandText = u"SCROLLINGLIST!DOWN"});
    writer.AddPage({.elements = {onLayer2}});
    writer.AddPage({.elements = {listElement, down}});
    writer.AddPage({});
    writer.AddPage({});
    return writer;
}

// Gives each test a real view on the program above and a platform object whose fields the tests
// change directly. Commands go through Run, which calls the processor just as a caller with its
// own flags would.
class Commands : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        host_ = std::make_unique<ViewHost>(CommandProgram().Bytes());
        // WM_CLOSE is only counted: the main window stays.
        host_->main.handler = [](host::UINT message, host::WPARAM, host::LPARAM) -> std::optional<host::LRESULT> {
            if (message == host::WM_CLOSE)
                return 0;
            return std::nullopt;
        };
        ASSERT_TRUE(host_->Create());
    }
    void TearDown() override
    {
        // The view goes first, while the platform object and the window support of the base class
        // still exist.
        host_.reset();
        WindowTest::TearDown();
    }

    // What one command gives back: whether it was handled, and the three flags the processor sets
    // for its caller.
    struct Answer {
        bool handled, fast, repeat, also;
    };
    Answer Run(std::u16string_view text)
    {
        // The flags are preset to the opposite of the processor's entry values, which are fast
        // false, repeat true and also false. A flag the processor forgot to set would therefore be
        // noticed.
        Answer answer{false, true, false, true};
        answer.handled = g_platform->commandProcessor->ProcessCommand(host_->view.get(), text, &answer.fast,
                                                                      &answer.repeat, &answer.also);
        // Some effects, such as WM_CLOSE, arrive as messages, so these are delivered before the
        // test looks at the result.
        host::DispatchPendingMessages();
        return answer;
    }
    CRemoteView& View() { return *host_->view; }

    // Members are built in this order and destroyed in reverse, so the temporary home is in place
    // before the platform object and outlasts it.
    quarro::test::TempHome home_;
    CPlatform platform_;
    std::unique_ptr<ViewHost> host_;
};

// The defaults are the processor's entry values: a case that names only its text and result
// expects the flags to be left at these.
struct KeywordCase {
    std::u16string text;
    bool handled;
    bool fast = false;
    bool repeat = true;
    bool also = false;
};

TEST_F(Commands, KeywordTableGivesResultAndFlags)
{
    // Entry values: fast false, repeat true and also false whatever the
    // caller preset; keywords whose arguments do not fit change nothing.
    const KeywordCase cases[] = {
        {u"", false},
        {u"APP!QUIT", true},
        {u"app!quit", true},
        {u"APP!QUIT!NOW", false},
        {u"APP", false},
        {u"APP!LEAVE", false},
        {u"FRAME", false},
        {u"FRAMES!NEXT", false},
        {u"FRAME!SIDEWAYS", false},
        {u"BACKLIGHT!", false},
        {u"IEXPLORE!BACK", false},
        {u"QM27!COMMIT", false},
        {u"TWOWAY", false},
        {u"TWOWAY!RESETSTATS", true},
        {u"TWOWAY!RESETSTATS!ALL", true},
        {u"ZIGBEE!MFGSTART!1!2!3", false}, // the count is checked before the flag
        {u"ZIGBEE!MFGSTART!1!2!3!4", true, false, true, true},
        {u"ZIGBEE!JOIN", false},
        {u"ZIGBEEMFGTEST", false},
        {u"ZIGBEEMFGTEST!PWR_SET:5", true},
        {u"ZIGBEEMFGTEST!PWR433_SELECT:9!X", true},
        {u"ZIGBEEMFGTEST!PWR_LOUDER", false},
        {u"TWOWAYSCROLLINGLIST!UP", false},
        {u"TWOWAYSCROLLINGLIST!UP!1", false}, // no item lists on the page
        {u"COMPOSITEVID", false},
        {u"QX1!UP", false},
        {u"SCROLLINGLIST!DOWN", false}, // no list on page 0
        {u"IDLEPAGE!SETUP!3", false},
        {u"IDLEPAGE!START!3!60", false},
        {u"IDLEPAGE!SETUP!9!60", false},     // page 9 of 4
        {u"IDLEPAGE!SETUP!1!86401", false},  // beyond a day
        {u"IDLEPAGE!SETUP!1!-1", false},
        {u"IDLEPAGE!SETUP!3!60", true, false, true, true},
        {u"NOSUCHKEYWORD!X", false},
    };
    // All cases run on the same view, one after another, so their effects add up and are checked
    // together after the loop.
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        const Answer answer = Run(c.text);
        EXPECT_EQ(answer.handled, c.handled);
        EXPECT_EQ(answer.fast, c.fast);
        EXPECT_EQ(answer.repeat, c.repeat);
        EXPECT_EQ(answer.also, c.also);
    }
    // One for each spelling of APP!QUIT; the three refused APP texts sent none.
    EXPECT_EQ(host_->main.Count(host::WM_CLOSE), 2u);
    // Only the command that fitted was stored.
    uint32_t value = 0;
    ASSERT_EQ(host::RegistryReadDword(host::RegistryRoot::CurrentUser, kZylKey, u"IdlePageTimeout", &value),
              host::RegistryStatus::Ok);
    EXPECT_EQ(value, 60u);
    // The command counts pages from 1 and the view from 0, so SETUP!3 gives page 2.
    EXPECT_EQ(View().IdlePage(), 2u);
}

TEST_F(Commands, FrameStepsAndWrapsThroughTheLayers)
{
    // Stepping past either end of the layers 0 to 2 comes out at the other. GOTO does not wrap: 7
    // and also -1 lead to the last layer, 2, while a missing number reads as 0.
    const struct {
        uint32_t from;
        std::u16string text;
        uint32_t to;
    } cases[] = {
        {2, u"FRAME!NEXT", 0}, {0, u"FRAME!PREV", 2}, {0, u"frame!next", 1}, {1, u"FRAME!GOTO:7", 2},
        {1, u"FRAME!GOTO:-1", 2}, {2, u"FRAME!GOTO:1", 1}, {2, u"FRAME!GOTO:", 0}, {0, u"FRAME!goto:+2x", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        View().SetLayer(c.from);
        EXPECT_TRUE(Run(c.text).handled);
        EXPECT_EQ(View().CurrentLayer(), c.to);
    }
    // A page without layers stays on layer 0.
    View().ShowPage(2, 0, false);
    EXPECT_TRUE(Run(u"FRAME!NEXT").handled);
    EXPECT_TRUE(Run(u"FRAME!PREV").handled);
    EXPECT_EQ(View().CurrentLayer(), 0u);
}

// The fixture swallows WM_CLOSE, so the window is still there to be minimized after SKRIMO!EXIT.
// It must not be minimized before that command is given.
TEST_F(Commands, DesktopWindowCommands)
{
    EXPECT_TRUE(Run(u"SKRIMO!EXIT").handled);
    EXPECT_EQ(host_->main.Count(host::WM_CLOSE), 1u);
    EXPECT_FALSE(host::IsIconic(host_->main.m_hWnd));
    EXPECT_TRUE(Run(u"SKRIMO!MINIMIZE").handled);
    EXPECT_TRUE(host::IsIconic(host_->main.m_hWnd));
    EXPECT_FALSE(Run(u"SKRIMO!BOGUS").handled);
}

// The same text is no keyword at first and becomes one once mainAppPresent is set, without a new
// view. Even then an unknown key or one argument too many is refused.
TEST_F(Commands, ConditionsDecideWhetherAKeywordExists)
{
    EXPECT_FALSE(Run(u"QX2!HOME").handled);
    platform_.mainAppPresent = 1;
    EXPECT_TRUE(Run(u"QX2!HOME").handled);
    EXPECT_TRUE(Run(u"qx1!ok").handled);
    EXPECT_FALSE(Run(u"QX1!SIDEWAYS").handled);
    EXPECT_FALSE(Run(u"QX1!UP!UP").handled);
}

TEST_F(Commands, ScrollingListKeywordsMoveTheAttachedList)
{
    View().ShowPage(1, 0, false);
    const CScrollingListView& list = View().ListView();
    ASSERT_TRUE(list.IsAttached());
    ASSERT_EQ(list.RowsPerPage(), 3);
    Answer answer = Run(u"SCROLLINGLIST!DOWN");
    EXPECT_TRUE(answer.handled);
    EXPECT_TRUE(answer.fast);
    EXPECT_TRUE(answer.repeat);
    EXPECT_EQ(list.Selection(), 1);
    // With five items and three rows, the last selection is 4 and the top row 5 - 3 = 2.
    EXPECT_TRUE(Run(u"SCROLLINGLIST!BOTTOM").handled);
    EXPECT_EQ(list.Selection(), 4);
    EXPECT_EQ(list.TopRow(), 2);
    // Held on the last row: the list can go no further down.
    EXPECT_TRUE(Run(u"SCROLLINGLIST!UP").handled);
    // UP moved the selection to 3, so this DOWN does move it, to 4. Repeat is already false on the
    // step that reaches the end and not just on the one after it.
    answer = Run(u"SCROLLINGLIST!DOWN");
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.repeat);
    answer = Run(u"SCROLLINGLIST!SELECT");
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.repeat);
    EXPECT_TRUE(answer.fast);
    // Only a known move sets the fast flag; an unknown one leaves all at the entry values.
    answer = Run(u"SCROLLINGLIST!SIDEWAYS");
    EXPECT_FALSE(answer.handled);
    EXPECT_FALSE(answer.fast);
    EXPECT_TRUE(Run(u"SCROLLINGLIST!TOP").handled);
    EXPECT_EQ(list.Selection(), 0);
    EXPECT_EQ(list.TopRow(), 0);
}

TEST_F(Commands, AHeldListButtonRepeatsFastUntilTheEnd)
{
    // Time moves only where the test advances it, so the limit between 499 and 500 ms can be
    // checked exactly. The press itself makes the first step.
    host::VirtualClock clock(1000);
    View().ShowPage(1, 0, false);
    const CScrollingListView& list = View().ListView();
    host::InjectMouseButton(host_->main.m_hWnd, 160, 10, host::MouseButton::Left, true);
    host::DispatchPendingMessages();
    EXPECT_EQ(list.Selection(), 1);
    EXPECT_TRUE(View().IsPressActive());
    // The first repeat comes after 500 ms in fast mode, then every 500 ms.
    clock.Advance(499);
    host::DispatchPendingMessages();
    EXPECT_EQ(list.Selection(), 1);
    clock.Advance(1);
    host::DispatchPendingMessages();
    EXPECT_EQ(list.Selection(), 2);
    // Two of these ten ticks are enough to get from item 2 to item 4; the others show that nothing
    // moves after the end.
    for (int tick = 0; tick < 10; ++tick) {
        clock.Advance(500);
        host::DispatchPendingMessages();
    }
    // The end of the list stopped the repeat; the release ends the press.
    EXPECT_EQ(list.Selection(), 4);
    host::InjectMouseButton(host_->main.m_hWnd, 160, 10, host::MouseButton::Left, false);
    host::DispatchPendingMessages();
    EXPECT_FALSE(View().IsPressActive());
}


TEST_F(Commands, RadioPowerStepsStopAtTheirLimits)
{
    RemoteNetwork& network = *platform_.network;
    // Reads the power back as a signed number from byte 3 of the status: -20 is stored as 236 and
    // has to come back as -20.
    auto power = [&] {
        uint8_t status[16];
        network.CopyRadioStatus(status);
        return int8_t(status[3]);
    };
    const struct {
        int8_t from;
        std::u16string text;
        int8_t to;
    } cases[] = {{20, u"ZIGBEEMFGTEST!PWR_UP", 20}, {19, u"ZIGBEEMFGTEST!pwr_up", 20}, {-20, u"ZIGBEEMFGTEST!PWR_DOWN", -20},
                 {0, u"ZIGBEEMFGTEST!PWR_DOWN", -1}, {7, u"ZIGBEEMFGTEST!PWR_SET:3", 7}};
    // The steps stop at 20 and -20 but still count as handled. PWR_SET is handled too, yet leaves
    // this byte alone, so 7 stays 7.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        network.SetRadioStatusByte(3, uint8_t(c.from));
        EXPECT_TRUE(Run(c.text).handled);
        EXPECT_EQ(power(), c.to);
    }
    // The 433 MHz steps move through the power table and stop at its ends.
    EXPECT_EQ(StepRadioPower433(0xC0, 1), 0xC0);
    EXPECT_EQ(StepRadioPower433(0x00, -1), 0x00);
    EXPECT_EQ(StepRadioPower433(0x30, -1), 0x00);
    // A step goes to the neighbour in the table and not to the next number: one up from 0x30 is
    // the smaller value 0x10.
    EXPECT_EQ(StepRadioPower433(0x30, 1), 0x10);
    EXPECT_EQ(StepRadioPower433(0xF0, -1), 0xE1);
}

TEST_F(Commands, BacklightLevelsStayWithinTheirRange)
{
    CBacklightControl& backlight = *platform_.backlight;
    // A step that would pass 0 or 100 ends there, as from 98 to 100 and from 3 to 0, and SET is
    // held to the same range. A text without a number sets 0, while trailing characters are
    // ignored, so +40x sets 40.
    const struct {
        int from;
        std::u16string text;
        int to;
    } cases[] = {{98, u"BACKLIGHT!UP", 100}, {3, u"BACKLIGHT!DOWN", 0}, {50, u"BACKLIGHT!SET:250", 100},
                 {50, u"BACKLIGHT!SET:", 0}, {50, u"BACKLIGHT!SET:abc", 0}, {50, u"backlight!set:+40x", 40},
                 {50, u"BACKLIGHT!SET:-7", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        backlight.SetLevel(c.from);
        EXPECT_TRUE(Run(c.text).handled);
        EXPECT_EQ(backlight.Level(), c.to);
    }
    EXPECT_FALSE(Run(u"BACKLIGHT!BRIGHTER").handled);
}

TEST_F(Commands, DeviceImageCommandsRunOnlyConfiguredPrograms)
{
    EXPECT_FALSE(Run(u"QM27!FIXRES").handled); // not a keyword on a PC
    // The keyword depends on the platform code, which is changed for this test and put back at the
    // end, so that the view is closed under the usual one.
    platform_.platformCode = kPlatformQM27;
    // No program is named: nothing runs, the commit is signalled, and the
    // keyboard's element still runs its own action.
    EXPECT_TRUE(Run(u"QM27!FIXRES").handled);
    // Not handled but with also set: the caller is told to go on with the element's own action,
    // which would not be the case for a text that is no keyword.
    const Answer keyboard = Run(u"QM27!OSK");
    EXPECT_FALSE(keyboard.handled);
    EXPECT_TRUE(keyboard.also);
    // A relative path names nothing either.
    ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::CurrentUser, u"Software\\Orvanta",
                                          u"OnScreenKeyboardPath", u"osk"));
    EXPECT_FALSE(Run(u"QM27!OSK").handled);
    EXPECT_FALSE(Run(u"QM27!COMMIT").handled);
    platform_.platformCode = kPlatformPc;
}

// The setting is switched on and then off, so whatever it was before, at least one command must
// really change it. The second also shows that the sub-command ignores case.
TEST_F(Commands, SavePasswordCommandsStoreTheDesktopSetting)
{
    EXPECT_TRUE(Run(u"SKRIMO!SAVEPASSWORDON").handled);
    EXPECT_TRUE(Desktop().savePassword);
    EXPECT_TRUE(Run(u"SKRIMO!savepasswordoff").handled);
    EXPECT_FALSE(Desktop().savePassword);
}

TEST_F(Commands, HttpRequestsAreHandledWhenSent)
{
    quarro::test::TcpSink sink;
    ASSERT_TRUE(sink.Start());
    // The sink listens on this machine at a port known only once it has started, so the address is
    // put together here.
    const std::string url = "http://127.0.0.1:" + std::to_string(sink.Port()) + "/light/on";
    // Only the first argument is the address; what follows the next bang is ignored.
    EXPECT_TRUE(Run(u"HTTPREQ!" + std::u16string(url.begin(), url.end()) + u"!ignored").handled);
    // The list of finished requests is read only after one is known to be complete, or its first
    // entry might not exist yet.
    ASSERT_TRUE(sink.WaitFinished(1));
    // The request line is 24 characters long with its line end, so the comparison covers the
    // method, the path without host and port, and the protocol version.
    EXPECT_EQ(sink.Finished()[0].substr(0, 24), "GET /light/on HTTP/1.0\r\n");
    // Nothing is sent without a URL, to an address that is no http one, or
    // through a tunnel that is not open: not handled.
    for (const std::u16string text : {u"HTTPREQ", u"HTTPREQ!ftp://127.0.0.1/x", u"HTTPREQTUNNEL!http://dev/x"})
        EXPECT_FALSE(Run(text).handled);
}

TEST_F(Commands, ResetStatsClearsTheCountersOfEveryModule)
{
    // Raised by one and read back first: a result of 0 after the command then proves that it was
    // the command that cleared them.
    Rs485xIncStat(2);
    ZbxIncStat(3);
    ASSERT_EQ(Rs485xGetStat(2), 1);
    ASSERT_EQ(ZbxGetStat(3), 1);
    EXPECT_TRUE(Run(u"TWOWAY!RESETSTATS").handled);
    EXPECT_EQ(Rs485xGetStat(2), 0);
    EXPECT_EQ(ZbxGetStat(3), 0);
}

// On a virtual clock: the radio module never answers a roam, so the wait
// runs out after 6 s; the action runs as well.
TEST_F(Commands, RoamWaitsForTheRadioAndRunsTheActionToo)
{
    host::VirtualClock clock(1000);
    std::atomic<bool> done{false};
    // The number of threads that wait before the command runs. A higher count later means that the
    // command itself is waiting.
    const int idle = host::WaitingThreadCount();
    std::thread advancer([&] {
        while (!done.load()) {
            // Time moves on only while the command waits, in steps of 100 ms, so the 6 s take
            // about sixty rounds and hardly any real time.
            if (host::WaitingThreadCount() > idle)
                clock.Advance(100);
            std::this_thread::yield();
        }
    });
    const uint32_t start = host::TickCount();
    const Answer answer = Run(u"ZIGBEE!ROAM!AGAIN");
    // The helper thread must be stopped and joined before the test can end, since destroying a
    // running std::thread ends the program.
    done.store(true);
    advancer.join();
    EXPECT_TRUE(answer.handled);
    EXPECT_TRUE(answer.also);
    // At least and not exactly 6 s: the helper may add another step before it sees that the
    // command is done. The unsigned difference also holds if the tick count wraps.
    EXPECT_GE(host::TickCount() - start, 6000u);
}

// Item lists by list number: "TWOWAYSCROLLINGLIST!<move>!N" moves the
// lists numbered N - 1 of the current page.
class ItemListCommands : public Commands {
protected:
    // Takes the place of the base SetUp without calling it, because the view needs another
    // program. The base TearDown still closes the view.
    void SetUp() override
    {
        DisplayProgramWriter writer;
        writer.SetScreen(200, 120);
        auto list = [&](int16_t x, uint16_t id, uint32_t number) {
            return writer.AddButton({.x = x, .y = 0, .width = 30, .height = 60,
                                     .bindings = {quarro::test::ItemListBinding(id, {.listNumber = number})}});
        };
        // The ids 7, 8 and 9 tell the lists apart for their data, the last argument is the number
        // commands use. Two lists share number 0, so one command has to move both.
        const std::vector<uint32_t> elements = {list(0, 7, 0), list(40, 8, 0), list(80, 9, 1)};
        writer.AddPage({.elements = elements});
        host_ = std::make_unique<ViewHost>(writer.Bytes());
        ASSERT_TRUE(host_->Create());
        // The lists of the page are looked up after one period of the subscribe timer has passed
        // and its message has been delivered.
        clock_.Advance(ViewTimerPeriod(kTimerSubscribe));
        host::DispatchPendingMessages();
        ASSERT_EQ(View().PageItemLists().size(), 3u);
        // Gives each list ten rows, numbered 0 to 9; without a size there would be nothing to move
        // through.
        for (uint16_t id : {7, 8, 9}) {
            auto* event = new TwSlEvent{};
            event->listId = id;
            event->size = 10;
            View().OnListData(event);
        }
    }
    CZYLSysVarItemList& List(uint32_t index) { return *View().PageItemLists()[index]; }

    // TearDown closes the view before this member is destroyed, so the view's timers have the
    // virtual clock for their whole life.
    host::VirtualClock clock_{1000};
};

TEST_F(ItemListCommands, MovesActOnTheListsOfTheNumber)
{
    // The number in the text counts from 1: this moves the two lists numbered 0 and leaves the
    // third, numbered 1, where it was.
    Answer answer = Run(u"TWOWAYSCROLLINGLIST!DOWN!1");
    EXPECT_TRUE(answer.handled);
    EXPECT_TRUE(answer.fast);
    EXPECT_TRUE(answer.repeat);
    EXPECT_EQ(List(0).selection, 1);
    EXPECT_EQ(List(1).selection, 1);
    EXPECT_EQ(List(2).selection, 0);
    EXPECT_TRUE(Run(u"TWOWAYSCROLLINGLIST!BOTTOM!1").handled);
    EXPECT_EQ(List(0).selection, 9);
    answer = Run(u"TWOWAYSCROLLINGLIST!DOWN!1");
    EXPECT_TRUE(answer.handled);
    EXPECT_FALSE(answer.repeat); // the end of the list stops a held button
    // COMMAND needs two values after the list number, and with only one it is refused. COMMAND and
    // SELECT are not repeated by a held button, and SELECT also lets the element's own action run.
    // The last case moves the lists back to row 0, which is checked after the loop.
    const KeywordCase cases[] = {
        {u"TWOWAYSCROLLINGLIST!DOWN!3", false}, // no list numbered 2
        {u"TWOWAYSCROLLINGLIST!SIDEWAYS!1", false},
        {u"TWOWAYSCROLLINGLIST!COMMAND!1!5", false},
        {u"TWOWAYSCROLLINGLIST!COMMAND!1!5!6", true, true, false, false},
        {u"TWOWAYSCROLLINGLIST!SELECT!2", true, true, false, true},
        {u"twowayscrollinglist!top!1", true, true, true, false},
    };
    for (const KeywordCase& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        answer = Run(c.text);
        EXPECT_EQ(answer.handled, c.handled);
        EXPECT_EQ(answer.fast, c.fast);
        EXPECT_EQ(answer.repeat, c.repeat);
        EXPECT_EQ(answer.also, c.also);
    }
    EXPECT_EQ(List(0).selection, 0);
}

} // namespace

// --- The intercom and RTSP keywords, against the recording engine --------

class IntercomCommands : public Commands {
protected:
    void SetUp() override
    {
        Commands::SetUp();
        LoadEngine();
    }
    // Kept apart from SetUp because a test that replaces the view has to load the engine again for
    // the new one. The recorder is cleared at the end so that only requests made by commands are
    // counted later.
    void LoadEngine()
    {
        platform_.capabilityFlags |= kCapIntercom;
        ASSERT_TRUE(View().IntercomEngine().Load(nullptr, nullptr));
        recorder_.Clear();
    }

    quarro::test::IntercomRecorder recorder_;
};

using quarro::test::IntercomCall;

TEST_F(IntercomCommands, EachSubCommandIsOneRequestWithItsArgument)
{
    // The calls are the complete list expected from the engine, each a request code with its
    // arguments. An empty list means that nothing may be sent, also for a text that is handled.
    struct Case {
        std::u16string text;
        bool handled;
        std::vector<IntercomCall> calls;
        bool repeat = true;
    };
    // Numbers reach the engine as unsigned 32-bit values: -3 arrives as 4294967293, and a number
    // that is too large as 0x7FFFFFFF. The frame size is cut to 16 bits, so 70000 becomes 70000 -
    // 65536 = 4464, while the bit rate keeps its 70000.
    const Case cases[] = {
        // The element's own action runs whatever the arguments.
        {u"INTERCOM", false, {}},
        {u"INTERCOM!VOL_UP!LOUDER", false, {}},
        {u"INTERCOM!NOSUCHTHING", false, {}},
        {u"INTERCOM!VOL_UPX", false, {}},
        {u"intercom!vol_up", true, {{24, {}}}},
        {u"INTERCOM!UNREGISTER", true, {{2, {}}}},
        {u"INTERCOM!CALLIP:sip.example.net", true, {{3, {"sip.example.net"}}}},
        {u"INTERCOM!CallExtension:42", true, {{9, {"42"}}}},
        {u"INTERCOM!AUTOANSWERRINGONCE", true, {{14, {}}}},
        {u"INTERCOM!MIC_SET:-3", true, {{22, {uint32_t(-3)}}}},
        {u"INTERCOM!MIC_TEST:x", true, {{23, {0}}}},
        {u"INTERCOM!VOL_SET:+70%", true, {{26, {70}}}},
        {u"INTERCOM!SETTRACELEVEL:99999999999", true, {{29, {0x7FFFFFFF}}}},
        // Settings that a held button sends once.
        {u"INTERCOM!BUFFERING_MS:200", true, {{30, {200}}}, false},
        {u"INTERCOM!BUFFER_DELAY:5", true, {{31, {5}}}, false},
        {u"INTERCOM!HALFDUPLEX_TOGGLE", true, {{92, {}}}},
        {u"INTERCOM!HALFDUPLEX:ON", true, {{94, {}}}},
        {u"INTERCOM!AGC_MIC_DISABLE", true, {{79, {}}}},
        {u"INTERCOM!ECHO_MODE_SET:FIXED_MED", true, {{35, {4}}}},
        {u"INTERCOM!echo_mode_set:none", true, {{35, {0}}}},
        {u"INTERCOM!ECHO_MODE_SET:LOUD", false, {}},
        {u"INTERCOM!SILENCE_MODE_SET:NEXT", true, {{50, {6}}}},
        {u"INTERCOM!ECHO_PRECEDENCE_SET:3", true, {{90, {3}}}},
        {u"INTERCOM!ECHO_START_DELAY_DOWN", true, {{40, {}}}},
        {u"INTERCOM!SILENCE_END_DELAY_SET:12", true, {{59, {12}}}},
        {u"INTERCOM!SILENCE_ADAPTIVE_PERIOD_UP", true, {{60, {}}}},
        {u"INTERCOM!VIDEO_RECEIVE_DISABLE", true, {{101, {0}}}},
        {u"INTERCOM!VIDEO_SEND_ENABLE", true, {{114, {1}}}},
        // Platform code 11: source 0 stays 0, the others count from 1.
        {u"INTERCOM!VIDEO_SOURCE:0", true, {{103, {0}}}},
        {u"INTERCOM!VIDEO_SOURCE:2", true, {{103, {3}}}},
        {u"INTERCOM!VIDEO_TX_FRAME_SIZE:70000", true, {{104, {4464}}}},
        {u"INTERCOM!VIDEO_CODEC:-1", true, {{119, {0xFFFFFFFFu}}}},
        {u"INTERCOM!VIDEO_RX_MAX_BIT_RATE:70000", true, {{109, {70000}}}},
        // A recording is named by a file name, never a path.
        {u"INTERCOM!RECORDSTART:call 1.wav", true, {{27, {"call 1.wav"}}}},
        {u"INTERCOM!RECORDSTART:../../home/user/.profile", false, {}},
        {u"INTERCOM!RECORDSTART:/tmp/call.wav", false, {}},
        {u"INTERCOM!RECORDSTART:calls\\call.wav", false, {}},
        {u"INTERCOM!RECORDSTART:..", false, {}},
        {u"INTERCOM!RECORDSTART:", false, {}},
        {u"INTERCOM!RECORDSTOP", true, {{28, {}}}},
        // Registration takes exactly three texts; fewer send nothing.
        {u"INTERCOM!REGISTER!panel7!s3cret!sip.example.net", true, {{1, {"panel7", "s3cret", "sip.example.net"}}}},
        {u"INTERCOM!REGISTER!panel7!s3cret", true, {}},
        {u"INTERCOM!REGISTER", true, {}},
        // A node that discovery does not know is not called.
        {u"INTERCOM!CALLZYL:5", false, {}},
        {u"RTSP", false, {}},
        {u"RTSP!PLAY", true, {{125, {}}}},
        {u"RTSP!Pause", true, {{126, {}}}},
        {u"rtsp!stop", true, {{127, {}}}},
        {u"RTSP!PLAY!NOW", false, {}},
        {u"RTSP!REWIND", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        // The recorder collects across commands; without this each case would also see the
        // requests of the ones before.
        recorder_.Clear();
        const Answer answer = Run(c.text);
        EXPECT_EQ(answer.handled, c.handled);
        // Expected for every text, refused ones too: the element's own action runs in addition to
        // any intercom or RTSP keyword.
        EXPECT_TRUE(answer.also);
        EXPECT_FALSE(answer.fast);
        EXPECT_EQ(answer.repeat, c.repeat);
        EXPECT_EQ(recorder_.Calls(), c.calls);
    }
}

// No entry of the table is hidden by an earlier one, so every sub-command
// reaches its own code.
TEST_F(IntercomCommands, EverySubCommandOfTheTableIsReached)
{
    for (const IntercomKeyword& keyword : kIntercomKeywords) {
        // Names that end in a colon take a value. The word used suits all forms: it is a plain
        // file name where a text is wanted and reads as 0 where a number is.
        const bool prefix = keyword.name.back() == u':';
        const std::u16string text = u"INTERCOM!" + std::u16string(keyword.name) + (prefix ? u"file" : u"");
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        // The keyword and its bang are nine characters, so the rest is what the table is searched
        // for. Finding another entry would mean that an earlier name also matches this text.
        EXPECT_EQ(FindSubCommand(kIntercomKeywords, text.substr(9)), &keyword);
        // These two forms depend on more than the text, a press or a node that discovery knows,
        // and have tests of their own below. Their place in the table has been checked by now.
        if (keyword.form == IntercomArgForm::Talk || keyword.form == IntercomArgForm::NodeAddress)
            continue;
        recorder_.Clear();
        EXPECT_TRUE(Run(text).handled);
        EXPECT_EQ(recorder_.Codes(), std::vector<uint32_t>{keyword.code});
    }
}

TEST_F(IntercomCommands, VideoSourceZeroIsTheFirstSourceOfTheDevice)
{
    // With this platform code source 0 is sent as 1, whereas the table test above expects 0 for
    // the same command under the fixture's own code.
    platform_.platformCode = 26;
    EXPECT_TRUE(Run(u"INTERCOM!VIDEO_SOURCE:0").handled);
    EXPECT_EQ(recorder_.Calls(), (std::vector<IntercomCall>{{103, {1}}}));
    platform_.platformCode = kPlatformPc;
}

// The tones are handed to the view's timer, whose pause the view's own
// tests time: here only what is handed over.
TEST_F(IntercomCommands, TonesAreSentAfterThePauseOnlyWithBothNumbers)
{
    host::VirtualClock clock(5000);
    EXPECT_TRUE(Run(u"INTERCOM!SENDDTMF:123!1!70000").handled);
    // The number -1 is cut to 16 bits and then widened with its sign, so it arrives as 0xFFFFFFFF;
    // 70000 in the line above arrives as 4464. Of the 120 digits 99 are kept, which leaves one
    // byte for the terminating zero.
    EXPECT_TRUE(Run(u"INTERCOM!SENDDTMF:" + std::u16string(120, u'9') + u"!-1!2").handled);
    // Without both numbers nothing is sent, now or later.
    EXPECT_TRUE(Run(u"INTERCOM!SENDDTMF:123").handled);
    EXPECT_TRUE(Run(u"INTERCOM!SENDDTMF:123!1!2!3").handled);
    // The command only hands the tones over: the virtual clock has not moved, and nothing has been
    // sent yet.
    EXPECT_EQ(clock.Now(), 5000u) << "the command waited";
    EXPECT_TRUE(recorder_.Calls().empty());
    // Five timer periods are enough for both tones to go out, in the order in which they were
    // given.
    for (int pause = 0; pause < 5; ++pause) {
        clock.Advance(ViewTimerPeriod(kTimerDtmf));
        host::DispatchPendingMessages();
    }
    // 70000 and -1 cut to 16 bits; the digits cut to fit their 100 bytes.
    EXPECT_EQ(recorder_.Calls(), (std::vector<IntercomCall>{{81, {"123", 1, 4464}},
                                                            {81, {std::string(99, '9'), 0xFFFFFFFFu, 2}}}));
}

TEST_F(IntercomCommands, TalkLastsAsLongAsThePress)
{
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    writer.AddPage({.elements = {writer.AddButton({.x = 0, .y = 0, .width = 40, .height = 40,
                                                   .commandText = u"INTERCOM!TALK"})}});
    // Replaces the view made by SetUp with one that has a talk button. The engine was loaded into
    // the old view, so it is loaded again afterwards.
    host_ = std::make_unique<ViewHost>(writer.Bytes());
    ASSERT_TRUE(host_->Create());
    LoadEngine();
    // The press sends request 70 at once, without waiting for the release.
    host::InjectMouseButton(host_->main.m_hWnd, 10, 10, host::MouseButton::Left, true);
    host::DispatchPendingMessages();
    EXPECT_EQ(recorder_.Codes(), std::vector<uint32_t>{70});
    // Talk is already on: a second request sends nothing.
    EXPECT_TRUE(Run(u"INTERCOM!TALK").handled);
    EXPECT_EQ(recorder_.Codes(), std::vector<uint32_t>{70});
    // The release sends 71 exactly once, although talk was asked for twice during the press.
    host::InjectMouseButton(host_->main.m_hWnd, 10, 10, host::MouseButton::Left, false);
    host::DispatchPendingMessages();
    EXPECT_EQ(recorder_.Codes(), (std::vector<uint32_t>{70, 71}));
}

// A node that discovery found is called at its address.
TEST_F(IntercomCommands, ANodeIsCalledAtTheAddressDiscoveryFound)
{
    static uint8_t receive[kEthxReceiveBufferBytes], send[kEthxSendBufferBytes];
    const uint8_t systemId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EthxInitWithoutSockets(20, systemId, receive, send, false);
    // The announcement is its type, the node number 5 and the eight bytes of the system id, which
    // equal the ones passed to the init call above.
    uint8_t announce[kEthxDiscoveryBytes] = {kEthxDiscoveryAnnounce, 5};
    std::memcpy(announce + 2, systemId, 8);
    const uint8_t from[4] = {127, 0, 0, 77};
    // Handed straight to the handler, so no network is needed; the sender's address is what the
    // node is later called at.
    EthxHandleDatagram(true, announce, sizeof announce, from);
    // 261 is 0x105, whose low byte is 5, the node just announced. Node 6 was never announced and
    // must not be called.
    EXPECT_TRUE(Run(u"INTERCOM!CALLZYL:261").handled); // the low byte names the node
    EXPECT_FALSE(Run(u"INTERCOM!CALLZYL:6").handled);
    // The call goes out as request 3, the same as for CALLIP, with the address written as text.
    EXPECT_EQ(recorder_.Calls(), (std::vector<IntercomCall>{{3, {"127.0.0.77"}}}));
    EthxInitWithoutSockets(20, systemId, receive, send, false); // forgets the node
}

// Without an engine every keyword still answers the same.
TEST_F(Commands, IntercomKeywordsWithoutAnEngineAnswerAlike)
{
    // This fixture loads no engine and sets no intercom capability, yet the answers equal those of
    // the tests above, so a panel's buttons behave alike on both.
    for (const std::u16string text : {u"INTERCOM!VOL_UP", u"INTERCOM!REGISTER!a!b!c", u"RTSP!PLAY"}) {
        const Answer answer = Run(text);
        EXPECT_TRUE(answer.handled);
        EXPECT_TRUE(answer.also);
    }
}
