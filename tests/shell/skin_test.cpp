/*
 * Checks the parts a skin is made of: regions cut from bitmaps, the screen marker, decoded
 * pictures, key colour tables and string lookup. Small surfaces and overlaid resources settle the
 * exact rules first. The program's own resource table is then installed, and its pictures are
 * compared with the model and key tables that describe them. Tests that read carried resources
 * install that table themselves, so they don't rely on another test having run.
 */
#include "shell/skin.h"

#include "host/resources.h"
#include "resources/resource_table.h"
#include "shell/device_models.h"
#include "shell/invalid_program_view.h"
#include "shell/string_table.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/surface.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using quarro::test::ResourceOverlay;
using quarro::test::Surface;

// Lets a unique_ptr own the handle, so it is released even when an ASSERT leaves the test early.
struct BitmapDeleter {
    void operator()(host::GdiBitmap* bitmap) const { host::DeleteObject(bitmap); }
};
using Bitmap = std::unique_ptr<host::GdiBitmap, BitmapDeleter>;

struct RegionDeleter {
    void operator()(host::GdiRegion* region) const { host::DeleteObject(region); }
};
using Region = std::unique_ptr<host::GdiRegion, RegionDeleter>;

// Which pixels a region covers, as a width x height mask.
std::vector<bool> Coverage(host::HRGN region, int32_t width, int32_t height)
{
    std::vector<bool> covered(size_t(width) * size_t(height), false);
    // Right and bottom are exclusive, as in the loops below: {2, 1, 6, 2} covers x 2 to 5 on row
    // 1.
    for (const host::RECT& rect : host::GetRegionRects(region)) {
        for (int32_t y = rect.top; y < rect.bottom; ++y) {
            for (int32_t x = rect.left; x < rect.right; ++x) {
                // An EXPECT doesn't stop the test, so the same condition is tested again below
                // before the mask is indexed.
                EXPECT_TRUE(x >= 0 && y >= 0 && x < width && y < height) << x << "," << y;
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    // The rectangles have to be disjoint. Without this check a pixel covered twice
                    // would look the same in the mask as one covered once.
                    EXPECT_FALSE(covered[size_t(y) * size_t(width) + size_t(x)]) << "overlap at " << x << "," << y;
                    covered[size_t(y) * size_t(width) + size_t(x)] = true;
                }
            }
        }
    }
    return covered;
}

TEST(BitmapToRegion, CoversExactlyThePixelsThatAreNotTheKey)
{
    // Runs of one to three pixels between key pixels: far more runs than
    // one batch of rectangles holds, so batches are combined.
    constexpr int32_t kWidth = 160, kHeight = 120;
    Surface surface(kWidth, kHeight, 32);
    size_t runs = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        // Reset for each row, because a run of pixels doesn't continue from one row into the next.
        bool inside = false;
        for (int32_t x = 0; x < kWidth; ++x) {
            // An irregular but repeatable pattern: on row 0 the key pixels start with x = 0, 5, 10
            // and 11.
            const bool key = (x * 7 + y * 3) % 5 == 0 || (x + y) % 11 == 0;
            // The other pixels miss the key by one step in a single channel, so a comparison with
            // any tolerance would lose them.
            surface.SetRaw(x, y, key ? 0xFF00FF : (x % 2 ? 0xFE00FF : 0xFF01FF));
            // Adds one where a pixel to keep follows a key pixel or the start of the row.
            runs += !key && !inside;
            inside = !key;
        }
    }
    // Guards the test itself: if the batch size grew past this picture, combining batches would no
    // longer be exercised.
    ASSERT_GT(runs, 2 * kRegionBatchRects);
    const Region region(BitmapToRegion(surface.Bitmap(), host::RGB(255, 0, 255)));
    ASSERT_TRUE(region);
    const std::vector<bool> covered = Coverage(region.get(), kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x)
            EXPECT_EQ(covered[size_t(y) * kWidth + size_t(x)], surface.Raw(x, y) != 0xFF00FF) << x << "," << y;
    }
}

TEST(BitmapToRegion, ReadsBitmapsOfEveryDepth)
{
    // A 16-bit skin: its key colour RGB(255, 0, 255) is stored as 0xF81F.
    Surface surface(8, 4, 16);
    surface.FillRaw(0xF81F);
    for (int32_t x = 2; x < 6; ++x)
        surface.SetRaw(x, 1, 0x07E0);
    const Region region(BitmapToRegion(surface.Bitmap(), host::RGB(255, 0, 255)));
    ASSERT_TRUE(region);
    // The four pixels at x 2 to 5 must come back as one rectangle, not as four.
    EXPECT_EQ(host::GetRegionRects(region.get()), (std::vector<host::RECT>{{2, 1, 6, 2}}));
    // No bitmap gives no region.
    EXPECT_EQ(BitmapToRegion(nullptr, host::RGB(255, 0, 255)), nullptr);
}

TEST(FindScreenMarker, TakesTheFirstCyanPixelRowByRow)
{
    // The second case shows that the row counts before the column: (50, 60) wins over (10, 61).
    // The third lists its markers out of order, and (49, 60) wins over (50, 60) by being further
    // left on the same row.
    const struct {
        std::vector<host::POINT> markers;
        host::POINT expected;
    } cases[] = {
        {{{37, 52}}, {37, 52}},
        {{{50, 60}, {10, 61}}, {50, 60}},
        {{{10, 61}, {50, 60}, {49, 60}}, {49, 60}},
        {{}, {0, 0}},
    };
    for (const auto& c : cases) {
        Surface surface(80, 70, 32);
        // The background is one step away from the marker colour, so only an exact match can be
        // found.
        surface.FillRaw(0x00FFFE);
        for (const host::POINT& marker : c.markers)
            surface.SetRaw(marker.x, marker.y, 0x00FFFF);
        EXPECT_EQ(FindScreenMarker(surface.Bitmap()), c.expected);
    }
    // A missing bitmap gives the same (0, 0) as a bitmap without a marker, so callers can't tell a
    // failure from a marker in the corner.
    EXPECT_EQ(FindScreenMarker(nullptr), (host::POINT{0, 0}));
}

TEST(LoadBitmapResource, DecodesThePictureIntoATopDownSection)
{
    // Six different colours with unequal channels, so a flipped row order or swapped channels
    // would show. Resource 8 exists but is no picture, and resource 9 doesn't exist.
    const ResourceOverlay resources({
        {"BITMAP", 7, quarro::test::PicturePng(3, 2, {host::RGB(1, 2, 3), host::RGB(4, 5, 6), host::RGB(7, 8, 9),
                                                      host::RGB(10, 11, 12), host::RGB(13, 14, 15),
                                                      host::RGB(16, 17, 18)})},
        {"BITMAP", 8, {1, 2, 3, 4}},
    });
    const Bitmap bitmap(LoadBitmapResource(7));
    ASSERT_TRUE(bitmap);
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    ASSERT_TRUE(ReadBitmapPixels(bitmap.get(), &pixels, &width, &height));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    // Pixels come row by row from the top; an upside-down result would begin with RGB(10, 11, 12).
    EXPECT_EQ(pixels, (std::vector<uint32_t>{host::RGB(1, 2, 3), host::RGB(4, 5, 6), host::RGB(7, 8, 9),
                                             host::RGB(10, 11, 12), host::RGB(13, 14, 15), host::RGB(16, 17, 18)}));
    EXPECT_EQ(LoadBitmapResource(8), nullptr);
    EXPECT_EQ(LoadBitmapResource(9), nullptr);
}

// The program's own skins: each housing has one screen marker, at a place
// where the model's screen fits, and no key colour (a framed window shows
// the whole bitmap); each key map has the skin's size and paints exactly
// the keys of its model's table, each in its own colour, off the screen.
TEST(CarriedSkins, MarkerScreenAndKeyColoursAreExact)
{
    host::SetResourceTable(QuarroResourceTable());
    for (const CarriedSkin& carried : kCarriedSkins) {
        SCOPED_TRACE(carried.skinId);
        // The model table must lead back to the same skin, since the two lists are kept
        // separately.
        EXPECT_EQ(FindDeviceModel(carried.model).skinId, carried.skinId);
        const Bitmap skin(LoadBitmapResource(carried.skinId));
        // A key map's resource id is its skin's id plus one.
        const Bitmap keys(LoadBitmapResource(carried.skinId + 1));
        ASSERT_TRUE(skin && keys);
        std::vector<uint32_t> skinPixels, keyPixels;
        int32_t width = 0, height = 0, keyWidth = 0, keyHeight = 0;
        ASSERT_TRUE(ReadBitmapPixels(skin.get(), &skinPixels, &width, &height));
        ASSERT_TRUE(ReadBitmapPixels(keys.get(), &keyPixels, &keyWidth, &keyHeight));
        EXPECT_EQ(keyWidth, width);
        EXPECT_EQ(keyHeight, height);
        // Exactly one, because FindScreenMarker stops at the first and a stray second would go
        // unnoticed.
        EXPECT_EQ(std::count(skinPixels.begin(), skinPixels.end(), kSkinScreenMarker), 1);
        EXPECT_EQ(std::count(skinPixels.begin(), skinPixels.end(), kSkinKeyColour), 0);
        const host::POINT screen = FindScreenMarker(skin.get());
        // Zero is also the answer for no marker, so a usable marker has to lie off the top and
        // left edges.
        EXPECT_GT(screen.x, 0);
        EXPECT_GT(screen.y, 0);
        // Equality is allowed: the sum is the first column past the screen, so the screen may end
        // on the bitmap's last column.
        EXPECT_LE(screen.x + carried.screenWidth, width);
        EXPECT_LE(screen.y + carried.screenHeight, height);

        std::map<uint32_t, uint16_t> table;
        // Packed the same way as the bitmap pixels, so that a pixel can be looked up directly.
        for (const KeyColour& key : KeyColoursOf(carried.model))
            table[host::RGB(key.red, key.green, key.blue)] = key.code;
        std::set<uint32_t> painted;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t colour = keyPixels[size_t(y) * size_t(width) + size_t(x)];
                // White marks places without a key, which is why the key tables may not use white
                // themselves.
                if (colour == host::RGB(255, 255, 255))
                    continue;
                EXPECT_TRUE(table.count(colour)) << std::hex << colour << " at " << std::dec << x << "," << y;
                EXPECT_FALSE(x >= screen.x && x < screen.x + carried.screenWidth && y >= screen.y &&
                             y < screen.y + carried.screenHeight)
                    << "key on the screen at " << x << "," << y;
                painted.insert(colour);
            }
        }
        // Each painted colour was checked against the table above, so equal counts mean that no
        // key of the table is left unpainted.
        EXPECT_EQ(painted.size(), table.size());
    }
}

TEST(KeyColours, EachTableMapsDistinctColoursToDistinctCodes)
{
    for (const KeyMapGroup& group : kKeyMapGroups) {
        std::set<uint32_t> colours;
        std::set<uint16_t> codes;
        for (const KeyColour& key : group.colours) {
            // Sets drop duplicates, so a repeated colour or code makes the set smaller than its
            // table.
            colours.insert(host::RGB(key.red, key.green, key.blue));
            codes.insert(key.code);
        }
        EXPECT_EQ(colours.size(), group.colours.size()) << group.model;
        EXPECT_EQ(codes.size(), group.colours.size()) << group.model;
        EXPECT_FALSE(colours.count(host::RGB(255, 255, 255))) << group.model;
    }
    // Model 102 differs from models 70 and 77 in one colour's code only.
    const std::span<const KeyColour> base = KeyColoursOf(70), changed = KeyColoursOf(102);
    // The loop below indexes both tables by the same position, so unequal sizes must stop the test
    // here.
    ASSERT_EQ(base.size(), changed.size());
    int differences = 0;
    for (size_t i = 0; i < base.size(); ++i) {
        if (base[i].code != changed[i].code) {
            ++differences;
            // The one changed entry is the key painted RGB(204, 0, 51), whose code goes from
            // 0xFF39 to 0xFF10.
            EXPECT_EQ(host::RGB(changed[i].red, changed[i].green, changed[i].blue), host::RGB(204, 0, 51));
            EXPECT_EQ(base[i].code, 0xFF39);
            EXPECT_EQ(changed[i].code, 0xFF10);
        }
    }
    EXPECT_EQ(differences, 1);
}

TEST(CarriedPictures, NoticePicturesHaveTheirSizesAndKeyColour)
{
    host::SetResourceTable(QuarroResourceTable());
    const struct {
        uint32_t id;
        int32_t width;
        bool keyed;
    } pictures[] = {{kLogoBitmap, 77, false}, {kAnimationBitmaps[0], 76, true}, {kAnimationBitmaps[1], 76, true}};
    for (const auto& picture : pictures) {
        const Bitmap bitmap(LoadBitmapResource(picture.id));
        std::vector<uint32_t> pixels;
        int32_t width = 0, height = 0;
        ASSERT_TRUE(ReadBitmapPixels(bitmap.get(), &pixels, &width, &height)) << picture.id;
        EXPECT_EQ(width, picture.width);
        // Compares two truth values, so it checks both ways: a keyed picture has the key colour in
        // its first pixel and the logo must not.
        EXPECT_EQ(pixels.front() == kSkinKeyColour, picture.keyed) << picture.id;
    }
    EXPECT_FALSE(host::FindResource("ICON", 20501).empty());
}

TEST(StringTable, FindsTextsByIdWithTheirEscapes)
{
    const std::string_view table = "7 plain\n"
                                   "8 two\\r\\nlines \\\\ and \\q\r\n"
                                   "x9 not an id\n"
                                   "10\n"
                                   "11 \n"
                                   "12 Zimmer K\xC3\xBC" "che";
    EXPECT_EQ(FindTableString(table, 7), u"plain");
    // Known escapes are replaced, the unknown \q keeps its backslash, and the CR of the line end
    // isn't part of the text.
    EXPECT_EQ(FindTableString(table, 8), u"two\r\nlines \\ and \\q");
    // A malformed line, an id without text and an absent id all give an empty string, so the
    // caller can't tell them apart.
    EXPECT_EQ(FindTableString(table, 9), u"");
    EXPECT_EQ(FindTableString(table, 10), u"");
    EXPECT_EQ(FindTableString(table, 11), u"");
    EXPECT_EQ(FindTableString(table, 12), u"Zimmer K\u00FCche");
    EXPECT_EQ(FindTableString(table, 13), u"");

    host::SetResourceTable(QuarroResourceTable());
    EXPECT_EQ(LoadResourceString(kStringFirewallFailed), u"Unable to update Windows firewall.");
    EXPECT_EQ(LoadResourceString(kStringNetworkSetup), u"Network Setup");
    EXPECT_EQ(LoadResourceString(114), u"Comitting will write all unsaved changes to the file system.  This action "
                                       u"cannot be undone.\r\n\r\nAre you sure you want to commit?");
    EXPECT_EQ(LoadResourceString(110), u"");
}

} // namespace
