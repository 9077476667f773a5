// A page view for tests: a display program loaded from the writer's bytes,
// a top-level window standing in for the main window, and the view as its
// child, all headless. Also the colours a 16-bit view shows and a recorder
// of what reaches the screen, frame by frame.
#pragma once

#include "host/gdi.h"
#include "host/window.h"
#include "panel/model/data_file.h"
#include "panel/view/remote_view.h"
#include "tests/support/window_recorder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quarro::test {

class ViewHost {
public:
    // The main window covers mainRect (screen coordinates); the view is
    // made by Create.
    explicit ViewHost(std::vector<uint8_t> programBytes, host::RECT mainRect = host::RECT{0, 0, 800, 480});
    ~ViewHost();

    // A view over rect of the main window (the program's screen when
    // empty); false when its creation failed.
    bool Create(host::RECT rect = {});

    // Raw pixel of the back buffer (the u16 of a 16-bit one, 0x00RRGGBB of a
    // 24-bit one) and the colour the main window's surface shows.
    uint32_t BackPixel(int32_t x, int32_t y) const;
    host::COLORREF Shown(int32_t x, int32_t y) const;

    CDataFile program;
    RecordingWindow main;
    std::unique_ptr<CRemoteView> view;
};

// A colour as an RGB565 pixel, and as a 32-bit surface shows that pixel.
uint16_t Pack565(host::COLORREF colour);
host::COLORREF Through565(host::COLORREF colour);
host::COLORREF Widen565(uint16_t pixel);

// Every present of a top-level surface while it lives: where, when (tick
// of the process clock) and, when asked, what the surface showed then.
class PresentRecorder {
public:
    struct Frame {
        host::RECT area;
        uint32_t tick = 0;
        std::vector<host::COLORREF> pixels; // row by row, when snapshots are on
    };

    explicit PresentRecorder(host::HWND topLevel, bool snapshots = false);
    ~PresentRecorder();
    PresentRecorder(const PresentRecorder&) = delete;
    PresentRecorder& operator=(const PresentRecorder&) = delete;

    const std::vector<Frame>& Frames() const { return frames_; }
    void Clear() { frames_.clear(); }
    host::COLORREF At(const Frame& frame, int32_t x, int32_t y) const;

private:
    static void Hook(host::HWND topLevel, const host::RECT& area, void* context);

    host::HWND topLevel_;
    bool snapshots_;
    bool inHook_ = false;
    int32_t width_ = 0;
    std::vector<Frame> frames_;
};

} // namespace quarro::test
