/*
 * Checks the GIF decoder with real pictures and with small ones written in memory. Decode runs the
 * whole path: it reads the screen size, prepares the frame slots, decodes, then inflates each
 * frame with zlib so that At can read single pixels. Frames come out as full-screen RGB565
 * pictures, each built on the one before. Decode also checks that slots past the returned count
 * hold no memory, so each test that uses it covers cleanup after success and failure.
 */
#include "host/files.h"
#include "panel/decoders/gif_decoder.h"
#include "tests/support/gif_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quarro::test::GifColour;
using quarro::test::GifFrameImage;
using quarro::test::GifPicture;
using quarro::test::WriteGif;

// RGB565 values of the palette below: five bits of red at the top, six of green, five of blue.
// Full red is 31 << 11 = 0xF800 and full green is 63 << 5 = 0x07E0. Palette index 1 is red, 2
// green and 3 blue.
constexpr uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F, kBlack = 0x0000;
const std::vector<GifColour> kPalette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Bytes of one inflated frame, with two bytes per pixel and each row padded to a multiple of four.
// Width 3 needs 6 bytes, rounded up to 8, so a 3 by 2 frame has 16.
uint32_t FrameBytes(uint32_t width, uint32_t height)
{
    return ((2 * width + 3) & ~3u) * height;
}

// The result of a decode with the frames inflated again.
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0, count = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> delays;

    // The RGB565 value at screen (x, y), y counted from the top line.
    uint16_t At(uint32_t frame, uint32_t x, uint32_t y) const
    {
        // Rows are stored bottom-up, so y is flipped. In a 4 by 4 frame the stride is 8 and the
        // top line starts at byte 3 * 8 = 24. The low byte of a pixel comes first.
        const size_t stride = (2 * width + 3) & ~3u;
        const uint8_t* p = frames[frame].data() + (height - 1 - y) * stride + 2 * x;
        return uint16_t(p[0] | (p[1] << 8));
    }
};

// Returns with ok false and count 0 when even the screen size cannot be read. Otherwise it
// decodes, copies out what the checks need and frees all pixel blocks, so the result owns plain
// vectors only.
Decoded Decode(const std::vector<uint8_t>& data, uint32_t maxFrames = kGifMaxFrames)
{
    Decoded result;
    if (!GifGetScreenSize(data.data(), uint32_t(data.size()), &result.width, &result.height))
        return result;
    GifFrame frames[kGifMaxFrames];
    // Every slot needs the screen size before decoding, because the decoder refuses frames of
    // another size.
    for (GifFrame& frame : frames) {
        frame.width = result.width;
        frame.height = result.height;
    }
    const uint32_t bytes = FrameBytes(result.width, result.height);
    result.ok = GifDecodeFrames(data.data(), uint32_t(data.size()), frames, maxFrames, &result.count, bytes);
    // Runs over all slots and not just the decoded ones. After a failure the count is 0, so every
    // slot must then be null.
    for (uint32_t i = 0; i < kGifMaxFrames; ++i) {
        if (i < result.count) {
            EXPECT_TRUE(frames[i].compressed);
            std::vector<uint8_t> inflated(bytes);
            // For uncompress this is the room available on the way in and the bytes written on the
            // way out. Checking it afterwards catches a frame that inflates to fewer bytes than a
            // full picture.
            uLongf length = bytes;
            EXPECT_EQ(uncompress(inflated.data(), &length, frames[i].pixels, frames[i].compressedSize), Z_OK);
            EXPECT_EQ(length, bytes);
            result.frames.push_back(std::move(inflated));
            result.delays.push_back(frames[i].delay);
        } else {
            EXPECT_EQ(frames[i].pixels, nullptr) << "frame " << i << " left allocated";
        }
        // The blocks belong to the caller after decoding. Unused slots are null, which free
        // accepts.
        std::free(frames[i].pixels);
    }
    return result;
}

// An image filled with one palette index. Position and size are in screen pixels, and the indexes
// are stored row by row, so (x, y) is at y * width + x.
GifFrameImage Solid(int left, int top, int width, int height, uint8_t index)
{
    GifFrameImage image;
    image.left = left;
    image.top = top;
    image.width = width;
    image.height = height;
    image.indexes.assign(size_t(width * height), index);
    return image;
}

std::vector<uint8_t> ReadTestFile(const std::string& name)
{
    std::vector<uint8_t> data;
    // EXPECT and not ASSERT, because the fatal form returns without a value and works only in void
    // functions.
    EXPECT_TRUE(host::ReadWholeFile(std::string(QUARRO_TESTDATA_DIR) + "/gif/" + name, &data)) << name;
    return data;
}

TEST(GifDecoder, DecodesTheRealFiles)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        bool animated;
    };
    const Case cases[] = {
        {"porsche.gif", 320, 200, false},   {"treescap.gif", 40, 40, false}, {"solid2.gif", 640, 400, false},
        {"welcome2.gif", 290, 48, true},    {"fire.gif", 30, 60, true},      {"x-trans.gif", 100, 100, false},
        {"sample_2_animation.gif", 11, 29, true}, {"gifgrid.gif", 100, 100, false}, {"wedge.gif", 640, 350, false},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(ReadTestFile(c.name));
        ASSERT_TRUE(decoded.ok) << c.name;
        EXPECT_EQ(decoded.width, c.width) << c.name;
        EXPECT_EQ(decoded.height, c.height) << c.name;
        // More than one decoded frame is what counts as animated here.
        EXPECT_EQ(decoded.count > 1, c.animated) << c.name << " has " << decoded.count;
    }
    const Decoded plain = Decode(ReadTestFile("treescap.gif"));
    const Decoded interlaced = Decode(ReadTestFile("treescap-interlaced.gif"));
    ASSERT_TRUE(interlaced.ok);
    EXPECT_EQ(interlaced.frames, plain.frames) << "interlaced rows land where the plain ones do";
}

TEST(GifDecoder, ManyImagesKeepTenFramesAndReadTheRest)
{
    // Image i is filled with index 1 + i % 3, so frame 9 must be red. If later images were written
    // over the last slot, it would end up blue with 12 images (i = 11) and green with 20 (i = 19).
    for (int images : {12, 13, 20}) {
        GifPicture picture{3, 2, kPalette, {}};
        for (int i = 0; i < images; ++i)
            picture.images.push_back(Solid(0, 0, 3, 2, uint8_t(1 + i % 3)));
        const Decoded decoded = Decode(WriteGif(picture));
        ASSERT_TRUE(decoded.ok) << images;
        ASSERT_EQ(decoded.count, kGifMaxFrames);
        EXPECT_EQ(decoded.At(9, 0, 0), (9 % 3 == 0 ? kRed : 9 % 3 == 1 ? kGreen : kBlue));
    }
}

TEST(GifDecoder, PartialAndTransparentFramesShowThePreviousFrame)
{
    GifPicture picture{4, 4, kPalette, {}};
    picture.images.push_back(Solid(0, 0, 4, 4, 1));
    // Covers only (1, 1) to (2, 2), so the corners must still show the red of the first frame. Its
    // delay of 7 hundredths of a second comes back as 70 milliseconds.
    GifFrameImage partial = Solid(1, 1, 2, 2, 2);
    partial.delayCentiseconds = 7;
    picture.images.push_back(partial);
    GifFrameImage holes = Solid(0, 0, 4, 4, 3);
    holes.indexes[0] = 0; // the transparent index below
    holes.transparentIndex = 0;
    picture.images.push_back(holes);
    const Decoded decoded = Decode(WriteGif(picture));
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.count, 3u);
    EXPECT_EQ(decoded.delays[1], 70u);
    EXPECT_EQ(decoded.At(1, 0, 0), kRed);
    EXPECT_EQ(decoded.At(1, 1, 1), kGreen);
    EXPECT_EQ(decoded.At(1, 2, 2), kGreen);
    EXPECT_EQ(decoded.At(1, 3, 3), kRed);
    // The red comes from frame 0 by way of frame 1, which did not cover this corner either.
    EXPECT_EQ(decoded.At(2, 0, 0), kRed) << "the transparent pixel keeps the frame before";
    EXPECT_EQ(decoded.At(2, 1, 1), kBlue);
}

TEST(GifDecoder, InterlacedPartialFramesArePlacedLikeOthers)
{
    GifPicture picture{4, 10, kPalette, {}};
    picture.images.push_back(Solid(0, 0, 4, 10, 1));
    GifFrameImage image = Solid(1, 2, 2, 6, 3);
    image.interlaced = true;
    for (int y = 0; y < 6; ++y)
        image.indexes[size_t(y * 2)] = uint8_t(y % 2 ? 2 : 3);
    picture.images.push_back(image);
    const Decoded decoded = Decode(WriteGif(picture));
    ASSERT_TRUE(decoded.ok);
    for (uint32_t y = 0; y < 10; ++y) {
        const bool inImage = y >= 2 && y < 8;
        EXPECT_EQ(decoded.At(1, 0, y), kRed) << y;
        EXPECT_EQ(decoded.At(1, 2, y), inImage ? kBlue : kRed) << y;
        if (inImage) {
            // Interlacing sends the six rows in the order 0, 4, 2, 1, 3, 5. Placed as they arrive,
            // the second line would show row 4 and be blue; it must be green, the colour of row 1.
            EXPECT_EQ(decoded.At(1, 1, y), ((y - 2) % 2 ? kGreen : kBlue)) << y;
        }
    }
}

TEST(GifDecoder, NewFramesStartZeroedAndBadIndexesAreSkipped)
{
    GifPicture picture{3, 3, {{0, 0, 0}, {255, 0, 0}}, {}};
    GifFrameImage image = Solid(1, 1, 1, 1, 1);
    picture.images.push_back(image);
    const Decoded small = Decode(WriteGif(picture));
    ASSERT_TRUE(small.ok);
    // The image covers only the centre pixel. The first frame has no predecessor to copy, so what
    // it leaves uncovered has to be zero, which is black.
    EXPECT_EQ(small.At(0, 0, 0), kBlack);
    EXPECT_EQ(small.At(0, 1, 1), kRed);
    // An index past a 2-colour map leaves the pixel as it was.
    picture.images[0] = Solid(0, 0, 3, 3, 1);
    // Index 4 is the centre pixel of the 3 by 3 image. The map has only entries 0 and 1, so 3 is
    // skipped without failing the decode, and the centre keeps the zero of a new frame.
    picture.images[0].indexes[4] = 3;
    const Decoded outside = Decode(WriteGif(picture));
    ASSERT_TRUE(outside.ok);
    EXPECT_EQ(outside.At(0, 0, 0), kRed);
    EXPECT_EQ(outside.At(0, 1, 1), kBlack);
}

TEST(GifDecoder, DamagedFilesFailAndFreeEverything)
{
    GifPicture good{4, 4, kPalette, {Solid(0, 0, 4, 4, 1), Solid(0, 0, 4, 4, 2)}};
    const std::vector<uint8_t> file = WriteGif(good);
    // Guards the iterator arithmetic below, which needs at least 12 bytes.
    ASSERT_FALSE(file.empty());
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    cases.push_back({"cut short", std::vector<uint8_t>(file.begin(), file.end() - 12)});
    cases.push_back({"no images", WriteGif(GifPicture{4, 4, kPalette, {}})});
    cases.push_back({"no colour map", WriteGif(GifPicture{4, 4, {}, {Solid(0, 0, 4, 4, 1)}})});
    // The first image is good and the second reaches 2 + 3 = 5 on a screen of 4. A failure this
    // late must still drop the frame already decoded.
    cases.push_back({"outside the screen", WriteGif(GifPicture{4, 4, kPalette, {Solid(0, 0, 4, 4, 1), Solid(2, 2, 3, 3, 1)}})});
    // Has the right signature but ends within the screen header, so reading the size already
    // fails.
    cases.push_back({"not a gif", std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1}});
    for (const Case& c : cases) {
        const Decoded decoded = Decode(c.data);
        EXPECT_FALSE(decoded.ok) << c.what;
        EXPECT_EQ(decoded.count, 0u) << c.what;
    }
}

TEST(GifDecoder, RefusesFramesThatDoNotMatchTheScreen)
{
    const std::vector<uint8_t> file = WriteGif(GifPicture{4, 4, kPalette, {Solid(0, 0, 4, 4, 1)}});
    GifFrame frames[kGifMaxFrames];
    for (GifFrame& frame : frames) {
        frame.width = 8;
        frame.height = 8;
    }
    // Starts at a value other than 0 to show that a refused call resets the count too.
    uint32_t count = 7;
    // The byte count fits 8 by 8 frames, 16 * 8 = 128, so the difference from the 4 by 4 screen is
    // the only reason left to refuse.
    EXPECT_FALSE(GifDecodeFrames(file.data(), uint32_t(file.size()), frames, kGifMaxFrames, &count, FrameBytes(8, 8)));
    EXPECT_EQ(count, 0u);
    for (GifFrame& frame : frames) {
        frame.width = 4;
        frame.height = 4;
    }
    // The sizes match now, but 31 bytes are one too few for a 4 by 4 frame of 32.
    EXPECT_FALSE(GifDecodeFrames(file.data(), uint32_t(file.size()), frames, kGifMaxFrames, &count, FrameBytes(4, 4) - 1));
    EXPECT_EQ(frames[0].pixels, nullptr);
}

} // namespace
