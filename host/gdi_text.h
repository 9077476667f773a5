// Fonts and text.
//
// A font is made from a LOGFONT: lfHeight < 0 is the character (em) height
// in pixels, > 0 the cell height (ascent + descent), 0 a default cell height
// of kDefaultCellHeight; lfWeight, lfItalic, lfUnderline and lfStrikeOut as
// usual; lfQuality NONANTIALIASED_QUALITY draws aliased glyphs and every
// other quality grey-antialiased ones (sub-pixel ClearType included).
// lfWidth, lfEscapement and lfOrientation are not supported and ignored.
//
// Faces compare case-insensitively. A weight-named face of kFaceSubstitutes
// (one family with several weights) always becomes its family and weight;
// another face is used when it is installed or was added from memory, else
// its substitute in kFaceSubstitutes (faces of the panel's platform that
// Linux lacks) is, and any other face gets kDefaultFace. Symbol-encoded
// fonts are read as the panel expects: Qt's font engine looks a character
// from U+0020 to U+00FF up at U+F020 to U+F0FF in them.
//
// Glyphs come from Qt's font engine, which needs a QGuiApplication: the
// first font operation creates one when none exists (tests run it on the
// offscreen platform). UI thread only.
#pragma once

#include "host/gdi_types.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host {

struct LOGFONT {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    char16_t lfFaceName[32] = {};
};

struct FaceSubstitute {
    std::u16string_view face;   // as a display program names it
    std::u16string_view family; // the family used instead
    int32_t weight;             // the face's own weight; 0 keeps lfWeight
};

// A weight-named face adds its own weight step to the requested one: the
// "Light" face asked for bold is drawn one bold step (300) above light.
inline constexpr FaceSubstitute kFaceSubstitutes[] = {
    {u"Arial", u"Liberation Sans", 0},
    {u"Arial Black", u"Liberation Sans", 900},
    {u"Courier New", u"Liberation Mono", 0},
    {u"Times New Roman", u"Liberation Serif", 0},
    {u"Georgia", u"DejaVu Serif", 0},
    {u"Impact", u"DejaVu Sans Condensed", 700},
    {u"Tahoma", u"DejaVu Sans", 0},
    {u"Verdana", u"DejaVu Sans", 0},
    {u"Trebuchet MS", u"DejaVu Sans", 0},
    {u"Comic Sans MS", u"DejaVu Sans", 0},
    {u"Symbol", u"Standard Symbols PS", 0},
    {u"Roboto Thin", u"Roboto", 100},
    {u"Roboto Light", u"Roboto", 300},
    {u"Roboto Medium", u"Roboto", 500},
    {u"Roboto Bold", u"Roboto", 700},
    {u"Roboto Black", u"Roboto", 900},
    {u"Source Sans Pro ExtraLight", u"Source Sans Pro", 200},
    {u"Source Sans Pro Light", u"Source Sans Pro", 300},
    {u"Source Sans Pro SemiBold", u"Source Sans Pro", 600},
    {u"Source Sans Pro Bold", u"Source Sans Pro", 700},
    {u"Source Sans Pro Black", u"Source Sans Pro", 900},
    {u"Montserrat Thin", u"Montserrat", 100},
    {u"Montserrat ExtraLight", u"Montserrat", 200},
    {u"Montserrat Light", u"Montserrat", 300},
    {u"Montserrat Medium", u"Montserrat", 500},
    {u"Montserrat SemiBold", u"Montserrat", 600},
    {u"Montserrat Bold", u"Montserrat", 700},
    {u"Montserrat ExtraBold", u"Montserrat", 800},
    {u"Montserrat Black", u"Montserrat", 900},
    {u"Open Sans Light", u"Open Sans", 300},
    {u"Open Sans SemiBold", u"Open Sans", 600},
    {u"Open Sans Bold", u"Open Sans", 700},
    {u"Open Sans ExtraBold", u"Open Sans", 800},
};

inline constexpr std::u16string_view kDefaultFace = u"Liberation Sans";
inline constexpr int32_t kDefaultCellHeight = 16;

// Null when the font engine cannot be reached.
HFONT CreateFontIndirect(const LOGFONT& logFont);
// The font every new device context starts with.
HFONT DefaultFont();
bool GetObject(HFONT font, LOGFONT* out);
// Refused while a device context holds the font; the default font is kept.
bool DeleteObject(HFONT font);

// Adds the fonts of a font file held in memory for this process. Returns a
// non-zero handle and the number of families added, or 0 when the data is
// no font. The data is copied.
uintptr_t AddFontMemResourceEx(const void* data, size_t size, uint32_t* fontCount);
bool RemoveFontMemResourceEx(uintptr_t handle);

// Draws text (length < 0: up to its NUL) into rect with the selected font,
// the text colour and, in OPAQUE mode, the background colour behind each
// line, clipped to rect and to the clip region. Flags: DT_LEFT, DT_CENTER,
// DT_RIGHT; DT_VCENTER and DT_BOTTOM (single lines only); DT_SINGLELINE (CR
// and LF are dropped); DT_WORDBREAK (lines break at spaces, and always at
// CR, LF and CR LF); DT_END_ELLIPSIS (a line wider than rect ends in
// "..."); DT_NOPREFIX (else "&x" underlines x and "&&" shows "&");
// DT_CALCRECT (nothing is drawn: rect's right and bottom are set to the
// text's extent). Returns the text's height, or with DT_VCENTER or
// DT_BOTTOM the distance from rect's top to the text's bottom; 0 on error.
int DrawText(HDC dc, const char16_t* text, int length, RECT* rect, uint32_t format);

// ETO_OPAQUE fills rect (when given) with the background colour; the text
// is drawn with its cell's top-left corner at (x, y).
bool ExtTextOut(HDC dc, int32_t x, int32_t y, uint32_t options, const RECT* rect, const char16_t* text,
                uint32_t length);

} // namespace host
