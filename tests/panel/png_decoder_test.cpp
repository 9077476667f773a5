/*
 * Checks PngGetInfo, PngDecode and PngDecodedSize against Qt's reading of the same files, against
 * pictures written with libpng, and against damaged input. The Decode helper is the usual way in:
 * it probes the size, decodes into a guarded buffer and trims that to the decoded size, so two
 * results can be compared as whole vectors. For the comparison with Qt, Channels unpacks a decoded
 * pixel and Expected computes the same channels in the same order from Qt's pixel. The flags and
 * the alpha result together decide the pixel format, so they are passed along to each helper that
 * touches pixel data.
 */
#include "host/files.h"
#include "panel/decoders/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string kPngDir = std::string(QUARRO_TESTDATA_DIR) + "/png/";
// Each flag picks the wider format for one kind of picture, opaque or with alpha. With both set
// the pixels take 3 or 4 bytes; with flags 0 they are packed into 2 bytes, or 3 with alpha.
constexpr uint32_t kBoth = kPngOpaqueBgr24 | kPngAlphaBgra32;
constexpr uint8_t kGuard = 0xA5;

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(host::ReadWholeFile(path, &data)) << path;
    return data;
}

struct Decoded {
    bool ok = false;
    uint8_t hasAlpha = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels; // exactly the decoded size
};

// Decodes into a buffer of the largest size with guard bytes behind it.
Decoded Decode(const std::vector<uint8_t>& data, uint32_t flags)
{
    // If the size probe refuses the data this is returned as it stands: ok is false and there are
    // no pixels.
    Decoded result;
    if (!PngGetInfo(data.data(), uint32_t(data.size()), &result.width, &result.height))
        return result;
    // Whether the picture has alpha is known only after decoding, so the buffer is sized for four
    // bytes a pixel. That also covers the padded rows of the narrower formats: a single 3-byte
    // pixel is padded to 4.
    const size_t largest = size_t(result.width) * 4 * result.height;
    std::vector<uint8_t> buffer(largest + 64, kGuard);
    result.ok = PngDecode(data.data(), uint32_t(data.size()), buffer.data(), largest, result.width, result.height,
                          &result.hasAlpha, flags);
    // Has to come after the decode, which sets hasAlpha.
    const size_t used = PngDecodedSize(result.width, result.height, result.hasAlpha, flags);
    for (size_t i = largest; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kGuard) << "written past the buffer";
    // Checked only after a success, because a failed decode may have stopped anywhere inside the
    // buffer. The guards behind the buffer, checked before this, must hold in both cases.
    for (size_t i = used; i < largest && result.ok; ++i)
        EXPECT_EQ(buffer[i], kGuard) << "written past the decoded size";
    buffer.resize(used);
    result.pixels = std::move(buffer);
    return result;
}

// Names of the PNG files directly in a folder, without its subfolders, that start with the prefix;
// an empty prefix takes them all. They are sorted because a directory is listed in no fixed order.
std::vector<std::string> Files(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kPngDir + folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One decoded pixel as its channels: 8-bit B, G, R (and A), or for the
// 565 formats the 5-, 6- and 5-bit fields (after the alpha byte).
std::vector<int> Channels(const uint8_t* pixel, bool alpha, uint32_t flags)
{
    if (alpha && (flags & kPngAlphaBgra32))
        return {pixel[0], pixel[1], pixel[2], pixel[3]};
    if (!alpha && (flags & kPngOpaqueBgr24))
        return {pixel[0], pixel[1], pixel[2]};
    // A packed pixel with alpha is the alpha byte followed by the 16-bit colour, low byte first:
    // 80 00 F8 gives red 31, green 0, blue 0 and alpha 128.
    const uint8_t* packed = alpha ? pixel + 1 : pixel;
    const int value = packed[0] | (packed[1] << 8);
    std::vector<int> channels = {value >> 11, (value >> 5) & 0x3F, value & 0x1F};
    if (alpha)
        channels.push_back(pixel[0]);
    return channels;
}

// The expected channels of a pixel that Qt read, from each format's formula.
std::vector<int> Expected(QRgb pixel, bool alpha, uint32_t flags)
{
    int r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel);
    const int a = qAlpha(pixel);
    // Pictures with alpha are expected with their colours multiplied by it, and the division cuts
    // off: 200 at alpha 128 becomes 25600 / 255 = 100. This comes before the shift to 5 or 6 bits,
    // so that red ends up as 100 >> 3 = 12.
    if (alpha) {
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
    }
    if (alpha && (flags & kPngAlphaBgra32))
        return {b, g, r, a};
    if (!alpha && (flags & kPngOpaqueBgr24))
        return {b, g, r};
    std::vector<int> channels = {r >> 3, g >> 2, b >> 3};
    if (alpha)
        channels.push_back(a);
    return channels;
}

size_t PixelBytes(bool alpha, uint32_t flags)
{
    if (alpha)
        return (flags & kPngAlphaBgra32) ? 4 : 3;
    return (flags & kPngOpaqueBgr24) ? 3 : 2;
}

// Rows are padded to a multiple of four: five pixels of 3 bytes take 16 bytes instead of 15, and
// five of 2 bytes take 12. Rows of 4-byte pixels need no padding.
size_t RowBytes(uint32_t width, bool alpha, uint32_t flags)
{
    const size_t bytes = PixelBytes(alpha, flags);
    return bytes == 4 ? width * 4 : (width * bytes + 3) & ~size_t(3);
}

// Compares a decode with Qt's own reading of the file, pixel by pixel;
// 16-bit channels may round differently by one step.
void CompareWithReference(const std::string& path, uint32_t flags)
{
    // The ASSERT macros below leave only this function, so after a mismatch the calling test goes
    // on with its next file.
    const std::vector<uint8_t> data = ReadFile(path);
    const Decoded decoded = Decode(data, flags);
    ASSERT_TRUE(decoded.ok) << path;
    QImage reference;
    ASSERT_TRUE(reference.loadFromData(data.data(), int(data.size()), "PNG")) << path;
    // Compared before the conversion, which gives every picture an alpha channel.
    ASSERT_EQ(decoded.hasAlpha != 0, reference.hasAlphaChannel()) << path;
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(uint32_t(reference.width()), decoded.width);
    // A 16 anywhere in the path, as in ftbbn2c16.png, allows one step of difference; all other
    // files must match exactly.
    const int tolerance = path.find("16") != std::string::npos ? 1 : 0;
    const size_t bytes = PixelBytes(decoded.hasAlpha, flags);
    for (uint32_t y = 0; y < decoded.height; ++y) {
        // The decoder stores the bottom row first: in a picture of 32 rows, the top row y = 0 is
        // row 31 of the buffer.
        const uint8_t* row =
            decoded.pixels.data() + (decoded.height - 1 - y) * RowBytes(decoded.width, decoded.hasAlpha, flags);
        for (uint32_t x = 0; x < decoded.width; ++x) {
            const std::vector<int> expected = Expected(reference.pixel(int(x), int(y)), decoded.hasAlpha, flags);
            const std::vector<int> actual = Channels(row + x * bytes, decoded.hasAlpha, flags);
            for (size_t k = 0; k < expected.size(); ++k)
                ASSERT_NEAR(actual[k], expected[k], tolerance) << path << " flags " << flags << " at " << x << "," << y;
        }
    }
}

TEST(PngDecoder, BasicColourTypesMatchTheReference)
{
    for (const std::string& name : Files("pngsuite", "bas"))
        for (uint32_t flags : {0u, kBoth}) {
            SCOPED_TRACE(name);
            CompareWithReference(kPngDir + "pngsuite/" + name, flags);
        }
    // Qt misses the transparent colour of 16-bit tRNS files; those are
    // checked against the file's own bytes below.
    for (const std::string& name : Files("pngsuite", "ft"))
        if (name.find("16") == std::string::npos)
            CompareWithReference(kPngDir + "pngsuite/" + name, kBoth);
    // The first pixel of this 16-bit file is its tRNS colour (ffff ffff ffff).
    const Decoded keyed = Decode(ReadFile(kPngDir + "pngsuite/ftbbn2c16.png"), kBoth);
    ASSERT_TRUE(keyed.ok);
    ASSERT_EQ(keyed.hasAlpha, 1);
    // The top row is the last one in the buffer, and rows of 4-byte pixels have no padding.
    const uint8_t* topLeft = keyed.pixels.data() + (keyed.height - 1) * keyed.width * 4;
    // The key colour is white, but multiplied by alpha 0 every colour byte becomes 0.
    EXPECT_EQ(std::vector<int>(topLeft, topLeft + 4), (std::vector<int>{0, 0, 0, 0}));
}

TEST(PngDecoder, InterlacedPicturesEqualTheirPlainTwins)
{
    int compared = 0;
    for (const std::string& folder : {std::string("pngsuite/"), std::string("pngsuite/interlaced/")}) {
        for (const std::string& name : Files(folder, "i")) {
            // The plain twin has the same name without the leading i and lies in pngsuite itself,
            // also for files of the interlaced folder. Files without a twin are skipped.
            const std::string twin = kPngDir + "pngsuite/" + name.substr(1);
            if (!std::filesystem::exists(twin))
                continue;
            for (uint32_t flags : {0u, kBoth}) {
                const Decoded interlaced = Decode(ReadFile(kPngDir + folder + name), flags);
                const Decoded plain = Decode(ReadFile(twin), flags);
                ASSERT_TRUE(interlaced.ok) << name;
                ASSERT_TRUE(plain.ok) << twin;
                EXPECT_EQ(interlaced.hasAlpha, plain.hasAlpha) << name;
                EXPECT_EQ(interlaced.pixels, plain.pixels) << name << " flags " << flags;
            }
            ++compared;
        }
    }
    // Without this the test would pass even if the folders were empty or no twin was found.
    EXPECT_GT(compared, 20);
}

// Write callback for libpng. The vector was given to png_set_write_fn as the io pointer and grows
// with each piece libpng hands over.
void AppendEncoded(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A small picture of a fixed pattern at 8 or 16 bits per channel, where each
// 16-bit sample is its 8-bit value repeated (v x 257).
std::vector<uint8_t> Encode(uint32_t width, uint32_t height, int depth, int colourType)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, and the caller then gets an empty
    // vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendEncoded, nullptr);
    png_set_IHDR(png, info, width, height, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng derives the channel count from the colour type: two for grey with alpha, three for
    // RGB, four for RGB with alpha.
    const int channels = png_get_channels(png, info);
    std::vector<uint8_t> row(width * channels * (depth / 8));
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < width * channels; ++i) {
            // The pattern wraps at 256: in row 1, sample 2 is 37 + 22 + 3 = 62, and in row 2,
            // sample 19 is 286, stored as 30.
            const uint8_t value = uint8_t(37 * y + 11 * i + 3);
            if (depth == 8) {
                row[i] = value;
            } else {
                row[2 * i] = value;
                row[2 * i + 1] = value;
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(PngDecoder, TransparencyDepthAndPaletteVariants)
{
    const std::string dir = kPngDir + "testpngs/";
    EXPECT_EQ(Decode(ReadFile(dir + "palette-8-tRNS.png"), 0).hasAlpha, 1);
    EXPECT_EQ(Decode(ReadFile(dir + "palette-8.png"), 0).hasAlpha, 0);
    EXPECT_EQ(Decode(ReadFile(dir + "gray-8-tRNS.png"), 0).hasAlpha, 1);
    // A 16-bit picture decodes like its 8-bit form.
    for (int colourType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY_ALPHA}) {
        for (uint32_t flags : {0u, kBoth}) {
            // A width of five leaves padding at the end of each row in all formats but the 4-byte
            // one. The whole buffers are compared, padding included; where the decoder leaves it
            // alone, both hold the same guard value.
            const Decoded eight = Decode(Encode(5, 3, 8, colourType), flags);
            const Decoded sixteen = Decode(Encode(5, 3, 16, colourType), flags);
            ASSERT_TRUE(eight.ok && sixteen.ok) << colourType;
            EXPECT_EQ(eight.pixels, sixteen.pixels) << colourType;
        }
    }
    // Files does not enter subfolders, so the damaged pictures under crashers are not among these,
    // and every one must decode.
    for (const std::string& name : Files("testpngs", "")) {
        SCOPED_TRACE(name);
        const Decoded decoded = Decode(ReadFile(dir + name), kBoth);
        EXPECT_TRUE(decoded.ok);
    }
}

TEST(PngDecoder, DamagedFilesAreRefusedWithoutAFault)
{
    // For most of these files either result is fine, as long as the decoder returns and the guard
    // bytes hold. Only names starting with huge_ or bad must be refused.
    for (const std::string& name : Files("testpngs/crashers", "")) {
        const std::vector<uint8_t> data = ReadFile(kPngDir + "testpngs/crashers/" + name);
        Decode(data, 0); // the guards are checked inside
        const Decoded decoded = Decode(data, kBoth);
        // Chunks longer than the file are refused before libpng allocates
        // their declared size.
        if (name.rfind("huge_", 0) == 0 || name.rfind("bad", 0) == 0) {
            EXPECT_FALSE(decoded.ok) << name;
        }
    }
    const std::vector<uint8_t> whole = ReadFile(kPngDir + "pngsuite/basn2c08.png");
    // The cuts leave just the signature (8 bytes), end 7 bytes behind the IHDR chunk (40), stop
    // half-way, and take off the 12-byte IEND chunk with the 8 bytes before it. The true size of
    // 32 x 32 is passed each time, so only the missing data can cause the refusal.
    for (size_t cut : {size_t(8), size_t(40), whole.size() / 2, whole.size() - 20}) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        uint32_t width = 32, height = 32;
        std::vector<uint8_t> out(32 * 32 * 4);
        uint8_t alpha = 0;
        EXPECT_FALSE(PngDecode(part.data(), uint32_t(part.size()), out.data(), out.size(), width, height, &alpha, 0))
            << "cut at " << cut;
    }
}

TEST(PngDecoder, RefusesSizesOtherThanTheCallersAndShortBuffers)
{
    const std::vector<uint8_t> data = ReadFile(kPngDir + "pngsuite/basn6a08.png"); // 32 x 32 with alpha
    std::vector<uint8_t> out(32 * 32 * 4, kGuard);
    uint8_t alpha = 7;
    // One column too many and then a buffer one byte short of 4096. Both must be refused before
    // anything is written, which the preset 7 in alpha and the guard bytes show afterwards.
    EXPECT_FALSE(PngDecode(data.data(), uint32_t(data.size()), out.data(), out.size(), 33, 32, &alpha, kBoth));
    EXPECT_FALSE(PngDecode(data.data(), uint32_t(data.size()), out.data(), out.size() - 1, 32, 32, &alpha, kBoth));
    EXPECT_EQ(alpha, 7);
    EXPECT_EQ(std::count(out.begin(), out.end(), kGuard), long(out.size())) << "nothing written";
    // With flags 0 an alpha pixel takes 3 bytes, so 96 a row and 3072 in all are enough: the size
    // that is needed depends on the flags.
    EXPECT_TRUE(PngDecode(data.data(), uint32_t(data.size()), out.data(), 32 * 96, 32, 32, &alpha, 0));
    EXPECT_EQ(alpha, 1);
}

// A PNG that stops right after its IHDR and an empty IDAT chunk: enough for
// the size probe.
std::vector<uint8_t> HeaderOnly(uint32_t width, uint32_t height)
{
    // The signature, then the chunk length of 13 and the chunk type.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers with the high byte first: 4096 becomes 00 00 10 00.
    const auto put32 = [&png](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(value >> shift));
    };
    put32(width);
    put32(height);
    // Eight bits per channel, colour type 2 (RGB), and 0 for compression, filter and interlace.
    png.insert(png.end(), {8, 2, 0, 0, 0});
    // A chunk's checksum covers its type and data but not its length, so it starts at offset 12
    // and runs over 4 + 13 bytes.
    put32(uint32_t(crc32(0, png.data() + 12, 17)));
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
    // An empty chunk has only its type to sum, the last four bytes so far.
    put32(uint32_t(crc32(0, png.data() + png.size() - 4, 4)));
    return png;
}

// 4096 x 4096 is 16777216 pixels and passes; 5000 x 4000 is 20000000 and is refused by the header
// alone, as no pixel data follows it.
TEST(PngDecoder, SizeProbeCapsThePixelCount)
{
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> allowed = HeaderOnly(4096, 4096);
    EXPECT_TRUE(PngGetInfo(allowed.data(), uint32_t(allowed.size()), &width, &height));
    EXPECT_EQ(width, 4096u);
    const std::vector<uint8_t> huge = HeaderOnly(5000, 4000);
    EXPECT_FALSE(PngGetInfo(huge.data(), uint32_t(huge.size()), &width, &height));
    const std::vector<uint8_t> garbage(100, 0x42);
    EXPECT_FALSE(PngGetInfo(garbage.data(), uint32_t(garbage.size()), &width, &height));
}

} // namespace
