/*
 * Draws the notice into an off-screen bitmap and copies the updated area to the window. WM_CREATE
 * makes the bitmaps, reads the animation pictures and starts the timer; OnPaint has PaintNotice
 * lay out text and logo afresh. Animation blending goes straight into the bitmap's memory, so the
 * depth chosen in CreateView decides the pixel layout both in OnCreate and in the blend functions.
 * WM_DESTROY stops the timer and empties the pictures, while the bitmaps stay until the
 * destructor.
 */
#include "shell/invalid_program_view.h"

#include "platform/platform.h"
#include "shell/device_models.h"
#include "shell/skin.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kBlackNoticePlatform = 8;
constexpr int32_t kScreenDpi = 96;

struct DcHolder {
    host::HDC dc = host::CreateCompatibleDC(nullptr);
    ~DcHolder() { host::DeleteDC(dc); }
};

uint32_t Round(uint32_t value, uint32_t divisor)
{
    return (value + divisor / 2) / divisor;
}

// One channel blended at weight 16ths, rounded.
uint32_t Mix(uint32_t source, uint32_t destination, uint32_t weight)
{
    // weight must not exceed 16, or 16 - weight wraps round as unsigned. Source 31 over 0 at
    // weight 8 gives (248 + 8) / 16 = 16.
    return Round(source * weight + destination * (16 - weight), 16);
}

// Scales the 8-bit channels of the COLORREF, red in the low byte, down to 5, 6 and 5 bits before
// mixing with the pixel; green 128 becomes (128 * 63 + 127) / 255 = 32.
void BlendPixel565(uint8_t* pixel, uint32_t colour, uint32_t weight)
{
    uint16_t value;
    std::memcpy(&value, pixel, 2);
    const uint32_t red = Mix(Round((colour & 0xFF) * 31, 255), value >> 11, weight);
    const uint32_t green = Mix(Round((colour >> 8 & 0xFF) * 63, 255), value >> 5 & 0x3F, weight);
    const uint32_t blue = Mix(Round((colour >> 16 & 0xFF) * 31, 255), value & 0x1F, weight);
    value = uint16_t(red << 11 | green << 5 | blue);
    std::memcpy(pixel, &value, 2);
}

void BlendPixel24(uint8_t* pixel, uint32_t colour, uint32_t weight)
{
    pixel[0] = uint8_t(Mix(colour >> 16 & 0xFF, pixel[0], weight));
    pixel[1] = uint8_t(Mix(colour >> 8 & 0xFF, pixel[1], weight));
    pixel[2] = uint8_t(Mix(colour & 0xFF, pixel[2], weight));
}

host::HFONT CreateNoticeFont(int32_t points)
{
    host::LOGFONT font;
    // A negative height asks for the character height without internal leading; 12 points give -12
    // * 96 / 72 = -16 pixels.
    font.lfHeight = -points * kScreenDpi / 72;
    font.lfWeight = host::FW_NORMAL;
    const std::u16string_view face = u"Tahoma";
    std::copy(face.begin(), face.end(), font.lfFaceName);
    return host::CreateFontIndirect(font);
}

} // namespace

const NoticeLayout& NoticeLayoutFor(int32_t screenWidth)
{
    // The rows must run from widest to narrowest, as the first match wins: 480 pixels skips the
    // 640 row and takes the 320 row.
    for (const NoticeLayout& layout : kNoticeLayouts) {
        if (screenWidth >= layout.minimumScreenWidth)
            return layout;
    }
    return kNoticeLayouts[std::size(kNoticeLayouts) - 1];
}

uint32_t AnimationWeight(uint32_t counter)
{
    if (counter <= 16)
        return counter;
    if (counter <= 24)
        return 16;
    if (counter <= 40)
        return 40 - counter;
    return 0;
}

void BlendAnimationFrame(uint8_t* pixels, size_t stride, uint16_t bitsPerPixel, int32_t x, int32_t y,
                         const std::vector<uint32_t>& frame, int32_t frameWidth, int32_t frameHeight,
                         uint32_t weight)
{
    const size_t bytesPerPixel = bitsPerPixel / 8;
    for (int32_t row = 0; row < frameHeight; ++row) {
        uint8_t* line = pixels + size_t(y + row) * stride + size_t(x) * bytesPerPixel;
        for (int32_t column = 0; column < frameWidth; ++column) {
            const uint32_t colour = frame[size_t(row) * size_t(frameWidth) + size_t(column)];
            if (colour == kSkinKeyColour)
                continue;
            if (bitsPerPixel == 16)
                BlendPixel565(line + size_t(column) * 2, colour, weight);
            else
                BlendPixel24(line + size_t(column) * 3, colour, weight);
        }
    }
}

CInvalidProgramView::~CInvalidProgramView()
{
    FreeBuffers();
}

host::HWND CInvalidProgramView::CreateView(host::HWND parent, const host::RECT& rect, bool trueColour)
{
    // Set before Create, because OnCreate picks the bitmap depth from it.
    trueColour_ = trueColour;
    return Create(parent, rect, u"", host::WS_CHILD | host::WS_VISIBLE | host::WS_CLIPSIBLINGS |
                                         host::WS_CLIPCHILDREN);
}

bool CInvalidProgramView::ProcessWindowMessage(host::HWND, host::UINT message, host::WPARAM wParam, host::LPARAM,
                                               host::LRESULT* result)
{
    switch (message) {
    case host::WM_CREATE: *result = OnCreate(); return true;
    // Reports the background as erased, since PaintNotice fills the update area itself; erasing
    // first would flicker.
    case host::WM_ERASEBKGND: *result = 1; return true;
    case host::WM_TIMER:
        if (wParam != kAnimationTimer)
            return false;
        OnTimer(wParam);
        *result = 0;
        return true;
    case host::WM_PAINT:
        OnPaint();
        *result = 0;
        return true;
    case host::WM_DESTROY:
        OnDestroy();
        return false;
    default: return false;
    }
}

host::LRESULT CInvalidProgramView::OnCreate()
{
    host::RECT client;
    host::GetClientRect(m_hWnd, &client);
    host::BitmapInfo info;
    info.width = client.right;
    // A negative height makes the bitmap top-down, so row 0 lies first in memory as
    // BlendAnimationFrame expects.
    info.height = -client.bottom;
    info.bitCount = trueColour_ ? 24 : 16;
    // Plain 16-bit bitmaps are 5-5-5; the masks ask for the 5-6-5 layout BlendPixel565 writes.
    if (!trueColour_) {
        info.compression = host::BI_BITFIELDS;
        info.redMask = 0xF800;
        info.greenMask = 0x07E0;
        info.blueMask = 0x001F;
    }
    for (size_t i = 0; i < backBuffers_.size(); ++i) {
        void* bits = nullptr;
        backBuffers_[i] = host::CreateDIBSection(nullptr, info, &bits);
        backBits_[i] = static_cast<uint8_t*>(bits);
    }
    backStride_ = host::BitmapStride(client.right, info.bitCount);
    for (size_t i = 0; i < frames_.size(); ++i) {
        host::HBITMAP picture = LoadBitmapResource(kAnimationBitmaps[i]);
        ReadBitmapPixels(picture, &frames_[i], &frameWidths_[i], &frameHeights_[i]);
        host::DeleteObject(picture);
    }
    animationRect_ = {(client.right - frameWidths_[0]) / 2, kAnimationTop, 0, 0};
    animationRect_.right = animationRect_.left + frameWidths_[0];
    animationRect_.bottom = animationRect_.top + frameHeights_[0];
    host::SetTimer(m_hWnd, kAnimationTimer, kAnimationPeriodMs);
    return backBuffers_[0] ? 0 : -1;
}

void CInvalidProgramView::OnTimer(uintptr_t)
{
    // State 1 is the resting state and the starting value, so a tick then changes nothing. From
    // any other state a tick returns to rest, resets the counter and repaints the animation area.
    if (animationState_ == 1)
        return;
    animationState_ = 1;
    animationCounter_ = 0;
    host::InvalidateRect(m_hWnd, &animationRect_, false);
}

void CInvalidProgramView::OnPaint()
{
    host::PAINTSTRUCT paint;
    host::HDC dc = host::BeginPaint(m_hWnd, &paint);
    if (dc && !host::IsRectEmpty(paint.rcPaint) && backBuffers_[0]) {
        DcHolder memory;
        host::HBITMAP old = host::SelectObject(memory.dc, backBuffers_[0]);
        PaintNotice(memory.dc, paint.rcPaint);
        const host::RECT& update = paint.rcPaint;
        host::BitBlt(dc, update.left, update.top, update.right - update.left, update.bottom - update.top, memory.dc,
                     update.left, update.top, host::SRCCOPY);
        // The bitmap has to leave the DC before DcHolder deletes the DC at the end of the block,
        // so that it can be selected again at the next paint.
        host::SelectObject(memory.dc, old);
    }
    host::EndPaint(m_hWnd, &paint);
}

void CInvalidProgramView::PaintNotice(host::HDC dc, const host::RECT& update)
{
    const bool black = g_platform && g_platform->platformCode == kBlackNoticePlatform;
    host::HBRUSH background = host::GetStockBrush(black ? host::StockBrush::Black : host::StockBrush::White);
    host::FillRect(dc, update, background);
    host::RECT client;
    host::GetClientRect(m_hWnd, &client);
    const NoticeLayout& layout = NoticeLayoutFor(host::GetSystemMetrics(host::SM_CXSCREEN));
    host::HFONT font = CreateNoticeFont(layout.points);
    host::HFONT oldFont = font ? host::SelectObject(dc, font) : nullptr;
    constexpr uint32_t kTextFormat = host::DT_WORDBREAK | host::DT_CENTER | host::DT_NOPREFIX;
    host::RECT text{0, 0, layout.textWidth, layout.textHeight};
    // DT_CALCRECT only measures: it draws nothing and adjusts the box to the wrapped text, whose
    // size the placement below needs.
    host::DrawText(dc, kInvalidProgramText, -1, &text, kTextFormat | host::DT_CALCRECT);
    const int32_t textWidth = text.right - text.left, textHeight = text.bottom - text.top;

    host::HBITMAP logo = LoadBitmapResource(kLogoBitmap);
    host::BITMAP logoInfo;
    // Zero dimensions let the layout arithmetic place the text even without a logo.
    if (!logo || !host::GetObject(logo, &logoInfo))
        logoInfo = host::BITMAP{};
    host::POINT logoAt;
    if (layout.sideBySide) {
        // Splits the spare width into three equal gaps: a client 800 wide with text 350 and logo
        // 150 leaves 100 each, putting the logo at 100 and the text at 350.
        const int32_t gap = (client.right - textWidth - logoInfo.bmWidth) / 3;
        logoAt = {gap, (client.bottom - logoInfo.bmHeight) / 2};
        text = {2 * gap + logoInfo.bmWidth, (client.bottom - textHeight) / 2, 0, 0};
        text.right = text.left + textWidth;
        text.bottom = text.top + textHeight;
    } else {
        // Centres the logo on the line a quarter down and starts the text halfway: at height 240 a
        // logo 60 high begins at 30, the text at 120.
        logoAt = {(client.right - logoInfo.bmWidth) / 2, client.bottom / 4 - logoInfo.bmHeight / 2};
        text = {(client.right - textWidth) / 2, client.bottom / 2, 0, client.bottom};
        text.right = text.left + textWidth;
    }
    if (logo) {
        DcHolder source;
        host::HBITMAP old = host::SelectObject(source.dc, logo);
        host::BitBlt(dc, logoAt.x, logoAt.y, logoInfo.bmWidth, logoInfo.bmHeight, source.dc, 0, 0, host::SRCCOPY);
        // GDI cannot delete a bitmap that is still selected into a DC, so the old one goes back
        // first.
        host::SelectObject(source.dc, old);
        host::DeleteObject(logo);
    }
    host::SetBkMode(dc, host::TRANSPARENT);
    host::SetTextColor(dc, black ? host::RGB(255, 255, 255) : host::RGB(0, 0, 0));
    host::DrawText(dc, kInvalidProgramText, -1, &text, kTextFormat);
    if (font) {
        host::SelectObject(dc, oldFont);
        host::DeleteObject(font);
    }
    // States 2 and 3 would show the animation; nothing enters them.
    const bool fits = animationRect_.left >= 0 && animationRect_.right <= client.right &&
                      animationRect_.bottom <= client.bottom;
    // BlendAnimationFrame does not clip, hence the fits test; states 2 and 3 pick pictures 0 and
    // 1.
    if ((animationState_ == 2 || animationState_ == 3) && fits) {
        const size_t frame = size_t(animationState_ - 2);
        BlendAnimationFrame(backBits_[0], backStride_, trueColour_ ? 24 : 16, animationRect_.left, animationRect_.top,
                            frames_[frame], frameWidths_[frame], frameHeights_[frame],
                            AnimationWeight(animationCounter_));
    }
}

void CInvalidProgramView::OnDestroy()
{
    host::KillTimer(m_hWnd, kAnimationTimer);
    for (std::vector<uint32_t>& frame : frames_)
        frame.clear();
}

void CInvalidProgramView::FreeBuffers()
{
    // Deleting a DIB section frees its pixel memory too, so the pointers in backBits_ are cleared
    // along with the handles.
    for (host::HBITMAP& buffer : backBuffers_) {
        host::DeleteObject(buffer);
        buffer = nullptr;
    }
    backBits_ = {};
}
