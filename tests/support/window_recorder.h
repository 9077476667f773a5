// Windows for tests of the window layer and of the windows built on it: a
// window that records its messages, paints itself in one colour and lets a
// test answer messages; a fixture that shuts the window layer down after
// each test; and the pixels of a top-level surface read back.
#pragma once

#include "host/gdi.h"
#include "host/window.h"
#include "host/window_impl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quarro::test {

struct RecordedMessage {
    host::HWND hwnd;
    host::UINT message = 0;
    host::WPARAM wParam = 0;
    host::LPARAM lParam = 0;
};

class RecordingWindow : public host::CWindowImpl {
public:
    // Returns a result to handle the message, nothing to let the window
    // record it and handle it as it would anyway.
    using Handler = std::function<std::optional<host::LRESULT>(host::UINT, host::WPARAM, host::LPARAM)>;

    RecordingWindow() = default;
    explicit RecordingWindow(host::COLORREF fill) : fill(fill) {}

    host::HWND CreateTop(const host::RECT& rect, uint32_t style = host::WS_POPUP | host::WS_VISIBLE);
    host::HWND CreateChild(host::HWND parent, const host::RECT& rect,
                           uint32_t style = host::WS_CHILD | host::WS_VISIBLE, void* createParam = nullptr);

    size_t Count(host::UINT message) const;

    std::vector<RecordedMessage> messages;
    std::vector<RecordedMessage>* sharedLog = nullptr; // also appended to, for order across windows
    Handler handler;
    // WM_PAINT fills the paint rectangle with this colour (when set) and
    // records the rectangle; otherwise the default processing validates.
    std::optional<host::COLORREF> fill;
    std::vector<host::RECT> paints;
    bool eraseHandled = false; // WM_ERASEBKGND answers 1
    int finalMessages = 0;
    host::HWND finalHandle;

protected:
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;
    void OnFinalMessage(host::HWND hwnd) override;
};

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// A copy of a top-level window's surface, read through a DC of the window.
class SurfacePixels {
public:
    explicit SurfacePixels(host::HWND topLevel);
    host::COLORREF At(int32_t x, int32_t y) const;
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<host::COLORREF> pixels_;
};

// Fills a rectangle of a window through a window DC.
void FillThroughWindowDC(host::HWND hwnd, const host::RECT& rect, host::COLORREF colour);

} // namespace quarro::test
