/*
 * Checks the encoder against known pairs, at the padded end of the data and over the whole
 * alphabet. The Encode helpers copy the result into a std::string and free the C buffer, so the
 * tests compare plain strings.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Encode(const uint8_t* data, uint32_t len)
{
    std::unique_ptr<char, decltype(&std::free)> text(Base64Encode(data, len), &std::free);
    EXPECT_NE(text, nullptr);
    return text ? text.get() : "";
}

std::string Encode(const std::string& text)
{
    return Encode(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

TEST(Base64Encode, GivesTheReferenceVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"user:pass word", "dXNlcjpwYXNzIHdvcmQ="},
    };
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(Encode(plain), encoded) << plain;
}

TEST(Base64Encode, LastGroupReadsNothingBehindTheData)
{
    // The bytes after the data are all ones; none of their bits may show.
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0xFF};
    // 0xFF gives the groups 111111 and 110000, that is 63 and 48, hence / and w; the missing low
    // bits must be zero, not taken from the next byte.
    EXPECT_EQ(Encode(bytes, 1), "/w==");
    EXPECT_EQ(Encode(bytes, 2), "//8=");
    EXPECT_EQ(Encode(bytes, 4), "/////w==");
    const uint8_t zeros[] = {0x00, 0x00, 0xFF};
    EXPECT_EQ(Encode(zeros, 1), "AA==");
    EXPECT_EQ(Encode(zeros, 2), "AAA=");
}

TEST(Base64Encode, UsesTheStandardAlphabetInOrder)
{
    // 48 bytes whose 64 six-bit groups count 0 to 63.
    std::vector<uint8_t> bytes(48, 0);
    for (int group = 0; group < 64; ++group) {
        for (int bit = 0; bit < 6; ++bit) {
            if (group & (0x20 >> bit)) {
                const int position = group * 6 + bit;
                // Bits are numbered from the top of byte 0. Group 1 has only bit 5 set, position
                // 11, which is 0x10 in byte 1.
                bytes[position / 8] |= static_cast<uint8_t>(0x80 >> (position % 8));
            }
        }
    }
    EXPECT_EQ(Encode(bytes.data(), 48), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

} // namespace
