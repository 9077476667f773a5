// The notice a device shows when it has no valid display program: the
// program's logo beside or above a fixed text, over the main window's
// whole client area. It takes no input.
#pragma once

#include "host/gdi.h"
#include "host/window_impl.h"

#include <array>
#include <cstdint>
#include <vector>

inline constexpr uint32_t kLogoBitmap = 118;
inline constexpr uint32_t kAnimationBitmaps[2] = {104, 105};
inline constexpr uintptr_t kAnimationTimer = 2;
inline constexpr uint32_t kAnimationPeriodMs = 125;
inline constexpr int32_t kAnimationTop = 6;
inline constexpr const char16_t* kInvalidProgramText =
    u"The program in this unit is missing or not valid.\n\n"
    u"Please use the PC software to download a new program into this unit.";

// The text's layout by the width of the primary screen.
struct NoticeLayout {
    int32_t minimumScreenWidth;
    int32_t points;      // "Tahoma" at this size
    int32_t textWidth;   // the box the text is measured in
    int32_t textHeight;
    bool sideBySide;     // logo left of the text; else logo above it
};

inline constexpr NoticeLayout kNoticeLayouts[] = {
    {640, 12, 350, 480, true},
    {320, 24, 420, 320, false},
    {0, 12, 210, 160, false},
};

const NoticeLayout& NoticeLayoutFor(int32_t screenWidth);

// The weight in 16ths of an animation picture at a step of the counter:
// fading in over 16 steps, held for 8, fading out over 16.
uint32_t AnimationWeight(uint32_t counter);

// Blends a picture (COLORREF pixels, frameWidth x frameHeight) at weight
// 16ths into the back buffer area at (x, y), skipping the key colour
// RGB(255, 0, 255). bitsPerPixel 16 (5-6-5) or 24 (B, G, R); rows of
// stride bytes, top row first; the area must lie inside the buffer.
void BlendAnimationFrame(uint8_t* pixels, size_t stride, uint16_t bitsPerPixel, int32_t x, int32_t y,
                         const std::vector<uint32_t>& frame, int32_t frameWidth, int32_t frameHeight,
                         uint32_t weight);

class CInvalidProgramView : public host::CWindowImpl {
public:
    CInvalidProgramView() = default;
    ~CInvalidProgramView() override;

    // A child of parent over rect; the back buffers have 24 bits per pixel
    // with trueColour, else 16.
    host::HWND CreateView(host::HWND parent, const host::RECT& rect, bool trueColour);

    int AnimationState() const { return animationState_; }
    const host::RECT& AnimationRect() const { return animationRect_; }

protected:
    std::u16string_view GetWindowClassName() const override { return u"ZYLInvalidProgramView"; }
    bool ProcessWindowMessage(host::HWND hwnd, host::UINT message, host::WPARAM wParam, host::LPARAM lParam,
                              host::LRESULT* result) override;

private:
    host::LRESULT OnCreate();
    void OnPaint();
    void OnTimer(uintptr_t id);
    void OnDestroy();
    void PaintNotice(host::HDC dc, const host::RECT& update);
    void FreeBuffers();

    bool trueColour_ = false;
    std::array<host::HBITMAP, 2> backBuffers_{};
    std::array<uint8_t*, 2> backBits_{};
    size_t backStride_ = 0;
    int animationState_ = 1;
    uint32_t animationCounter_ = 0;
    std::array<std::vector<uint32_t>, 2> frames_;
    std::array<int32_t, 2> frameWidths_{};
    std::array<int32_t, 2> frameHeights_{};
    host::RECT animationRect_;
};
