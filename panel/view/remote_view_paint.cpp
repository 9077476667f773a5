// Painting: a page into any DC, the redraw that the rest of the view calls,
// the copies to the window (halved on half-scale skins) and WM_PAINT with
// its overlays. Only WM_PAINT and the immediate redraws touch the window;
// everything is composed in the back buffer first.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/sync.h"
#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "platform/platform.h"

using host::HDC;
using host::RECT;

namespace {

// Page coordinates to window coordinates on a half-scale skin. The division truncates, so Doubled
// need not give the same rectangle back: edges 0 and 5 become 0 and 2, then 0 and 4.
RECT Halved(const RECT& rect)
{
    return RECT{rect.left / 2, rect.top / 2, rect.right / 2, rect.bottom / 2};
}

RECT Doubled(const RECT& rect)
{
    return RECT{rect.left * 2, rect.top * 2, rect.right * 2, rect.bottom * 2};
}

constexpr int32_t kNetworkSquareSide = 20;

} // namespace

// The order decides: a flash error hides the radio's state, and zigBeeJoined counts only while a
// radio is present. Without either the square is yellow.
host::COLORREF NetworkSquareColour(bool flashError, bool zigBeePresent, bool zigBeeJoined)
{
    if (flashError)
        return host::RGB(0, 0, 255);
    if (zigBeePresent)
        return zigBeeJoined ? host::RGB(0, 255, 0) : host::RGB(255, 0, 0);
    return host::RGB(255, 255, 0);
}

void CRemoteView::PaintPage(HDC dc, const RECT* clip, bool noPressedState, uint32_t drawFlag)
{
    PaintPageInto(dc, clip, noPressedState, currentPage_, drawFlag, false);
}

// Works in unscaled page coordinates; a null clip means the whole screen. The page argument picks
// the elements and the background colour, but the layer filter is the view's own currentLayer_.
void CRemoteView::PaintPageInto(HDC dc, const RECT* clip, bool noPressedState, uint32_t page, uint32_t drawFlag,
                                bool skipBackground)
{
    const CDisplayPage* shown = program_ ? program_->Page(page) : nullptr;
    if (!shown || !dc)
        return;
    if (!skipBackground)
        PaintBackground(dc, *shown, clip ? *clip : ScreenRect());
    CDisplayButton* pressed = noPressedState ? nullptr : pressedElement;
    // RestoreDC below takes the clip region off again. RedrawArea paints several rectangles
    // through one DC, and without this each would be cut down to its overlap with those before it.
    const int saved = clip ? host::SaveDC(dc) : 0;
    if (clip)
        host::IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
    RECT meets;
    for (uint32_t i = 0; i < shown->count; ++i) {
        CDisplayButton* element = shown->ElementAt(i);
        if (!element || element->layer != currentLayer_)
            continue;
        if (clip && !host::IntersectRect(&meets, ElementRect(*element), *clip))
            continue;
        element->Draw(dc, program_, element == pressed, this, clip, drawFlag != 0, false, 0);
    }
    // Over the elements.
    if (listView_.IsAttached() && (!clip || host::IntersectRect(&meets, listView_.Area(), *clip)))
        listView_.Draw(dc, clip);
    if (clip)
        host::RestoreDC(dc, saved);
}

// background_ holds what RenderBackground composed at the last page change, at screen position, so
// source and target share the same offsets. If the page has a picture but there is no such bitmap,
// the area keeps its old pixels.
void CRemoteView::PaintBackground(HDC dc, const CDisplayPage& page, const RECT& area)
{
    const int32_t width = area.right - area.left, height = area.bottom - area.top;
    if (HasBackgroundImage(page)) {
        if (!background_)
            return;
        BufferDC background(background_);
        host::BitBlt(dc, area.left, area.top, width, height, background.Get(), area.left, area.top, host::SRCCOPY);
        return;
    }
    host::HBRUSH brush = host::CreateSolidBrush(page.backgroundColour & 0xFFFFFF);
    host::HBRUSH previous = host::SelectObject(dc, brush);
    host::BitBlt(dc, area.left, area.top, width, height, nullptr, 0, 0, host::PATCOPY);
    // The brush has to leave the DC before it can be deleted.
    host::SelectObject(dc, previous);
    host::DeleteObject(brush);
}

// Composes in the back buffer, then either invalidates the window for OnPaint to copy or copies at
// once. A list in rects wins over rect for what is painted. With neither, the whole page is
// composed, but an immediate call then copies nothing to the window.
void CRemoteView::RedrawArea(bool invalidateOnly, const RECT* rect, const std::vector<RECT>* rects,
                             uint32_t drawFlag)
{
    if (!program_ || !backBuffer_)
        return;
    RECT used{};
    const RECT* single = nullptr;
    if (rect) {
        // What waits to be painted is repainted as well, so that one copy
        // covers both.
        used = *rect;
        RECT pending;
        // The update rectangle is in window coordinates, rect in page coordinates. At half scale a
        // pending 10 to 20 counts as 20 to 40, and joined with a rect from 100 to 140 gives 20 to
        // 140.
        if (host::GetUpdateRect(m_hWnd, &pending))
            host::UnionRect(&used, used, HalfScale() ? Doubled(pending) : pending);
        single = &used;
    }
    {
        BufferDC buffer(backBuffer_);
        if (rects) {
            for (const RECT& each : *rects)
                PaintPageInto(buffer.Get(), &each, false, currentPage_, drawFlag, false);
        } else {
            PaintPageInto(buffer.Get(), single, false, currentPage_, drawFlag, false);
        }
        if (!invalidateOnly && (rects || single)) {
            HDC window = host::GetDC(m_hWnd);
            // Waits only once the composing is done, so that the copy itself starts at the blank.
            WaitForVerticalBlank();
            if (rects) {
                for (const RECT& each : *rects)
                    CopyFrame(window, buffer.Get(), each);
            } else {
                CopyFrame(window, buffer.Get(), *single);
            }
            host::ReleaseDC(m_hWnd, window);
        }
    }
    if (invalidateOnly) {
        if (single) {
            const RECT area = HalfScale() ? Halved(*single) : *single;
            host::InvalidateRect(m_hWnd, &area, false);
        } else {
            // Also the path for rects without rect: only the listed areas were recomposed, yet the
            // whole window is copied again.
            host::InvalidateRect(m_hWnd, nullptr, false);
        }
    }
}

// Copies an area of the back buffer (or a frame) to the same place of the
// window.
void CRemoteView::CopyFrame(HDC window, HDC buffer, const RECT& area)
{
    ViewBlt(window, area.left, area.top, area.right - area.left, area.bottom - area.top, buffer, area.left, area.top,
            host::SRCCOPY);
}

// The target is given in page coordinates and halved here, while the source keeps its full size:
// 40 by 20 at (100, 60) lands as 20 by 10 at (50, 30).
void CRemoteView::ViewBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX,
                          int32_t srcY, uint32_t rop)
{
    if (HalfScale()) {
        host::SetStretchBltMode(dst, host::HALFTONE);
        host::StretchBlt(dst, x / 2, y / 2, width / 2, height / 2, src, srcX, srcY, width, height, rop);
    } else {
        host::BitBlt(dst, x, y, width, height, src, srcX, srcY, rop);
    }
}

// Only the distances are scaled; scroll and clip must already be in the DC's own coordinates.
void CRemoteView::ViewScrollDC(HDC dc, int32_t dx, int32_t dy, const RECT* scroll, const RECT* clip,
                               host::HRGN update, RECT* updateRect)
{
    if (HalfScale()) {
        dx /= 2;
        dy /= 2;
    }
    host::ScrollDC(dc, dx, dy, scroll, clip, update, updateRect);
}

void CRemoteView::OnPaint()
{
    host::PAINTSTRUCT paint;
    HDC dc = host::BeginPaint(m_hWnd, &paint);
    if (!dc)
        return;
    // Without a back buffer nothing is copied, but BeginPaint has already validated the area, so
    // WM_PAINT does not keep coming back.
    if (!host::IsRectEmpty(paint.rcPaint) && backBuffer_) {
        const bool half = HalfScale();
        const RECT area = half ? Doubled(paint.rcPaint) : paint.rcPaint;
        const int32_t width = area.right - area.left, height = area.bottom - area.top;
        WaitForVerticalBlank();
        {
            BufferDC buffer(backBuffer_);
            if (half) {
                host::SetStretchBltMode(dc, host::HALFTONE);
                host::StretchBlt(dc, area.left / 2, area.top / 2, width / 2, height / 2, buffer.Get(), area.left,
                                 area.top, width, height, host::SRCCOPY);
            } else {
                host::BitBlt(dc, area.left, area.top, width, height, buffer.Get(), area.left, area.top, host::SRCCOPY);
            }
        }
        // After the copy, which would otherwise cover the square.
        if (networkSquare_)
            DrawNetworkSquare();
        // Signalled only now, when the page's pixels have reached the window.
        if (IsHdmiVideoShown() && IsHdmiShowPending())
            SignalHdmiShow();
    }
    host::EndPaint(m_hWnd, &paint);
}

// In window coordinates, unscaled: the radio's state as the transport
// manager knows it (on this program's platform codes there is no radio, and
// the square says so).
void CRemoteView::DrawNetworkSquare()
{
    const RemoteNetwork* network = g_platform ? g_platform->network : nullptr;
    const bool flashError = network && network->HasFlashError();
    const bool present = network && network->IsXportPresent(kXportZigBee);
    // Any answer other than 1 counts as not joined.
    const bool joined = network && network->IsZigBeeJoined() == 1;
    HDC window = host::GetDC(m_hWnd);
    host::HBRUSH brush = host::CreateSolidBrush(NetworkSquareColour(flashError, present, joined));
    host::HBRUSH previous = host::SelectObject(window, brush);
    host::Rectangle(window, 0, 0, kNetworkSquareSide, kNetworkSquareSide);
    host::SelectObject(window, previous);
    host::DeleteObject(brush);
    host::ReleaseDC(m_hWnd, window);
}

// Tells the video output that the page under the video is on the screen.
void CRemoteView::SignalHdmiShow()
{
    host::Event::CreateNamed(u"HDMI_DISPLAY_SHOW_EVENT", false, false).Set();
    // Cleared so that later paints do not signal again until a new show is pending.
    hdmiShowPending = false;
}
