// The camera window's UI side: creation, painting, the hand-over of
// decoded pictures and the zoom. The camera thread is in
// video_window_mjpeg_stream.cpp.
#include "media/video_window_mjpeg.h"

#include "panel/decoders/jpeg_decoder.h"
#include "platform/platform.h"

#include <cstdlib>

using host::HWND;
using host::LPARAM;
using host::LRESULT;
using host::RECT;
using host::UINT;
using host::WPARAM;

namespace {

// Falls back to kDefaultCapabilities while g_platform is null, so callers need no check of their
// own.
uint32_t Capabilities()
{
    return g_platform ? g_platform->capabilityFlags : kDefaultCapabilities;
}

bool HalfScale()
{
    return (Capabilities() & kCapHalfScale) != 0;
}

// The frame buffers exist only on devices that can show cameras.
constexpr uint32_t kCapCameraBuffers = kCapEthernet;

} // namespace

CVideoWindowMJPEG::CVideoWindowMJPEG()
{
    CritSectInit(&lock_);
    // Without the capability the pointers stay null and OnCreate refuses the window. The buffers
    // live as long as the object, not the window.
    if (Capabilities() & kCapCameraBuffers) {
        for (uint8_t*& buffer : frameBuffer_)
            buffer = static_cast<uint8_t*>(std::malloc(kMjpegFrameBufferBytes));
    }
}

CVideoWindowMJPEG::~CVideoWindowMJPEG()
{
    // The thread writes into the frame buffers and uses the lock, so it must end before either
    // goes. Destroying the window next runs OnDestroy, which nulls bitmap_, so the delete below
    // only meets a bitmap left over.
    Stop();
    if (host::IsWindow(m_hWnd))
        DestroyWindow();
    for (uint8_t*& buffer : frameBuffer_) {
        std::free(buffer);
        buffer = nullptr;
    }
    decoder_.reset();
    if (bitmap_)
        host::DeleteObject(bitmap_);
    CritSectDelete(&lock_);
}

bool CVideoWindowMJPEG::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             LRESULT* result)
{
    *result = 0;
    switch (message) {
    case host::WM_CREATE: *result = OnCreate(hwnd, *reinterpret_cast<const host::CREATESTRUCT*>(lParam)); return true;
    case host::WM_DESTROY: OnDestroy(); return false;
    case host::WM_PAINT: OnPaint(); return true;
    // No erasing is needed: OnPaint covers the whole update area with picture or black.
    case host::WM_ERASEBKGND: return true;
    case WM_MJPEG_FRAME_READY: OnFrameReady(uint32_t(wParam), uint32_t(lParam)); return true;
    case WM_MJPEG_REPAINT: host::InvalidateRect(m_hWnd, nullptr, true); return true;
    case host::WM_LBUTTONDOWN:
        OnLButtonDown(wParam, host::GET_X_LPARAM(lParam), host::GET_Y_LPARAM(lParam));
        return true;
    case host::WM_MOUSEMOVE:
    case host::WM_LBUTTONUP: *result = ForwardMouseToParent(message, wParam, lParam); return true;
    default: return false;
    }
}

LRESULT CVideoWindowMJPEG::OnCreate(HWND hwnd, const host::CREATESTRUCT& create)
{
    for (const uint8_t* buffer : frameBuffer_) {
        if (!buffer)
            return -1;
    }
    streaming_ = false;
    const auto* url = static_cast<const char16_t*>(create.lpCreateParams);
    url_ = url ? url : u"";
    decoder_ = std::make_unique<CJPEGDecoderIJG>();
    RECT client;
    host::GetClientRect(hwnd, &client);
    windowWidth_ = client.right - client.left;
    windowHeight_ = client.bottom - client.top;
    // On half-scale devices the bitmap has twice the window's size each way: a 160 x 120 window
    // decodes into 320 x 240, and OnPaint shrinks it.
    if (HalfScale())
        client = RECT{client.left * 2, client.top * 2, client.right * 2, client.bottom * 2};
    width_ = uint32_t(client.right - client.left);
    height_ = uint32_t(client.bottom - client.top);
    host::POINT origin{0, 0};
    host::ClientToScreen(hwnd, &origin);
    host::ScreenToClient(host::GetParent(hwnd), &origin);
    originLeft_ = origin.x;
    originTop_ = origin.y;
    host::BitmapInfo info;
    info.width = int32_t(width_);
    // A negative height makes the rows run from the top down.
    info.height = -int32_t(height_);
    info.bitCount = 24;
    void* bits = nullptr;
    bitmap_ = host::CreateDIBSection(nullptr, info, &bits);
    if (!bitmap_)
        return -1;
    bits_ = static_cast<uint8_t*>(bits);
    zoomMode_ = width_ == 320 && height_ == 240 && host::GetSystemMetrics(host::SM_CXSCREEN) == 640 &&
                host::GetSystemMetrics(host::SM_CYSCREEN) == 480;
    window_ = hwnd;
    return StartStream() ? 0 : -1;
}

bool CVideoWindowMJPEG::StartStream()
{
    if (streaming_)
        return false;
    // Status and counters are set before the thread starts, so they cannot overwrite what it
    // reports.
    SetStatus(kCameraConnecting);
    picturesReceived_ = 0;
    picturesDropped_ = 0;
    return Start(-1, -1);
}

void CVideoWindowMJPEG::OnDestroy()
{
    Stop();
    if (bitmap_)
        host::DeleteObject(bitmap_);
    bitmap_ = nullptr;
    bits_ = nullptr;
    // Taken only after Stop: the ending thread sets a last status under this lock, so holding it
    // across the wait would block both. A frame message handled later finds bits_ and decoder_
    // null and decodes nothing.
    CritSectGuard guard(&lock_);
    decoder_.reset();
}

std::u16string CVideoWindowMJPEG::Status()
{
    CritSectGuard guard(&lock_);
    return status_;
}

void CVideoWindowMJPEG::SetStatus(const char16_t* text)
{
    CritSectGuard guard(&lock_);
    status_ = text;
}

void CVideoWindowMJPEG::OnFrameReady(uint32_t index, uint32_t length)
{
    if (index >= kMjpegBufferCount)
        return;
    bool decoded = false;
    {
        // The lock keeps ResetBuffers on the camera thread from re-initialising the decoder in
        // mid-picture. The length limit is 262144 bytes, leaving the buffer's last byte free.
        CritSectGuard guard(&lock_);
        if (decoder_ && bits_ && length <= kMjpegFrameBufferBytes - 1) {
            decoded = decoder_->Decode(frameBuffer_[index], length, bits_, width_, height_, true);
            if (!decoded)
                decoder_->Init();
        }
    }
    // Given back only after decoding, and after a failure too: the camera thread waits on this
    // flag before it writes into the buffer, so clearing it earlier would let new data overwrite
    // the picture, and not clearing it would stall the thread there.
    busy_[index] = 0;
    if (decoded) {
        host::InvalidateRect(m_hWnd, nullptr, false);
    } else {
        // Nothing will be painted for this picture, so nothing would clear
        // the flag that holds the next ones back.
        paintPending_ = false;
    }
}

void CVideoWindowMJPEG::OnPaint()
{
    host::PAINTSTRUCT paint;
    host::HDC dc = host::BeginPaint(m_hWnd, &paint);
    if (!dc)
        return;
    const RECT& area = paint.rcPaint;
    RECT client;
    host::GetClientRect(m_hWnd, &client);
    if (streaming_ && bitmap_) {
        host::HDC memory = host::CreateCompatibleDC(dc);
        host::HBITMAP previous = host::SelectObject(memory, bitmap_);
        if (zoomed_) {
            host::StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, int32_t(width_), int32_t(height_),
                             host::SRCCOPY);
        } else if (HalfScale()) {
            host::SetStretchBltMode(dc, host::HALFTONE);
            // The update rectangle is doubled to find its source: left 10 and width 40 in the
            // window read from left 20 and width 80 in the bitmap.
            host::StretchBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, memory,
                             area.left * 2, area.top * 2, (area.right - area.left) * 2, (area.bottom - area.top) * 2,
                             host::SRCCOPY);
        } else {
            host::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, memory, area.left,
                         area.top, host::SRCCOPY);
        }
        // The bitmap must be out of the memory context before OnDestroy can delete it.
        host::SelectObject(memory, previous);
        host::DeleteDC(memory);
    } else {
        host::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, nullptr, 0, 0,
                     host::BLACKNESS);
        const std::u16string text = Status();
        const host::COLORREF oldColour = host::SetTextColor(dc, 0xFFFFFF);
        const int oldMode = host::SetBkMode(dc, host::TRANSPARENT);
        constexpr uint32_t kFormat = host::DT_CENTER | host::DT_WORDBREAK | host::DT_NOPREFIX;
        // DT_VCENTER works on single lines only, so wrapped text is measured first and centred by
        // hand: 32 high in a 240-high window, it runs from 104 to 136.
        RECT measured = client;
        const int textHeight = host::DrawText(dc, text.c_str(), int(text.size()), &measured, kFormat | host::DT_CALCRECT);
        RECT place = client;
        place.top += ((client.bottom - client.top) - textHeight) / 2;
        place.bottom = place.top + textHeight;
        host::DrawText(dc, text.c_str(), int(text.size()), &place, kFormat);
        host::SetTextColor(dc, oldColour);
        host::SetBkMode(dc, oldMode);
    }
    // While this is set HandOver drops new pictures, so clearing it lets the next one through.
    paintPending_ = false;
    host::EndPaint(m_hWnd, &paint);
}

void CVideoWindowMJPEG::OnLButtonDown(WPARAM keys, int32_t x, int32_t y)
{
    if (!zoomMode_) {
        ForwardMouseToParent(host::WM_LBUTTONDOWN, keys, host::MAKELPARAM(x, y));
        return;
    }
    if (zoomed_) {
        zoomed_ = false;
        host::SetWindowPos(m_hWnd, nullptr, originLeft_, originTop_, windowWidth_, windowHeight_,
                           host::SWP_NOZORDER);
    } else {
        zoomed_ = true;
        RECT parent;
        host::GetClientRect(host::GetParent(m_hWnd), &parent);
        host::SetWindowPos(m_hWnd, nullptr, 0, 0, parent.right - parent.left, parent.bottom - parent.top,
                           host::SWP_NOZORDER);
    }
    host::InvalidateRect(m_hWnd, nullptr, false);
}

LRESULT CVideoWindowMJPEG::ForwardMouseToParent(UINT message, WPARAM wParam, LPARAM lParam)
{
    // In zoom mode clicks toggle the size, so the parent gets no moves or releases for presses it
    // never saw.
    if (zoomMode_)
        return 0;
    // Positions are relative to the window and must be made relative to the parent: 5, 7 in a
    // window at 100, 50 arrives as 105, 57.
    host::POINT point{host::GET_X_LPARAM(lParam), host::GET_Y_LPARAM(lParam)};
    const HWND parent = host::GetParent(m_hWnd);
    host::ClientToScreen(m_hWnd, &point);
    host::ScreenToClient(parent, &point);
    return host::SendMessage(parent, message, wParam, host::MAKELPARAM(point.x, point.y));
}
