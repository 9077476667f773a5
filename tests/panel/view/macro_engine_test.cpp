// The macro engine: the steps' pure part as tables (arithmetic, flags,
// jumps, page steps), and macros made with the display-program writer
// running on the virtual clock: waits, the end report to the view, page
// steps, published flags, the kept flags across a restart, a stop during a
// wait and the cap on steps without a wait.
#include "host/clock.h"
#include "host/files.h"
#include "host/resources.h"
#include "host/sound.h"
#include "host/window.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/model/data_file.h"
#include "panel/view/macro_engine.h"
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"
#include "panel/view/sounds.h"
#include "resources/resource_table.h"
#include "platform/platform.h"
#include "network/clients/tw_tc_clnt.h"
#include "shell/io_monitor.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/panel_on_simulator.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <vector>

namespace {

using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;
using quarro::test::WaitUntil;
using Step = std::array<uint8_t, 7>;

MacroStepResult Decode(MacroState& state, const Step& step, uint64_t index = 0, uint64_t count = 10)
{
    return DecodeMacroStep(state, std::span<const uint8_t, 7>(step), index, count);
}

TEST(MacroSteps, ArithmeticWrapsOnBytes)
{
    const struct {
        uint8_t op, operand, before, other, after;
    } cases[] = {
        {1, 2, 250, 10, 4},   {2, 10, 250, 0, 4},  {3, 2, 3, 5, 254},   {4, 5, 3, 0, 254},
        {5, 2, 0x3C, 0x0F, 0x0C}, {6, 0x0F, 0x3C, 0, 0x0C}, {7, 2, 0x30, 0x0F, 0x3F}, {8, 0x0F, 0x30, 0, 0x3F},
        {9, 0, 0x0F, 0, 0xF0}, {10, 2, 1, 77, 77}, {11, 2, 9, 1, 9}, // unknown operation: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << int(c.op));
        MacroState state;
        state.variables[0] = c.before;
        state.variables[1] = c.other;
        EXPECT_EQ(Decode(state, Step{12, 1, c.op, c.operand}).effect, MacroEffect::None);
        EXPECT_EQ(state.variables[0], c.after);
    }
    // Variable numbers outside 1 to 8 skip the step.
    MacroState state;
    for (const Step& step : {Step{12, 0, 2, 1}, Step{12, 9, 2, 1}, Step{12, 1, 1, 9}, Step{3, 9, 1},
                             Step{8, 0, 5, 0, 0}, Step{4, 0, 1}, Step{13, 9, 1, 0, 0}}) {
        EXPECT_EQ(Decode(state, step).effect, MacroEffect::Skip);
    }
    EXPECT_EQ(state.variables, (std::array<uint8_t, 8>{}));
}

TEST(MacroSteps, JumpsGoForwardBackOrEndTheMacro)
{
    const struct {
        Step step;
        uint8_t variable;
        uint64_t index, next;
        MacroEffect effect;
    } cases[] = {
        {{7, 0, 2, 0, 0}, 0, 3, 6, MacroEffect::None},       // forward 2: k + 1 + 2
        {{7, 0, 1, 1, 0}, 0, 3, 2, MacroEffect::None},       // back 1
        {{7, 0, 0, 0, 1}, 0, 3, 260, MacroEffect::None},     // forward 256 + 0, past the end
        {{7, 0, 4, 1, 0}, 0, 3, 10, MacroEffect::End},       // back beyond the first step
        {{7, 0, 0, 1, 0}, 0, 3, 3, MacroEffect::None},       // back 0: the step itself
        {{7, 0, 1, 2, 0}, 0, 3, 4, MacroEffect::None},       // no direction: no jump
        {{8, 1, 5, 0, 0}, 0, 1, 7, MacroEffect::None},       // var 1 is 0: jumps
        {{8, 1, 5, 0, 0}, 1, 1, 2, MacroEffect::None},
        {{9, 1, 5, 0, 0}, 1, 1, 7, MacroEffect::None},
        {{9, 1, 5, 0, 0}, 0, 1, 2, MacroEffect::None},
        {{14}, 0, 1, 10, MacroEffect::End},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.step[0]) << " at " << c.index);
        MacroState state;
        state.variables[0] = c.variable;
        const MacroStepResult result = Decode(state, c.step, c.index, 10);
        EXPECT_EQ(result.effect, c.effect);
        EXPECT_EQ(result.next, c.next);
    }
}

TEST(MacroSteps, PageStepsAndDelays)
{
    const struct {
        Step step;
        intptr_t page, layer;
    } cases[] = {
        {{11, 0, 1, 0, 0, 0}, 0, intptr_t(0x80000000u)},  // page 1 of a step is index 0, with history
        {{11, 0, 1, 0, 0, 1}, 0, 0},                       // B5 bit 0: no history
        {{11, 0, 0xFE, 3, 0xFF, 1}, -2, 3},                // back
        {{11, 0, 0xFD, 0, 0xFF, 1}, -3, 0},                // the control panel, posted too
        {{11, 0, 0, 255, 0, 1}, -1, 255},                  // page 0 names none; next layer
        {{11, 0, 0x10, 254, 0x01, 1}, 0x10F, 254},
    };
    for (const auto& c : cases) {
        MacroState state;
        const MacroStepResult result = Decode(state, c.step);
        EXPECT_EQ(result.effect, MacroEffect::Page);
        EXPECT_EQ(result.pageParam, c.page);
        EXPECT_EQ(result.layerParam, c.layer);
    }
    MacroState state;
    EXPECT_EQ(Decode(state, Step{2, 0, 2, 5}).delayMs, 2500u);
    EXPECT_EQ(Decode(state, Step{2, 0, 255, 255}).delayMs, (255u * 10 + 255) * 100);
}

TEST(MacroSteps, FlagsByByteAndBit)
{
    MacroState state;
    state.variables[2] = 1;
    // Bit 300 of the volatile bank: byte 37 bit 4, published as 63972.
    MacroStepResult result = Decode(state, Step{13, 3, 3, 0, 1, 44});
    EXPECT_EQ(state.volatileFlags[37], 0x10);
    EXPECT_EQ(result.effect, MacroEffect::PublishBit);
    EXPECT_EQ(result.bitVariable, 63972);
    EXPECT_EQ(result.bitValue, 1);
    EXPECT_EQ(Decode(state, Step{13, 3, 3, 0, 1, 144}).bitVariable, 63816);  // bit 400
    EXPECT_EQ(Decode(state, Step{13, 3, 3, 0, 1, 255}).bitVariable, 63927);  // bit 511
    // Bits below 256 are kept but not published: their id is a processor's.
    result = Decode(state, Step{13, 3, 3, 0, 0, 100});
    EXPECT_EQ(result.effect, MacroEffect::None);
    EXPECT_EQ(state.volatileFlags[12], 0x10);
    // Reading a bit back, clearing it, bit 512 and beyond.
    EXPECT_EQ(Decode(state, Step{13, 4, 4, 0, 1, 44}).effect, MacroEffect::None);
    EXPECT_EQ(state.variables[3], 1);
    state.variables[4] = 0;
    result = Decode(state, Step{13, 5, 3, 0, 1, 44});
    EXPECT_EQ(result.bitValue, 0);
    EXPECT_EQ(state.volatileFlags[37], 0);
    EXPECT_EQ(Decode(state, Step{13, 3, 3, 0, 2, 0}).effect, MacroEffect::None);
    // Bytes of the kept bank save the file; byte 64 and bank 2 do nothing.
    state.variables[0] = 0x5A;
    EXPECT_EQ(Decode(state, Step{13, 1, 1, 1, 10}).effect, MacroEffect::SaveState);
    EXPECT_EQ(state.persistentFlags[10], 0x5A);
    EXPECT_EQ(Decode(state, Step{13, 1, 1, 1, 64}).effect, MacroEffect::None);
    EXPECT_EQ(Decode(state, Step{13, 1, 1, 2, 1}).effect, MacroEffect::None);
    EXPECT_EQ(Decode(state, Step{13, 6, 2, 1, 10}).effect, MacroEffect::None);
    EXPECT_EQ(state.variables[5], 0x5A);
    EXPECT_EQ(Decode(state, Step{13, 1, 3, 1, 0, 7}).effect, MacroEffect::SaveState);
    EXPECT_EQ(state.persistentFlags[0], 0x80);
    EXPECT_EQ(state.volatileFlags[0], 0); // the kept bank's own
}

TEST(MacroSteps, RadioCodesCarryTheirBytesAndComplements)
{
    const RadioCode code = MakeRadioCode(0x34, 0x12, 0x34, 0x56, 0x78);
    EXPECT_EQ(std::vector<uint8_t>(std::begin(code.head), std::end(code.head)), (std::vector<uint8_t>{0xA0, 0x09, 0x34}));
    EXPECT_EQ(std::vector<uint8_t>(std::begin(code.body), std::end(code.body)),
              (std::vector<uint8_t>{0x12, 0xED, 0x34, 0xCB, 0x56, 0xA9, 0x78, 0x87}));
}

// A program of two pages (page 1 with layers 0 to 2) and the given macros.
std::vector<uint8_t> MacroProgram(const std::vector<std::vector<Step>>& macros)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t upper = writer.AddButton({.x = 0, .y = 0, .layer = 2});
    writer.AddPage({});
    writer.AddPage({.elements = {upper}});
    for (const auto& macro : macros)
        writer.AddMacro(macro);
    return writer.Bytes();
}

class Macros : public quarro::test::WindowTest {
protected:
    void SetUp() override { ASSERT_EQ(TwSvDbInit(), 0); }
    void TearDown() override
    {
        host_.reset();
        TwSvDbResetForTests();
        WindowTest::TearDown();
    }

    CRemoteView& Show(const std::vector<std::vector<Step>>& macros)
    {
        host_ = std::make_unique<ViewHost>(MacroProgram(macros));
        EXPECT_TRUE(host_->Create());
        return *host_->view;
    }
    // Waits until the macro thread sits in a wait on the clock.
    void WaitForTheMacroToWait() { ASSERT_TRUE(host::WaitForWaitingThreads(waiting_ + 1)); }
    bool WaitForTheEnd(CMacroEngine& engine)
    {
        return WaitUntil([&] { return !engine.IsBusy(); });
    }

    quarro::test::TempHome home_;
    host::VirtualClock clock_{1000};
    CPlatform platform_;
    int waiting_ = host::WaitingThreadCount();
    std::unique_ptr<ViewHost> host_;
};

TEST_F(Macros, WaitsRunOnTheClockAndTheViewHearsTheEnd)
{
    CRemoteView& view = Show({{{3, 1, 7}, {2, 0, 2, 5}, {12, 1, 2, 1}, {13, 1, 1, 0, 5}}, {}});
    CMacroEngine& engine = *platform_.macroEngine;
    waiting_ = host::WaitingThreadCount();
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    EXPECT_TRUE(engine.IsBusy());
    EXPECT_FALSE(engine.StartMacro(&view.Program()[0], 1, &view, 0)); // one at a time
    WaitForTheMacroToWait();
    clock_.Advance(2499);
    EXPECT_TRUE(engine.IsBusy());
    clock_.Advance(1);
    ASSERT_TRUE(WaitForTheEnd(engine));
    EXPECT_EQ(engine.State().variables[0], 8);
    EXPECT_EQ(engine.State().volatileFlags[5], 8);
    // An empty macro ends at once; both report their end to the view, which
    // ends its send on it.
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 1, &view, 0));
    ASSERT_TRUE(WaitForTheEnd(engine));
    EXPECT_FALSE(engine.StartMacro(&view.Program()[0], 7, &view, 0)); // no such macro
}

TEST_F(Macros, APressedElementStartsItsMacroAndStaysBusyUntilItsEnd)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t button = writer.AddButton({.x = 0, .y = 0, .width = 20, .height = 20, .actionKind = 1,
                                              .macro = 0});
    writer.AddPage({.elements = {button}});
    writer.AddMacro({{2, 0, 1, 0}});
    host_ = std::make_unique<ViewHost>(writer.Bytes());
    ASSERT_TRUE(host_->Create());
    CRemoteView& view = *host_->view;
    waiting_ = host::WaitingThreadCount();
    host::InjectMouseButton(host_->main.m_hWnd, 5, 5, host::MouseButton::Left, true);
    host::DispatchPendingMessages();
    host::InjectMouseButton(host_->main.m_hWnd, 5, 5, host::MouseButton::Left, false);
    host::DispatchPendingMessages();
    EXPECT_TRUE(view.SendInProgress());
    EXPECT_TRUE(view.IsPressActive());
    WaitForTheMacroToWait();
    clock_.Advance(1000);
    ASSERT_TRUE(WaitForTheEnd(*platform_.macroEngine));
    ASSERT_TRUE(WaitUntil([&] {
        host::DispatchPendingMessages();
        return !view.SendInProgress();
    }));
    EXPECT_FALSE(view.IsPressActive());
}

TEST_F(Macros, PageStepsReachTheView)
{
    CRemoteView& view = Show({{{11, 0, 2, 1, 0, 0}, {11, 0, 0, 255, 0, 1}, {11, 0, 0xFE, 0, 0xFF, 1}}});
    CMacroEngine& engine = *platform_.macroEngine;
    waiting_ = host::WaitingThreadCount();
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    // Each page step posts, then pauses 25 ms.
    WaitForTheMacroToWait();
    host::DispatchPendingMessages();
    EXPECT_EQ(view.CurrentPage(), 1u);
    EXPECT_EQ(view.CurrentLayer(), 1u);
    clock_.Advance(kMacroPagePauseMs);
    WaitForTheMacroToWait();
    host::DispatchPendingMessages();
    EXPECT_EQ(view.CurrentLayer(), 2u);
    clock_.Advance(kMacroPagePauseMs);
    WaitForTheMacroToWait();
    host::DispatchPendingMessages();
    EXPECT_EQ(view.CurrentPage(), 0u); // back
    clock_.Advance(kMacroPagePauseMs);
    ASSERT_TRUE(WaitForTheEnd(engine));
}

TEST_F(Macros, VolatileBitsArePublishedAsLocalVariables)
{
    CRemoteView& view = Show({{{3, 1, 1}, {13, 1, 3, 0, 1, 44}, {13, 1, 3, 0, 0, 200}}});
    CMacroEngine& engine = *platform_.macroEngine;
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    ASSERT_TRUE(WaitForTheEnd(engine));
    uint8_t value = 0;
    EXPECT_EQ(TwSvDbGetBool(63972, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_NE(TwSvDbGetBool(63799, &value), 0);
}

TEST_F(Macros, AStopEndsAMacroInItsWait)
{
    CRemoteView& view = Show({{{2, 0, 255, 9}, {3, 1, 9}}});
    CMacroEngine& engine = *platform_.macroEngine;
    waiting_ = host::WaitingThreadCount();
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    WaitForTheMacroToWait();
    engine.StopFor(nullptr); // not the macro's view: nothing happens
    EXPECT_TRUE(engine.IsBusy());
    engine.StopFor(&view);
    EXPECT_FALSE(engine.IsBusy());
    EXPECT_EQ(engine.State().variables[0], 0); // the step after the wait never ran
    // The engine takes the next macro as usual.
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    engine.Stop();
}

TEST_F(Macros, AMacroThatNeverWaitsIsEnded)
{
    // Step 0 jumps back to itself for ever.
    CRemoteView& view = Show({{{7, 0, 0, 1, 0}}});
    CMacroEngine& engine = *platform_.macroEngine;
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    // Its steps yield the processor between them: on a loaded machine the
    // 100000 of them take seconds.
    EXPECT_TRUE(WaitUntil([&] { return !engine.IsBusy(); }, 60000));
}

TEST_F(Macros, RelaysOfTheBoardOnly)
{
    // Set relay 0, toggle relay 1, then an index past the board's two.
    CRemoteView& view = Show({{{10, 0, 10, 0, 0}, {10, 0, 10, 2, 1}, {10, 0, 10, 1, 5}, {10, 0, 10, 2, 255}}});
    CMacroEngine& engine = *platform_.macroEngine;
    ASSERT_TRUE(engine.StartMacro(&view.Program()[0], 0, &view, 0));
    ASSERT_TRUE(WaitForTheEnd(engine));
    EXPECT_EQ(platform_.ioMonitor->RelayState(0), 1);
    EXPECT_EQ(platform_.ioMonitor->RelayState(1), 1);
}

// Sound outputs pick a program's sound by number, compared unsigned, or the
// built-in click; the click output honours the program's "no click sounds".
TEST_F(Macros, SoundOutputsPickTheirSound)
{
    host::SetResourceTable(QuarroResourceTable());
    const auto sink = std::make_shared<host::RecordingSoundSink>();
    host::SetSoundSink(sink);
    enum class Heard { Nothing, Program, Click };
    const struct {
        int32_t defaultClick;
        uint8_t output;
        int32_t sound;
        Heard heard;
    } cases[] = {
        {-1, 12, 1, Heard::Program}, {-1, 12, 3, Heard::Click},  {-1, 12, -5, Heard::Click},
        {-1, 12, -2, Heard::Nothing}, {-1, 12, -1, Heard::Click}, {2, 12, -1, Heard::Program},
        {-2, 6, 1, Heard::Nothing},  {-2, 12, 1, Heard::Program}, {7, 6, -1, Heard::Click},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.defaultClick << " " << int(c.output) << " " << c.sound);
        DisplayProgramWriter writer;
        writer.Settings().defaultClickSound = c.defaultClick;
        for (int i = 0; i < 3; ++i)
            writer.AddSound(quarro::test::MakeWav(160));
        writer.AddPage({});
        const uint32_t s = uint32_t(c.sound);
        writer.AddMacro({{10, 0, c.output, uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)}});
        CDataFile program;
        ASSERT_TRUE(program.LoadBytes(writer.Bytes()));
        const size_t before = sink->History().size();
        ASSERT_TRUE(platform_.macroEngine->StartMacro(&program, 0, nullptr, 0));
        ASSERT_TRUE(WaitForTheEnd(*platform_.macroEngine));
        if (c.heard == Heard::Nothing) {
            EXPECT_EQ(sink->History().size(), before);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return sink->History().size() == before + 1; }));
            // The program's sounds are of 8000 Hz, the click is not.
            EXPECT_EQ(sink->History().back().format.sampleRate == 8000, c.heard == Heard::Program);
        }
        StopSound();
        ASSERT_TRUE(WaitUntil([&] {
            const auto history = sink->History();
            return history.empty() || history.back().finished;
        }));
    }
    host::SetSoundSink(nullptr);
    host::SetResourceTable({});
}

class KeptFlags : public ::testing::Test {
protected:
    quarro::test::TempHome home_;
};

TEST_F(KeptFlags, SurviveARestartInAPrivateFile)
{
    DisplayProgramWriter writer;
    writer.AddPage({});
    writer.AddMacro({{3, 1, 0x5A}, {13, 1, 1, 1, 10}, {3, 2, 1}, {13, 2, 3, 1, 1, 255}, {13, 2, 3, 0, 1, 0}});
    CDataFile program;
    ASSERT_TRUE(program.LoadBytes(writer.Bytes()));
    {
        CMacroEngine engine;
        ASSERT_TRUE(engine.HasStateFile());
        // A second engine (another copy of the program) cannot open the file.
        CMacroEngine second;
        EXPECT_FALSE(second.HasStateFile());
        ASSERT_TRUE(engine.StartMacro(&program, 0, nullptr, 0));
        ASSERT_TRUE(WaitUntil([&] { return !engine.IsBusy(); }));
    }
    const std::string path = *host::DevicePath(kMacroStateFile);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(host::ReadWholeFile(path, &bytes));
    ASSERT_EQ(bytes.size(), kMacroFlagBytes);
    EXPECT_EQ(bytes[10], 0x5A);
    EXPECT_EQ(bytes[63], 0x80);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    CMacroEngine restarted;
    EXPECT_EQ(restarted.State().persistentFlags[10], 0x5A);
    EXPECT_EQ(restarted.State().persistentFlags[63], 0x80);
    EXPECT_EQ(restarted.State().volatileFlags[32], 0); // the volatile bank starts empty
}

} // namespace

namespace {

using quarro::test::kSimProcessorNode;
using quarro::test::PanelOnSimulator;
using quarro::test::SimMessage;

bool IsCommand(const SimMessage& message)
{
    return !message.payload.empty() && message.payload[0] == kTwMsgTcCommand;
}

// Real time on the simulator: a command text whose keyword also runs the
// element's action sends its command, and a macro's two commands arrive in
// order with its wait between them.
class MacrosOnSimulator : public quarro::test::WindowTest {
protected:
    void TearDown() override
    {
        panel_.Stop();
        WindowTest::TearDown();
    }
    PanelOnSimulator panel_;
};

TEST_F(MacrosOnSimulator, CommandsOfATextAndOfAMacroArriveInOrderAndOnTime)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.Settings().deviceId = 0x31;
    const uint32_t text = writer.AddButton({.x = 0, .y = 0, .width = 20, .height = 20, .actionKind = 6,
                                            .actionParam = 0x00050A0B, .node = kSimProcessorNode,
                                            .commandText = u"IDLEPAGE!SETUP!1!30"});
    const uint32_t macro = writer.AddButton({.x = 40, .y = 0, .width = 20, .height = 20, .actionKind = 1,
                                             .macro = 0});
    writer.AddPage({.elements = {text, macro}});
    // Ethernet, no pause; a wait of 0.5 s; Ethernet again.
    writer.AddMacro({{1, 0, 0x08, 0x87, kSimProcessorNode, 0x12, 0x34},
                     {2, 0, 0, 5},
                     {1, 0, 0x08, 0x87, kSimProcessorNode, 0x56, 0x78}});
    ASSERT_TRUE(panel_.Start(writer.Bytes()));

    panel_.Press(10, 10);
    const auto first = panel_.sim.WaitForMessage(IsCommand);
    ASSERT_TRUE(first);
    EXPECT_EQ(quarro::test::Bytes(first->payload.begin() + 1, first->payload.begin() + 5),
              (quarro::test::Bytes{0x31, 0x05, 0x0A, 0x0B}));
    panel_.Release(10, 10);
    EXPECT_EQ(panel_.View().IdleTimeout(), 30u);

    panel_.Press(50, 10);
    panel_.Release(50, 10);
    const auto one = panel_.sim.WaitForMessage(IsCommand);
    ASSERT_TRUE(one);
    const uint32_t oneTick = host::TickCount();
    ASSERT_TRUE(panel_.PumpUntil([&] { return !g_platform->macroEngine->IsBusy(); }));
    const auto two = panel_.sim.WaitForMessage(IsCommand);
    ASSERT_TRUE(two);
    const uint32_t twoTick = host::TickCount();
    EXPECT_EQ(quarro::test::Bytes(one->payload.begin() + 1, one->payload.begin() + 5),
              (quarro::test::Bytes{0x31, kSimProcessorNode, 0x12, 0x34}));
    EXPECT_EQ(quarro::test::Bytes(two->payload.begin() + 1, two->payload.begin() + 5),
              (quarro::test::Bytes{0x31, kSimProcessorNode, 0x56, 0x78}));
    // The wait lies between them (the ticks are taken when the test saw
    // each, so only the lower bound is firm).
    EXPECT_GE(twoTick - oneTick, 400u);
    ASSERT_TRUE(panel_.PumpUntil([&] { return !panel_.View().SendInProgress(); }));
}

} // namespace
