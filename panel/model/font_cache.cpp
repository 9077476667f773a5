/*
 * Turns a packed font key into a font handle, creating the font on the first request and handing
 * out the same handle afterwards. A lookup that misses decodes the key into a LOGFONT for the
 * current platform, creates the font and records it in state shared by all callers. The platform
 * is not part of the key, so a cached font keeps the settings it was made with until DeleteAll,
 * which also ends the life of every handle given out.
 */
#include "panel/model/font_cache.h"

#include "platform/platform.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct FontCacheState {
    // Sorted by key for the lookups; created keeps the order of creation
    // for DeleteAll.
    std::vector<std::pair<uint32_t, host::HFONT>> byKey;
    std::vector<host::HFONT> created;
};
FontCacheState g_fonts;

uint8_t QualityFor(uint32_t platformCode)
{
    // Codes 28 and 29 end up with antialiased quality, code 1 with the default and the rest with
    // ClearType.
    if (UsesClearType(platformCode))
        return host::CLEARTYPE_QUALITY;
    return platformCode == 1 ? host::DEFAULT_QUALITY : host::ANTIALIASED_QUALITY;
}

} // namespace

bool UsesClearType(uint32_t platformCode)
{
    return platformCode != 1 && platformCode != 28 && platformCode != 29;
}

host::LOGFONT MakeLogFont(uint32_t key, uint32_t platformCode, uint32_t capabilityFlags)
{
    // The key field can hold 255 but the height tables end at index 144. Size 12 gives height -16,
    // or -32 with kCapDoubleFonts.
    const uint32_t size = ClampFontSize((key >> 16) & 0xFF);
    uint32_t face = (key >> 24) & 0xFF;
    // The range test must come first, since the second test indexes the table; indexes 15 to 17
    // are the empty ones.
    if (face >= kFontFaces.size() || kFontFaces[face].empty())
        face = kDefaultFontFace;
    host::LOGFONT logFont;
    logFont.lfHeight = (capabilityFlags & kCapDoubleFonts) ? kFontHeightsDouble[size] : kFontHeightsNormal[size];
    logFont.lfWeight = (key & 1) ? host::FW_BOLD : host::FW_NORMAL;
    logFont.lfItalic = (key & 4) ? 1 : 0;
    logFont.lfUnderline = (key & 2) ? 1 : 0;
    logFont.lfStrikeOut = 0;
    logFont.lfCharSet = host::DEFAULT_CHARSET;
    logFont.lfQuality = QualityFor(platformCode);
    const std::u16string_view name = kFontFaces[face];
    std::copy(name.begin(), name.end(), logFont.lfFaceName);
    return logFont;
}

host::HFONT CFontCache::GetFont(uint32_t key)
{
    const auto found = std::lower_bound(g_fonts.byKey.begin(), g_fonts.byKey.end(), key,
                                        [](const auto& entry, uint32_t wanted) { return entry.first < wanted; });
    // The lower bound may be the next larger key, so the key itself is compared too.
    if (found != g_fonts.byKey.end() && found->first == key && found->second)
        return found->second;
    return MakeFont(key);
}

host::HFONT CFontCache::MakeFont(uint32_t key)
{
    const uint32_t platformCode = g_platform ? g_platform->platformCode : kPlatformPc;
    const uint32_t capabilities = g_platform ? g_platform->capabilityFlags : kDefaultCapabilities;
    host::HFONT font = host::CreateFontIndirect(MakeLogFont(key, platformCode, capabilities));
    if (!font)
        return nullptr;
    // Inserting at the lower bound keeps byKey sorted, which the binary searches rely on.
    const auto at = std::lower_bound(g_fonts.byKey.begin(), g_fonts.byKey.end(), key,
                                     [](const auto& entry, uint32_t wanted) { return entry.first < wanted; });
    if (at != g_fonts.byKey.end() && at->first == key) {
        // A font made again for a cached key replaces nothing that is in use:
        // the old one stays alive until DeleteAll.
        at->second = font;
    } else {
        g_fonts.byKey.insert(at, {key, font});
    }
    g_fonts.created.push_back(font);
    return font;
}

void CFontCache::DeleteAll()
{
    // Walks created instead of byKey, because a font replaced under its key is listed only there.
    for (auto font = g_fonts.created.rbegin(); font != g_fonts.created.rend(); ++font)
        host::DeleteObject(*font);
    g_fonts.created.clear();
    g_fonts.byKey.clear();
}
