// The camera window on a 640 x 480 stream at 30 pictures a second from
// ffmpeg behind lighttpd, headless: pictures shown per second, and the CPU
// per picture of the camera thread and of the UI thread (decode and paint),
// beside libjpeg-turbo decoding the same pictures alone in the same run.
//
// CPU times are the threads' own (the scheduler's run time of each, from
// /proc), so the load of the machine does not count against them.
#include "host/window.h"
#include "media/video_window_mjpeg.h"
#include "panel/decoders/jpeg_decoder.h"
#include "tests/support/web_server.h"
#include "tests/support/window_recorder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRate = 30;
constexpr auto kRun = std::chrono::seconds(6);

// Nanoseconds a thread of this process has run.
uint64_t ThreadCpuNs(uint32_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    uint64_t ns = 0;
    file >> ns;
    return ns;
}

void BM_CameraStream(benchmark::State& state)
{
    quarro::test::MjpegEncoder encoder;
    quarro::test::WebServer server;
    quarro::test::WebServerOptions options;
    options.proxyPath = "/cam/";
    if (!encoder.Start(kWidth, kHeight, kRate) || !(options.proxyPort = encoder.Port(), server.Start(options))) {
        state.SkipWithError((encoder.Error() + server.Error()).c_str());
        return;
    }
    quarro::test::RecordingWindow parent;
    parent.CreateTop(host::RECT{0, 0, kWidth, kHeight});
    const std::string url = server.Url("/cam/video.mjpg");
    const std::u16string wide(url.begin(), url.end());
    CVideoWindowMJPEG camera;
    camera.Create(parent.m_hWnd, host::RECT{0, 0, kWidth, kHeight}, u"", kCameraWindowStyle, 0,
                  const_cast<char16_t*>(wide.c_str()));
    const uint32_t uiThread = host::CurrentThreadId();

    std::vector<std::vector<uint8_t>> pictures;
    uint64_t shown = 0, cameraNs = 0, uiNs = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Wait for the stream, then measure a steady stretch of it.
        const auto warm = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!camera.Streaming() && std::chrono::steady_clock::now() < warm) {
            host::DispatchPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint64_t camera0 = ThreadCpuNs(camera.ThreadId()), ui0 = ThreadCpuNs(uiThread);
        // The UI thread sleeps in its message loop as the program's does,
        // until a timer ends the run.
        const auto start = std::chrono::steady_clock::now();
        host::SetTimer(parent.m_hWnd, 1, uint32_t(std::chrono::milliseconds(kRun).count()));
        host::MSG msg;
        while (host::GetMessage(&msg) > 0) {
            if (msg.message == host::WM_TIMER && msg.hwnd == parent.m_hWnd)
                break;
            if (msg.message == WM_MJPEG_FRAME_READY) {
                const uint8_t* bytes = camera.FrameBuffer(uint32_t(msg.wParam));
                pictures.emplace_back(bytes, bytes + msg.lParam);
                ++shown;
            }
            host::DispatchMessage(&msg);
        }
        host::KillTimer(parent.m_hWnd, 1);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cameraNs = ThreadCpuNs(camera.ThreadId()) - camera0;
        uiNs = ThreadCpuNs(uiThread) - ui0;
    }
    // The same pictures through the decoder alone, on this thread.
    std::vector<uint8_t> bitmap(size_t((3 * kWidth + 3) & ~3) * kHeight);
    CJPEGDecoderIJG decoder;
    const uint64_t bare0 = ThreadCpuNs(uiThread);
    for (const auto& picture : pictures)
        decoder.Decode(picture.data(), uint32_t(picture.size()), bitmap.data(), kWidth, kHeight, true);
    const uint64_t bareNs = ThreadCpuNs(uiThread) - bare0;
    const double count = double(std::max<uint64_t>(shown, 1));
    state.counters["shown_per_s"] = double(shown) / seconds;
    state.counters["received"] = camera.PicturesReceived();
    state.counters["dropped"] = camera.PicturesDropped();
    state.counters["camera_us_per_picture"] = double(cameraNs) / 1000.0 / count;
    state.counters["ui_us_per_picture"] = double(uiNs) / 1000.0 / count;
    state.counters["bare_decode_us_per_picture"] = double(bareNs) / 1000.0 / count;
    state.counters["cost_over_bare"] = double(cameraNs + uiNs) / double(std::max<uint64_t>(bareNs, 1));
    camera.DestroyWindow();
    parent.DestroyWindow();
    host::ShutdownWindows();
}
BENCHMARK(BM_CameraStream)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
