// CVideoWindowMJPEG: the child window that shows a network camera's
// Motion-JPEG stream over an element of the page.
//
// The page view creates it over the element with the camera URL as the
// creation parameter. Creation starts the camera thread (Run, in
// video_window_mjpeg_stream.cpp), which connects directly or through the
// TCP relay over the tunnel, authenticates, cuts the stream into pictures
// and hands each one over in one of five frame buffers; the window decodes
// it into its 24-bit bitmap and repaints. Until the first picture, and
// after a failure, the window shows a status text in white on black. A
// 320 x 240 camera on a 640 x 480 screen grows to the whole parent on a
// click and shrinks back on the next; otherwise mouse input goes on to the
// page view beneath.
//
// Threads: the UI thread handles every message; the camera thread shares
// only the buffers with their busy flags, the lengths, the streaming and
// paint-pending flags, the status text and the decoder. A buffer belongs
// to one side at a time through its busy flag (set by the thread before it
// posts, cleared by the window); the status text and the decoder are used
// under the window's lock. WM_DESTROY stops the thread before the bitmap
// and the decoder go.
#pragma once

#include "host/gdi.h"
#include "host/window_impl.h"
#include "platform/background_thread.h"
#include "platform/critsect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CJPEGDecoderIJG;

inline constexpr host::UINT WM_MJPEG_FRAME_READY = 0x832D;
// The camera thread asks for a repaint with erasing (a new status text).
inline constexpr host::UINT WM_MJPEG_REPAINT = 0x832E;
inline constexpr uint32_t kCameraWindowStyle = 0x56000000;
inline constexpr uint32_t kMjpegBufferCount = 5;
// A picture of up to 262144 bytes and a byte for a terminator.
inline constexpr uint32_t kMjpegFrameBufferBytes = 0x40001;
// cameraFlags: bit 0 through the relay, bit 1 (with bit 0) encrypted.
inline constexpr uint32_t kCameraThroughRelay = 1u << 0;
inline constexpr uint32_t kCameraEncrypted = 1u << 1;

inline constexpr char16_t kCameraConnecting[] = u"Connecting...";
inline constexpr char16_t kCameraInvalidUrl[] = u"Invalid Camera URL";
inline constexpr char16_t kCameraNotFound[] = u"Unable to find camera";
inline constexpr char16_t kCameraUnableToConnect[] = u"Unable to connect to camera";
inline constexpr char16_t kCameraLostConnection[] = u"Lost connection to camera";
inline constexpr char16_t kCameraClosedConnection[] = u"Camera has closed connection";
inline constexpr char16_t kCameraConnectionClosed[] = u"Connection closed";

class CVideoWindowMJPEG : public host::CWindowImpl, public CBackgroundThread {
public:
    CVideoWindowMJPEG();
    ~CVideoWindowMJPEG() override;

    // False while a stream runs or when the thread could not start;
    // otherwise the status reads "Connecting..." and the thread runs.
    bool StartStream();

    uint32_t Run() override;
    const char16_t* GetName() override { return u"CVideoWindowMJPEG"; }

    // Written by the page view before creation.
    std::atomic<uint32_t> cameraFlags{0};

    bool Streaming() const { return streaming_.load(); }
    std::u16string Status();
    bool Zoomed() const { return zoomed_; }
    bool ZoomMode() const { return zoomMode_; }
    uint32_t PicturesReceived() const { return picturesReceived_.load(); }
    uint32_t PicturesDropped() const { return picturesDropped_.load(); }
    host::HBITMAP Bitmap() const { return bitmap_; }
    uint32_t BitmapWidth() const { return width_; }
    uint32_t BitmapHeight() const { return height_; }
    const std::u16string& Url() const { return url_; }
    // The picture handed over in buffer index, for a handler of
    // WM_MJPEG_FRAME_READY (the buffer is the window's until it is decoded).
    const uint8_t* FrameBuffer(uint32_t index) const { return index < kMjpegBufferCount ? frameBuffer_[index] : nullptr; }

protected:
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;

private:
    struct Stream;
    friend struct Stream;

    host::LRESULT OnCreate(host::HWND hwnd, const host::CREATESTRUCT& create);
    void OnDestroy();
    void OnPaint();
    void OnFrameReady(uint32_t index, uint32_t length);
    void OnLButtonDown(host::WPARAM keys, int32_t x, int32_t y);
    host::LRESULT ForwardMouseToParent(host::UINT message, host::WPARAM wParam, host::LPARAM lParam);

    // Camera thread helpers.
    void SetStatus(const char16_t* text);
    void RequestRepaint();
    void ResetBuffers();

    std::atomic<uint8_t> busy_[kMjpegBufferCount] = {};
    uint8_t* frameBuffer_[kMjpegBufferCount] = {};
    std::unique_ptr<CJPEGDecoderIJG> decoder_;
    std::u16string url_;
    // The window as the camera thread names it: set before the thread
    // starts, never changed while it runs.
    host::HWND window_;
    uint8_t* bits_ = nullptr;
    host::HBITMAP bitmap_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    // The window's own size, which the zoom restores.
    int32_t windowWidth_ = 0;
    int32_t windowHeight_ = 0;
    bool zoomed_ = false;
    int32_t originLeft_ = 0;
    int32_t originTop_ = 0;
    bool zoomMode_ = false;
    std::atomic<bool> paintPending_{false};
    std::atomic<bool> streaming_{false};
    std::u16string status_;
    std::atomic<uint32_t> picturesReceived_{0};
    std::atomic<uint32_t> picturesDropped_{0};
    CritSect lock_;
};
