/*
 * Sets up a display program, a top-level window and a view for a test, then reads back what was
 * drawn either in the view's back buffer or on the window's surface. The constructor loads the
 * program and makes the window; Create must follow before any pixel is read. The RGB565 helpers
 * turn an expected colour into what a 16-bit view stores or shows. The recorder adds a frame for
 * each present of its window, from its construction to its destruction.
 */
#include "tests/support/view_host.h"

#include "host/clock.h"
#include "panel/model/font_cache.h"

#include <gtest/gtest.h>

namespace quarro::test {

ViewHost::ViewHost(std::vector<uint8_t> programBytes, host::RECT mainRect) : view(std::make_unique<CRemoteView>())
{
    EXPECT_TRUE(program.LoadBytes(std::move(programBytes)));
    EXPECT_TRUE(main.CreateTop(mainRect));
}

ViewHost::~ViewHost()
{
    // The view goes first: it is a child of the window and was given a pointer to the program.
    view.reset();
    main.DestroyWindow();
    // The labels' fonts are the process's; each test starts without them.
    CFontCache::DeleteAll();
}

bool ViewHost::Create(host::RECT rect)
{
    if (host::IsRectEmpty(rect))
        rect = host::RECT{0, 0, int32_t(program.HeaderWord(kWordScreenWidth)),
                          int32_t(program.HeaderWord(kWordScreenHeight))};
    const bool created = bool(view->CreateView(main.m_hWnd, rect, &program));
    host::DispatchPendingMessages();
    return created;
}

uint32_t ViewHost::BackPixel(int32_t x, int32_t y) const
{
    host::DIBSECTION section;
    // 0xFFFFFFFF marks failure; neither a 16-bit nor a 24-bit pixel can have that value.
    if (!host::GetObject(view->BackBuffer(), &section))
        return 0xFFFFFFFF;
    // Rows are found by the bitmap's stride, which includes padding. x and y must lie inside the
    // bitmap.
    const auto* row = static_cast<const uint8_t*>(section.dsBm.bmBits) + size_t(y) * size_t(section.dsBm.bmWidthBytes);
    if (section.dsBm.bmBitsPixel == 16)
        return uint32_t(row[2 * x] | row[2 * x + 1] << 8);
    const uint8_t* pixel = row + 3 * size_t(x);
    return uint32_t(pixel[2]) << 16 | uint32_t(pixel[1]) << 8 | pixel[0];
}

host::COLORREF ViewHost::Shown(int32_t x, int32_t y) const
{
    return SurfacePixels(main.m_hWnd).At(x, y);
}

uint16_t Pack565(host::COLORREF colour)
{
    // Keeps the top 5, 6 and 5 bits: RGB(255, 128, 64) gives 0xF800 | 0x0400 | 0x0008 = 0xFC08.
    return uint16_t((host::GetRValue(colour) & 0xF8) << 8 | (host::GetGValue(colour) & 0xFC) << 3 |
                    host::GetBValue(colour) >> 3);
}

host::COLORREF Widen565(uint16_t pixel)
{
    // The freed low bits become ones, except that zero stays zero: 0xFC08 widens to RGB(255, 131,
    // 71).
    auto widen = [](uint32_t value, uint32_t bits) {
        return value ? uint8_t(value << (8 - bits) | ((1u << (8 - bits)) - 1)) : uint8_t(0);
    };
    return host::RGB(widen(pixel >> 11, 5), widen((pixel >> 5) & 0x3F, 6), widen(pixel & 0x1F, 5));
}

host::COLORREF Through565(host::COLORREF colour)
{
    return Widen565(Pack565(colour));
}

PresentRecorder::PresentRecorder(host::HWND topLevel, bool snapshots) : topLevel_(topLevel), snapshots_(snapshots)
{
    host::RECT client;
    host::GetClientRect(topLevel, &client);
    width_ = client.right;
    // The hook is set without naming a window, so Hook itself drops the presents of others.
    host::SetPresentHook(Hook, this);
}

PresentRecorder::~PresentRecorder()
{
    host::SetPresentHook(nullptr, nullptr);
}

void PresentRecorder::Hook(host::HWND topLevel, const host::RECT& area, void* context)
{
    auto* recorder = static_cast<PresentRecorder*>(context);
    // Reading the surface presents once more: that one is not a frame.
    if (recorder->inHook_ || topLevel != recorder->topLevel_)
        return;
    Frame frame{area, host::TickCount(), {}};
    if (recorder->snapshots_) {
        recorder->inHook_ = true;
        const SurfacePixels pixels(topLevel);
        recorder->inHook_ = false;
        for (int32_t y = 0; y < pixels.Height(); ++y) {
            for (int32_t x = 0; x < pixels.Width(); ++x)
                frame.pixels.push_back(pixels.At(x, y));
        }
    }
    recorder->frames_.push_back(std::move(frame));
}

host::COLORREF PresentRecorder::At(const Frame& frame, int32_t x, int32_t y) const
{
    // Uses the width taken at construction, so x must stay below it. A frame without a snapshot
    // gives 0xFFFFFFFF.
    const size_t index = size_t(y) * size_t(width_) + size_t(x);
    return index < frame.pixels.size() ? frame.pixels[index] : 0xFFFFFFFF;
}

} // namespace quarro::test
