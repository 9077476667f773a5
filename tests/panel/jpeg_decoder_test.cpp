/*
 * Runs CJPEGDecoderIJG over test pictures and over JPEGs encoded in memory, and compares what it
 * writes with known results. Nearly every test takes the same path: load the bytes, let ReadHeader
 * report width and height, size an output buffer with Stride from them, then call Decode. One
 * decoder object serves all calls of a test, so each later call also shows that the earlier ones,
 * failed ones included, left nothing behind that disturbs it. The helpers above the tests keep no
 * state of their own.
 */
#include "host/files.h"
#include "panel/decoders/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kJpegDir = std::string(QUARRO_TESTDATA_DIR) + "/jpeg/";
// Fill value for memory behind the picture; a byte there that no longer holds it was written by
// the decoder.
constexpr uint8_t kGuard = 0x5A;

// A failed read is recorded as a test failure but does not end the test: gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(host::ReadWholeFile(path, &data)) << path;
    return data;
}

struct Ppm {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Reads the header as the two letters P6 and three numbers, and takes the rest of the file as RGB
// bytes, top row first and without row padding. The size check at the end fails the test if the
// pixel count does not match the header.
Ppm ReadPpm(const std::string& path)
{
    const std::vector<uint8_t> data = ReadFile(path);
    Ppm ppm;
    if (data.size() < 3 || data[0] != 'P' || data[1] != '6') {
        ADD_FAILURE() << path << " is not a binary PPM";
        return ppm;
    }
    size_t at = 0;
    std::vector<uint32_t> numbers;
    at = 2;
    // Each round stores one number even when the data has run out, in which case it is 0, so the
    // loop always ends after three rounds.
    while (numbers.size() < 3) {
        while (at < data.size() && std::isspace(data[at]))
            ++at;
        uint32_t value = 0;
        while (at < data.size() && std::isdigit(data[at]))
            value = value * 10 + uint32_t(data[at++] - '0');
        numbers.push_back(value);
    }
    ppm.width = numbers[0];
    ppm.height = numbers[1];
    // The position is now at the single whitespace byte after the third number, the maximum sample
    // value, so the pixels begin one byte later. That number is read only to step over it.
    ppm.rgb.assign(data.begin() + long(at + 1), data.end());
    EXPECT_EQ(ppm.rgb.size(), size_t(ppm.width) * ppm.height * 3);
    return ppm;
}

// Bytes of one output row, rounded up to a multiple of four. A width of 101 takes 303 bytes in the
// 24-bit format and is padded to 304; in the 16-bit format 202 bytes become 204.
size_t Stride(uint32_t width, bool bgr24)
{
    return (size_t(width) * (bgr24 ? 3 : 2) + 3) & ~size_t(3);
}

TEST(JpegDecoder, MatchesTheReferenceDecodeInBothFormats)
{
    const std::vector<uint8_t> data = ReadFile(kJpegDir + "testorig.jpg");
    const Ppm reference = ReadPpm(kJpegDir + "testorig.ppm");
    CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height));
    ASSERT_EQ(width, reference.width);
    ASSERT_EQ(height, reference.height);
    for (bool bgr24 : {true, false}) {
        std::vector<uint8_t> out(Stride(width, bgr24) * height);
        ASSERT_TRUE(decoder.Decode(data.data(), uint32_t(data.size()), out.data(), width, height, bgr24));
        // Largest difference found in any channel. An error of up to 4 levels in 8 bits moves a 5-
        // or 6-bit field by at most one step, which is why the 16-bit format is held to 1 and the
        // 24-bit format to 4.
        int worst = 0;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = out.data() + y * Stride(width, bgr24); // top row first
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* rgb = reference.rgb.data() + (size_t(y) * width + x) * 3;
                if (bgr24) {
                    worst = std::max({worst, std::abs(row[3 * x] - rgb[2]), std::abs(row[3 * x + 1] - rgb[1]),
                                      std::abs(row[3 * x + 2] - rgb[0])});
                } else {
                    // The 16-bit pixel is stored low byte first, with red in the top five bits,
                    // green in the middle six and blue in the low five. Pure red is 0xF800, stored
                    // as 00 F8. The reference is shifted down to the same field widths before it
                    // is compared.
                    const int value = row[2 * x] | (row[2 * x + 1] << 8);
                    worst = std::max({worst, std::abs((value >> 11) - (rgb[0] >> 3)),
                                      std::abs(((value >> 5) & 0x3F) - (rgb[1] >> 2)),
                                      std::abs((value & 0x1F) - (rgb[2] >> 3))});
                }
            }
        }
        // The reference was made with another inverse transform: a few
        // levels apart at most.
        EXPECT_LE(worst, bgr24 ? 4 : 1) << (bgr24 ? "bgr" : "565");
    }
}

TEST(JpegDecoder, CutsColumnsAndDropsRowsBeyondTheLimits)
{
    const std::vector<uint8_t> data = ReadFile(kJpegDir + "testorig.jpg");
    CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height));
    std::vector<uint8_t> whole(Stride(width, true) * height);
    ASSERT_TRUE(decoder.Decode(data.data(), uint32_t(data.size()), whole.data(), width, height, true));
    const uint32_t maxWidth = 101, maxHeight = 40;
    // The row length follows the limit passed in and not the picture's own width: 304 bytes for
    // 101 columns, 12160 for 40 rows, and then 32 guard bytes.
    std::vector<uint8_t> part(Stride(maxWidth, true) * maxHeight + 32, kGuard);
    ASSERT_TRUE(decoder.Decode(data.data(), uint32_t(data.size()), part.data(), maxWidth, maxHeight, true));
    // Both buffers come from the same decoder and data, so the rows must agree exactly. Only the
    // 303 pixel bytes are compared, because the padding byte after them has no agreed value.
    for (uint32_t y = 0; y < maxHeight; ++y)
        ASSERT_EQ(0, std::memcmp(part.data() + y * Stride(maxWidth, true), whole.data() + y * Stride(width, true),
                                 maxWidth * 3))
            << "row " << y;
    for (size_t i = Stride(maxWidth, true) * maxHeight; i < part.size(); ++i)
        ASSERT_EQ(part[i], kGuard) << "written past the last row";
}

// A file may already be refused by its header, and then nothing more is asked of it. Once
// ReadHeader accepts a file, Decode must succeed for the first two and return false for
// monkey12.jpg.
TEST(JpegDecoder, OtherCodingsDecodeOrAreRefusedCleanly)
{
    CJPEGDecoderIJG decoder;
    for (const char* name : {"testimgint.jpg", "testimgari.jpg", "monkey12.jpg"}) {
        const std::vector<uint8_t> data = ReadFile(kJpegDir + name);
        uint32_t width = 0, height = 0;
        if (!decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height))
            continue;
        std::vector<uint8_t> out(Stride(width, false) * height);
        const bool ok = decoder.Decode(data.data(), uint32_t(data.size()), out.data(), width, height, false);
        EXPECT_EQ(ok, std::string(name) != "monkey12.jpg") << name;
    }
}

// Each damaged input is followed by a good decode on the same object, so an error that left
// libjpeg's state half-way through a picture would show up in the second call. The output buffer
// has the full picture size throughout, whatever the damaged bytes say.
TEST(JpegDecoder, DamagedDataFailsAndTheDecoderStaysUsable)
{
    const std::vector<uint8_t> data = ReadFile(kJpegDir + "testorig.jpg");
    CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height));
    std::vector<uint8_t> out(Stride(width, true) * height);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // XOR with a value other than zero changes each of the 200 bytes it touches. They start at the
    // middle of the file, so the beginning with its headers stays intact and decoding gets as far
    // as the scan.
    std::vector<uint8_t> corrupt = data;
    for (size_t i = 0; i < 200; ++i)
        corrupt[corrupt.size() / 2 + i] ^= 0x5C;
    const Case cases[] = {
        {"cut in half", std::vector<uint8_t>(data.begin(), data.begin() + long(data.size() / 2))},
        {"header only", std::vector<uint8_t>(data.begin(), data.begin() + 300)},
        {"not a jpeg", std::vector<uint8_t>(500, 0x33)},
        {"corrupt scan", corrupt},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(decoder.Decode(c.bytes.data(), uint32_t(c.bytes.size()), out.data(), width, height, true))
            << c.what;
        EXPECT_TRUE(decoder.Decode(data.data(), uint32_t(data.size()), out.data(), width, height, true))
            << "after " << c.what;
    }
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> garbage(64, 0xFF);
    EXPECT_FALSE(decoder.ReadHeader(garbage.data(), uint32_t(garbage.size()), &w, &h));
    EXPECT_TRUE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &w, &h));
}

// A grey JPEG made with libjpeg's own encoder.
std::vector<uint8_t> EncodeJpeg(uint32_t width, uint32_t height)
{
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the program on a fatal error, so no result needs checking
    // here.
    jpeg_compress_struct compress{};
    jpeg_error_mgr errors{};
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the memory itself, and pointer and size are final only
    // after jpeg_finish_compress. The bytes are therefore copied after that call, and the buffer
    // is released with free.
    jpeg_mem_dest(&compress, &buffer, &size);
    compress.image_width = width;
    compress.image_height = height;
    // The input is RGB with 0x80 in every channel: the picture looks grey but is encoded as a
    // colour JPEG.
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_start_compress(&compress, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3, 0x80);
    while (compress.next_scanline < height) {
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&compress, &line, 1);
    }
    jpeg_finish_compress(&compress);
    jpeg_destroy_compress(&compress);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The limit applies to the picture's own width: 4100 columns are refused although the caller asks
// for only 4096 of them, while a picture of exactly 4096 columns decodes. ReadHeader still accepts
// the wide one and reports its true width.
TEST(JpegDecoder, RefusesPicturesWiderThanTheRowBuffer)
{
    CJPEGDecoderIJG decoder;
    const std::vector<uint8_t> wide = EncodeJpeg(4100, 8);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(decoder.ReadHeader(wide.data(), uint32_t(wide.size()), &width, &height));
    EXPECT_EQ(width, 4100u);
    std::vector<uint8_t> out(Stride(4096, false) * 8);
    EXPECT_FALSE(decoder.Decode(wide.data(), uint32_t(wide.size()), out.data(), 4096, 8, false));
    const std::vector<uint8_t> fits = EncodeJpeg(4096, 8);
    EXPECT_TRUE(decoder.Decode(fits.data(), uint32_t(fits.size()), out.data(), 4096, 8, false));
}

TEST(JpegDecoder, HeaderProbeCapsThePixelCount)
{
    // testorig.jpg with the frame header's size patched.
    std::vector<uint8_t> data = ReadFile(kJpegDir + "testorig.jpg");
    size_t frame = 0;
    // Looks for the first frame header, baseline (C0) or progressive (C2). The bound of i + 9
    // keeps the size bytes patched below, up to offset 8, inside the data. A result of 0 means
    // none was found, since a JPEG starts with FF D8.
    for (size_t i = 0; i + 9 < data.size(); ++i)
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
            frame = i;
            break;
        }
    ASSERT_NE(frame, 0u);
    // After the marker, two length bytes and the precision byte come height and then width, both
    // high byte first: 4096 is written as 10 00.
    const auto patch = [&](uint16_t width, uint16_t height) {
        data[frame + 5] = uint8_t(height >> 8);
        data[frame + 6] = uint8_t(height);
        data[frame + 7] = uint8_t(width >> 8);
        data[frame + 8] = uint8_t(width);
    };
    CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    // The cap is on the product: 4096 x 4096 is 16777216 pixels and passes, one more column makes
    // 16781312 and fails, and 300 x 60000 is 18000000 and fails despite its small width. The scan
    // data no longer fits these sizes, which does not matter as only the header is read.
    patch(4096, 4096);
    EXPECT_TRUE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height));
    patch(4097, 4096);
    EXPECT_FALSE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height));
    patch(300, 60000);
    EXPECT_FALSE(decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height));
}

} // namespace
