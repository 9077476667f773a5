#include "network/tunnel/tw_crypt.h"

#include "host/registry.h"
#include "host/text.h"
#include "network/tunnel/tun_frame.h"
#include "platform/debug_trace.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/temp_home.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using quarro::test::TraceCapture;

using Bytes = std::vector<uint8_t>;
using quarro::test::OpensslTool;
using quarro::test::RsaKeyPair;
using quarro::test::ToHex;

Bytes RandomBytes(std::mt19937& random, size_t length)
{
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(length);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(byte(random));
    return bytes;
}

Bytes FromHex(std::string_view hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

Bytes Slice(const Bytes& bytes, size_t offset, size_t length)
{
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset),
                 bytes.begin() + static_cast<ptrdiff_t>(offset + length));
}

// ---------------------------------------------------------------- AES

const uint8_t kFipsKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                              0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

TEST(TwCryptAes, MatchesTheStandardVectorAndDecryptsWithItsPadding)
{
    Bytes block = FromHex("00112233445566778899aabbccddeeff");
    uint32_t length = 16;
    ASSERT_EQ(TwCryptEncryptAES(kFipsKey, 16, block.data(), 16, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ToHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");

    // A 17-byte message grows to two blocks; decryption keeps the padding.
    Bytes message(32, 0);
    for (int i = 0; i < 17; ++i)
        message[i] = static_cast<uint8_t>(0xA0 + i);
    const Bytes plain = message;
    length = 32;
    ASSERT_EQ(TwCryptEncryptAES(kFipsKey, 16, message.data(), 17, &length), 0u);
    ASSERT_EQ(length, 32u);
    uint32_t plainLength = 0;
    ASSERT_EQ(TwCryptDecryptAES(kFipsKey, 16, message.data(), 32, &plainLength), 0u);
    EXPECT_EQ(plainLength, 32u);
    EXPECT_EQ(message, plain);
}

struct AesCase {
    const char* name;
    uint16_t keyLength;
    uint32_t length;
    uint32_t capacity;
    uint32_t result;
    uint32_t outLength;
};

const AesCase kAesEncryptCases[] = {
    {"17 bytes into 32", 16, 17, 32, 0, 32},
    {"17 bytes with room for 31", 16, 17, 31, 1, 0},
    {"one whole block", 16, 16, 16, 0, 16},
    {"one byte", 16, 1, 16, 0, 16},
    {"no bytes", 16, 0, 16, 1, 0},
    {"no key length", 0, 16, 16, 1, 0},
    {"a key length AES has not", 15, 16, 16, 1, 0},
};

TEST(TwCryptAes, EncryptRefusesWhatDoesNotFitAndTouchesNothingPastThePadding)
{
    const uint8_t key[16] = {7};
    for (const AesCase& c : kAesEncryptCases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(c.capacity + 8, 0x5A);
        uint32_t outLength = c.capacity;
        EXPECT_EQ(TwCryptEncryptAES(key, c.keyLength, buffer.data(), c.length, &outLength), c.result);
        EXPECT_EQ(outLength, c.outLength);
        const uint32_t touched = c.result == 0 ? c.outLength : 0;
        for (size_t i = touched; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0x5A) << "byte " << i;
    }
    EXPECT_EQ(TwCryptEncryptAES(key, 16, Bytes(16).data(), 16, nullptr), 1u);

    Bytes buffer(32);
    uint32_t outLength = 99;
    EXPECT_EQ(TwCryptDecryptAES(key, 16, buffer.data(), 17, &outLength), 1u) << "not whole blocks";
    EXPECT_EQ(outLength, 0u);
    EXPECT_EQ(TwCryptDecryptAES(key, 16, buffer.data(), 0, &outLength), 1u);
}

TEST(TwCryptAes, AgreesWithOpenssl)
{
    OpensslTool tool;
    std::mt19937 random(11);
    const Bytes key = RandomBytes(random, 16);
    for (uint32_t length : {16u, 17u, 31u, 100u, 4101u, 20480u}) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(random, length);
        Bytes padded = plain;
        padded.resize((length + 15) / 16 * 16, 0);
        const Bytes expected = tool.Filter({"enc", "-aes-128-ecb", "-nopad", "-K", ToHex(key)}, padded);
        ASSERT_EQ(expected.size(), padded.size()) << tool.Errors();

        Bytes ours = plain;
        ours.resize(padded.size(), 0xCC);
        uint32_t outLength = static_cast<uint32_t>(ours.size());
        ASSERT_EQ(TwCryptEncryptAES(key.data(), 16, ours.data(), length, &outLength), 0u);
        EXPECT_EQ(outLength, padded.size());
        EXPECT_EQ(ours, expected);

        Bytes theirs = expected;
        ASSERT_EQ(TwCryptDecryptAES(key.data(), 16, theirs.data(), outLength, &outLength), 0u);
        EXPECT_EQ(theirs, padded);
    }
}

// ---------------------------------------------------------------- SHA-1

TEST(TwCryptSha1, DigestsThreePartsInOrderAndSkipsNullParts)
{
    const auto digest = [](const uint8_t* a, uint16_t al, const uint8_t* b, uint16_t bl, const uint8_t* c,
                           uint16_t cl) {
        Bytes out(20, 0);
        EXPECT_EQ(TwCryptSha1(a, al, b, bl, c, cl, out.data()), 0u);
        return ToHex(out);
    };
    const uint8_t abc[] = {'a', 'b', 'c'};
    const std::string abcDigest = "a9993e364706816aba3e25717850c26c9cd0d89d";
    EXPECT_EQ(digest(abc, 3, nullptr, 0, nullptr, 0), abcDigest);
    EXPECT_EQ(digest(abc, 1, abc + 1, 1, abc + 2, 1), abcDigest);
    EXPECT_EQ(digest(abc, 1, nullptr, 500, abc + 1, 2), abcDigest) << "a null part is skipped whatever its length";
    EXPECT_EQ(digest(nullptr, 0, nullptr, 0, nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(TwCryptSha1(abc, 3, nullptr, 0, nullptr, 0, nullptr), 1u);
}

TEST(TwCryptSha1, AgreesWithOpenssl)
{
    OpensslTool tool;
    std::mt19937 random(12);
    // A password's UTF-16LE bytes followed by a 20-byte salt, and long parts.
    const std::vector<std::array<uint16_t, 3>> shapes = {{10, 20, 0}, {0, 20, 0}, {506, 20, 64}, {65535, 1, 65535}};
    for (const auto& shape : shapes) {
        const Bytes first = RandomBytes(random, shape[0]);
        const Bytes second = RandomBytes(random, shape[1]);
        const Bytes third = RandomBytes(random, shape[2]);
        Bytes all = first;
        all.insert(all.end(), second.begin(), second.end());
        all.insert(all.end(), third.begin(), third.end());
        tool.Write("message", all);
        ASSERT_TRUE(tool.Run({"dgst", "-sha1", "-binary", "-out", "digest", "message"})) << tool.Errors();
        const Bytes expected = tool.Read("digest");
        ASSERT_EQ(expected.size(), 20u);
        Bytes ours(20);
        ASSERT_EQ(TwCryptSha1(first.data(), shape[0], second.data(), shape[1], third.data(), shape[2], ours.data()),
                  0u);
        EXPECT_EQ(ours, expected) << shape[0] << "/" << shape[1] << "/" << shape[2];
    }
}

// ---------------------------------------------------------------- RSA

class TwCryptRsa : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tool_ = new OpensslTool;
        key_ = new RsaKeyPair;
        other_ = new RsaKeyPair;
        ASSERT_TRUE(quarro::test::GenerateRsaKeyPair(*tool_, "panel", key_)) << tool_->Errors();
        ASSERT_TRUE(quarro::test::GenerateRsaKeyPair(*tool_, "other", other_)) << tool_->Errors();
    }
    static void TearDownTestSuite()
    {
        delete other_;
        delete key_;
        delete tool_;
    }

    // What openssl's private key makes of one 128-byte block of ours.
    static Bytes OpensslDecrypt(const Bytes& block)
    {
        return tool_->Filter({"pkeyutl", "-decrypt", "-inkey", key_->privatePem, "-pkeyopt", "rsa_padding_mode:pkcs1"},
                             block);
    }

    static const uint8_t* PublicBlock() { return key_->publicBlock.data(); }
    static const uint8_t* PrivateBlock() { return key_->privateBlock.data(); }

    static OpensslTool* tool_;
    static RsaKeyPair* key_;
    static RsaKeyPair* other_;
};

OpensslTool* TwCryptRsa::tool_ = nullptr;
RsaKeyPair* TwCryptRsa::key_ = nullptr;
RsaKeyPair* TwCryptRsa::other_ = nullptr;

TEST_F(TwCryptRsa, PublicEncryptionChunksAt117BytesAndOpensslDecryptsEveryBlock)
{
    std::mt19937 random(21);
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 1}, {4, 1}, {116, 1}, {117, 1}, {118, 2}, {234, 2}, {235, 3}};
    for (const auto& [length, blocks] : cases) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(random, length);
        const uint32_t required = blocks * 128;
        Bytes out(required + 8, 0x5A);
        uint32_t outLength = required - 1;
        EXPECT_EQ(TwCryptEncryptRSA(1, PublicBlock(), 256, 128, plain.data(), length, out.data(), &outLength), 1u);
        EXPECT_EQ(outLength, 0u);

        outLength = required;
        ASSERT_EQ(TwCryptEncryptRSA(1, PublicBlock(), 256, 128, plain.data(), length, out.data(), &outLength), 0u);
        ASSERT_EQ(outLength, required);
        for (size_t i = required; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x5A);
        Bytes recovered;
        for (uint32_t b = 0; b < blocks; ++b) {
            const Bytes part = OpensslDecrypt(Slice(out, b * 128, 128));
            ASSERT_FALSE(part.empty()) << "block " << b << ": " << tool_->Errors();
            recovered.insert(recovered.end(), part.begin(), part.end());
        }
        EXPECT_EQ(recovered, plain);
    }
}

TEST_F(TwCryptRsa, DecryptsOpensslBlocksWithTheDOnlyKeyBlock)
{
    std::mt19937 random(22);
    for (uint32_t length : {1u, 20u, 117u}) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(random, length);
        Bytes block = tool_->Filter({"pkeyutl", "-encrypt", "-pubin", "-inkey", key_->publicPem, "-pkeyopt",
                                     "rsa_padding_mode:pkcs1"},
                                    plain);
        ASSERT_EQ(block.size(), 128u) << tool_->Errors();
        uint32_t outLength = 128;
        ASSERT_EQ(TwCryptDecryptRSA(0, PrivateBlock(), 256, 128, block.data(), 128, &outLength), 0u);
        ASSERT_EQ(outLength, length);
        EXPECT_EQ(Slice(block, 0, length), plain);
    }
}

TEST_F(TwCryptRsa, PrivateEncryptionIsOpensslsRawSignatureAndOpensWithThePublicKey)
{
    std::mt19937 random(23);
    const Bytes plain = RandomBytes(random, 36);
    const Bytes signature =
        tool_->Filter({"pkeyutl", "-sign", "-inkey", key_->privatePem, "-pkeyopt", "rsa_padding_mode:pkcs1"}, plain);
    ASSERT_EQ(signature.size(), 128u) << tool_->Errors();

    Bytes ours(128);
    uint32_t outLength = 128;
    ASSERT_EQ(TwCryptEncryptRSA(0, PrivateBlock(), 256, 128, plain.data(), 36, ours.data(), &outLength), 0u);
    EXPECT_EQ(ours, signature) << "type 1 padding is deterministic";

    const Bytes recovered = tool_->Filter(
        {"pkeyutl", "-verifyrecover", "-pubin", "-inkey", key_->publicPem, "-pkeyopt", "rsa_padding_mode:pkcs1"}, ours);
    EXPECT_EQ(recovered, plain) << tool_->Errors();
    outLength = 128;
    ASSERT_EQ(TwCryptDecryptRSA(1, PublicBlock(), 256, 128, ours.data(), 128, &outLength), 0u);
    EXPECT_EQ(Slice(ours, 0, outLength), plain);
}

TEST_F(TwCryptRsa, RefusesMismatchedKeysBlocksAndBuffers)
{
    std::mt19937 random(24);
    const Bytes plain = RandomBytes(random, 50);
    Bytes block(128);
    uint32_t outLength = 128;
    ASSERT_EQ(TwCryptEncryptRSA(1, PublicBlock(), 256, 128, plain.data(), 50, block.data(), &outLength), 0u);

    TraceCapture traces;
    struct Case {
        const char* name;
        const uint8_t* key;
        uint16_t blockLength;
        uint32_t length;
        uint32_t capacity;
        bool tamper;
    };
    const Case cases[] = {
        {"another key pair", other_->privateBlock.data(), 128, 128, 128, false},
        {"a changed block", PrivateBlock(), 128, 128, 128, true},
        {"a block length the modulus has not", PrivateBlock(), 64, 64, 128, false},
        {"a length that is not one block", PrivateBlock(), 128, 127, 128, false},
        {"too little room", PrivateBlock(), 128, 128, 127, false},
        {"a block above 512 bytes", PrivateBlock(), 600, 600, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer = block;
        buffer.resize(700, 0x5A);
        if (c.tamper)
            buffer[60] ^= 0x01;
        const Bytes before = buffer;
        outLength = c.capacity;
        EXPECT_EQ(TwCryptDecryptRSA(0, c.key, 256, c.blockLength, buffer.data(), c.length, &outLength), 1u);
        EXPECT_EQ(outLength, 0u);
        EXPECT_EQ(buffer, before);
    }
    EXPECT_TRUE(traces.Contains("TwCryptDecryptRSA decrypted buffer not big enough, need 0x80; have 0x7f"));
    EXPECT_TRUE(traces.Contains("TwCryptDecryptRSA decrypted buffer not big enough, need 0x258; have 0x200"));

    // Encrypting into blocks of a size the modulus has not would write past them.
    Bytes out(256 + 8, 0x5A);
    outLength = 256;
    EXPECT_EQ(TwCryptEncryptRSA(1, PublicBlock(), 256, 256, plain.data(), 50, out.data(), &outLength), 1u);
    EXPECT_EQ(outLength, 0u);
    EXPECT_EQ(out, Bytes(256 + 8, 0x5A));
    // A D that does not belong to the modulus cannot be completed.
    std::array<uint8_t, 256> mixed = key_->privateBlock;
    std::copy(other_->privateBlock.begin(), other_->privateBlock.begin() + 128, mixed.begin());
    outLength = 128;
    EXPECT_EQ(TwCryptEncryptRSA(0, mixed.data(), 256, 128, plain.data(), 50, out.data(), &outLength), 1u);
    EXPECT_TRUE(traces.Contains("mbedtls_rsa_complete returned"));
}

// ------------------------------------------------------- levels of the tunnel

TEST_F(TwCryptRsa, Level1SendsAtMost4680BytesAndOpensslReadsTheBlocks)
{
    std::mt19937 random(31);
    // A 4-byte message frames into 7 to 12 bytes: one block.
    const Bytes message = {0x00, 0x13, 0xB0, 0x00};
    Bytes buffer(20480);
    const uint32_t frameLength = TunFrameEncode(message.data(), 4, buffer.data(), 20480);
    ASSERT_GE(frameLength, 7u);
    ASSERT_LE(frameLength, 12u);
    const Bytes frame = Slice(buffer, 0, frameLength);
    ASSERT_EQ(TwTunEncrypt(kTwTunLevelRsa, PublicBlock(), buffer.data(), frameLength, 20480), 128u);
    EXPECT_EQ(OpensslDecrypt(Slice(buffer, 0, 128)), frame) << tool_->Errors();

    TraceCapture traces;
    const std::pair<uint32_t, uint32_t> cases[] = {{117, 128}, {118, 256}, {4680, 5120}, {4681, 0}};
    for (const auto& [length, encrypted] : cases) {
        SCOPED_TRACE(length);
        const Bytes plain = RandomBytes(random, length);
        for (uint32_t level : {kTwTunLevelRsa, kTwTunLevelPhoneRsa}) {
            std::copy(plain.begin(), plain.end(), buffer.begin());
            ASSERT_EQ(TwTunEncrypt(level, PublicBlock(), buffer.data(), length, 20480), encrypted);
        }
        if (encrypted == 0) {
            EXPECT_EQ(Slice(buffer, 0, length), plain) << "a refused frame stays as it was";
            continue;
        }
        const uint32_t last = encrypted - 128;
        EXPECT_EQ(OpensslDecrypt(Slice(buffer, last, 128)), Slice(plain, last / 128 * 117, length - last / 128 * 117));
    }
    EXPECT_TRUE(traces.Contains("TCPTunnel:  DBG - Encrypt FAILED"));

    // The result must also fit the caller's buffer, not only the work buffer.
    Bytes small(127 + 8, 0x5A);
    std::copy(frame.begin(), frame.end(), small.begin());
    EXPECT_EQ(TwTunEncrypt(kTwTunLevelRsa, PublicBlock(), small.data(), frameLength, 127), 0u);
    for (size_t i = frameLength; i < small.size(); ++i)
        ASSERT_EQ(small[i], 0x5A);
}

TEST_F(TwCryptRsa, AllZeroKeyBlockSendsAndDeliversNothingWithoutTheLibrary)
{
    const std::array<uint8_t, 256> zero{};
    for (uint32_t level : {kTwTunLevelRsa, kTwTunLevelPhoneRsa}) {
        SCOPED_TRACE(level);
        TraceCapture traces;
        Bytes buffer(256, 0x42);
        EXPECT_EQ(TwTunEncrypt(level, zero.data(), buffer.data(), 10, 256), 0u);
        uint32_t outLength = 256;
        EXPECT_EQ(TwTunDecrypt(level, zero.data(), buffer.data(), 128, &outLength), 1u);
        EXPECT_EQ(outLength, 0u);
        EXPECT_EQ(buffer, Bytes(256, 0x42));
        // The library would have refused the zero modulus with a trace.
        EXPECT_TRUE(traces.Empty()) << traces.All();
    }
}

TEST(TwTunLevels, AesClearAndUnknownLevels)
{
    const uint8_t key[16] = {1, 2, 3};
    TraceCapture traces;
    Bytes buffer(40, 0x11);
    EXPECT_EQ(TwTunEncrypt(kTwTunLevelAes, key, buffer.data(), 17, 32), 32u);
    EXPECT_EQ(TwTunEncrypt(kTwTunLevelAes, key, buffer.data(), 17, 31), 0u);
    EXPECT_EQ(TwTunEncrypt(kTwTunLevelClear, key, buffer.data(), 31, 31), 31u);
    EXPECT_EQ(TwTunEncrypt(kTwTunLevelClear, key, buffer.data(), 32, 31), 0u);
    EXPECT_EQ(TwTunEncrypt(kTwTunLevelNone, key, buffer.data(), 16, 40), 0u);
    EXPECT_EQ(TwTunEncrypt(5, key, buffer.data(), 16, 40), 0u);
    EXPECT_TRUE(traces.Contains("TCPTunnel:  Unknown encrypt security level 0"));
    EXPECT_TRUE(traces.Contains("TCPTunnel:  Unknown encrypt security level 5"));

    uint32_t outLength = 40;
    EXPECT_EQ(TwTunDecrypt(kTwTunLevelClear, key, buffer.data(), 23, &outLength), 0u);
    EXPECT_EQ(outLength, 23u);
    outLength = 40;
    EXPECT_EQ(TwTunDecrypt(kTwTunLevelAes, key, buffer.data(), 16, &outLength), 0u);
    EXPECT_EQ(outLength, 16u) << "the padding is delivered too";
    outLength = 40;
    EXPECT_EQ(TwTunDecrypt(kTwTunLevelAes, key, buffer.data(), 20, &outLength), 1u);
    EXPECT_EQ(outLength, 0u);
    outLength = 40;
    EXPECT_EQ(TwTunDecrypt(7, key, buffer.data(), 16, &outLength), 1u);
    EXPECT_EQ(outLength, 0u);
    EXPECT_TRUE(traces.Contains("TCPTunnel:  Unknown decrypt security level 7"));
}

std::vector<Bytes> g_frames;

void RecordFrame(uint16_t, uint8_t* data, uint32_t length)
{
    g_frames.emplace_back(data, data + length);
}

// Frames, encrypts, then decrypts block by block as the receive path does and
// feeds the plain bytes to the deframer: every message must come back whole.
void RoundTrip(uint32_t level, const uint8_t* sendKey, const uint8_t* receiveKey, int count, size_t maxLength,
               std::mt19937& random)
{
    ASSERT_EQ(TunFrameInit(), 0u);
    Bytes rxBuffer(20480);
    const uint16_t slot = TunFrameAlloc(rxBuffer.data(), 20480, RecordFrame);
    g_frames.clear();
    std::vector<Bytes> sent;
    Bytes wire;
    for (int i = 0; i < count; ++i) {
        Bytes message = RandomBytes(random, std::uniform_int_distribution<size_t>(3, maxLength)(random));
        message[0] = 13;
        Bytes buffer(20480);
        const uint32_t framed = TunFrameEncode(message.data(), static_cast<uint32_t>(message.size()), buffer.data(), 20480);
        ASSERT_NE(framed, kTunFrameNoFit);
        const uint32_t encrypted = TwTunEncrypt(level, sendKey, buffer.data(), framed, 20480);
        ASSERT_NE(encrypted, 0u);
        wire.insert(wire.end(), buffer.begin(), buffer.begin() + encrypted);
        sent.push_back(message);
    }
    const uint16_t blockSize = TwTunBlockSize(level);
    ASSERT_TRUE(blockSize == 0 || wire.size() % blockSize == 0);
    const size_t step = blockSize ? blockSize : wire.size();
    for (size_t offset = 0; offset < wire.size(); offset += step) {
        Bytes block = Slice(wire, offset, step);
        uint32_t plain = static_cast<uint32_t>(block.size());
        ASSERT_EQ(TwTunDecrypt(level, receiveKey, block.data(), static_cast<uint32_t>(block.size()), &plain), 0u);
        for (uint32_t i = 0; i < plain; ++i)
            TunFrameRxByte(slot, block[i]);
    }
    EXPECT_EQ(g_frames, sent);
    EXPECT_EQ(TunFrameShutdown(), 0u);
}

TEST_F(TwCryptRsa, RandomMessagesSurviveFramingAndEveryLevel)
{
    std::mt19937 random(41);
    {
        SCOPED_TRACE("level 1");
        RoundTrip(kTwTunLevelRsa, PublicBlock(), PrivateBlock(), 6, 400, random);
    }
    uint8_t sessionKey[16];
    ASSERT_EQ(TwCryptMakeSessionKey(sessionKey), 0u);
    {
        SCOPED_TRACE("level 2");
        RoundTrip(kTwTunLevelAes, sessionKey, sessionKey, 300, 3000, random);
    }
    {
        SCOPED_TRACE("level 3");
        RoundTrip(kTwTunLevelClear, nullptr, nullptr, 300, 3000, random);
    }
}

// ---------------------------------------------------------------- generator

// The reference seeding of MT19937 for one 32-bit seed.
std::array<uint32_t, 624> ReferenceState(uint32_t seed)
{
    std::array<uint32_t, 624> state{};
    state[0] = seed;
    for (uint32_t i = 1; i < 624; ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
    return state;
}

uint32_t Temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    return y ^ (y >> 18);
}

TEST(TwCryptRandom, IsMt19937WithoutTemperingAfterTheSeedWords)
{
    const std::array<uint32_t, 624> seed = ReferenceState(5489);
    TwCryptSeedRandomWords(seed.data());
    for (uint32_t i = 0; i < 624; ++i)
        ASSERT_EQ(TwCryptRandom(), seed[i]) << "seed word " << i;

    std::mt19937 reference; // default seed 5489
    uint32_t value = 0;
    for (int i = 1; i <= 10000; ++i) {
        value = Temper(TwCryptRandom());
        if (i == 1) {
            EXPECT_EQ(value, 3499211612u);
        }
        ASSERT_EQ(value, reference()) << "output " << i;
    }
    EXPECT_EQ(value, 4123659995u) << "the 10000th output of MT19937";
}

TEST(TwCryptRandom, SeedWordsAreTheCLibrarysRandomValues)
{
    std::srand(77);
    std::vector<uint32_t> expected(624);
    for (uint32_t& word : expected)
        word = static_cast<uint32_t>(std::rand());
    std::srand(77);
    TwCryptSeedRandom();
    for (uint32_t i = 0; i < 624; ++i)
        ASSERT_EQ(TwCryptRandom(), expected[i]) << i;
}

TEST(TwCryptSessionKey, ComesFreshFromTheDrbg)
{
    uint8_t first[16] = {};
    uint8_t second[16] = {};
    ASSERT_EQ(TwCryptMakeSessionKey(first), 0u);
    ASSERT_EQ(TwCryptMakeSessionKey(second), 0u);
    EXPECT_NE(Bytes(first, first + 16), Bytes(16, 0));
    EXPECT_NE(Bytes(first, first + 16), Bytes(second, second + 16));
    EXPECT_EQ(TwCryptMakeSessionKey(nullptr), 1u);
}

// ---------------------------------------------------------------- hello keys

TEST(TwCryptHelloKeys, ReadFromTheUsersSettingsOnlyWhenWhole)
{
    quarro::test::TempHome home;
    std::mt19937 random(51);
    const Bytes encryptKey = RandomBytes(random, 256);
    const Bytes decryptKey = RandomBytes(random, 256);
    const auto root = host::RegistryRoot::CurrentUser;
    const std::u16string key = u"Software\\Orvanta\\Tunnel";
    std::array<uint8_t, 256> readEncrypt;
    std::array<uint8_t, 256> readDecrypt;

    readEncrypt.fill(0xAA);
    readDecrypt.fill(0xAA);
    EXPECT_EQ(TwCryptReadHelloKeys(readEncrypt.data(), readDecrypt.data()), 1u);
    EXPECT_EQ(readEncrypt, (std::array<uint8_t, 256>{}));
    EXPECT_EQ(readDecrypt, (std::array<uint8_t, 256>{}));

    TraceCapture traces;
    ASSERT_TRUE(host::RegistryWriteBinary(root, key, u"HelloEncryptKey", encryptKey.data(), 256));
    ASSERT_TRUE(host::RegistryWriteBinary(root, key, u"HelloReplyDecryptKey", decryptKey.data(), 255));
    EXPECT_EQ(TwCryptReadHelloKeys(readEncrypt.data(), readDecrypt.data()), 1u);
    EXPECT_EQ(Bytes(readEncrypt.begin(), readEncrypt.end()), encryptKey);
    EXPECT_EQ(readDecrypt, (std::array<uint8_t, 256>{})) << "a block of another size is not used";
    EXPECT_TRUE(traces.Contains("HelloReplyDecryptKey is missing or not 256 bytes"));

    ASSERT_TRUE(host::RegistryWriteBinary(root, key, u"HelloReplyDecryptKey", decryptKey.data(), 256));
    EXPECT_EQ(TwCryptReadHelloKeys(readEncrypt.data(), readDecrypt.data()), 0u);
    EXPECT_EQ(Bytes(readDecrypt.begin(), readDecrypt.end()), decryptKey);

    for (const std::u16string& wide : traces.Lines()) {
        const std::string line = host::Utf16ToUtf8(wide);
        EXPECT_EQ(line.find(ToHex(Slice(decryptKey, 0, 4))), std::string::npos) << line;
        EXPECT_EQ(line.find(ToHex(Slice(decryptKey, 128, 4))), std::string::npos) << line;
    }
    // The private block lies in a file that only its user may read.
    bool checked = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path() + "/registry/HKCU")) {
        if (entry.path().filename() != "values.reg")
            continue;
        const auto permissions = entry.status().permissions();
        using std::filesystem::perms;
        EXPECT_EQ(permissions & (perms::group_all | perms::others_all), perms::none) << entry.path();
        checked = true;
    }
    EXPECT_TRUE(checked);
}

} // namespace
