/*
 * Checks PMessageDigest5 against known MD5 digests, against itself with the input cut into pieces,
 * and through its text and word forms. Data goes in by Process or ProcessText, in as many calls as
 * needed, and Complete or CompleteHex ends the digest; Start then makes the object ready for
 * another message. HexOf is the one-call path and also checks the bounds of the hex output.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string HexOf(const std::string& text)
{
    PMessageDigest5 digest;
    digest.Process(text.data(), static_cast<uint32_t>(text.size()));
    char hex[PMessageDigest5::kHexChars + 1];
    // Fills the buffer with a marker so that a write too far shows: 32 digits and the zero must
    // leave hex[33] as '#'.
    std::memset(hex, '#', sizeof hex);
    EXPECT_EQ(digest.CompleteHex(hex), hex);
    EXPECT_EQ(hex[32], '\0');
    EXPECT_EQ(hex[33], '#') << "wrote past the 33 bytes";
    return hex;
}

struct Vector {
    std::string text;
    const char* hex;
};

TEST(PMessageDigest5, GivesTheDigestsOfTheReferenceSuite)
{
    const Vector vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the block and padding boundaries: 55 bytes pad in one final
        // block, 56 need a second one.
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Vector& vector : vectors)
        EXPECT_EQ(HexOf(vector.text), vector.hex) << vector.text.size() << " bytes";
}

TEST(PMessageDigest5, PiecesOfAnySizeGiveTheSameDigest)
{
    std::string text;
    // 300 steps of 7 reach every byte value, zero among them (i = 219 gives 1536, low byte 0), so
    // the length and not a terminator must end the data.
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>(i * 7 + 3);
    const std::string whole = HexOf(text);
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 128u}) {
        PMessageDigest5 digest;
        for (size_t at = 0; at < text.size(); at += piece) {
            // The last piece is whatever is left: pieces of 128 end with one of 44 bytes.
            const size_t length = std::min(piece, text.size() - at);
            digest.Process(text.data() + at, static_cast<uint32_t>(length));
        }
        char hex[PMessageDigest5::kHexChars];
        EXPECT_EQ(std::string(digest.CompleteHex(hex)), whole) << "pieces of " << piece;
    }
}

TEST(PMessageDigest5, TextFormsAndStartAfterCompleteBeginANewDigest)
{
    PMessageDigest5 digest;
    digest.ProcessText("mess");
    digest.ProcessText("age digest");
    uint32_t words[4];
    digest.Complete(words);
    // The words are the chaining values; the digest is their bytes,
    // lowest first.
    EXPECT_EQ(words[0], 0x7d696bf9u);
    // Lowest byte first this is aa f1 61 d0, the end of the "message digest" entry in the table
    // above.
    EXPECT_EQ(words[3], 0xd061f1aau);

    digest.Start();
    digest.ProcessText("abc");
    char hex[PMessageDigest5::kHexChars];
    EXPECT_STREQ(digest.CompleteHex(hex), "900150983cd24fb0d6963f7d28e17f72");
}

} // namespace
