// The per-paint work of buttons and the per-page work of pages: drawing a
// button with and without a label into a 16-bit back buffer (the label
// costs a measuring and a drawing pass of its text), substituting a label with
// three placeholders, hit testing the top of a full page, and building the
// focus links of a page of 100 elements (arrow-key devices do it at load).
#include "host/gdi.h"
#include "panel/model/data_file.h"
#include "panel/model/display_image_pixels.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "tests/support/display_program_writer.h"

#include <benchmark/benchmark.h>

namespace {

std::unique_ptr<CDataFile> GridProgram(uint32_t count, std::u16string label)
{
    quarro::test::DisplayProgramWriter writer;
    std::vector<uint32_t> elements;
    for (uint32_t i = 0; i < count; ++i) {
        elements.push_back(writer.AddButton({.x = static_cast<int16_t>(i % 10 * 80),
                                             .y = static_cast<int16_t>(i / 10 * 48),
                                             .width = 76,
                                             .height = 44,
                                             .borderWidth = 2,
                                             .shape = i % 4,
                                             .label = label}));
    }
    writer.AddPage({.elements = elements});
    auto program = std::make_unique<CDataFile>();
    if (!program->LoadBytes(writer.Bytes()))
        return nullptr;
    return program;
}

void DrawButton(benchmark::State& state, const char16_t* label)
{
    auto program = GridProgram(4, label);
    void* bits = nullptr;
    host::HBITMAP surface = CreateDisplayDIBSection(800, 480, &bits, 16);
    host::HDC dc = host::CreateCompatibleDC(nullptr);
    host::HBITMAP old = host::SelectObject(dc, surface);
    uint32_t i = 0;
    for (auto _ : state)
        program->Button(i++ % 4)->Draw(dc, program.get(), false, nullptr, nullptr, true, false, 0);
    host::SelectObject(dc, old);
    host::DeleteDC(dc);
    host::DeleteObject(surface);
}
BENCHMARK_CAPTURE(DrawButton, Labelled, u"Living room");
BENCHMARK_CAPTURE(DrawButton, Unlabelled, u"");

void SubstituteThreePlaceholders(benchmark::State& state)
{
    TwSvDbInit();
    TwSvDbSetInt(100, 7);
    TwSvDbSetInt(101, 12);
    TwSvDbSetInt(102, 215);
    auto program = GridProgram(1, u"$%SYSVAR!100!I:%04d%$ of $%SYSVAR!101%$ at $%SYSVAR!102!F:10:%.1f%$ C");
    const std::u16string label = program->Button(0)->label.ToString();
    for (auto _ : state) {
        std::u16string text = label;
        program->Button(0)->SubstituteSysVarText(text);
        benchmark::DoNotOptimize(text.data());
    }
    TwSvDbResetForTests();
}
BENCHMARK(SubstituteThreePlaceholders);

void HitTestFullPage(benchmark::State& state)
{
    auto program = GridProgram(100, u"");
    const CDisplayPage& page = *program->Page(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(page.HitTest(5, 5, 0)); // the first element: every other one is tried
}
BENCHMARK(HitTestFullPage);

void BuildNavigationOf100(benchmark::State& state)
{
    auto program = GridProgram(100, u"");
    for (auto _ : state)
        program->Page(0)->BuildNavigation();
}
BENCHMARK(BuildNavigationOf100)->Unit(benchmark::kMillisecond);

} // namespace
