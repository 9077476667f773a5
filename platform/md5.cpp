/*
 * Computes MD5 digests incrementally. Process and ProcessText feed Update, which gathers bytes in
 * a 64-byte block and has Transform fold every full block into the four state words. Complete
 * sends the padding and the message length through the same Update, so the last block takes the
 * ordinary path, then copies the state out and clears it; CompleteHex prints that result as text.
 * bitCount is both the message length and, taken in bytes modulo 64, the fill position in block,
 * so the two cannot drift apart.
 */
#include "platform/md5.h"

#include <cstring>

namespace {

// Per-step shift amounts, four per round.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint32_t RotateLeft(uint32_t value, int bits)
{
    // bits must lie in 1 to 31, since shifting a 32-bit value by 32 is undefined; the shift table
    // stays within 4 to 23.
    return (value << bits) | (value >> (32 - bits));
}

uint32_t ReadLittleEndian32(const uint8_t* bytes)
{
    // Assembling by shifts gives the same word on any host byte order and needs no alignment. Each
    // byte is widened to unsigned first, because a promoted int could overflow at the shift by 24.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

} // namespace

PMessageDigest5::PMessageDigest5() : block{}, state{}, bitCount(0)
{
    Start();
}

void PMessageDigest5::Start()
{
    // block need not be cleared: a zero count makes the next Update write from its beginning.
    bitCount = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
}

void PMessageDigest5::ProcessText(const char* text)
{
    Process(text, static_cast<uint32_t>(std::strlen(text)));
}

void PMessageDigest5::Process(const void* data, uint32_t len)
{
    Update(data, len);
}

void PMessageDigest5::Update(const void* data, uint32_t len)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // After 70 bytes bitCount is 560, so the next byte goes to index 6.
    uint32_t index = static_cast<uint32_t>((bitCount / 8) % 64);
    bitCount += 8 * static_cast<uint64_t>(len);
    uint32_t used = 0;
    const uint32_t room = 64 - index;
    // With index 60 and len 140, room is 4: those bytes complete the block, two more blocks are
    // hashed directly from the input, used reaches 132 and 8 bytes are left for block.
    if (len >= room) {
        std::memcpy(block + index, bytes, room);
        Transform(block);
        for (used = room; len - used >= 64; used += 64)
            Transform(bytes + used);
        index = 0;
    }
    if (len > used)
        std::memcpy(block + index, bytes + used, len - used);
}

void PMessageDigest5::Complete(uint32_t digest[4])
{
    // The length is taken before padding, because Update counts the padding bytes into bitCount
    // too.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bitCount >> (8 * i));
    const uint32_t index = static_cast<uint32_t>((bitCount / 8) % 64);
    // Padding brings the fill to 56, so the 8 length bytes exactly complete a block. Index 55
    // needs 1 byte; index 56 has no room for the length and needs 64, the whole of kPadding.
    const uint32_t padding = index < 56 ? 56 - index : 120 - index;
    static constexpr uint8_t kPadding[64] = {0x80};
    Update(kPadding, padding);
    Update(length, sizeof length);
    std::memcpy(digest, state, sizeof state);
    std::memset(block, 0, sizeof block);
    std::memset(state, 0, sizeof state);
}

char* PMessageDigest5::CompleteHex(char* out)
{
    uint32_t digest[4];
    Complete(digest);
    static constexpr char kHexDigits[] = "0123456789abcdef";
    for (int i = 0; i < kDigestBytes; ++i) {
        // Shifting takes the low byte of each word first: i = 5 reads bits 8 to 15 of digest[1].
        const auto byte = static_cast<unsigned>((digest[i / 4] >> (8 * (i % 4))) & 0xFF);
        out[2 * i] = kHexDigits[byte >> 4];
        out[2 * i + 1] = kHexDigits[byte & 0x0F];
    }
    out[2 * kDigestBytes] = '\0';
    return out;
}

namespace {

// One step of round r: a = b + ((a + mix(b, c, d) + word + sine) <<< shift).
template <int Round>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t sine, int shift)
{
    uint32_t mix;
    if constexpr (Round == 0)
        mix = (b & c) | (~b & d);
    else if constexpr (Round == 1)
        mix = (d & b) | (~d & c);
    else if constexpr (Round == 2)
        mix = b ^ c ^ d;
    else
        mix = c ^ (b | ~d);
    a = b + RotateLeft(a + mix + word + sine, shift);
}

// Word order of round r: step i of the round reads word (first + i * stride) mod 16.
template <int Round>
inline void RunRound(uint32_t state[4], const uint32_t words[16])
{
    // Round 1 reads words 1, 6, 11, 0 and so on. The strides are odd, so each round visits all 16
    // words once.
    constexpr int kFirst[4] = {0, 1, 5, 0};
    constexpr int kStride[4] = {1, 5, 3, 7};
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Unrolled, the word indexes and constants fold into the code.
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        const int step = Round * 16 + i;
        const auto word = [&](int k) { return words[(kFirst[Round] + (i + k) * kStride[Round]) % 16]; };
        // The variables change roles instead of moving values. After four steps they are back in
        // their first roles, which is why the loop advances by 4.
        Step<Round>(a, b, c, d, word(0), kSines[step], kShifts[Round][0]);
        Step<Round>(d, a, b, c, word(1), kSines[step + 1], kShifts[Round][1]);
        Step<Round>(c, d, a, b, word(2), kSines[step + 2], kShifts[Round][2]);
        Step<Round>(b, c, d, a, word(3), kSines[step + 3], kShifts[Round][3]);
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

} // namespace

void PMessageDigest5::Transform(const uint8_t* block64)
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = ReadLittleEndian32(block64 + 4 * i);
    // The rounds work on a copy because the old state is added to their result at the end.
    uint32_t working[4] = {state[0], state[1], state[2], state[3]};
    RunRound<0>(working, words);
    RunRound<1>(working, words);
    RunRound<2>(working, words);
    RunRound<3>(working, words);
    for (int i = 0; i < 4; ++i)
        state[i] += working[i];
}
