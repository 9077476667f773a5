/*
 * Checks images from their stored bytes to the pixels on a surface. A test hands pixel data with a
 * format number to an image, draws it on a small memory surface and reads the raw result; the
 * first draw realizes the image, and Release undoes that. Even formats from 2 to 8 are plain
 * pixels and each following odd number is the zlib form of the same layout. Formats up to 5 are
 * drawn on 16-bit surfaces and the higher ones on 24-bit surfaces.
 */
#include "host/gdi.h"
#include "panel/model/data_file.h"
#include "panel/model/display_image.h"
#include "panel/model/fetched_image_cache.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/surface.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

namespace {

using quarro::test::Surface;

uint16_t To565(uint32_t r, uint32_t g, uint32_t b)
{
    // Low bits are dropped, not rounded: (8, 4, 8) becomes one step in each channel, 0x0841.
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Rows of 565 pixels padded to 4 bytes, given top line first, stored in the
// requested order.
std::vector<uint8_t> Rows565(const std::vector<std::vector<uint16_t>>& lines, bool topDown)
{
    // All lines must be as long as the first, which sets the stride: three pixels take 6 bytes and
    // are padded to 8.
    const size_t stride = (lines[0].size() * 2 + 3) & ~size_t(3);
    std::vector<uint8_t> data(stride * lines.size(), 0);
    for (size_t y = 0; y < lines.size(); ++y) {
        const size_t row = topDown ? y : lines.size() - 1 - y;
        std::memcpy(data.data() + row * stride, lines[y].data(), lines[y].size() * 2);
    }
    return data;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data)
{
    // The buffer starts at zlib's worst-case size and is cut to the bytes really written, since
    // images are given the exact length of their data.
    std::vector<uint8_t> out(compressBound(data.size()));
    uLongf size = out.size();
    compress2(out.data(), &size, data.data(), data.size(), 1);
    out.resize(size);
    return out;
}

// Counts calls of the flush handler across draws, so each case sets it back to 0 first.
int g_flushes = 0;
void CountFlush(void*)
{
    ++g_flushes;
}

TEST(DisplayImage, OpaqueImagesDrawOneToOneInEitherRowOrder)
{
    // Three pixels per line force row padding, and six different values show up any swapped row or
    // column.
    const std::vector<std::vector<uint16_t>> lines = {{0xF800, 0x07E0, 0x001F}, {0x1234, 0xFFFF, 0x0821}};
    for (bool topDown : {false, true}) {
        for (bool compressed : {false, true}) {
            std::vector<uint8_t> data = Rows565(lines, topDown);
            if (compressed)
                data = Compress(data);
            CDisplayImage image;
            image.InitFromPixels(3, 2, data.data(), kNoTransparentColour, compressed ? 3 : 2, uint32_t(data.size()),
                                 topDown, 0);
            Surface surface(5, 4, 16);
            image.Draw(surface.Dc(), 1, 1, nullptr, -1, -1, -1, -1, kDrawNatural);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_EQ(surface.Raw(x + 1, y + 1), lines[size_t(y)][size_t(x)]) << x << "," << y;
            // The image was drawn at (1, 1), so the corner must keep the surface's initial 0.
            EXPECT_EQ(surface.Raw(0, 0), 0u);
            EXPECT_TRUE(image.IsRealized());
        }
    }
}

TEST(DisplayImage, KeysOfRgb565ImagesAreWidenedToMatch)
{
    const std::vector<std::vector<uint16_t>> lines = {{To565(8, 4, 8), To565(0, 4, 0), To565(16, 8, 16)}};
    const std::vector<uint8_t> data = Rows565(lines, false);
    struct Case {
        uint32_t key;
        std::vector<bool> drawn;
    };
    // The first two pixels differ from each other only in red and blue, by one 565 step. Each key
    // must hide its own pixel and leave the other visible, although 565 has lost the low bits of
    // the key colour.
    for (const Case& c : {Case{host::RGB(8, 4, 8), {false, true, true}}, Case{host::RGB(0, 4, 0), {true, false, true}}}) {
        CDisplayImage image;
        image.InitFromPixels(3, 1, data.data(), c.key, 2, uint32_t(data.size()), 0, 0);
        Surface surface(3, 1, 16);
        // No source pixel has this value, so a pixel still holding it was not drawn.
        surface.FillRaw(0xAAAA);
        image.Draw(surface.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(surface.Raw(x, 0) != 0xAAAA, c.drawn[size_t(x)]) << std::hex << c.key << " pixel " << x;
    }
}

// A 2 x 1 format-8 picture: opaque red, then transparent.
const uint8_t kBgra[8] = {0, 0, 255, 255, 9, 9, 9, 0};

TEST(DisplayImage, PixelBuffersBlendAndStretchWithFourBytePixels)
{
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> data(kBgra, kBgra + 8);
        if (compressed)
            data = Compress(data);
        CDisplayImage image;
        image.InitFromPixels(2, 1, data.data(), kNoTransparentColour, compressed ? 9 : 8, uint32_t(data.size()), 0, 0);
        Surface surface(6, 2, 24);
        surface.FillRaw(0x0000FF);
        // At x = -1 the red pixel falls outside on the left and the transparent one lands on
        // column 0, so the background stays.
        image.Draw(surface.Dc(), -1, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
        EXPECT_EQ(surface.Raw(0, 0), 0x0000FFu) << "only the transparent pixel lies inside";
        // Stretching two pixels to four doubles each one: from x = 1, columns 1 and 2 turn red,
        // while 3 and 4 are transparent and keep the blue background.
        image.Draw(surface.Dc(), 1, 1, nullptr, 4, 1, -1, -1, kDrawStretch);
        const uint32_t expected[6] = {0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF, 0x0000FF};
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(surface.Raw(x, 1), expected[x]) << x;
    }
}

TEST(DisplayImage, PixelBuffersNeedADibSectionOfTheirDepth)
{
    CDisplayImage image;
    image.InitFromPixels(2, 1, kBgra, kNoTransparentColour, 8, 8, 0, 0);
    Surface sixteen(2, 1, 16);
    image.Draw(sixteen.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
    EXPECT_EQ(sixteen.Raw(0, 0), 0u);
    // A compatible bitmap is not a DIB section, so it offers no pixel memory to blend into.
    host::HBITMAP compatible = host::CreateCompatibleBitmap(nullptr, 2, 1);
    host::HDC dc = host::CreateCompatibleDC(nullptr);
    host::SelectObject(dc, compatible);
    image.Draw(dc, 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural); // draws nothing, touches nothing
    // The DC goes first because GDI does not delete a bitmap that is still selected into one.
    host::DeleteDC(dc);
    host::DeleteObject(compatible);
}

TEST(DisplayImage, WantAlphaConvertsOnEveryRealiseAfterARelease)
{
    const uint8_t bgr[8] = {1, 2, 3, 4, 5, 6, 0, 0}; // 2 x 1, padded
    CDisplayImage image;
    // The final argument asks for alpha, so drawing turns the stored 3-byte format 6 into the
    // 4-byte format 8.
    image.InitFromPixels(2, 1, bgr, kNoTransparentColour, 6, 8, 0, 1);
    Surface surface(2, 1, 24);
    image.Draw(surface.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
    EXPECT_EQ(image.format, 8u);
    EXPECT_TRUE(image.keepsPixels);
    EXPECT_EQ(surface.Raw(1, 0), 0x060504u);
    // Release has to bring back format 6, which describes the stored bytes. If 8 remained, the
    // next draw would read 3-byte pixels as 4-byte ones.
    image.Release();
    EXPECT_EQ(image.format, 6u);
    EXPECT_FALSE(image.keepsPixels);
    image.Release();
    EXPECT_EQ(image.format, 6u) << "a second release keeps the stored format";
    image.Draw(surface.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
    EXPECT_EQ(image.format, 8u);
}

TEST(DisplayImage, ReleaseWaitsForDrawsInProgress)
{
    const std::vector<uint8_t> data = Rows565({{0x1111}}, false);
    CDisplayImage image;
    image.InitFromPixels(1, 1, data.data(), kNoTransparentColour, 2, uint32_t(data.size()), 0, 0);
    ASSERT_TRUE(image.Realize());
    // Stands in for a draw in progress. Release does nothing while the count is above 0 and does
    // not catch up later, so a second call is needed once the count has dropped.
    image.lockCount.fetch_add(1);
    image.Release();
    EXPECT_TRUE(image.IsRealized());
    image.lockCount.fetch_sub(1);
    image.Release();
    EXPECT_FALSE(image.IsRealized());
}

TEST(DisplayImage, DamagedDataIsRememberedAndDoesNotFlushEveryImage)
{
    // Six pixels in two padded rows are packed, then a byte in the middle is inverted so that
    // inflation fails.
    std::vector<uint8_t> packed = Compress(Rows565({{1, 2, 3}, {4, 5, 6}}, false));
    packed[packed.size() / 2] ^= 0xFF;
    // Five bytes are too few for a 3 x 2 picture: format 2 alone needs two rows of 8.
    const std::vector<uint8_t> shortData(5, 0);
    struct Case {
        const char* what;
        const uint8_t* data;
        uint32_t size, format;
    };
    const Case cases[] = {
        {"damaged zlib", packed.data(), uint32_t(packed.size()), 3},
        {"short rows", shortData.data(), uint32_t(shortData.size()), 2},
        {"short pixels", shortData.data(), uint32_t(shortData.size()), 4},
        {"unknown format", shortData.data(), uint32_t(shortData.size()), 10},
    };
    SetImageFlushHandler(CountFlush, nullptr);
    for (const Case& c : cases) {
        g_flushes = 0;
        CDisplayImage image;
        image.InitFromPixels(3, 2, c.data, kNoTransparentColour, c.format, c.size, 0, 0);
        Surface surface(3, 2, 16);
        surface.FillRaw(0x7777);
        // Repeated draws show that the failure is remembered: none of them may call the flush
        // handler, as bad data cannot be cured by freeing other images.
        for (int draw = 0; draw < 3; ++draw)
            image.Draw(surface.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
        EXPECT_FALSE(image.IsRealized()) << c.what;
        EXPECT_TRUE(image.realizeFailed) << c.what;
        EXPECT_EQ(g_flushes, 0) << c.what;
        EXPECT_EQ(surface.Raw(1, 1), 0x7777u) << c.what;
    }
    // The handler is global, so it is removed before other tests draw.
    SetImageFlushHandler(nullptr, nullptr);
}

TEST(DisplayImage, EveryFormatOfADisplayProgramDrawsAndItsZlibFormDrawsTheSame)
{
    // Each even format and its zlib form hold the same pixels.
    quarro::test::DisplayProgramWriter writer;
    // Images are added in format order from 2, so the index of an image is its format minus 2.
    for (uint32_t format = 2; format <= 8; format += 2) {
        const std::vector<uint8_t> pixels = quarro::test::GeneratedPixels(format, 5, 3);
        writer.AddImageData(format, 5, 3, pixels);
        writer.AddImageData(format + 1, 5, 3, Compress(pixels));
    }
    writer.AddPage({});
    CDataFile program;
    ASSERT_TRUE(program.LoadBytes(writer.Bytes()));
    ASSERT_EQ(program.ImageCount(), 8u);
    std::vector<std::vector<uint32_t>> drawn;
    for (uint32_t format = 2; format <= 9; ++format) {
        // Blending needs a surface of the matching depth: 16 bits for formats 2 to 5, 24 bits for
        // 6 to 9.
        const bool sixteen = format <= 5;
        Surface surface(5, 3, sixteen ? 16 : 24);
        program.Image(format - 2)->Draw(surface.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
        EXPECT_TRUE(program.Image(format - 2)->IsRealized()) << format;
        drawn.push_back(surface.Snapshot());
    }
    // Formats 2 and 6 show their stored pixels exactly (bottom row first).
    const std::vector<uint8_t> stored565 = quarro::test::GeneratedPixels(2, 5, 3);
    const std::vector<uint8_t> stored24 = quarro::test::GeneratedPixels(6, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // Five 565 pixels take 10 bytes padded to 12, and five 24-bit pixels take 15 padded to
            // 16. The factor 2 - y turns the bottom-first storage into screen order.
            const uint8_t* p = stored565.data() + (2 - y) * 12 + x * 2;
            EXPECT_EQ(drawn[0][size_t(y * 5 + x)], uint32_t(p[0] | (p[1] << 8))) << x << "," << y;
            const uint8_t* q = stored24.data() + (2 - y) * 16 + x * 3;
            EXPECT_EQ(drawn[4][size_t(y * 5 + x)], uint32_t(q[0] | (q[1] << 8) | (q[2] << 16))) << x << "," << y;
        }
    // Even positions hold the plain formats: positions 0 and 1 compare format 2 with 3, and 6 and
    // 7 compare 8 with 9.
    for (uint32_t pair = 0; pair < 8; pair += 2)
        EXPECT_EQ(drawn[pair], drawn[pair + 1]) << "format " << pair + 3 << " against " << pair + 2;
    program.Close();
}

TEST(DisplayImage, FetchedFramesBecomeDrawableImages)
{
    CFetchedImageCache cache;
    const std::vector<uint8_t> rows = Compress(Rows565({{0xF800, 0x001F}}, false));
    // The block is allocated with malloc and handed to the cache; the test does not free it
    // itself.
    void* block = std::malloc(rows.size());
    std::memcpy(block, rows.data(), rows.size());
    cache.AddFetchedFrame(7, 3, 2, 1, block, uint32_t(rows.size()), 0, 0, 0);
    CDisplayImage* image = cache.GetFetchedImage(7, 0, 2, 1, 0);
    ASSERT_NE(image, nullptr);
    Surface surface(2, 1, 16);
    image->Draw(surface.Dc(), 0, 0, nullptr, -1, -1, -1, -1, kDrawNatural);
    EXPECT_EQ(surface.Raw(1, 0), 0x001Fu);
    // A reset drops the realized pictures but keeps the image objects, so the earlier pointer
    // stays usable and the same lookup returns it again.
    cache.ResetAllFetchedImages();
    EXPECT_FALSE(image->IsRealized());
    EXPECT_EQ(cache.GetFetchedImage(7, 0, 2, 1, 0), image);
}

} // namespace
