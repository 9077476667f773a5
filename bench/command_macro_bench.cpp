// Keyword dispatch of typical command texts on a page view, the macro step
// rate of the engine without and with waits, and the cost of one built-in
// variable refresh tick on a page that shows 50 of them.
#include "host/clock.h"
#include "host/window.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "panel/view/command_processor.h"
#include "panel/view/macro_engine.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;
using Step = std::array<uint8_t, 7>;

// 50 ids of the second class that compute something here: values of the
// view and the counters of the clients and transports.
std::vector<uint16_t> ShownIds()
{
    std::vector<uint16_t> ids = {64500, 64517, 64521, 64522, 64523, 64550, 64551, 64552, 64600, 64601,
                                 64602, 64605, 64606, 64626, 64627, 64629, 64666, 64900, 64901};
    for (uint16_t id = 64700; id <= 64709; ++id)
        ids.push_back(id);
    for (uint16_t id = 64950; id <= 64964; ++id)
        ids.push_back(id);
    for (uint16_t id = 65000; ids.size() < 50; ++id)
        ids.push_back(id);
    return ids;
}

std::vector<uint8_t> BenchProgram()
{
    DisplayProgramWriter writer;
    writer.SetScreen(320, 240);
    std::vector<uint32_t> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(writer.AddItem({.label = u"item " + std::u16string(1, char16_t(u'A' + i % 26))}));
    const uint32_t list = writer.AddList({.flags = 1, .rowHeight = 20, .items = items});
    const uint32_t listElement = writer.AddButton({.x = 0, .y = 0, .width = 160, .height = 200,
                                                   .actionParam = list, .commandText = u"%SCROLLINGLIST%"});
    std::vector<uint32_t> elements = {listElement};
    const std::vector<uint16_t> ids = ShownIds();
    for (int i = 0; i < 50; ++i) {
        const std::string id = std::to_string(ids[size_t(i)]);
        elements.push_back(writer.AddButton({.x = int16_t(170 + (i % 5) * 30), .y = int16_t((i / 5) * 22),
                                             .width = 28, .height = 20,
                                             .label = u"$%SYSVAR!" + std::u16string(id.begin(), id.end()) +
                                                      u"%$"}));
    }
    writer.AddPage({.elements = elements});
    const uint32_t upper = writer.AddButton({.x = 0, .y = 0, .layer = 1});
    writer.AddPage({.elements = {upper}});
    // Macro 0: 10000 steps without a wait (arithmetic and a loop); macro 1:
    // 200 delays of 0.1 s.
    std::vector<Step> busy = {{3, 1, 0}, {3, 2, 0}};
    for (int i = 0; i < 3; ++i)
        busy.push_back({12, 2, 2, 1});
    busy.push_back({12, 1, 2, 1});
    busy.push_back({3, 3, 0});
    busy.push_back({12, 3, 10, 1});
    busy.push_back({12, 3, 4, 250}); // var3 := var1 - 250: 0 once var1 reaches 250
    busy.push_back({9, 3, 7, 1, 0}); // back to the increment while not 0
    writer.AddMacro(busy);
    writer.AddMacro(std::vector<Step>(200, Step{2, 0, 0, 1}));
    return writer.Bytes();
}

struct Bench {
    Bench()
    {
        TwSvDbInit();
        platform = std::make_unique<CPlatform>();
        host = std::make_unique<ViewHost>(BenchProgram(), host::RECT{0, 0, 320, 240});
        if (!host->Create())
            std::abort();
    }
    quarro::test::TempHome home;
    std::unique_ptr<CPlatform> platform;
    std::unique_ptr<ViewHost> host;
};

Bench& Fixture()
{
    static Bench* bench = new Bench;
    return *bench;
}

void BM_KeywordDispatch(benchmark::State& state, const char16_t* text)
{
    Bench& bench = Fixture();
    bench.host->view->ShowPage(0, 0, false);
    const std::u16string command(text);
    for (auto _ : state) {
        bool fast, repeat, also;
        benchmark::DoNotOptimize(
            bench.platform->commandProcessor->ProcessCommand(bench.host->view.get(), command, &fast, &repeat, &also));
    }
    host::DispatchPendingMessages();
}
BENCHMARK_CAPTURE(BM_KeywordDispatch, unknown_keyword, u"PAGE!1");
BENCHMARK_CAPTURE(BM_KeywordDispatch, reset_stats, u"TWOWAY!RESETSTATS");
BENCHMARK_CAPTURE(BM_KeywordDispatch, list_down_with_redraw, u"SCROLLINGLIST!DOWN");
BENCHMARK_CAPTURE(BM_KeywordDispatch, frame_goto_with_full_redraw, u"FRAME!GOTO:0");

void BM_MacroStepsWithoutWaits(benchmark::State& state)
{
    Bench& bench = Fixture();
    CMacroEngine& engine = *bench.platform->macroEngine;
    CDataFile* program = &bench.host->program;
    const uint64_t steps = 2 + 250 * 8; // the set-up, then eight steps per round
    for (auto _ : state) {
        engine.StartMacro(program, 0, nullptr, 0);
        while (engine.IsBusy())
            std::this_thread::yield();
    }
    state.counters["steps/s"] = benchmark::Counter(double(steps) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MacroStepsWithoutWaits)->Unit(benchmark::kMillisecond);

// Every delay of 0.1 s passes on a virtual clock as soon as the macro
// waits: what is left is the cost of a wait step.
void BM_MacroStepsWithWaits(benchmark::State& state)
{
    Bench& bench = Fixture();
    CMacroEngine& engine = *bench.platform->macroEngine;
    CDataFile* program = &bench.host->program;
    host::VirtualClock clock(1000);
    const int idle = host::WaitingThreadCount();
    for (auto _ : state) {
        engine.StartMacro(program, 1, nullptr, 0);
        while (engine.IsBusy()) {
            if (host::WaitingThreadCount() > idle)
                clock.Advance(100);
            std::this_thread::yield();
        }
    }
    state.counters["steps/s"] = benchmark::Counter(200.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MacroStepsWithWaits)->Unit(benchmark::kMillisecond);

void BM_BuiltInRefreshTick(benchmark::State& state)
{
    Bench& bench = Fixture();
    CRemoteView& view = *bench.host->view;
    view.ShowPage(0, 0, false);
    state.counters["ids"] = double(view.WatchedBuiltIns().size());
    for (auto _ : state)
        view.OnClockTimer(kTimerClockSecond);
    host::DispatchPendingMessages();
}
BENCHMARK(BM_BuiltInRefreshTick)->Unit(benchmark::kMicrosecond);

} // namespace
