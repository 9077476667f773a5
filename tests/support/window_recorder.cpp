/*
 * Logs the messages of a test window and reads surface pixels back for comparison. Each message is
 * recorded first, then offered to the test's handler, then to the optional erase and paint
 * answers; what none of them takes goes back to the window base as unhandled. SurfacePixels takes
 * its copy once, in the constructor, so later drawing does not change it.
 */
#include "tests/support/window_recorder.h"

#include <algorithm>

namespace quarro::test {

host::HWND RecordingWindow::CreateTop(const host::RECT& rect, uint32_t style)
{
    return Create(nullptr, rect, u"top", style);
}

host::HWND RecordingWindow::CreateChild(host::HWND parent, const host::RECT& rect, uint32_t style,
                                        void* createParam)
{
    return Create(parent, rect, u"child", style, 0, createParam);
}

size_t RecordingWindow::Count(host::UINT message) const
{
    return size_t(std::count_if(messages.begin(), messages.end(),
                                [&](const RecordedMessage& recorded) { return recorded.message == message; }));
}

bool RecordingWindow::ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam,
                                           host::LPARAM lParam, host::LRESULT* result)
{
    const RecordedMessage recorded{hwnd, message, wParam, lParam};
    // Recorded before the handler runs, so a handler already finds its own message last in the
    // list.
    messages.push_back(recorded);
    if (sharedLog)
        sharedLog->push_back(recorded);
    if (handler) {
        // The test is whether a value is present, so an answer of 0 also ends the processing.
        if (std::optional<host::LRESULT> answer = handler(message, wParam, lParam)) {
            *result = *answer;
            return true;
        }
    }
    if (message == host::WM_ERASEBKGND && eraseHandled) {
        *result = 1;
        return true;
    }
    if (message == host::WM_PAINT && fill) {
        host::PAINTSTRUCT paint;
        host::HDC dc = host::BeginPaint(hwnd, &paint);
        // The rectangle is known only once BeginPaint has filled the structure.
        paints.push_back(paint.rcPaint);
        host::HBRUSH brush = host::CreateSolidBrush(*fill);
        host::FillRect(dc, paint.rcPaint, brush);
        host::DeleteObject(brush);
        host::EndPaint(hwnd, &paint);
        *result = 0;
        return true;
    }
    return false;
}

void RecordingWindow::OnFinalMessage(host::HWND hwnd)
{
    ++finalMessages;
    finalHandle = hwnd;
}

void WindowTest::TearDown()
{
    // A fixture that overrides TearDown has to call this one, or its windows stay for the next
    // test.
    host::ShutdownWindows();
}

SurfacePixels::SurfacePixels(host::HWND topLevel)
{
    host::RECT client;
    // On failure the size stays 0 by 0, and At returns 0xFFFFFFFF for every point.
    if (!host::GetClientRect(topLevel, &client))
        return;
    width_ = client.right;
    height_ = client.bottom;
    host::BitmapInfo info;
    info.width = width_;
    // A negative height makes the rows run from the top down, so the first bytes are the pixel at
    // (0, 0). At 32 bits a row has no padding, which lets the copy loop run straight through.
    info.height = -height_;
    info.bitCount = 32;
    void* bits = nullptr;
    host::HBITMAP copy = host::CreateDIBSection(nullptr, info, &bits);
    host::HDC memory = host::CreateCompatibleDC(nullptr);
    host::HBITMAP previous = host::SelectObject(memory, copy);
    // A blit reads its source whatever the source DC's clip.
    host::HDC window = host::GetDC(topLevel);
    host::BitBlt(memory, 0, 0, width_, height_, window, 0, 0, host::SRCCOPY);
    host::ReleaseDC(topLevel, window);
    pixels_.resize(size_t(width_) * size_t(height_));
    const auto* bytes = static_cast<const uint8_t*>(bits);
    // Bytes are stored blue, green, red; the fourth is ignored. With width 10, pixel (3, 2) is
    // index 23 and starts at byte 92.
    for (size_t i = 0; i < pixels_.size(); ++i)
        pixels_[i] = host::RGB(bytes[4 * i + 2], bytes[4 * i + 1], bytes[4 * i]);
    // The copy must be out of the DC before it is deleted.
    host::SelectObject(memory, previous);
    host::DeleteDC(memory);
    host::DeleteObject(copy);
}

host::COLORREF SurfacePixels::At(int32_t x, int32_t y) const
{
    // RGB leaves the top byte zero, so this value cannot be mistaken for a colour.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0xFFFFFFFF;
    return pixels_[size_t(y) * size_t(width_) + size_t(x)];
}

void FillThroughWindowDC(host::HWND hwnd, const host::RECT& rect, host::COLORREF colour)
{
    // Draws at once, without waiting for WM_PAINT or going through the window's message handler.
    host::HDC dc = host::GetDC(hwnd);
    host::HBRUSH brush = host::CreateSolidBrush(colour);
    host::FillRect(dc, rect, brush);
    host::DeleteObject(brush);
    host::ReleaseDC(hwnd, dc);
}

} // namespace quarro::test
