/*
 * Checks how a font key becomes a font. MakeFontKey packs face, size and style into 32 bits,
 * MakeLogFont turns the key, a platform code and capability bits into a font description, and
 * CFontCache keeps one handle per key. The last test draws text with the fonts from the program's
 * resources and compares pixels. The cache and the installed fonts outlive a single test, so a
 * test that uses them cleans up at its end.
 */
#include "host/gdi.h"
#include "host/resources.h"
#include "panel/model/font_cache.h"
#include "platform/platform.h"
#include "resources/resource_table.h"
#include "tests/support/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Copies the face name up to its terminating null, so that the checks compare text and not array
// addresses.
std::u16string Face(const host::LOGFONT& logFont)
{
    return std::u16string(logFont.lfFaceName);
}

TEST(FontKey, PacksItsFields)
{
    struct Case {
        uint32_t face, size;
        bool bold, underline, italic;
        uint32_t key;
    };
    // The face is in the top byte and the size in the next one: 43 is 0x2B and 144 is 0x90, giving
    // 0x2B90 in the upper half. Bold is bit 0, and underline and italic together add 6.
    const Case cases[] = {
        {0, 0, false, false, false, 0x00000000}, {2, 12, true, false, false, 0x020C0001},
        {43, 144, false, true, true, 0x2B900006}, {14, 3, true, true, true, 0x0E030007},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeFontKey(c.face, c.size, c.bold, c.underline, c.italic), c.key) << c.face << " " << c.size;
}

// Heights are four thirds of the size, or eight thirds with double fonts, rounded and negated.
// Size 12 gives -16 and size 144 gives -192. In GDI a negative height measures the characters and
// a positive one the whole cell, so the 4 at size 3 of the normal table differs in sign as well as
// in rule.
TEST(FontCache, HeightTablesFollowTheirFormulas)
{
    for (uint32_t i = 0; i < kFontSizeCount; ++i) {
        const int32_t normal = i == 3 ? 4 : -int32_t(std::lround(i * 4.0 / 3.0));
        EXPECT_EQ(kFontHeightsNormal[i], normal) << i;
        EXPECT_EQ(kFontHeightsDouble[i], -int32_t(std::lround(i * 8.0 / 3.0))) << i;
    }
    EXPECT_EQ(MakeLogFont(MakeFontKey(2, 3, false, false, false), 11, 0).lfHeight, 4);
    EXPECT_EQ(MakeLogFont(MakeFontKey(2, 3, false, false, false), 11, kCapDoubleFonts).lfHeight, -8);
    // A key whose size field passes the table takes its last height.
    EXPECT_EQ(MakeLogFont(0x02C80000, 11, 0).lfHeight, -192);
}

TEST(FontCache, LogFontsCarryStyleQualityAndFace)
{
    struct Quality {
        uint32_t platform;
        uint8_t quality;
    };
    // Key 0 is used throughout, so the smoothing quality depends on the platform code alone.
    for (const Quality& q : {Quality{1, host::DEFAULT_QUALITY}, Quality{28, host::ANTIALIASED_QUALITY},
                             Quality{29, host::ANTIALIASED_QUALITY}, Quality{11, host::CLEARTYPE_QUALITY},
                             Quality{12, host::CLEARTYPE_QUALITY}, Quality{13, host::CLEARTYPE_QUALITY}})
        EXPECT_EQ(MakeLogFont(0, q.platform, 0).lfQuality, q.quality) << q.platform;
    const host::LOGFONT bold = MakeLogFont(MakeFontKey(33, 10, true, false, true), 11, 0);
    EXPECT_EQ(bold.lfWeight, host::FW_BOLD);
    EXPECT_EQ(bold.lfItalic, 1);
    EXPECT_EQ(bold.lfUnderline, 0);
    EXPECT_EQ(bold.lfCharSet, host::DEFAULT_CHARSET);
    EXPECT_EQ(Face(bold), u"Montserrat");
    const host::LOGFONT plain = MakeLogFont(MakeFontKey(9, 10, false, true, false), 11, 0);
    EXPECT_EQ(plain.lfWeight, host::FW_NORMAL);
    EXPECT_EQ(plain.lfUnderline, 1);
    EXPECT_EQ(Face(plain), u"Times New Roman");
    // Face numbers without a name of their own fall back to Arial, up to 255, the largest the top
    // byte can hold. Shifting by 24 makes a key with size 0 and no style.
    for (uint32_t face : {15u, 16u, 17u, 44u, 255u})
        EXPECT_EQ(Face(MakeLogFont(face << 24, 11, 0)), u"Arial") << face;
}

TEST(FontCache, SharesOneFontPerKey)
{
    const uint32_t regular = MakeFontKey(20, 12, false, false, false);
    const uint32_t bold = MakeFontKey(20, 12, true, false, false);
    host::HFONT first = CFontCache::GetFont(regular);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CFontCache::GetFont(regular), first);
    host::HFONT heavy = CFontCache::GetFont(bold);
    ASSERT_NE(heavy, first);
    host::LOGFONT a, b;
    ASSERT_TRUE(host::GetObject(first, &a));
    ASSERT_TRUE(host::GetObject(heavy, &b));
    EXPECT_EQ(a.lfWeight, 400);
    EXPECT_EQ(b.lfWeight, 700);
    // Size 12 times four thirds is 16, so the cached font uses the normal height table.
    EXPECT_EQ(a.lfHeight, -16);
    // Ends the life of both handles, so neither may be used below. The next request has to create
    // the font again, and the second DeleteAll leaves the shared cache empty for other tests.
    CFontCache::DeleteAll();
    EXPECT_NE(CFontCache::GetFont(regular), nullptr);
    CFontCache::DeleteAll();
}

// Ink left by a word in the font of a face index.
std::vector<uint32_t> Render(uint32_t face, bool bold = false)
{
    quarro::test::Surface surface(200, 40, 24);
    surface.FillRaw(0xFFFFFF);
    host::HFONT font = host::CreateFontIndirect(MakeLogFont(MakeFontKey(face, 18, bold, false, false), 11, 0));
    host::HFONT old = host::SelectObject(surface.Dc(), font);
    host::SetBkMode(surface.Dc(), host::TRANSPARENT);
    host::RECT rect{0, 0, 200, 40};
    host::DrawText(surface.Dc(), u"Quarro 42", -1, &rect, host::DT_SINGLELINE | host::DT_NOPREFIX);
    // The old font goes back into the device context first, because a font must not be deleted
    // while it is selected.
    host::SelectObject(surface.Dc(), old);
    host::DeleteObject(font);
    return surface.Snapshot();
}

TEST(FontCache, TheProgramsOwnFontsLoadFromItsResources)
{
    // Must come before FindResource, which looks up the font data in this table.
    host::SetResourceTable(QuarroResourceTable());
    const std::vector<uint32_t> fallback = Render(kDefaultFontFace);
    const std::vector<uint32_t> montserratBefore = Render(33);
    // An unknown face is not an error but draws with the default one. This makes the fallback
    // picture the yardstick for whether a font was really installed.
    EXPECT_EQ(montserratBefore, fallback) << "not installed yet: the default face";
    std::vector<uintptr_t> handles;
    for (uint32_t id = 132; id <= 146; ++id) {
        const auto data = host::FindResource("DATA", id);
        ASSERT_FALSE(data.empty()) << id;
        uint32_t count = 0;
        handles.push_back(host::AddFontMemResourceEx(data.data(), data.size(), &count));
        EXPECT_NE(handles.back(), 0u) << id;
        EXPECT_GE(count, 1u) << id;
    }
    const std::vector<uint32_t> montserrat = Render(33);
    EXPECT_NE(montserrat, fallback);
    EXPECT_NE(Render(36), montserrat) << "Montserrat Bold is its own weight";
    EXPECT_EQ(Render(36), Render(33, true)) << "bold Montserrat is Montserrat Bold";
    EXPECT_NE(Render(26), fallback) << "Source Sans Pro";
    EXPECT_NE(Render(25), Render(26)) << "Source Sans Pro Light";
    EXPECT_NE(Render(5), fallback) << "Impact has a substitute";
    // Installed fonts are visible to later drawing in the same process, so they are removed by
    // handle. The last comparison shows that face 33 is back to the fallback.
    for (uintptr_t handle : handles)
        EXPECT_TRUE(host::RemoveFontMemResourceEx(handle));
    EXPECT_EQ(Render(33), fallback);
}

} // namespace
