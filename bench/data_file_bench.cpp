// Loading a large display program: 200 pages, 5000 buttons and 500 images
// of 100 x 100 pixels, from memory and from a file named on the command
// line.
#include "host/files.h"
#include "host/text.h"
#include "panel/model/data_file.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"

#include <benchmark/benchmark.h>

namespace {

std::vector<uint8_t> LargeProgram()
{
    quarro::test::DisplayProgramWriter writer;
    for (uint32_t i = 0; i < 500; ++i)
        writer.AddImage(i % 2 ? kImageRgb565 : kImageBgr24, 100, 100);
    // Positions repeat every 1000 buttons, as 40 columns by 25 rows make 1000 cells: button 1041
    // gets x = 20 and y = 26 % 25 * 20 = 20, the cell of button 41. Each image serves ten buttons.
    for (uint32_t i = 0; i < 5000; ++i) {
        writer.AddButton({.x = static_cast<int16_t>(i % 40 * 20),
                          .y = static_cast<int16_t>(i / 40 % 25 * 20),
                          .width = 18,
                          .height = 18,
                          .layer = static_cast<uint8_t>(i % 3),
                          .image = static_cast<int32_t>(i % 500),
                          .label = u"Button label $%SYSVAR!100%$",
                          .commandText = u"PAGE!1",
                          .bindings = {{.type = 5, .variableId = i, .parameters = {1, 0, 0, 0}}}});
    }
    // Page n takes buttons 25n to 25n + 24, so 200 pages use up the 5000 buttons exactly once. The
    // numbers returned by AddButton are not kept; this relies on the writer counting buttons from
    // 0 in the order they are added. Changing one loop bound means changing the other.
    for (uint32_t page = 0; page < 200; ++page) {
        quarro::test::PageFields fields{.backgroundImage = static_cast<int32_t>(page)};
        for (uint32_t element = 0; element < 25; ++element)
            fields.elements.push_back(page * 25 + element);
        writer.AddPage(std::move(fields));
    }
    return writer.Bytes();
}

// Built on the first call and then shared by both benchmarks, so callers get a const reference and
// copy the bytes if they have to give them away.
const std::vector<uint8_t>& Program()
{
    static const std::vector<uint8_t> program = LargeProgram();
    return program;
}

void BM_LoadFromMemory(benchmark::State& state)
{
    for (auto _ : state) {
        // LoadBytes is handed its bytes by move, so every round needs a fresh copy, and the
        // copying is part of the measured time.
        std::vector<uint8_t> copy = Program();
        CDataFile file;
        if (!file.LoadBytes(std::move(copy)))
            state.SkipWithError("the program did not load");
        benchmark::DoNotOptimize(file.ButtonCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Program().size()));
}
BENCHMARK(BM_LoadFromMemory)->Unit(benchmark::kMillisecond);

void BM_LoadFromFile(benchmark::State& state)
{
    quarro::test::TempHome home;
    const std::string path = home.Path() + "/large.dat";
    if (!host::WriteFileAtomic(path, Program())) {
        state.SkipWithError("cannot write the program");
        return;
    }
    // Load takes no path; it finds the file through this static command line.
    CDataFile::SetCommandLine({u"quarro", u"-datafile", host::Utf8ToUtf16(path)});
    for (auto _ : state) {
        CDataFile file;
        if (!file.Load())
            state.SkipWithError("the program did not load");
        benchmark::DoNotOptimize(file.ImageCount());
    }
    // The command line outlives this function, while the temporary home and its file do not.
    CDataFile::SetCommandLine({});
}
BENCHMARK(BM_LoadFromFile)->Unit(benchmark::kMillisecond);

} // namespace
