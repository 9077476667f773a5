// The main window's creation up to the first page composed, headless: the
// device window of the demo program beside the desktop edition with its
// per-instance settings loaded from the registry and saved back.
#include "host/registry.h"
#include "host/resources.h"
#include "host/window.h"
#include "network/tunnel/controller_connection.h"
#include "panel/model/data_file.h"
#include "platform/platform.h"
#include "resources/resource_table.h"
#include "shell/desktop_settings.h"
#include "shell/device_settings.h"
#include "shell/main_window.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/program_file.h"
#include "tests/support/temp_home.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;

std::vector<uint8_t> DemoProgram(uint32_t model)
{
    DisplayProgramWriter writer;
    writer.SetModel(model).SetScreen(480, 640);
    std::vector<uint32_t> elements;
    // A grid of two by two: button 3 lies at x = 24 + 228 = 252 and y = 120 + 250 = 370. Its right
    // edge, 252 + 204 = 456, leaves the same 24 pixels free as the left margin.
    for (int16_t i = 0; i < 4; ++i)
        elements.push_back(writer.AddButton(ButtonFields{.x = int16_t(24 + 228 * (i % 2)), .y = int16_t(120 + 250 * (i / 2)),
                                                         .width = 204, .height = 226, .label = u"Room"}));
    writer.AddPage({.backgroundColour = 0x342824, .elements = elements});
    if (model == kModelDesktop)
        writer.SetConnection({.host = u"processor.invalid", .flags = kConnectionRemote | kConnectionNoNetwork});
    return writer.Bytes();
}

// Prepares everything once, then creates and destroys a whole window per round. The platform, the
// temporary home and the settings stay the same for all rounds.
void StartWindow(benchmark::State& state, uint32_t model)
{
    // Set before the first window is made, because Qt reads the variable when its application
    // object is constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    quarro::test::WithoutSessionBus noBus;
    quarro::test::TempHome home;
    host::SetResourceTable(QuarroResourceTable());
    quarro::test::UseProgramFile(DemoProgram(model), home.Path());
    CDeviceSettings deviceSettings;
    CPlatform platform;
    if (model == kModelDesktop) {
        // Settings of an instance as a user leaves them.
        platform.instanceId = 0x1234;
        // The key is chosen before the fields are filled and saved, and from the same number that
        // the platform holds.
        SetDesktopSettingsKey(platform.instanceId);
        Desktop().primaryHost = u"processor.example";
        Desktop().primaryPort = 4110;
        Desktop().savePassword = true;
        Desktop().credential.fill(7);
        Desktop().placementValid = true;
        SaveDesktopSettings();
    }
    for (auto _ : state) {
        // The platform outlives each window, so both values are set again to give every round the
        // same start.
        platform.platformCode = kPlatformPc;
        platform.capabilityFlags = kDefaultCapabilities;
        CMainWindow window;
        // The window is registered before it is created, so code that runs during the creation can
        // reach it through the platform.
        platform.mainWindow = &window;
        if (!window.CreateMainWindow()) {
            state.SkipWithError("no window");
            break;
        }
        benchmark::DoNotOptimize(window.View().BackBuffer());
        // Closing is inside the loop too, so the reported time covers creation and teardown. The
        // platform's pointer is cleared before the window object goes out of scope at the end of
        // the round.
        window.DestroyWindow();
        platform.mainWindow = nullptr;
        host::ShutdownWindows();
    }
    // Both are state of the whole process and would otherwise carry over into the next benchmark.
    CDataFile::SetCommandLine({});
    ResetDesktopSettings();
}

void BM_DeviceWindowToFirstPage(benchmark::State& state)
{
    StartWindow(state, 82);
}
BENCHMARK(BM_DeviceWindowToFirstPage)->Unit(benchmark::kMillisecond);

// With this model the program also carries a connection, and StartWindow saves a set of settings
// before the first round.
void BM_DesktopEditionWithSettingsToFirstPage(benchmark::State& state)
{
    StartWindow(state, kModelDesktop);
}
BENCHMARK(BM_DesktopEditionWithSettingsToFirstPage)->Unit(benchmark::kMillisecond);

} // namespace
