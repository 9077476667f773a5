// The fonts of the display program's texts, one per font key, made on first
// use and kept for the life of the process (labels, lists and bindings
// select them at every paint). UI thread only; no lock.
#pragma once

#include "host/gdi_text.h"
#include "panel/model/font_key.h"

#include <array>
#include <cstdint>
#include <string_view>

// Face index -> face name; empty where the table names no face.
inline constexpr std::array<std::u16string_view, kFontFaceCount> kFontFaces = {
    u"Courier New", u"Arial Black", u"Arial", u"Comic Sans MS", u"Georgia", u"Impact", u"Kino", u"Symbol",
    u"Tahoma", u"Times New Roman", u"Trebuchet MS", u"Verdana", u"Webdings", u"Wingdings", u"ZYL Symbol",
    u"", u"", u"",
    u"Roboto Thin", u"Roboto Light", u"Roboto", u"Roboto Medium", u"Roboto Bold", u"Roboto Black",
    u"Source Sans Pro ExtraLight", u"Source Sans Pro Light", u"Source Sans Pro", u"Source Sans Pro SemiBold",
    u"Source Sans Pro Bold", u"Source Sans Pro Black",
    u"Montserrat Thin", u"Montserrat ExtraLight", u"Montserrat Light", u"Montserrat", u"Montserrat Medium",
    u"Montserrat SemiBold", u"Montserrat Bold", u"Montserrat ExtraBold", u"Montserrat Black",
    u"Open Sans Light", u"Open Sans", u"Open Sans SemiBold", u"Open Sans Bold", u"Open Sans ExtraBold",
};

// The face for indexes the table leaves empty or does not reach.
inline constexpr uint32_t kDefaultFontFace = 2; // "Arial"

// Size index -> LOGFONT height. Normal scale: -round(i x 4 / 3), except
// index 3, which is a cell height of +4; double scale: -round(i x 8 / 3).
// (x + 1) / 3 rounds x / 3 to the nearest for the whole numbers here.
inline constexpr std::array<int32_t, kFontSizeCount> kFontHeightsNormal = [] {
    std::array<int32_t, kFontSizeCount> heights{};
    for (uint32_t i = 0; i < kFontSizeCount; ++i)
        heights[i] = -int32_t((i * 4 + 1) / 3);
    heights[3] = 4;
    return heights;
}();
inline constexpr std::array<int32_t, kFontSizeCount> kFontHeightsDouble = [] {
    std::array<int32_t, kFontSizeCount> heights{};
    for (uint32_t i = 0; i < kFontSizeCount; ++i)
        heights[i] = -int32_t((i * 8 + 1) / 3);
    return heights;
}();
static_assert(kFontHeightsNormal[144] == -192 && kFontHeightsDouble[144] == -384);

// ClearType is drawn as grey antialiasing by the drawing layer.
bool UsesClearType(uint32_t platformCode);

// The LOGFONT of a key on a platform: heights by kCapDoubleFonts,
// weight 700 or 400, italic and underline from the key, the quality by
// platform code, the face from kFontFaces. Face indexes without a face use
// kDefaultFontFace; size indexes beyond the tables use the last entry.
host::LOGFONT MakeLogFont(uint32_t key, uint32_t platformCode, uint32_t capabilityFlags);

// The fonts of the platform context's platform code and capability flags
// (its defaults while there is none).
class CFontCache {
public:
    // The cached font of the key, else MakeFont.
    static host::HFONT GetFont(uint32_t key);
    // Creates the font and adds it to the cache; null (and nothing cached,
    // so a later request tries again) when it cannot be created.
    static host::HFONT MakeFont(uint32_t key);
    // Deletes every cached font, last added first, and empties the cache.
    static void DeleteAll();
};
