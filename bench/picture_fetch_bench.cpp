// A picture fetched for a string variable: a 100 KB PNG from lighttpd on
// loopback, from the variable's handling (OnStringVariableUrl) until the
// element bound to the variable shows the picture in the view's back
// buffer; beside libcurl fetching the same file alone into memory, as the
// curl tool does. Medians of kRuns runs each.
#include "host/gdi.h"
#include "host/png_writer.h"
#include "host/window.h"
#include "media/http_image_fetcher.h"
#include "network/clients/tw_sv_db.h"
#include "panel/decoders/png_decoder.h"
#include "panel/model/zyl_sys_var_image.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/main_window.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/view_host.h"
#include "tests/support/web_server.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 30;
constexpr uint16_t kVariable = 700;

// Noise does not compress: 190 x 180 pixels make a PNG of about 100 KB.
std::vector<uint8_t> NoisePng()
{
    host::BitmapInfo info;
    info.width = 190;
    info.height = -180;
    info.bitCount = 24;
    void* bits = nullptr;
    host::HBITMAP bitmap = host::CreateDIBSection(nullptr, info, &bits);
    // The fixed seed gives the same picture on every run.
    std::mt19937 random(7);
    auto* bytes = static_cast<uint8_t*>(bits);
    // A row is 3 * 190 = 570 bytes, padded to 572, so 572 * 180 = 102960 bytes are filled.
    for (size_t i = 0; i < size_t((3 * 190 + 3) & ~3) * 180; ++i)
        bytes[i] = uint8_t(random());
    std::vector<uint8_t> png;
    host::EncodePng(bitmap, &png);
    host::DeleteObject(bitmap);
    return png;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// of 30, the one at index 15. No values give 0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Adds up the sizes and keeps no bytes. It must return the full amount, as libcurl ends the
// transfer with a write error on any other count.
size_t Discard(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

void BM_PictureFetch(benchmark::State& state)
{
    quarro::test::WebServer server;
    if (!server.Start()) {
        state.SkipWithError(server.Error().c_str());
        return;
    }
    const std::vector<uint8_t> png = NoisePng();
    server.Put("picture.png", png);
    const std::string url = server.Url("/picture.png");

    CPlatform platform;
    CMainWindow main;
    platform.mainWindow = &main;
    TwSvDbInit();
    quarro::test::DisplayProgramWriter writer;
    writer.SetScreen(320, 240);
    // The element has the size of the picture and lies at the origin, so a pixel of the picture
    // and a pixel of the back buffer have the same coordinates.
    const uint32_t element =
        writer.AddButton({.x = 0, .y = 0, .width = 190, .height = 180, .imageVAlign = 1, .imageHAlign = 1,
                          .fillColour = 0, .bindings = {quarro::test::ImageBinding(kVariable, kFitCut)}});
    writer.AddPage({.elements = {element}});
    quarro::test::ViewHost host(writer.Bytes(), host::RECT{0, 0, 320, 240});
    host.Create();
    // The stored value is a zero byte followed by the URL, and its size counts both.
    std::string value(1, '\0');
    value += url;
    const TwSvDbValue stored{kVariable, kTwSvTypeBytes, uint16_t(value.size()),
                             reinterpret_cast<const uint8_t*>(value.data())};
    TwSvDbWriteValue(&stored);
    // Handles whatever the write has posted before any run is timed.
    host::DispatchPendingMessages();
    // Two corners of the picture as the element must show them.
    std::vector<uint8_t> decoded(PngDecodedSize(190, 180, false, 0));
    uint8_t alpha = 0;
    PngDecode(png.data(), uint32_t(png.size()), decoded.data(), decoded.size(), 190, 180, &alpha, 0);
    const size_t stride = (2 * 190 + 3) & ~size_t(3);
    // Reads a decoded RGB565 pixel, low byte first. The rows are stored bottom up: y = 0 is found
    // in row 179, and y = 179 in row 0.
    auto at = [&](int32_t x, int32_t y) {
        const uint8_t* p = decoded.data() + size_t(179 - y) * stride + 2 * size_t(x);
        return uint32_t(p[0] | p[1] << 8);
    };
    // The first and the last pixel together tell that the picture has been drawn from corner to
    // corner.
    auto shown = [&] { return host.BackPixel(0, 0) == at(0, 0) && host.BackPixel(189, 179) == at(189, 179); };

    std::vector<double> viewMs, curlMs;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // Forgets the picture of the run before and paints the element without it. Otherwise
            // the corners would still match and the wait below would end at once. Both steps come
            // before the clock starts.
            main.FetchedImages().RemoveFetchedFrames(kVariable, kAllFetchedFrames);
            host.view->RedrawArea(false, nullptr, nullptr, 0);
            const auto start = Clock::now();
            host.view->OnStringVariableUrl(kVariable);
            // Dispatches messages while it waits, since the view lives on this thread, and looks
            // at the back buffer again after each one. With no message pending it yields to let
            // other threads work.
            while (!shown()) {
                host::MSG msg;
                if (host::PeekMessage(&msg))
                    host::DispatchMessage(&msg);
                else
                    std::this_thread::yield();
                // A picture that does not arrive ends the benchmark with an error instead of
                // waiting forever.
                if (Clock::now() - start > std::chrono::seconds(10)) {
                    state.SkipWithError("the picture never appeared");
                    return;
                }
            }
            viewMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        for (int run = 0; run < kRuns; ++run) {
            size_t received = 0;
            const auto start = Clock::now();
            // Every run gets a handle of its own. libcurl keeps open connections with the handle,
            // so each run connects anew, and setting up and cleaning up count as part of its time.
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
            curl_easy_perform(curl);
            curl_easy_cleanup(curl);
            curlMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["png_bytes"] = double(png.size());
    state.counters["view_median_ms"] = Median(viewMs);
    state.counters["curl_median_ms"] = Median(curlMs);
    // Lets the fetcher finish before the view and the server are destroyed at the end of the
    // function.
    host.view->PictureFetcher().WaitIdle();
    // The main window is destroyed before the platform, which was declared first, so the platform
    // must not keep pointing at it.
    platform.mainWindow = nullptr;
}
// One iteration is enough, as the repeats are the two inner loops. The library's own time covers
// all 60 fetches; the medians are in the counters.
BENCHMARK(BM_PictureFetch)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
