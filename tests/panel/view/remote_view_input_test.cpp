// Presses on the page view: the element's command to the processor (on the
// simulator over loopback), its hold and release, the press that a waiting
// command blocks, the click, the pressed look, the page change, the keys,
// the navigation texts and the repeat schedule.
#include "host/registry.h"
#include "host/resources.h"
#include "host/sound.h"
#include "host/window.h"
#include "network/clients/tw_tc_clnt.h"
#include "panel/model/data_file.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "resources/resource_table.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/panel_on_simulator.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::kSimPanelNode;
using quarro::test::kSimProcessorNode;
using quarro::test::MakeWav;
using quarro::test::Pack565;
using quarro::test::PanelOnSimulator;
using quarro::test::SimMessage;
using quarro::test::ViewHost;
using quarro::test::WaitUntil;

// Written into the program's settings and expected back as the second byte of each command.
constexpr uint8_t kDeviceId = 0x31;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kPressedGrey = 0x808080;

// A processor command over transport 2 (action kind 6) to the simulator.
ButtonFields CommandButton(int16_t x, uint32_t param, bool wait)
{
    // The low three bytes of param travel as bytes 2 to 4 of the command, high byte first:
    // 0x00050A0B is sent as 05 0A 0B. Each element uses a different byte 2, which lets a test tell
    // which one sent a command.
    return ButtonFields{.x = x, .y = 10, .width = 30, .height = 20, .actionKind = 6, .fillColour = kWhite,
                        .pressedFillColour = kPressedGrey, .actionParam = param, .node = kSimProcessorNode,
                        .waitForCompletion = wait};
}

// Page 0: a command without a wait at (10, 10), one that waits at (50, 10)
// and the hard key 1 with its own command; page 1 is empty.
std::vector<uint8_t> CommandProgram()
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.Settings().deviceId = kDeviceId;
    const uint32_t plain = writer.AddButton(CommandButton(10, 0x00050A0B, false));
    const uint32_t waits = writer.AddButton(CommandButton(50, 0x00060C0D, true));
    // As a signed 16-bit number 0xFF42 is -190, left of the screen, and the size is set to -1
    // below. The element is therefore reached through WM_VIEW_HARD_KEY and not by a touch.
    ButtonFields key = CommandButton(int16_t(0xFF42), 0x00090102, false);
    key.width = key.height = -1;
    const uint32_t hardKey = writer.AddButton(key);
    writer.AddPage({.elements = {plain, waits, hardKey}});
    writer.AddPage({});
    return writer.Bytes();
}

// SendMessage returns after the view has handled the message, so a test can check pixels and state
// on the next line.
host::LRESULT Send(CRemoteView& view, host::UINT message, host::WPARAM wParam, host::LPARAM lParam)
{
    return host::SendMessage(view.m_hWnd, message, wParam, lParam);
}

// The length is tested first because an empty payload has no byte 0 to read.
bool IsCommand(const SimMessage& message)
{
    return !message.payload.empty() && message.payload[0] == kTwMsgTcCommand;
}

class ViewInputOnSimulator : public quarro::test::WindowTest {
protected:
    void SetUp() override { ASSERT_TRUE(panel_.Start(CommandProgram())); }

    void TearDown() override
    {
        // The panel and its simulator stop before the base class tears down the window support
        // they run on.
        panel_.Stop();
        WindowTest::TearDown();
    }

    uint32_t BackPixel(int32_t x, int32_t y) { return panel_.host->BackPixel(x, y); }

    // Gives nothing when no command arrives in time. Tests that expect silence pass a short time
    // so that they don't wait the full five seconds.
    std::optional<SimMessage> NextCommand(uint32_t ms = 5000) { return panel_.sim.WaitForMessage(IsCommand, ms); }

    PanelOnSimulator panel_;
};

// Follows one press from the command through its repeats to the release, and checks the element's
// look and the press count at both ends.
TEST_F(ViewInputOnSimulator, HeldCommandRepeatsAndItsReleaseFollows)
{
    panel_.Press(20, 15);
    const auto command = NextCommand();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->source, kSimPanelNode);
    EXPECT_EQ(command->destination, kSimProcessorNode);
    ASSERT_EQ(command->payload.size(), kTwTcCommandLength);
    // Byte 5 is the tag of this command. The release must carry the same one, and a status from
    // the processor names the command by it.
    const uint8_t tag = command->payload[5];
    EXPECT_EQ(quarro::test::Bytes(command->payload.begin(), command->payload.begin() + 5),
              (quarro::test::Bytes{kTwMsgTcCommand, kDeviceId, 0x05, 0x0A, 0x0B}));
    EXPECT_EQ(BackPixel(20, 15), Pack565(kPressedGrey));
    EXPECT_TRUE(panel_.View().IsPressActive());
    EXPECT_EQ(panel_.View().PressCount(), 1);

    // The command client repeats the held command every 100 ms.
    panel_.Pump(450);
    int repeats = 0;
    // A repeat equals the first command byte for byte, tag included; a new command with another
    // tag would not be counted.
    for (const SimMessage& message : panel_.sim.Messages())
        repeats += IsCommand(message) && message.payload == command->payload;
    // At one command every 100 ms, 450 ms gives about four. The range leaves room for the first
    // command and for timers that run early or late.
    EXPECT_GE(repeats, 3);
    EXPECT_LE(repeats, 7);

    panel_.Release(20, 15);
    const auto release = panel_.sim.WaitForMessageType(kTwMsgTcRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->payload, (quarro::test::Bytes{kTwMsgTcRelease, tag}));
    EXPECT_EQ(BackPixel(20, 15), Pack565(kWhite));
    EXPECT_FALSE(panel_.View().IsPressActive());
    EXPECT_EQ(panel_.View().PressCount(), 0);
    // The release must end the repeats: 300 ms is three repeat periods, and the number of messages
    // may not grow in that time.
    const size_t sent = panel_.sim.Messages().size();
    panel_.Pump(300);
    EXPECT_EQ(panel_.sim.Messages().size(), sent);
}

// A command that waits outlives its release. Until the processor's status arrives, the view keeps
// the press counted and refuses others.
TEST_F(ViewInputOnSimulator, WaitingCommandBlocksPressesUntilItsStatus)
{
    panel_.Press(60, 15);
    const auto command = NextCommand();
    ASSERT_TRUE(command);
    // 0x06 comes from the waiting element's parameter 0x00060C0D.
    EXPECT_EQ(command->payload[2], 0x06);
    panel_.Release(60, 15);
    ASSERT_TRUE(panel_.sim.WaitForMessageType(kTwMsgTcRelease));
    // The press waits for the processor: the element keeps its pressed
    // look and the other element does not take a press.
    EXPECT_TRUE(panel_.View().SendInProgress());
    EXPECT_EQ(BackPixel(60, 15), Pack565(kPressedGrey));
    panel_.Press(20, 15);
    panel_.Release(20, 15);
    // The refused press sends no command, and the count stays at the 1 of the press still waiting.
    EXPECT_FALSE(NextCommand(300));
    EXPECT_EQ(panel_.View().PressCount(), 1);

    // The status carries the tag of the waiting command, and it is what ends the send, restores
    // the fill and takes the press back.
    ASSERT_TRUE(panel_.sim.SendCommandStatus(kTwTcStatusDone, command->payload[5]));
    ASSERT_TRUE(panel_.PumpUntil([&] { return !panel_.View().SendInProgress(); }));
    EXPECT_EQ(BackPixel(60, 15), Pack565(kWhite));
    EXPECT_EQ(panel_.View().PressCount(), 0);
    // The element refused a moment ago now sends its command, so the block is fully lifted.
    panel_.Press(20, 15);
    const auto next = NextCommand();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload[2], 0x05);
    panel_.Release(20, 15);
}

// The main window's keys activate elements as touches do and take back what
// they marked: one press counted, one taken back by FinishPress, or by the
// end of the send when the command waits.
TEST_F(ViewInputOnSimulator, KeyActivationsBalanceTheirPressCount)
{
    CRemoteView& view = panel_.View();
    CDisplayPage* page = panel_.host->program.Page(0);
    ASSERT_TRUE(view.ActivateKeyElement(page->ElementAt(0)));
    EXPECT_EQ(view.PressCount(), 1);
    ASSERT_TRUE(NextCommand());
    // The command of element 0 does not wait, so FinishPress takes the press back itself and
    // returns true.
    EXPECT_TRUE(view.FinishPress());
    EXPECT_EQ(view.PressCount(), 0);

    ASSERT_TRUE(view.ActivateKeyElement(page->ElementAt(1)));
    const auto waiting = NextCommand();
    ASSERT_TRUE(waiting);
    // With a command that waits, FinishPress returns false and leaves the count at 1. The status
    // below takes it back, so the press is not subtracted twice.
    EXPECT_FALSE(view.FinishPress());
    EXPECT_EQ(view.PressCount(), 1);
    ASSERT_TRUE(panel_.sim.SendCommandStatus(kTwTcStatusDone, waiting->payload[5]));
    ASSERT_TRUE(panel_.PumpUntil([&] { return !view.SendInProgress(); }));
    EXPECT_EQ(view.PressCount(), 0);

    // WM_VIEW_HARD_KEY knows keys 1, 8 and 9 only.
    host::SendMessage(view.m_hWnd, WM_VIEW_HARD_KEY, 0, 2);
    EXPECT_FALSE(NextCommand(200));
    // The key's number goes in lParam. Key 1 sends the command of the off-screen element, whose
    // parameter 0x00090102 gives 0x09 in byte 2 and 0x02 in byte 4.
    host::SendMessage(view.m_hWnd, WM_VIEW_HARD_KEY, 0, 1);
    const auto key = NextCommand();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->payload[2], 0x09);
    EXPECT_EQ(key->payload[4], 0x02);
    // The hard key's message has no matching release, so its handling must leave no press active
    // and none counted.
    EXPECT_FALSE(view.IsPressActive());
    EXPECT_EQ(view.PressCount(), 0);
}

// The view without a processor, for what a press does on the panel itself. Sounds go to a
// recording sink, where a test can look at what was played.
class ViewInput : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        host::SetResourceTable(QuarroResourceTable());
        host::SetSoundSink(sink_);
    }

    void TearDown() override
    {
        // Playing stops before its sink is taken away, and the sink before the resource table is
        // emptied.
        host::StopSound();
        host::SetSoundSink(nullptr);
        host::SetResourceTable({});
        WindowTest::TearDown();
    }

    quarro::test::TempHome home_;
    CPlatform platform_;
    // Shared, because the host is given the sink as well while the tests read its history.
    std::shared_ptr<host::RecordingSoundSink> sink_ = std::make_shared<host::RecordingSoundSink>();
};

TEST_F(ViewInput, ClickSoundsAndPressedLookFollowTheElement)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.Settings().defaultClickSound = 0;
    // Samples take two bytes each, so the two sounds are 80 and 120 bytes long and their length
    // alone tells which one played.
    writer.AddSound(MakeWav(40)); // 80 bytes of samples
    writer.AddSound(MakeWav(60));
    const struct {
        int32_t sound;
        uint32_t flags;
        // Three meanings: 0 for no sound, another number for the program's sound of that many
        // bytes, and empty for the built-in click.
        std::optional<size_t> played; // bytes of the sound, or the built-in click
        bool pressedLook;
    } cases[] = {
        {-1, 0, 80, true},             // the settings block's default
        {1, 0, 120, true},             // its own
        {9, 0, std::nullopt, true},    // past the table: the built-in click
        {-2, 0, 0, true},              // none
        {1, kButtonFlagSilent, 0, false},
    };
    std::vector<uint32_t> elements;
    // The buttons stand at x = 0, 20, 40, 60 and 80, each 15 wide, with a gap of 5. The loop below
    // presses each one 5 pixels in from its left edge.
    for (size_t i = 0; i < std::size(cases); ++i)
        elements.push_back(writer.AddButton({.x = int16_t(i * 20), .width = 15, .height = 15,
                                             .flags = cases[i].flags, .sound = cases[i].sound,
                                             .fillColour = kWhite, .pressedFillColour = kPressedGrey}));
    writer.AddPage({.elements = elements});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const int32_t x = int32_t(i * 20) + 5;
        host::StopSound();
        // The history keeps growing over all the cases, so each case counts from where the one
        // before left off.
        const size_t before = sink_->History().size();
        Send(*host.view, host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(x, 5));
        EXPECT_EQ(host.BackPixel(x, 5), Pack565(c.pressedLook ? kPressedGrey : kWhite));
        // The view captures the pointer at the press and gives it up at the release, even for the
        // silent element that shows no pressed look.
        EXPECT_EQ(host::GetCapture(), host.view->m_hWnd);
        Send(*host.view, host::WM_LBUTTONUP, 0, host::MAKELPARAM(x, 5));
        EXPECT_EQ(host.BackPixel(x, 5), Pack565(kWhite));
        EXPECT_NE(host::GetCapture(), host.view->m_hWnd);
        EXPECT_EQ(host.view->PressCount(), 0);
        // The click plays asynchronously.
        if (c.played == 0u) {
            // An empty optional is not equal to 0, so the built-in click does not come this way.
            // Silence can only be shown by waiting a while.
            EXPECT_FALSE(WaitUntil([&] { return sink_->History().size() > before; }, 100));
            continue;
        }
        // Exactly one more entry: a click that played twice would fail here.
        ASSERT_TRUE(WaitUntil([&] { return sink_->History().size() == before + 1; }));
        // One sound at a time: the next click would be dropped while this plays.
        ASSERT_TRUE(WaitUntil([&] { return sink_->History().back().finished; }));
        if (c.played)
            EXPECT_EQ(sink_->History().back().samples.size(), *c.played);
        else
            EXPECT_NE(sink_->History().back().format.sampleRate, 8000u); // not one of the program's
    }
    // Beside every element nothing is pressed and nothing is captured.
    Send(*host.view, host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(95, 55));
    // The last button ends before x = 95 and all of them end above y = 15, so (95, 55) hits none.
    EXPECT_FALSE(host.view->IsPressActive());
    EXPECT_NE(host::GetCapture(), host.view->m_hWnd);
}

// Runs the same two presses with the page change made at the press and then put off to the
// release. Both must end on page 1 with no press left counted.
TEST_F(ViewInput, PressChangesThePageAtOnceOrAtTheReleaseWhenDelayed)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    // The two buttons lead to the same page and differ in flag bit 16. With it set, the change
    // adds nothing to the page history.
    const uint32_t jump = writer.AddButton({.x = 10, .y = 10, .width = 20, .height = 20, .targetPage = 1});
    const uint32_t quiet =
        writer.AddButton({.x = 40, .y = 10, .width = 20, .height = 20, .targetPage = 1, .flags = 1u << 16});
    writer.AddPage({.backgroundColour = 0x0000FF, .elements = {jump, quiet}});
    writer.AddPage({.backgroundColour = 0x00FF00});
    const std::vector<uint8_t> bytes = writer.Bytes();
    for (const bool delayed : {false, true}) {
        SCOPED_TRACE(delayed);
        if (delayed) {
            // Written before the view is created, so that the view finds the setting. Nothing in
            // the loop removes it again, which is why the pass without delay has to come first.
            ASSERT_TRUE(host::RegistryWriteDword(host::RegistryRoot::LocalMachine, u"ZYL", u"DelayedPageChange", 1));
        }
        ViewHost host(bytes);
        ASSERT_TRUE(host.Create());
        // x = 20 lies in the first button (10 to 29) and adds one history entry; x = 50 lies in
        // the second (40 to 59) and adds none.
        for (const auto& [x, history] : {std::pair{20, 1u}, std::pair{50, 0u}}) {
            host.view->ShowPage(0, 0, false);
            // Read after ShowPage, so that only what the press adds is counted and not the return
            // to page 0.
            const uint32_t historyBefore = host.view->HistoryCount();
            Send(*host.view, host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(x, 15));
            EXPECT_EQ(host.view->CurrentPage(), delayed ? 0u : 1u);
            // While the change is put off, the view remembers the pressed element; otherwise there
            // is nothing to remember.
            EXPECT_EQ(host.view->DeferredElement() != nullptr, delayed);
            Send(*host.view, host::WM_LBUTTONUP, 0, host::MAKELPARAM(x, 15));
            EXPECT_EQ(host.view->CurrentPage(), 1u);
            EXPECT_EQ(host.view->HistoryCount() - historyBefore, history);
            // (80, 50) lies outside both buttons, so it shows the page's background and proves
            // that page 1 was drawn, not just selected.
            EXPECT_EQ(host.BackPixel(80, 50), Pack565(0x00FF00));
            EXPECT_EQ(host.view->PressCount(), 0);
        }
    }
}

// The window is half the page's size. The press at (30, 20) must count as (60, 40), inside the
// element that covers 50 to 69 across and 30 to 49 down; undoubled it would miss.
TEST_F(ViewInput, HalfScaleSkinsDoubleThePointer)
{
    platform_.capabilityFlags |= kCapHalfScale;
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t element = writer.AddButton({.x = 50, .y = 30, .width = 20, .height = 20});
    writer.AddPage({.elements = {element}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create(host::RECT{0, 0, 50, 30}));
    Send(*host.view, host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(30, 20));
    EXPECT_EQ(host.view->pressedElement, host.program.Page(0)->ElementAt(0));
    Send(*host.view, host::WM_LBUTTONUP, 0, host::MAKELPARAM(30, 20));
    EXPECT_EQ(host.view->pressedElement, nullptr);
}

// A view whose navigation keys activate the focused element, as the
// navigation handlers do.
class NavigatingView : public CRemoteView {
public:
    // Counts each WM_VIEW_NAV_OK that reaches the window, including those sent while an earlier
    // one is still being handled.
    int okMessages = 0;

protected:
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override
    {
        if (message != WM_VIEW_NAV_OK)
            return CRemoteView::ProcessWindowMessage(hwnd, message, wParam, lParam, result);
        ++okMessages;
        // With nothing focused the message is still counted and answered, but no element is
        // activated.
        if (CDisplayButton* focused = Program()->Page(CurrentPage())->GetFocusedButton()) {
            ActivateElement(focused, false);
            // ActivateElement counts a press, and FinishPress takes it back. Without this call the
            // count checked at the end of the test would not return to 0.
            FinishPress();
        }
        *result = 0;
        return true;
    }
};

// The pressed element's text sends the OK message, whose handler activates the focused element,
// and that one has the same text. If it sent the message again, the handler would keep calling
// itself; a count of 1 shows that the chain stops.
TEST_F(ViewInput, OkTextOnAFocusedOkElementSendsOneKey)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t ok = writer.AddButton({.x = 10, .y = 10, .width = 20, .height = 20, .commandText = u"QX1!OK"});
    const uint32_t other = writer.AddButton({.x = 40, .y = 10, .width = 20, .height = 20, .commandText = u"QX1!OK"});
    writer.AddPage({.elements = {ok, other}});
    ViewHost host(writer.Bytes());
    auto view = std::make_unique<NavigatingView>();
    NavigatingView* navigating = view.get();
    // The view is replaced before Create, so the window's messages go to the derived class. The
    // host owns the view, and the plain pointer is kept only to read its counter.
    host.view = std::move(view);
    ASSERT_TRUE(host.Create());
    CDisplayPage* page = host.program.Page(0);
    page->SetFocus(page->ElementAt(0));
    // The press lands on the second button while the focus is on the first, so two different
    // elements with the OK text take part.
    Send(*host.view, host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(50, 15));
    Send(*host.view, host::WM_LBUTTONUP, 0, host::MAKELPARAM(50, 15));
    EXPECT_EQ(navigating->okMessages, 1);
    EXPECT_EQ(host.view->PressCount(), 0);
    EXPECT_FALSE(host.view->IsPressActive());
}

TEST(RepeatSchedule, FastRepeatsSpeedUpEveryThirdTick)
{
    // The period in force after each tick of a held fast repeat, starting
    // from its first 500 ms.
    const std::vector<uint32_t> expected = {500, 500, 500, 500, 166, 166, 166, 83, 83, 83, 55, 55, 55, 41};
    uint32_t period = kRepeatFirstFastMs;
    std::vector<uint32_t> periods = {period};
    for (uint32_t count = 0; periods.size() < expected.size(); ++count) {
        // A result of 0 means that the period stays as it is. Only other values replace it, and
        // the list records the period in force either way.
        if (const uint32_t next = RepeatPeriodAt(count, true))
            period = next;
        periods.push_back(period);
    }
    // The period changes at every third count and is 500 divided by the count: 500 / 3 = 166 at 3,
    // 83 at 6, 55 at 9 and 41 at 12.
    EXPECT_EQ(periods, expected);

    // A slow repeat does not speed up at count 3. For a fast one the period never falls below 10
    // ms: 500 / 51 would be 9 and 500 / 501 would be 0, yet both give 10. The largest count is a
    // multiple of 3 and gives 10 too; the one below it is not and gives 0.
    const struct {
        uint32_t count;
        bool fast;
        uint32_t period;
    } cases[] = {
        {0, false, 500}, {3, false, 0},   {1, true, 0},    {48, true, 10},
        {51, true, 10},  {501, true, 10}, {0xFFFFFFFF, true, 10}, {0xFFFFFFFE, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RepeatPeriodAt(c.count, c.fast), c.period) << c.count << (c.fast ? " fast" : "");
}

} // namespace
