// Animated page changes: four slides and a dissolve.
//
// The window first shows the old page exactly; ShowPage then composes the
// new page in the back buffer (and invalidates the view, which repaints the
// final state afterwards). A slide moves what the window shows with
// ViewScrollDC and copies in only the strip of the new page that enters; a
// dissolve blends the old page (kept in the scratch bitmap) with the new one
// in integer arithmetic, frame by frame. Every frame lasts at least its frame
// time; the UI thread sleeps the rest, so no message is handled meanwhile.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/clock.h"
#include "panel/model/data_file.h"
#include "panel/model/display_image_pixels.h"

#include <algorithm>
#include <cstring>

using host::HDC;
using host::RECT;

namespace {

struct Pixels {
    uint8_t* bits = nullptr;
    size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

Pixels PixelsOf(host::HBITMAP bitmap)
{
    host::BITMAP info;
    if (!host::GetObject(bitmap, &info) || !info.bmBits)
        return {};
    return Pixels{static_cast<uint8_t*>(info.bmBits), size_t(info.bmWidthBytes), info.bmWidth, info.bmHeight};
}

int32_t StepOf(int32_t rule, int32_t side)
{
    return rule == kStepFifteenth ? std::max(side / 15, 1) : rule;
}

} // namespace

int32_t SlideStep(uint32_t platformCode, uint32_t kind, int32_t width, int32_t height)
{
    SlideStepRule rule = kDefaultSlideStep;
    for (const SlideStepRule& entry : kSlideSteps) {
        if (entry.platformCode == platformCode)
            rule = entry;
    }
    switch (kind) {
    case kTransitionSlideUp:
    case kTransitionSlideDown: return StepOf(rule.vertical, height);
    case kTransitionSlideLeft: return StepOf(rule.slideLeft, width);
    case kTransitionSlideRight: return StepOf(rule.slideRight, width);
    default: return 0;
    }
}

uint16_t DissolvePixel565(uint16_t newPixel, uint16_t oldPixel, uint32_t newWeight, uint32_t oldWeight)
{
    const uint32_t n = newPixel, o = oldPixel;
    const uint32_t red = ((n >> 8) & 0xF8) * newWeight / 255 + ((o >> 8) & 0xF8) * oldWeight / 255 + 4;
    const uint32_t green = ((n >> 3) & 0xF8) * newWeight / 255 + ((o >> 3) & 0xF8) * oldWeight / 255 + 2;
    const uint32_t blue = ((n & 0x1F) << 3) * newWeight / 255 + ((o & 0x1F) << 3) * oldWeight / 255 + 4;
    const uint32_t redBits = red >= 255 ? 0xF800 : (red & 0xF8) << 8;
    const uint32_t greenBits = green >= 255 ? 0x07C0 : (green & 0xFC) << 3;
    const uint32_t blueBits = blue >= 255 ? 31 : blue >> 3;
    return static_cast<uint16_t>(redBits | greenBits | blueBits);
}

uint32_t CRemoteView::ResolveTransition(const CDisplayButton& element) const
{
    if (element.transition != kTransitionPageDefault)
        return element.transition;
    const CDisplayPage* page = program_ ? program_->Page(currentPage_) : nullptr;
    const uint32_t fallback = page ? page->defaultTransition : kTransitionNone;
    return fallback == kTransitionPageDefault ? kTransitionNone : fallback;
}

void CRemoteView::RunPressTransition(CDisplayButton* element)
{
    if (element)
        RunTransition(ResolveTransition(*element), element, false);
}

void CRemoteView::RunDeferredTransition(CDisplayButton* element)
{
    if (!element)
        return;
    const uint32_t kind = ResolveTransition(*element);
    if (kind == kTransitionNone || kind == kTransitionPageDefault || element->targetPage == kPageControlPanel) {
        ShowPage(element->targetPage, 0, !(element->flags & kButtonFlagNoHistory));
        return;
    }
    RunTransition(kind, element, true);
}

// The area the transitions animate: the program's screen, within the back
// buffer the view has.
RECT CRemoteView::TransitionRect() const
{
    const RECT screen = ScreenRect(), buffer = BufferRect();
    return RECT{0, 0, std::min(screen.right, buffer.right), std::min(screen.bottom, buffer.bottom)};
}

void CRemoteView::RunTransition(uint32_t kind, CDisplayButton* element, bool deferred)
{
    if (!backBuffer_)
        return;
    const RECT area = TransitionRect();
    HDC window = host::GetDC(m_hWnd);
    {
        BufferDC old(backBuffer_);
        CopyFrame(window, old.Get(), area);
    }
    if (kind == kTransitionDissolve)
        KeepOldPage();
    ShowPage(element->targetPage, 0, !(element->flags & kButtonFlagNoHistory));
    {
        BufferDC buffer(backBuffer_);
        const uint32_t code = PlatformCode();
        switch (kind) {
        case kTransitionSlideUp:
        case kTransitionSlideDown:
            SlideVertical(window, buffer.Get(),
                          deferred ? kDeferredVerticalStep : SlideStep(code, kind, area.right, area.bottom),
                          kind == kTransitionSlideDown, deferred);
            break;
        case kTransitionSlideLeft:
        case kTransitionSlideRight:
            SlideHorizontal(window, buffer.Get(),
                            deferred ? kDeferredHorizontalStep : SlideStep(code, kind, area.right, area.bottom),
                            kind == kTransitionSlideRight, deferred);
            break;
        case kTransitionDissolve: Dissolve(window, buffer.Get()); break;
        default: break;
        }
    }
    host::ReleaseDC(m_hWnd, window);
}

// The old page into the scratch bitmap, row by row within both bitmaps.
void CRemoteView::KeepOldPage()
{
    const Pixels from = PixelsOf(backBuffer_), to = PixelsOf(scratch_);
    const int32_t rows = std::min({from.height, to.height, TransitionRect().bottom});
    const size_t bytes = std::min(from.stride, to.stride);
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(to.bits + size_t(y) * to.stride, from.bits + size_t(y) * from.stride, bytes);
}

void CRemoteView::PaceFrame(int64_t frameStart, uint32_t frameMs)
{
    const int64_t frequency = host::PerformanceFrequency();
    const int64_t elapsedMs = frequency > 0 ? (host::PerformanceCounter() - frameStart) * 1000 / frequency : 0;
    if (elapsedMs < int64_t{frameMs})
        host::Sleep(uint32_t(int64_t{frameMs} - elapsedMs));
}

// Kinds 1 and 2. Moving up, the last step of a press slide shrinks to end
// exactly at the bottom (a deferred one keeps its step, its last strip
// reaching past the edge); moving down, a remainder smaller than the step
// is left to the repaint that follows.
void CRemoteView::SlideVertical(HDC window, HDC buffer, int32_t step, bool down, bool deferred)
{
    const RECT area = TransitionRect();
    const int32_t width = area.right, height = area.bottom;
    if (step <= 0)
        return;
    if (down) {
        for (int32_t position = step, row = height - step; position <= height; position += step, row -= step) {
            const int64_t start = host::PerformanceCounter();
            if (!deferred)
                WaitForVerticalBlank();
            ViewScrollDC(window, 0, step, nullptr, nullptr, nullptr, nullptr);
            ViewBlt(window, 0, 0, width, step, buffer, 0, row, host::SRCCOPY);
            PaceFrame(start, kSlideFrameMs);
        }
        return;
    }
    for (int32_t position = 0, row = 0; row < height; row += step) {
        position += step;
        if (!deferred && position > height) {
            step -= position - height;
            position = height;
        }
        const int64_t start = host::PerformanceCounter();
        if (!deferred)
            WaitForVerticalBlank();
        ViewScrollDC(window, 0, -step, nullptr, nullptr, nullptr, nullptr);
        ViewBlt(window, 0, height - step, width, step, buffer, 0, row, host::SRCCOPY);
        PaceFrame(start, kSlideFrameMs);
    }
}

// Kinds 3 and 4: the same along x.
void CRemoteView::SlideHorizontal(HDC window, HDC buffer, int32_t step, bool right, bool deferred)
{
    const RECT area = TransitionRect();
    const int32_t width = area.right, height = area.bottom;
    if (step <= 0)
        return;
    if (right) {
        for (int32_t position = step, column = width - step; position <= width; position += step, column -= step) {
            const int64_t start = host::PerformanceCounter();
            if (!deferred)
                WaitForVerticalBlank();
            ViewScrollDC(window, step, 0, nullptr, nullptr, nullptr, nullptr);
            ViewBlt(window, 0, 0, step, height, buffer, column, 0, host::SRCCOPY);
            PaceFrame(start, kSlideFrameMs);
        }
        return;
    }
    for (int32_t position = 0, column = 0; column < width; column += step) {
        position += step;
        if (!deferred && position > width) {
            step -= position - width;
            position = width;
        }
        const int64_t start = host::PerformanceCounter();
        if (!deferred)
            WaitForVerticalBlank();
        ViewScrollDC(window, -step, 0, nullptr, nullptr, nullptr, nullptr);
        ViewBlt(window, width - step, 0, step, height, buffer, column, 0, host::SRCCOPY);
        PaceFrame(start, kSlideFrameMs);
    }
}

void CRemoteView::Dissolve(HDC window, HDC buffer)
{
    const RECT area = TransitionRect();
    void* bits = nullptr;
    host::HBITMAP frame = CreateDisplayDIBSection(area.right, -area.bottom, &bits, depth_);
    if (frame) {
        const Pixels out = PixelsOf(frame);
        BufferDC frameDC(frame);
        uint32_t newWeight = kDissolveWeightStep, oldWeight = 255 - kDissolveWeightStep;
        for (uint32_t i = 0; i < kDissolveFrames; ++i) {
            const int64_t start = host::PerformanceCounter();
            BlendDissolveFrame(out.bits, out.stride, newWeight, oldWeight, out.width, out.height);
            CopyFrame(window, frameDC.Get(), area);
            PaceFrame(start, kDissolveFrameMs);
            newWeight += kDissolveWeightStep;
            oldWeight -= kDissolveWeightStep;
        }
    }
    CopyFrame(window, buffer, area);
    if (frame)
        host::DeleteObject(frame);
}

// The new page is the back buffer, the old one the scratch bitmap; each is
// read with its own stride and within its own size.
void CRemoteView::BlendDissolveFrame(uint8_t* out, size_t outStride, uint32_t newWeight, uint32_t oldWeight,
                                     int32_t width, int32_t height) const
{
    const Pixels fresh = PixelsOf(backBuffer_), old = PixelsOf(scratch_);
    width = std::min({width, fresh.width, old.width});
    height = std::min({height, fresh.height, old.height});
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* n = fresh.bits + size_t(y) * fresh.stride;
        const uint8_t* o = old.bits + size_t(y) * old.stride;
        uint8_t* row = out + size_t(y) * outStride;
        if (depth_ == 16) {
            for (int32_t x = 0; x < width; ++x) {
                uint16_t a, b;
                std::memcpy(&a, n + 2 * size_t(x), 2);
                std::memcpy(&b, o + 2 * size_t(x), 2);
                const uint16_t blended = DissolvePixel565(a, b, newWeight, oldWeight);
                std::memcpy(row + 2 * size_t(x), &blended, 2);
            }
        } else {
            // Three bytes a pixel: each channel blended alone, rounded.
            for (size_t i = 0; i < size_t(width) * 3; ++i)
                row[i] = uint8_t((n[i] * newWeight + o[i] * oldWeight + 127) / 255);
        }
    }
}
