// What the window layer adds to getting pixels on the surface: an 800 x 480
// RGB565 back buffer copied through a window DC (a child with another child
// cut out of it, shown at once) and through a WM_PAINT cycle, against the
// same blit into a plain 32-bit memory bitmap; and one scroll step of a
// slide transition.
#include "host/gdi.h"
#include "host/window.h"
#include "host/window_impl.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace host;

constexpr int32_t kWidth = 800, kHeight = 480;

struct BackBuffer {
    HBITMAP bitmap;
    HDC dc;
    void* bits = nullptr;
    BackBuffer()
    {
        BitmapInfo info{kWidth, -kHeight, 16, BI_BITFIELDS, 0xF800, 0x07E0, 0x001F};
        bitmap = CreateDIBSection(nullptr, info, &bits);
        std::memset(bits, 0x5A, size_t(kWidth) * 2 * kHeight);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    ~BackBuffer()
    {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
};

// Paints by copying the back buffer, as a page view does.
class View : public CWindowImpl {
public:
    explicit View(HDC source) : source_(source) {}

protected:
    bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM, LPARAM, LRESULT* result) override
    {
        if (message != WM_PAINT)
            return false;
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        BitBlt(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
               paint.rcPaint.bottom - paint.rcPaint.top, source_, paint.rcPaint.left, paint.rcPaint.top, SRCCOPY);
        EndPaint(hwnd, &paint);
        *result = 0;
        return true;
    }

private:
    HDC source_;
};

struct Scene {
    BackBuffer back;
    View view{back.dc};
    HWND top;
    HWND viewHwnd;
    Scene()
    {
        top = CreateWindowEx(0, u"top", u"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr);
        viewHwnd = view.Create(top, RECT{0, 0, kWidth, kHeight}, u"", WS_CHILD | WS_VISIBLE);
        CreateWindowEx(0, u"camera", u"", WS_CHILD | WS_VISIBLE, 100, 100, 320, 240, viewHwnd, nullptr, nullptr);
        DispatchPendingMessages();
    }
    ~Scene() { ShutdownWindows(); }
};

void WindowDcBlit(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        HDC dc = GetDC(scene.viewHwnd);
        BitBlt(dc, 0, 0, kWidth, kHeight, scene.back.dc, 0, 0, SRCCOPY);
        ReleaseDC(scene.viewHwnd, dc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(WindowDcBlit);

void PaintCycle(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        InvalidateRect(scene.viewHwnd, nullptr, false);
        UpdateWindow(scene.viewHwnd);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PaintCycle);

void MemoryDcBlit(benchmark::State& state)
{
    BackBuffer back;
    HBITMAP surface = CreateCompatibleBitmap(nullptr, kWidth, kHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, surface);
    for (auto _ : state) {
        BitBlt(dc, 0, 0, kWidth, kHeight, back.dc, 0, 0, SRCCOPY);
        benchmark::ClobberMemory();
    }
    DeleteDC(dc);
    DeleteObject(surface);
}
BENCHMARK(MemoryDcBlit);

void ScrollStep(benchmark::State& state)
{
    Scene scene;
    HDC dc = GetDC(scene.viewHwnd);
    const RECT client{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        ScrollDC(dc, 0, -32, &client, &client, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    ReleaseDC(scene.viewHwnd, dc);
}
BENCHMARK(ScrollStep);

} // namespace
