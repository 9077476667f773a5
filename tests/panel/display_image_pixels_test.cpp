/*
 * Checks the pixel routines beneath image drawing on small hand-made buffers: alpha blending,
 * nearest-pixel scaling, HSV conversion, back-buffer creation, colour-key adjustment and exact
 * zlib inflation. The tests share no state and can run in any order. Blend sources are stored
 * bottom row first, while targets are tried in both row orders, so the expected lists are written
 * as seen on screen, top line first. Guard bytes such as 0xEE and 0x77 show whether a routine
 * writes outside the bytes it owns.
 */
#include "host/gdi.h"
#include "panel/model/display_image_pixels.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using host::RECT;

// One-pixel blends; expected values worked out from the blend formulas by
// hand (format 8: t x (255 - a) / 255 + s, limited to 255; format 4: each
// widened channel ((t x (255 - a) + 1) x 257) >> 16 + s + 4 or 2, packed
// back with saturation).
TEST(DisplayImageBlend, FormulasPerPixel)
{
    struct Bgra {
        uint8_t target, source, alpha, expected;
    };
    // For the first row, 200 x 127 / 255 is 99 after truncation, plus 50 gives 149. The source is
    // added unscaled, so its colours count as already multiplied by alpha. Alpha 0 leaves the
    // target alone even though the source is 42, where the bare formula would give 141.
    const Bgra bgra[] = {
        {200, 50, 128, 149}, {255, 200, 10, 255}, {10, 30, 77, 36}, {99, 42, 0, 99}, {99, 42, 255, 42},
    };
    for (const Bgra& c : bgra) {
        // The fourth byte is row padding in a 24-bit target and must keep its value.
        uint8_t target[4] = {c.target, c.target, c.target, 0xEE};
        const uint8_t source[4] = {c.source, c.source, c.source, c.alpha};
        // The last member selects the layout: true means four bytes per pixel with alpha last,
        // false means three bytes with alpha first and a 565 colour after it.
        PixelBufferImage image{source, 1, 1, true};
        BlendTarget surface{target, 1, 1, 4, 24, true};
        ASSERT_TRUE(BlendPixelBuffer(image, 0, 0, 1, 1, surface, 0, 0, nullptr));
        EXPECT_EQ(target[0], c.expected) << int(c.target) << " " << int(c.source) << " " << int(c.alpha);
        EXPECT_EQ(target[2], c.expected);
        EXPECT_EQ(target[3], 0xEE) << "only three bytes per pixel";
    }
    struct Alpha565 {
        uint16_t target, source;
        uint8_t alpha;
        uint16_t expected;
    };
    // In the first row a channel of 31 is widened to 248; (248 x 127 + 1) x 257 >> 16 is 123, plus
    // 4 gives 127, and 127 >> 3 is 15, the red and blue of 0x7BEF. The third row would overflow
    // each channel without saturation. The last two rows pin alpha 0 and 255 to the untouched
    // target and the exact source.
    const Alpha565 alpha565[] = {
        {0xFFFF, 0x0000, 128, 0x7BEF}, {0x0000, 0x8410, 128, 0x8410}, {0xFFFF, 0xFFFF, 200, 0xFFFF},
        {0x1234, 0x0841, 1, 0x1A75},   {0x1234, 0xBEEF, 0, 0x1234},   {0x1234, 0xBEEF, 255, 0xBEEF},
    };
    for (const Alpha565& c : alpha565) {
        // One 565 pixel fills two bytes, low byte first; the other two pad the row to four.
        uint8_t target[4] = {uint8_t(c.target), uint8_t(c.target >> 8), 0xEE, 0xEE};
        const uint8_t source[4] = {c.alpha, uint8_t(c.source), uint8_t(c.source >> 8), 0};
        PixelBufferImage image{source, 1, 1, false};
        BlendTarget surface{target, 1, 1, 4, 16, true};
        ASSERT_TRUE(BlendPixelBuffer(image, 0, 0, 1, 1, surface, 0, 0, nullptr));
        EXPECT_EQ(uint16_t(target[0] | (target[1] << 8)), c.expected) << std::hex << c.target << " " << c.source;
        EXPECT_EQ(target[2], 0xEE);
    }
}

// A 3 x 2 format-8 image whose pixels are opaque and numbered 1..6 in the
// blue byte, from the top-left; stored bottom row first.
std::vector<uint8_t> NumberedImage()
{
    std::vector<uint8_t> pixels(3 * 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // The row index is flipped, so the top-left pixel, number 1, sits at byte 12, the
            // start of the second stored row.
            uint8_t* p = pixels.data() + ((1 - y) * 3 + x) * 4;
            p[0] = uint8_t(1 + y * 3 + x);
            p[3] = 255;
        }
    return pixels;
}

TEST(DisplayImageBlend, PlacesTheTopLineAndCutsToTargetClipAndImage)
{
    const std::vector<uint8_t> pixels = NumberedImage();
    const PixelBufferImage image{pixels.data(), 3, 2, true};
    struct Case {
        const char* what;
        int32_t srcX, srcY, w, h, x, y;
        bool clipped;
        std::vector<uint8_t> expected; // blue bytes of the 4 x 3 target, top line first
    };
    // With x = -1 the first image column, pixels 1 and 4, falls off the left edge. The 5 x 5
    // request from column 1 shrinks to the 2 x 2 pixels that exist. The clip's right edge is
    // exclusive, so (1,0)-(2,3) lets only target column 1 through, which holds pixels 2 and 5.
    const Case cases[] = {
        {"whole", 0, 0, 3, 2, 0, 0, false, {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0}},
        {"negative x", 0, 0, 3, 2, -1, 1, false, {0, 0, 0, 0, 2, 3, 0, 0, 5, 6, 0, 0}},
        {"part from (1, 1)", 1, 1, 2, 1, 2, 0, false, {0, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"past the image", 1, 0, 5, 5, 0, 0, false, {2, 3, 0, 0, 5, 6, 0, 0, 0, 0, 0, 0}},
        {"clip (1,0)-(2,3)", 0, 0, 3, 2, 0, 1, true, {0, 0, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0}},
    };
    for (const Case& c : cases) {
        for (bool topDown : {true, false}) {
            std::vector<uint8_t> bits(12 * 3, 0); // 4 pixels x 3 bytes per row, 3 rows
            const BlendTarget target{bits.data(), 4, 3, 12, 24, topDown};
            const RECT clip{1, 0, 2, 3};
            ASSERT_TRUE(BlendPixelBuffer(image, c.srcX, c.srcY, c.w, c.h, target, c.x, c.y, c.clipped ? &clip : nullptr));
            std::vector<uint8_t> blue;
            for (int line = 0; line < 3; ++line)
                for (int x = 0; x < 4; ++x)
                    blue.push_back(bits[size_t(topDown ? line : 2 - line) * 12 + size_t(x) * 3]);
            EXPECT_EQ(blue, c.expected) << c.what << (topDown ? " top-down" : " bottom-up");
        }
    }
}

TEST(DisplayImageBlend, RefusesTargetsOfTheOtherDepth)
{
    const std::vector<uint8_t> pixels = NumberedImage();
    std::vector<uint8_t> bits(64, 0x77);
    const BlendTarget sixteen{bits.data(), 4, 3, 8, 16, true};
    EXPECT_FALSE(BlendPixelBuffer(PixelBufferImage{pixels.data(), 3, 2, true}, 0, 0, 3, 2, sixteen, 0, 0, nullptr));
    const BlendTarget twentyFour{bits.data(), 4, 3, 12, 24, true};
    EXPECT_FALSE(BlendPixelBuffer(PixelBufferImage{pixels.data(), 2, 2, false}, 0, 0, 2, 2, twentyFour, 0, 0, nullptr));
    // A refused blend must leave the whole buffer as it was, not stop halfway.
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 0x77), 64);
}

TEST(ScaleBitmapNearest, WalksInHundredthsAndEndsOnTheLastPixel)
{
    struct Case {
        uint32_t srcWidth, dstWidth;
        std::vector<uint32_t> columns; // source column of each destination column
    };
    // The step is the source width x 100 / the destination width, rounded down. For 2 to 3 it is
    // 66, so positions 0, 66 and 132 fall on columns 0, 0 and 1. For 5 to 3 the last position,
    // 332, would pick column 3, but the final destination column takes the last source column, 4.
    const Case cases[] = {
        {1, 10, std::vector<uint32_t>(10, 0)},
        {2, 3, {0, 0, 1}},          // step 66
        {3, 2, {0, 2}},             // step 150, last held at the end
        {4, 4, {0, 1, 2, 3}},
        {5, 3, {0, 1, 4}},          // step 166
    };
    for (const Case& c : cases) {
        // Each row is padded to a multiple of four bytes: 5 pixels take 15 bytes and a stride of
        // 16. Row 1 holds values 10 higher, which shows up a mixed-up row.
        std::vector<uint8_t> source(((c.srcWidth * 3 + 3) & ~3u) * 2);
        for (uint32_t row = 0; row < 2; ++row)
            for (uint32_t x = 0; x < c.srcWidth; ++x)
                source[row * ((c.srcWidth * 3 + 3) & ~3u) + x * 3] = uint8_t(10 * row + x + 1);
        uint8_t* out = nullptr;
        ASSERT_TRUE(ScaleBitmapNearest(1, source.data(), c.srcWidth, 2, &out, c.dstWidth, 2));
        const size_t row = (c.dstWidth * 3 + 3) & ~3u;
        for (uint32_t x = 0; x < c.dstWidth; ++x) {
            EXPECT_EQ(out[x * 3], c.columns[x] + 1) << c.srcWidth << "->" << c.dstWidth << " column " << x;
            EXPECT_EQ(out[row + x * 3], 10 + c.columns[x] + 1);
        }
        // The scaler allocates the result and the caller releases it with free.
        std::free(out);
    }
}

TEST(ScaleBitmapNearest, EnlargingOverAHundredTimesStillFillsEveryPixel)
{
    const uint8_t source[8] = {1, 0, 0, 0, 2, 0, 0, 0}; // kind 3: two 4-byte pixels
    uint8_t* out = nullptr;
    // 2 x 100 / 300 rounds down to a step of 0, which would never leave the first pixel. The
    // expected values fit a step of 1: pixels 0 to 99 show the first source pixel, those from 100
    // on the second, which is held to the end.
    ASSERT_TRUE(ScaleBitmapNearest(3, source, 2, 1, &out, 300, 1));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[99 * 4], 1);
    EXPECT_EQ(out[100 * 4], 2);
    EXPECT_EQ(out[299 * 4], 2);
    std::free(out);
    const uint16_t sixteen[2] = {0xABCD, 0x0000}; // kind 0: rows of 4 bytes
    ASSERT_TRUE(ScaleBitmapNearest(0, reinterpret_cast<const uint8_t*>(sixteen), 1, 1, &out, 3, 2));
    const uint16_t* pixels = reinterpret_cast<const uint16_t*>(out);
    EXPECT_EQ(pixels[2], 0xABCD);
    EXPECT_EQ(pixels[4 + 2], 0xABCD) << "second row after the 8-byte first one";
    std::free(out);
    // A zero width must also clear the output pointer, which still holds the address freed just
    // above.
    EXPECT_FALSE(ScaleBitmapNearest(1, source, 2, 1, &out, 0, 5));
    EXPECT_EQ(out, nullptr);
}

TEST(Hsv, ConversionsBothWays)
{
    struct Case {
        double r, g, b, h, s, v;
    };
    // Black has no hue, marked by -1. For (0.2, 0.4, 0.8) the saturation is 0.6 / 0.8 = 0.75, and
    // the hue is 240 + 60 x (0.2 - 0.4) / 0.6 = 220.
    const Case cases[] = {
        {0, 0, 0, -1, 0, 0},     {1, 0, 0, 0, 1, 1},        {0, 1, 0, 120, 1, 1},   {0, 0, 1, 240, 1, 1},
        {1, 1, 0, 60, 1, 1},     {1, 0, 1, 300, 1, 1},      {0.5, 0.25, 0.25, 0, 0.5, 0.5},
        {1, 0.5, 0, 30, 1, 1},   {0.2, 0.4, 0.8, 220, 0.75, 0.8},
    };
    for (const Case& c : cases) {
        double h, s, v;
        RgbToHsv(c.r, c.g, c.b, &h, &s, &v);
        EXPECT_NEAR(h, c.h, 1e-9) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(s, c.s, 1e-9);
        EXPECT_NEAR(v, c.v, 1e-9);
        // The -1 hue of black is a marker, not an angle, so it is not fed back.
        if (c.v == 0)
            continue;
        double r, g, b;
        HsvToRgb(&r, &g, &b, c.h, c.s, c.v);
        EXPECT_NEAR(r, c.r, 1e-9);
        EXPECT_NEAR(g, c.g, 1e-9);
        EXPECT_NEAR(b, c.b, 1e-9);
    }
    double r, g, b;
    HsvToRgb(&r, &g, &b, 360, 1, 1);
    EXPECT_NEAR(r, 1, 1e-9) << "360 degrees is red again";
}

TEST(DisplayImagePixels, BackBufferSectionsKeyAndConversions)
{
    struct Case {
        uint32_t bpp;
        int32_t height;
        bool made;
        uint16_t depth;
    };
    // A request for 32 bits yields a 24-bit section, and 8 bits is refused. The sign of the height
    // carries the row order, negative meaning top-down, and has to survive.
    for (const Case& c : {Case{16, -4, true, 16}, Case{24, 4, true, 24}, Case{32, -4, true, 24}, Case{8, 4, false, 0}}) {
        void* bits = nullptr;
        host::HBITMAP bitmap = CreateDisplayDIBSection(5, c.height, &bits, c.bpp);
        ASSERT_EQ(bitmap != nullptr, c.made) << c.bpp;
        if (!bitmap)
            continue;
        host::DIBSECTION dib;
        ASSERT_TRUE(host::GetObject(bitmap, &dib));
        EXPECT_EQ(dib.dsBm.bmBitsPixel, c.depth);
        EXPECT_EQ(dib.dsBmih.height, c.height);
        EXPECT_EQ(dib.dsBm.bmBits, bits);
        host::DeleteObject(bitmap);
    }
    // A nonzero channel gets its low bits, those 565 cannot store, set to 1: three for red and
    // blue (8 becomes 15) and two for green (4 becomes 7). A zero channel stays 0, as the next
    // check shows.
    EXPECT_EQ(AdjustKeyFor565(host::RGB(8, 4, 8)), host::RGB(15, 7, 15));
    EXPECT_EQ(AdjustKeyFor565(host::RGB(0, 4, 255)), host::RGB(0, 7, 255));

    const uint8_t bgr[16] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE}; // 2 x 2, padded
    uint8_t bgra[16] = {};
    // The two 0xEE bytes that end each 8-byte source row must be skipped; every output pixel gets
    // alpha 255.
    ConvertBgr24ToBgra32(bgr, 2, 2, bgra);
    const uint8_t expected[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    EXPECT_EQ(0, std::memcmp(bgra, expected, 16));
}

TEST(DisplayImagePixels, InflateMustProduceExactlyThePicture)
{
    std::vector<uint8_t> picture(100);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t(i * 7);
    std::vector<uint8_t> packed(compressBound(100));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedSize, picture.data(), 100, 1), Z_OK);
    // There is one byte more than the picture, so the call that asks for 101 stays inside the
    // buffer.
    std::vector<uint8_t> out(101);
    EXPECT_TRUE(InflateExact(packed.data(), packedSize, out.data(), 100));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), picture);
    EXPECT_FALSE(InflateExact(packed.data(), packedSize, out.data(), 101)) << "the stream holds less";
    EXPECT_FALSE(InflateExact(packed.data(), packedSize, out.data(), 99)) << "the stream holds more";
    // The last four bytes of a zlib stream are its checksum, so all the picture data is still
    // there, yet a stream without its end must fail.
    EXPECT_FALSE(InflateExact(packed.data(), packedSize - 4, out.data(), 100)) << "the stream is cut";
    // This comes last because it ruins the packed data for any further call.
    packed[packedSize / 2] ^= 0xFF;
    EXPECT_FALSE(InflateExact(packed.data(), packedSize, out.data(), 100)) << "damaged";
}

} // namespace
