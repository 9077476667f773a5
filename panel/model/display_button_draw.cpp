// Drawing a button: its shape, content, label and focus bars.
//
// Coordinates of the element are its record's, moved right by the caller's
// xOffset (pages slide in with it); everything around the element (bevel
// lines, focus bars) follows the moved rectangle.

#include "host/gdi.h"
#include "panel/model/data_file.h"
#include "panel/model/display_button.h"
#include "panel/model/display_image_pixels.h"
#include "panel/model/font_cache.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/model/zyl_sys_var_marquee.h"
#include "panel/model/zyl_sys_var_state.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"

#include <algorithm>

namespace {

using host::COLORREF;
using host::HDC;
using host::RECT;

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;
// Factors on the HSV value of the fill colour, so 1.0 would leave it unchanged; ShadeChannel
// clamps whatever the lighter one pushes past full brightness.
constexpr double kBevelLight = 1.15;
constexpr double kBevelDark = 0.7;
constexpr int32_t kRoundCorner = 16;
// Labels keep this much room from the border on an aligned side.
constexpr int32_t kLabelMargin = 2;

uint32_t PlatformCode()
{
    // With no platform set, kPlatformPc stands in, so the callers below need no null check of
    // their own.
    return g_platform ? g_platform->platformCode : kPlatformPc;
}

void FillBox(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, COLORREF colour)
{
    // Callers rely on this: bevel lines of a very small element come out with zero or negative
    // lengths, and focus bars have thickness 0 on platforms that show none.
    if (width <= 0 || height <= 0)
        return;
    host::HBRUSH brush = host::CreateSolidBrush(colour);
    host::FillRect(dc, RECT{x, y, x + width, y + height}, brush);
    host::DeleteObject(brush);
}

uint8_t ShadeChannel(double value)
{
    // The clamp must come before the cast, because converting a double outside the range of
    // uint8_t is undefined. A channel of 1.035 gives 263.9 and is held at 255; fractions are cut
    // off, not rounded.
    return static_cast<uint8_t>(std::clamp(value * 255.0, 0.0, 255.0));
}

// Only the value part of HSV is scaled, so hue and saturation stay those of the fill. A grey of
// 128 turns into 147 with the factor 1.15 (147.2) and into 89 with 0.7 (89.6).
COLORREF Shade(COLORREF colour, double factor)
{
    double h, s, v, r, g, b;
    RgbToHsv(host::GetRValue(colour) / 255.0, host::GetGValue(colour) / 255.0, host::GetBValue(colour) / 255.0, &h,
             &s, &v);
    HsvToRgb(&r, &g, &b, h, s, v * factor);
    return host::RGB(ShadeChannel(r), ShadeChannel(g), ShadeChannel(b));
}

} // namespace

// Gives the top left corner for a picture of w x h. Aligned sides keep clear of the border, while
// centring ignores it. A 40 pixel wide picture in an element from 10 to 110 starts at 10 + 60 / 2
// = 40; one of 104 pixels starts at 10 - 2 = 8, sticking out evenly on both sides.
host::POINT PlaceButtonImage(const CDisplayButton& button, const RECT& element, int32_t w, int32_t h, bool shift)
{
    const int32_t border = static_cast<int32_t>(button.borderWidth);
    host::POINT at;
    switch (button.imageHAlign) {
    case kAlignNear: at.x = element.left + border; break;
    case kAlignFar: at.x = element.right - border - w; break;
    default: at.x = element.left + (element.right - w - element.left) / 2; break;
    }
    switch (button.imageVAlign) {
    case kAlignNear: at.y = element.top + border; break;
    case kAlignFar: at.y = element.bottom - border - h; break;
    default: at.y = element.top + (element.bottom - h - element.top) / 2; break;
    }
    // Callers ask for the shift when a bevel is pressed: the picture then moves by the border
    // width both ways, as DrawLabel moves the text, so content and label stay together.
    if (shift) {
        at.x += border;
        at.y += border;
    }
    return at;
}

BevelShades BevelShadesOf(uint32_t fillColour)
{
    // The mask drops the top byte, since a COLORREF carries its three channels in the low 24 bits.
    return {Shade(fillColour & 0xFFFFFF, kBevelLight), Shade(fillColour & 0xFFFFFF, kBevelDark)};
}

int32_t FocusBorderWidth(uint32_t platformCode)
{
    // The result serves DrawFocusBars both as bar thickness and as gap; 0 makes every bar empty,
    // so nothing is drawn.
    return (platformCode == 12 || platformCode == 28 || platformCode == 29) ? 2 : 0;
}

bool CDisplayButton::ShowsPressed(bool pressed, bool forcePressed) const
{
    // Forcing comes before the reversal, so a reversed button that is forced still shows the
    // released look.
    if (forcePressed)
        pressed = true;
    bool reversed = (flags & kButtonFlagReversed) != 0;
    // Flag and state binding combine as an exclusive or: with the flag set and a state that
    // evaluates to true, the two cancel out and the button shows its real pressed state.
    if (const auto* state = static_cast<const CZYLSysVarState*>(FindBinding(kSysVarReversedState)))
        reversed = state->Evaluate() != reversed;
    return reversed ? !pressed : pressed;
}

// Paints from back to front: shape, content, label, focus bars. All parts get the same shifted
// element rectangle and the same final pressed state, so ShowsPressed has to run before any of
// them. An invisible or hidden element returns before the device context or any animation is
// touched.
void CDisplayButton::Draw(HDC dc, CDataFile* program, bool pressed, CRemoteView* view, const RECT* clip,
                          bool animate, bool forcePressed, int32_t xOffset)
{
    if (shape == kShapeInvisible || IsHidden())
        return;
    // A redraw for a variable change (animate) lets a marquee start afresh
    // only while the view holds it; other draws always may.
    const bool animationAllowed = !(animate && marquee) || marquee->hold;
    pressed = ShowsPressed(pressed, forcePressed);
    const RECT element{x + xOffset, y, x + width + xOffset, y + height};
    // Pen, brush, colours and modes selected below are undone in one go by the matching RestoreDC,
    // so the caller gets its context back as it was.
    const int saved = host::SaveDC(dc);
    host::HPEN pen = nullptr;
    host::HBRUSH brush = nullptr;
    if (shape == kShapeBevel)
        DrawBevel(dc, element, pressed);
    else
        DrawShape(dc, element, pressed, &pen, &brush);
    DrawContent(dc, program, element, clip, pressed, animationAllowed, view);
    if (label.size() > 0) {
        std::u16string text = label.ToString();
        // SubstituteSysVarText returns false only when the button has no text binding. That is
        // remembered in labelIsPlain, and later draws skip the search; text bindings therefore
        // have to be in place before the first draw.
        if (!labelIsPlain && !SubstituteSysVarText(text))
            labelIsPlain = true;
        // Must be read before DrawLabel, which sets needsScroll itself for a text that is too
        // wide. Read afterwards, it would be true each time and the animation would never be
        // started.
        const bool wasRunning = marquee && marquee->needsScroll;
        const bool scrolls =
            DrawLabel(dc, text.data(), static_cast<int32_t>(text.size()), element, pressed, true, clip);
        if (marquee && scrolls) {
            // Clearing the mark makes the next draw that is allowed to animate see the marquee as
            // not running, and so start it.
            if (!animationAllowed)
                marquee->needsScroll = false;
            else if (!wasRunning && view)
                view->StartAnimation(this);
        } else if (marquee && view) {
            // The text fits now, perhaps because a variable's value became shorter, so there is
            // nothing left to move.
            view->StopAnimation(this);
        }
    }
    if (focused)
        DrawFocusBars(dc, element);
    // Restoring comes before deleting: GDI does not delete a pen or brush that is still selected
    // into a device context.
    host::RestoreDC(dc, saved);
    if (pen)
        host::DeleteObject(pen);
    if (brush)
        host::DeleteObject(brush);
}

void CDisplayButton::DrawBevel(HDC dc, const RECT& element, bool pressed) const
{
    const int32_t left = element.left, top = element.top, w = width, h = height;
    host::SelectObject(dc, host::GetStockPen(host::StockPen::Null));
    host::HBRUSH fill = fillColour == kNoFill ? nullptr : host::CreateSolidBrush(fillColour);
    host::SelectObject(dc, fill ? fill : host::GetStockBrush(host::StockBrush::Null));
    // With the null pen the fill ends one pixel short at the right and bottom. No correction is
    // needed as in DrawShape, because the outer edge lines drawn below cover exactly that column
    // and row.
    host::Rectangle(dc, element.left, element.top, element.right, element.bottom);
    // Selecting the stock brush frees the fill brush from the context, so that it can be deleted
    // right away.
    host::SelectObject(dc, host::GetStockBrush(host::StockBrush::Null));
    if (fill)
        host::DeleteObject(fill);

    // Light seems to fall from the top left. Swapping the two colours, here and for the inner
    // shades, makes the pressed button look sunk.
    const COLORREF lit = pressed ? kBlack : kWhite;
    const COLORREF unlit = pressed ? kWhite : kBlack;
    FillBox(dc, left, top, 1, h - 1, lit);
    FillBox(dc, left, top, w - 1, 1, lit);
    FillBox(dc, left + w - 1, top, 1, h, unlit);
    FillBox(dc, left, top + h - 1, w, 1, unlit);

    const BevelShades shades = BevelShadesOf(fillColour);
    const COLORREF topLeft = pressed ? shades.dark : shades.light;
    const COLORREF bottomRight = pressed ? shades.light : shades.dark;
    // Line i lies i + 1 pixels inside the element's edge, next to the outer line of white or
    // black.
    for (int32_t i = 0; i < static_cast<int32_t>(borderWidth); ++i) {
        FillBox(dc, left + i + 1, top + i + 1, 1, h - i - 3, topLeft);
        FillBox(dc, left + i + 1, top + i + 1, w - i - 3, 1, topLeft);
        FillBox(dc, left + w - i - 2, top + i + 1, 1, h - i - 2, bottomRight);
        FillBox(dc, left + i + 1, top + h - i - 2, w - i - 2, 1, bottomRight);
    }
}

// Pen and brush go back through the pointers because they are still selected when this returns;
// Draw deletes them after RestoreDC. A pointer left null means that a stock object was used and
// there is nothing to delete.
void CDisplayButton::DrawShape(HDC dc, const RECT& element, bool pressed, host::HPEN* pen,
                               host::HBRUSH* brush) const
{
    RECT box = element;
    const int32_t border = static_cast<int32_t>(borderWidth);
    if (border == 0) {
        host::SelectObject(dc, host::GetStockPen(host::StockPen::Null));
        // Without a pen the fill stops one pixel short of right and bottom.
        box.right += 1;
        box.bottom += 1;
    } else {
        *pen = host::CreatePen(host::PS_SOLID, border, (pressed ? pressedBorderColour : borderColour) & 0xFFFFFF);
        host::SelectObject(dc, *pen);
        // The pen is centred on the outline; the insets keep it inside.
        if (border > 1 && (border & 1)) {
            // A border of 5 gives an inset of 2: the pen centred on left + 2 then covers left to
            // left + 4, just inside the element.
            const int32_t inset = border >> 1;
            box = RECT{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset};
        } else if (border > 1) {
            const int32_t far = border >> 2, near = far + 1;
            box = RECT{box.left + near, box.top + near, box.right - far, box.bottom - far};
        }
    }
    const uint32_t fill = pressed ? pressedFillColour : fillColour;
    // Without a fill the outline is still drawn, and whatever lies beneath shows through.
    if (fill == kNoFill) {
        host::SelectObject(dc, host::GetStockBrush(host::StockBrush::Null));
    } else {
        *brush = host::CreateSolidBrush(fill);
        host::SelectObject(dc, *brush);
    }
    switch (shape) {
    case kShapeRoundRect:
        host::RoundRect(dc, box.left, box.top, box.right, box.bottom, kRoundCorner, kRoundCorner);
        break;
    case kShapeEllipse: host::Ellipse(dc, box.left, box.top, box.right, box.bottom); break;
    default: host::Rectangle(dc, box.left, box.top, box.right, box.bottom); break;
    }
}

// Shows one kind of content at most. The order of the tests is the precedence: bargraph, item
// list, image list, fetched picture, and last the program's own image. Without a program none of
// them is drawn, the fetched picture included.
void CDisplayButton::DrawContent(HDC dc, CDataFile* program, const RECT& element, const RECT* clip, bool pressed,
                                 bool animationAllowed, CRemoteView* view)
{
    if (!program)
        return;
    if (const auto* slider = static_cast<const CZYLSysVarBargraph*>(FindBinding(kSysVarBargraph))) {
        slider->Draw(dc, program, element, clip, pressed);
        return;
    }
    if (auto* list = static_cast<CZYLSysVarItemList*>(FindBinding(kSysVarItemList))) {
        list->Draw(dc, program, element, clip, animationAllowed, view);
        return;
    }
    if (HasBinding(kSysVarImageList)) {
        DrawImageListBinding(dc, program, element, clip, pressed);
        return;
    }
    // False means that no fetched picture is there yet, and the program's image below takes its
    // place.
    if (DrawBindingPicture(dc, element, clip, pressed, view))
        return;
    // A pressed image that is unset or can't be found falls back to the normal image, so pressing
    // never blanks the button.
    CDisplayImage* picture = pressed && pressedImage != kNoIndex ? program->Image(pressedImage) : nullptr;
    if (!picture)
        picture = program->Image(image);
    if (!picture)
        return;
    // A picture larger than the element with its border around it is not
    // drawn at all.
    const int64_t border = borderWidth;
    if (int64_t{picture->width} > width + 2 * border || int64_t{picture->height} > height + 2 * border)
        return;
    const int32_t w = static_cast<int32_t>(picture->width), h = static_cast<int32_t>(picture->height);
    const host::POINT at = PlaceButtonImage(*this, element, w, h, pressed && shape == kShapeBevel);
    // Each -1 is resolved by CDisplayImage::Draw: the picture's own size, and its top left corner
    // as the source.
    picture->Draw(dc, at.x, at.y, clip, -1, -1, -1, -1, 0);
}

void CDisplayButton::DrawImageListBinding(HDC dc, const CDataFile* program, const RECT& element, const RECT* clip,
                                          bool pressed) const
{
    const auto* list = static_cast<const CZYLSysVarImageList*>(FindBinding(kSysVarImageList));
    if (!list)
        return;
    // The stored index is only the starting value; a successful read from the variable store
    // replaces it, and a failed type or value read leaves it in force.
    int32_t value = list->storedIndex;
    uint32_t type = 0;
    if (TwSvDbGetType(list->variableId, &type) == 0) {
        if (type == kTwSvTypeBool) {
            uint8_t state = 0;
            if (TwSvDbGetBool(list->variableId, &state) == 0)
                value = state == 1 ? 1 : 0;
        } else {
            int32_t stored = 0;
            if (TwSvDbGetInt(list->variableId, &stored) == 0)
                value = stored;
        }
    }
    // In test mode a list bound to a real variable shows the picture for value 0 rather than the
    // one for -1.
    if (value == -1 && list->testMode && list->variableId != kSysVarNoId)
        value = 0;
    list->Draw(dc, program, element, clip, pressed, value);
}

// Gives the size a picture takes inside the border. Stretching returns the whole area. Other modes
// first cut each side separately to the area, which can change the proportions; DrawBindingPicture
// corrects that for kFitGrow.
host::SIZE FitPicture(uint32_t mode, int32_t w, int32_t h, int32_t innerW, int32_t innerH)
{
    // A border wider than half the element makes the inner size negative; as 0 it gives an empty
    // size, which the caller tests for.
    innerW = std::max(innerW, 0);
    innerH = std::max(innerH, 0);
    if (mode == kFitStretch)
        return {innerW, innerH};
    w = std::min(w, innerW);
    h = std::min(h, innerH);
    // Compares the growth factors innerW / w and innerH / h by cross-multiplying in 64 bits. For
    // 40 x 20 in 100 x 80, 2000 <= 3200 holds, so the width fills up and the result is 100 x 50.
    // For 20 x 40 the height limits the growth, giving 40 x 80.
    if (mode == kFitGrow && w > 0 && h > 0 && w < innerW && h < innerH) {
        // The side with the smaller gap fills the area.
        if (int64_t{innerW} * h <= int64_t{innerH} * w)
            return {innerW, int32_t(int64_t{h} * innerW / w)};
        return {int32_t(int64_t{w} * innerH / h), innerH};
    }
    return {w, h};
}

// The fetched picture of an image binding; false when the element has no
// such binding or no picture has come yet (the program's image shows then).
bool CDisplayButton::DrawBindingPicture(HDC dc, const RECT& element, const RECT* clip, bool pressed,
                                        CRemoteView* view)
{
    auto* binding = static_cast<CZYLSysVarImage*>(FindBinding(kSysVarImage));
    if (!binding)
        return false;
    CFetchedImageCache& cache = BindingPictureCache();
    // Asked again on every draw, since the fetched picture can change; with fewer than two frames
    // there is nothing to animate.
    binding->frameCount = cache.GetFetchedFrameCount(binding->variableId);
    if (view) {
        if (binding->frameCount < 2)
            view->StopAnimation(this);
        else
            view->StartAnimation(this);
    }
    CDisplayImage* picture = binding->GetPicture(cache);
    if (!picture || picture->width == 0 || picture->height == 0)
        return false;
    const int32_t border = int32_t(borderWidth);
    // Sizes are unsigned in the record but signed in the drawing calls, so they are capped before
    // the cast to keep them from turning negative.
    const int32_t pictureW = int32_t(std::min<uint32_t>(picture->width, INT32_MAX));
    const int32_t pictureH = int32_t(std::min<uint32_t>(picture->height, INT32_MAX));
    host::SIZE size = FitPicture(binding->fitMode, pictureW, pictureH, width - 2 * border, height - 2 * border);
    // True although nothing is drawn: the binding does have a picture, so the program's image must
    // not appear in its place.
    if (size.cx <= 0 || size.cy <= 0)
        return true;
    host::POINT at = PlaceButtonImage(*this, element, size.cx, size.cy, pressed && shape == kShapeBevel);
    if (binding->fitMode == kFitGrow) {
        // The picture keeps its proportions inside the fitted size.
        const int64_t proportionalH = int64_t{pictureH} * size.cx / pictureW;
        // Needed when FitPicture cut just one side. A 200 x 40 picture in 100 x 80 comes back as
        // 100 x 40; its true height is 40 * 100 / 200 = 20, and the spare 20 moves a centred
        // picture down by 10.
        if (proportionalH <= size.cy) {
            const int32_t spare = size.cy - int32_t(proportionalH);
            at.y += imageVAlign == kAlignFar ? spare : imageVAlign == kAlignNear ? 0 : spare / 2;
            size.cy = int32_t(proportionalH);
        } else {
            // The same for the width: 40 x 200 in 100 x 80 comes back as 40 x 80, the true width
            // is 16, and a centred picture moves right by 12.
            const int32_t proportionalW = int32_t(int64_t{pictureW} * size.cy / pictureH);
            const int32_t spare = size.cx - proportionalW;
            at.x += imageHAlign == kAlignFar ? spare : imageHAlign == kAlignNear ? 0 : spare / 2;
            size.cx = proportionalW;
        }
    }
    // Cutting draws at natural scale from the source's top left corner, so the parts beyond the
    // fitted size are lost at the right and bottom.
    const uint32_t mode = binding->fitMode == kFitCut ? kDrawNatural : kDrawStretch;
    picture->Draw(dc, at.x, at.y, clip, size.cx, size.cy, mode == kDrawNatural ? 0 : -1,
                  mode == kDrawNatural ? 0 : -1, mode);
    return true;
}

// Returns whether the text is wider than its area and scrolls. Though const, it updates the
// marquee it points to (textWidth, overflow, needsScroll), which Draw then reads to start or stop
// the animation. area is a copy and is narrowed step by step.
bool CDisplayButton::DrawLabel(HDC dc, const char16_t* text, int32_t length, RECT area, bool pressed, bool animate,
                               const RECT* clip) const
{
    // With a marquee that may run, the label is one left-aligned line whose
    // width the marquee learns; a wider one scrolls inside the area.
    CZYLSysVarMarqueeText* scroller = animate ? marquee.get() : nullptr;
    const int saved = host::SaveDC(dc);
    if (host::HFONT font = CFontCache::GetFont(fontKey))
        host::SelectObject(dc, font);
    host::SetTextColor(dc, (pressed ? pressedTextColour : textColour) & 0xFFFFFF);
    host::SetBkColor(dc, (pressed ? pressedFillColour : fillColour) & 0xFFFFFF);
    host::SetBkMode(dc, host::TRANSPARENT);

    // Only a side the text is aligned to gets the margin; centred text uses the full extent.
    const int32_t margin = static_cast<int32_t>(borderWidth) + kLabelMargin;
    const uint32_t hAlign = scroller ? kAlignNear : labelHAlign;
    if (labelVAlign == kAlignNear)
        area.top += margin;
    else if (labelVAlign == kAlignFar)
        area.bottom -= margin;
    if (hAlign == kAlignNear)
        area.left += margin;
    else if (hAlign == kAlignFar)
        area.right -= margin;
    uint32_t format = host::DT_WORDBREAK | host::DT_NOPREFIX;
    format |= hAlign == kAlignNear ? host::DT_LEFT : hAlign == kAlignFar ? host::DT_RIGHT : host::DT_CENTER;
    if (scroller) {
        format = (format & ~host::DT_WORDBREAK) | host::DT_SINGLELINE;
    } else {
        if (textStyle & kTextStyleSingleLine)
            format |= host::DT_SINGLELINE;
        if (textStyle & kTextStyleEndEllipsis)
            format |= host::DT_END_ELLIPSIS;
    }

    bool scrolls = false;
    // Top-aligned text needs no measuring unless a marquee has to learn its width. The vertical
    // place is worked out by hand because DT_VCENTER works for single lines only.
    if (labelVAlign != kAlignNear || scroller) {
        RECT measured = area;
        // DT_CALCRECT only adjusts the rectangle and draws nothing. The format must equal that of
        // the real drawing, or the lines would break differently.
        host::DrawText(dc, text, length, &measured, format | host::DT_CALCRECT);
        const int32_t textHeight = measured.bottom - measured.top;
        const int32_t areaHeight = area.bottom - area.top;
        // A text of height 16 in an area of 40 moves down by 12 when centred. Text as high as the
        // area or higher keeps its top, so the overhang falls at the bottom.
        if (labelVAlign != kAlignNear && textHeight < areaHeight) {
            if (labelVAlign == kAlignFar)
                area.top = area.bottom - textHeight;
            else
                area.top += (areaHeight - textHeight) / 2;
        }
        if (scroller) {
            scroller->textWidth = measured.right - measured.left;
            const int32_t overflow = scroller->textWidth - (area.right - area.left);
            if (overflow <= 0) {
                scroller->Reset();
                scroller->overflow = 0;
            } else {
                scroller->overflow = overflow;
                scroller->needsScroll = true;
                scrolls = true;
            }
        }
    }
    // Done after measuring; it moves the area without resizing it, so the overflow found above
    // still holds.
    if (pressed && shape == kShapeBevel)
        host::OffsetRect(&area, static_cast<int32_t>(borderWidth), static_cast<int32_t>(borderWidth));
    if (!scrolls) {
        host::DrawText(dc, text, length, &area, format);
        host::RestoreDC(dc, saved);
        return false;
    }
    RECT visible = area;
    if (clip)
        host::IntersectRect(&visible, visible, *clip);
    // The scrolled text is wider than its area, so it must be clipped to it, and to the caller's
    // clip as well.
    host::IntersectClipRect(dc, visible.left, visible.top, visible.right, visible.bottom);
    RECT shifted{area.left - scroller->offset, area.top, area.left - scroller->offset + scroller->textWidth,
                 area.bottom};
    host::DrawText(dc, text, length, &shifted, format);
    if (scroller->mode == kMarqueeContinuous) {
        // A second copy follows one text width plus the gap behind the first. With area.left 12,
        // offset 30, width 150 and gap 20, the first copy spans -18 to 132 and the second starts
        // at 152.
        host::OffsetRect(&shifted, scroller->textWidth + int32_t(scroller->gap), 0);
        host::DrawText(dc, text, length, &shifted, format);
    }
    // Also removes the clip region set above; otherwise the focus bars, which lie outside the
    // element, would be cut away.
    host::RestoreDC(dc, saved);
    return true;
}

void CDisplayButton::DrawFocusBars(HDC dc, const RECT& element) const
{
    const int32_t a = FocusBorderWidth(PlatformCode()), b = a;
    const COLORREF colour = DefaultHighlightColour(PlatformCode());
    const int32_t left = element.left, top = element.top;
    // The four bars frame the element at distance b. For a width of 2 and an element of 100 x 40
    // at (10, 10), the top bar is 108 x 2 at (6, 6) and the left one 2 x 44 at (6, 8), so the bars
    // meet without overlapping.
    FillBox(dc, left - a - b, top - a - b, width + 2 * (a + b), a, colour);
    FillBox(dc, left - a - b, top - b, a, height + 2 * b, colour);
    FillBox(dc, left - a - b, top + height + b, width + 2 * (a + b), a, colour);
    FillBox(dc, left + width + b, top - b, a, height + 2 * b, colour);
}
