// Showing a page: ShowPage of an 800 x 480 page of 50 labelled buttons with
// pictures, into the 16-bit back buffer and through WM_PAINT onto the
// window's surface, against a bare loop that draws the same background and
// elements into a back buffer and blits it through a window DC. The page
// change must stay well within a frame at 60 Hz and near the bare loop.
#include "host/gdi.h"
#include "host/window.h"
#include "panel/model/data_file.h"
#include "panel/model/display_image_pixels.h"
#include "panel/view/remote_view.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/window_recorder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int32_t kWidth = 800, kHeight = 480;
constexpr host::COLORREF kPageColour = host::RGB(30, 40, 60);

// Builds the display program in memory. The picture is added first because each button refers to
// it by the number AddImage returns.
std::vector<uint8_t> FiftyButtons()
{
    quarro::test::DisplayProgramWriter writer;
    writer.SetScreen(kWidth, kHeight);
    const uint32_t picture = writer.AddImage(kImageRgb565, 32, 32);
    std::vector<uint32_t> elements;
    for (int16_t i = 0; i < 50; ++i) {
        // Ten columns 80 pixels apart and five rows 96 apart. Button 23 lands at x = 3 * 80 + 2 =
        // 242 and y = 2 * 96 + 2 = 194; button 49 ends at 798 by 478, just inside the screen. The
        // red part of the fill reaches 40 + 4 * 49 = 236, which still fits a byte.
        elements.push_back(writer.AddButton({.x = int16_t(i % 10 * 80 + 2),
                                             .y = int16_t(i / 10 * 96 + 2),
                                             .width = 76,
                                             .height = 92,
                                             .labelVAlign = 2,
                                             .imageVAlign = 1,
                                             .borderWidth = 2,
                                             .shape = uint32_t(i % 4),
                                             .fillColour = host::RGB(uint8_t(40 + 4 * i), 90, 160),
                                             .image = int32_t(picture),
                                             .label = u"Living room"}));
    }
    writer.AddPage({.backgroundColour = kPageColour, .elements = elements});
    writer.AddPage({.backgroundColour = kPageColour});
    return writer.Bytes();
}

// The members are destroyed in reverse order after the destructor's body, so the windows are shut
// down while all three still exist, and the program outlives the view that was given its address.
struct Scene {
    Scene()
    {
        program.LoadBytes(FiftyButtons());
        main.CreateTop(host::RECT{0, 0, kWidth, kHeight});
        view.CreateView(main.m_hWnd, host::RECT{0, 0, kWidth, kHeight}, &program);
        // Handles the messages left by creating the windows, so the first measured pass does not
        // pay for them.
        host::DispatchPendingMessages();
    }
    ~Scene() { host::ShutdownWindows(); }

    CDataFile program;
    quarro::test::RecordingWindow main;
    CRemoteView view;
};

void ShowPageOfFiftyButtons(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        scene.view.ShowPage(0, 0, false);
        // Paints at once. No message loop runs here, so without this call the iteration would end
        // before the page reached the window.
        host::UpdateWindow(scene.view.m_hWnd);
    }
}
BENCHMARK(ShowPageOfFiftyButtons)->Unit(benchmark::kMillisecond);

// The baseline uses the same scene, but calls each element's Draw itself and leaves out ShowPage
// and WM_PAINT.
void BareFillsAndBlits(benchmark::State& state)
{
    Scene scene;
    void* bits = nullptr;
    // By the DIB convention a negative height means that the top row comes first in memory.
    host::HBITMAP buffer = CreateDisplayDIBSection(kWidth, -kHeight, &bits, 16);
    host::HDC dc = host::CreateCompatibleDC(nullptr);
    host::HBITMAP previous = host::SelectObject(dc, buffer);
    host::HBRUSH brush = host::CreateSolidBrush(kPageColour);
    const CDisplayPage& page = *scene.program.Page(0);
    for (auto _ : state) {
        host::FillRect(dc, host::RECT{0, 0, kWidth, kHeight}, brush);
        for (uint32_t i = 0; i < page.count; ++i)
            page.ElementAt(i)->Draw(dc, &scene.program, false, nullptr, nullptr, false, false, 0);
        host::HDC window = host::GetDC(scene.view.m_hWnd);
        host::BitBlt(window, 0, 0, kWidth, kHeight, dc, 0, 0, host::SRCCOPY);
        host::ReleaseDC(scene.view.m_hWnd, window);
    }
    host::DeleteObject(brush);
    // A bitmap must not be deleted while it is selected into a DC, so the previous one goes back
    // first, then the DC is deleted and last the buffer.
    host::SelectObject(dc, previous);
    host::DeleteDC(dc);
    host::DeleteObject(buffer);
}
BENCHMARK(BareFillsAndBlits)->Unit(benchmark::kMillisecond);

} // namespace
