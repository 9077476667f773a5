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
#include "platform/platform.h"

#include <algorithm>

namespace {

using host::COLORREF;
using host::HDC;
using host::RECT;

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kBlack = 0x000000;
constexpr double kBevelLight = 1.15;
constexpr double kBevelDark = 0.7;
constexpr int32_t kRoundCorner = 16;
// Labels keep this much room from the border on an aligned side.
constexpr int32_t kLabelMargin = 2;

uint32_t PlatformCode()
{
    return g_platform ? g_platform->platformCode : kPlatformPc;
}

void FillBox(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, COLORREF colour)
{
    if (width <= 0 || height <= 0)
        return;
    host::HBRUSH brush = host::CreateSolidBrush(colour);
    host::FillRect(dc, RECT{x, y, x + width, y + height}, brush);
    host::DeleteObject(brush);
}

uint8_t ShadeChannel(double value)
{
    return static_cast<uint8_t>(std::clamp(value * 255.0, 0.0, 255.0));
}

COLORREF Shade(COLORREF colour, double factor)
{
    double h, s, v, r, g, b;
    RgbToHsv(host::GetRValue(colour) / 255.0, host::GetGValue(colour) / 255.0, host::GetBValue(colour) / 255.0, &h,
             &s, &v);
    HsvToRgb(&r, &g, &b, h, s, v * factor);
    return host::RGB(ShadeChannel(r), ShadeChannel(g), ShadeChannel(b));
}

// Where a picture of size w x h goes in the element by the image
// alignments; a pressed bevel moves it by the border width.
host::POINT PlaceImage(const CDisplayButton& button, const RECT& element, int32_t w, int32_t h, bool shift)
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
    if (shift) {
        at.x += border;
        at.y += border;
    }
    return at;
}

} // namespace

BevelShades BevelShadesOf(uint32_t fillColour)
{
    return {Shade(fillColour & 0xFFFFFF, kBevelLight), Shade(fillColour & 0xFFFFFF, kBevelDark)};
}

int32_t FocusBorderWidth(uint32_t platformCode)
{
    return (platformCode == 12 || platformCode == 28 || platformCode == 29) ? 2 : 0;
}

bool CDisplayButton::ShowsPressed(bool pressed, bool forcePressed) const
{
    if (forcePressed)
        pressed = true;
    // A reversed-state binding, once there is one, decides here in place of
    // the flag: its state, inverted by flags bit 0, inverts pressed.
    if (flags & kButtonFlagReversed)
        pressed = !pressed;
    return pressed;
}

void CDisplayButton::Draw(HDC dc, CDataFile* program, bool pressed, CRemoteView* view, const RECT* clip,
                          bool animate, bool forcePressed, int32_t xOffset)
{
    if (shape == kShapeInvisible || IsHidden())
        return;
    pressed = ShowsPressed(pressed, forcePressed);
    const RECT element{x + xOffset, y, x + width + xOffset, y + height};
    const int saved = host::SaveDC(dc);
    host::HPEN pen = nullptr;
    host::HBRUSH brush = nullptr;
    if (shape == kShapeBevel)
        DrawBevel(dc, element, pressed);
    else
        DrawShape(dc, element, pressed, &pen, &brush);
    DrawContent(dc, program, element, clip, pressed);
    if (label.size() > 0) {
        std::u16string text = label.ToString();
        if (!labelIsPlain && !SubstituteSysVarText(text))
            labelIsPlain = true;
        // The label always may animate; animate and the view decide whether
        // a marquee binding, once there is one, runs and tells the view to
        // start or stop the element's animation. Without one the label never
        // scrolls.
        (void)animate;
        (void)view;
        DrawLabel(dc, text.data(), static_cast<int32_t>(text.size()), element, pressed, true, clip);
    }
    if (focused)
        DrawFocusBars(dc, element);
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
    host::Rectangle(dc, element.left, element.top, element.right, element.bottom);
    host::SelectObject(dc, host::GetStockBrush(host::StockBrush::Null));
    if (fill)
        host::DeleteObject(fill);

    const COLORREF lit = pressed ? kBlack : kWhite;
    const COLORREF unlit = pressed ? kWhite : kBlack;
    FillBox(dc, left, top, 1, h - 1, lit);
    FillBox(dc, left, top, w - 1, 1, lit);
    FillBox(dc, left + w - 1, top, 1, h, unlit);
    FillBox(dc, left, top + h - 1, w, 1, unlit);

    const BevelShades shades = BevelShadesOf(fillColour);
    const COLORREF topLeft = pressed ? shades.dark : shades.light;
    const COLORREF bottomRight = pressed ? shades.light : shades.dark;
    for (int32_t i = 0; i < static_cast<int32_t>(borderWidth); ++i) {
        FillBox(dc, left + i + 1, top + i + 1, 1, h - i - 3, topLeft);
        FillBox(dc, left + i + 1, top + i + 1, w - i - 3, 1, topLeft);
        FillBox(dc, left + w - i - 2, top + i + 1, 1, h - i - 2, bottomRight);
        FillBox(dc, left + i + 1, top + h - i - 2, w - i - 2, 1, bottomRight);
    }
}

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
            const int32_t inset = border >> 1;
            box = RECT{box.left + inset, box.top + inset, box.right - inset, box.bottom - inset};
        } else if (border > 1) {
            const int32_t far = border >> 2, near = far + 1;
            box = RECT{box.left + near, box.top + near, box.right - far, box.bottom - far};
        }
    }
    const uint32_t fill = pressed ? pressedFillColour : fillColour;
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

void CDisplayButton::DrawContent(HDC dc, const CDataFile* program, const RECT& element, const RECT* clip,
                                 bool pressed) const
{
    // Bargraph, item-list, image-list and image bindings draw the content
    // first, in that order, once they exist; the program's images come last.
    if (!program)
        return;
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
    const host::POINT at = PlaceImage(*this, element, w, h, pressed && shape == kShapeBevel);
    picture->Draw(dc, at.x, at.y, clip, -1, -1, -1, -1, 0);
}

bool CDisplayButton::DrawLabel(HDC dc, const char16_t* text, int32_t length, RECT area, bool pressed, bool animate,
                               const RECT* clip) const
{
    // A marquee binding forces a single left-aligned line while it animates
    // and clips and shifts the text; without one, animate and clip change
    // nothing.
    (void)animate;
    (void)clip;
    const int saved = host::SaveDC(dc);
    if (host::HFONT font = CFontCache::GetFont(fontKey))
        host::SelectObject(dc, font);
    host::SetTextColor(dc, (pressed ? pressedTextColour : textColour) & 0xFFFFFF);
    host::SetBkColor(dc, (pressed ? pressedFillColour : fillColour) & 0xFFFFFF);
    host::SetBkMode(dc, host::TRANSPARENT);

    const int32_t margin = static_cast<int32_t>(borderWidth) + kLabelMargin;
    if (labelVAlign == kAlignNear)
        area.top += margin;
    else if (labelVAlign == kAlignFar)
        area.bottom -= margin;
    if (labelHAlign == kAlignNear)
        area.left += margin;
    else if (labelHAlign == kAlignFar)
        area.right -= margin;
    uint32_t format = host::DT_WORDBREAK | host::DT_NOPREFIX;
    format |= labelHAlign == kAlignNear ? host::DT_LEFT : labelHAlign == kAlignFar ? host::DT_RIGHT : host::DT_CENTER;
    if (textStyle & kTextStyleSingleLine)
        format |= host::DT_SINGLELINE;
    if (textStyle & kTextStyleEndEllipsis)
        format |= host::DT_END_ELLIPSIS;

    if (labelVAlign != kAlignNear) {
        RECT measured = area;
        host::DrawText(dc, text, length, &measured, format | host::DT_CALCRECT);
        const int32_t textHeight = measured.bottom - measured.top;
        const int32_t areaHeight = area.bottom - area.top;
        if (textHeight < areaHeight) {
            if (labelVAlign == kAlignFar)
                area.top = area.bottom - textHeight;
            else
                area.top += (areaHeight - textHeight) / 2;
        }
    }
    if (pressed && shape == kShapeBevel)
        host::OffsetRect(&area, static_cast<int32_t>(borderWidth), static_cast<int32_t>(borderWidth));
    host::DrawText(dc, text, length, &area, format);
    host::RestoreDC(dc, saved);
    return false;
}

void CDisplayButton::DrawFocusBars(HDC dc, const RECT& element) const
{
    const int32_t a = FocusBorderWidth(PlatformCode()), b = a;
    const COLORREF colour = DefaultHighlightColour(PlatformCode());
    const int32_t left = element.left, top = element.top;
    FillBox(dc, left - a - b, top - a - b, width + 2 * (a + b), a, colour);
    FillBox(dc, left - a - b, top - b, a, height + 2 * b, colour);
    FillBox(dc, left - a - b, top + height + b, width + 2 * (a + b), a, colour);
    FillBox(dc, left + width + b, top - b, a, height + 2 * b, colour);
}
