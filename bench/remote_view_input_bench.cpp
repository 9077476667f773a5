// The page view on the processor simulator over loopback UDP: a press
// delivered to the view's WM_LBUTTONDOWN handler until the simulator's
// socket has the COMMAND datagram, a page-jump datagram sent by the
// simulator until the new page is in the view's back buffer, and a value
// datagram until the box bound to the value is redrawn in the back buffer
// and presented on the window's surface.
#include "host/window.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_tc_clnt.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/panel_on_simulator.h"
#include "tests/support/view_host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

using quarro::test::Bytes;
using quarro::test::DisplayProgramWriter;
using quarro::test::PanelOnSimulator;
using quarro::test::SimMessage;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kPageColours[] = {0x0000FF, 0x00FF00};
constexpr uint32_t kBoxColour = 0x2080E0;
constexpr uint16_t kBoxVariable = 500;
constexpr int32_t kBoxX = 150, kBoxY = 10;

std::vector<uint8_t> BenchProgram()
{
    DisplayProgramWriter writer;
    writer.SetScreen(320, 240);
    const uint32_t button = writer.AddButton({.x = 10, .y = 10, .width = 100, .height = 60, .actionKind = 6,
                                              .actionParam = 0x00010203, .node = quarro::test::kSimProcessorNode});
    // On both pages, so that it stays subscribed whichever shows.
    const uint32_t box = writer.AddButton(
        {.x = kBoxX, .y = kBoxY, .width = 40, .height = 40, .fillColour = kBoxColour,
         .node = quarro::test::kSimProcessorNode,
         .bindings = {quarro::test::StateBinding(kSysVarVisibleState, kBoxVariable, false)}});
    writer.AddPage({.backgroundColour = kPageColours[0], .elements = {button, box}});
    writer.AddPage({.backgroundColour = kPageColours[1], .elements = {box}});
    return writer.Bytes();
}

// One panel for the whole run: the simulator and the network take a while
// to start.
PanelOnSimulator& Panel()
{
    static std::unique_ptr<PanelOnSimulator> panel = [] {
        auto made = std::make_unique<PanelOnSimulator>();
        if (!made->Start(BenchProgram()))
            std::abort();
        // The page's subscription goes out half a second after it shows.
        if (!made->PumpUntil([&] {
                for (const SimMessage& message : made->sim.Messages())
                    if (!message.payload.empty() && message.payload[0] == kTwMsgSvSubscribe)
                        return true;
                return false;
            }))
            std::abort();
        return made;
    }();
    return *panel;
}

// The UI thread's messages, handled without sleeping, until done holds.
template <class Condition>
bool SpinUntil(Condition done)
{
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        host::DispatchPendingMessages();
        if (Clock::now() > end)
            return false;
    }
    return true;
}

void BM_PressToCommandDatagram(benchmark::State& state)
{
    PanelOnSimulator& panel = Panel();
    const host::HWND view = panel.View().m_hWnd;
    int lastTag = -1;
    for (auto _ : state) {
        const auto start = Clock::now();
        host::SendMessage(view, host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(50, 40));
        const auto command = panel.sim.WaitForMessage([&](const SimMessage& message) {
            return message.payload.size() == kTwTcCommandLength && message.payload[0] == kTwMsgTcCommand &&
                   message.payload[5] != lastTag;
        });
        const auto end = Clock::now();
        if (!command) {
            state.SkipWithError("no COMMAND");
            break;
        }
        lastTag = command->payload[5];
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        host::SendMessage(view, host::WM_LBUTTONUP, 0, host::MAKELPARAM(50, 40));
        if (!panel.sim.WaitForMessageType(kTwMsgTcRelease)) {
            state.SkipWithError("no RELEASE");
            break;
        }
        host::DispatchPendingMessages();
    }
}
BENCHMARK(BM_PressToCommandDatagram)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_PageJumpToBackBuffer(benchmark::State& state)
{
    PanelOnSimulator& panel = Panel();
    uint16_t page = 1; // 1-based; the view starts on the first page
    for (auto _ : state) {
        page = page == 1 ? 2 : 1;
        const uint16_t expected = quarro::test::Pack565(kPageColours[page - 1]);
        const auto start = Clock::now();
        // A datagram, so that nothing waits for the panel's acknowledgement.
        if (!panel.sim.SendDatagram(Bytes{kTwMsgPageJump, 0, uint8_t(page), 0, 1})) {
            state.SkipWithError("no datagram");
            break;
        }
        if (!SpinUntil([&] { return panel.host->BackPixel(300, 230) == expected; })) {
            state.SkipWithError("the page did not change");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_PageJumpToBackBuffer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// The box's variable as a datagram: true shows the box, false hides it.
bool SendBoxValue(PanelOnSimulator& panel, bool shown)
{
    return panel.sim.SendDatagram(Bytes{kTwMsgSvValues, uint8_t(kBoxVariable >> 8), uint8_t(kBoxVariable),
                                        kTwSvTypeBool, 0, 1, uint8_t(shown)});
}

uint32_t BoxPixel(bool shown, uint32_t page)
{
    return quarro::test::Pack565(shown ? kBoxColour : kPageColours[page]);
}

void BM_ValueToBackBuffer(benchmark::State& state)
{
    PanelOnSimulator& panel = Panel();
    const uint32_t page = panel.View().CurrentPage();
    bool shown = panel.host->BackPixel(kBoxX + 20, kBoxY + 20) == BoxPixel(true, page);
    for (auto _ : state) {
        shown = !shown;
        const auto start = Clock::now();
        if (!SendBoxValue(panel, shown)) {
            state.SkipWithError("no datagram");
            break;
        }
        if (!SpinUntil([&] { return panel.host->BackPixel(kBoxX + 20, kBoxY + 20) == BoxPixel(shown, page); })) {
            state.SkipWithError("the box did not change");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_ValueToBackBuffer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// Until the window's surface is presented with the box's area; the colour
// shown is checked after each measured change.
void BM_ValueToWindowSurface(benchmark::State& state)
{
    PanelOnSimulator& panel = Panel();
    const uint32_t page = panel.View().CurrentPage();
    quarro::test::PresentRecorder presents(panel.host->main.m_hWnd);
    bool shown = panel.host->BackPixel(kBoxX + 20, kBoxY + 20) == BoxPixel(true, page);
    for (auto _ : state) {
        shown = !shown;
        presents.Clear();
        const auto start = Clock::now();
        if (!SendBoxValue(panel, shown)) {
            state.SkipWithError("no datagram");
            break;
        }
        const bool presented = SpinUntil([&] {
            for (const auto& frame : presents.Frames()) {
                const host::POINT centre{kBoxX + 20, kBoxY + 20};
                if (host::PtInRect(frame.area, centre))
                    return true;
            }
            return false;
        });
        const auto end = Clock::now();
        if (!presented || panel.host->Shown(kBoxX + 20, kBoxY + 20) !=
                              quarro::test::Through565(shown ? kBoxColour : kPageColours[page])) {
            state.SkipWithError("the surface did not show the change");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_ValueToWindowSurface)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
