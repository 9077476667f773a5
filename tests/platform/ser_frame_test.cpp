/*
 * Checks the byte framing in both directions: SerFrameRxByte takes a stream apart and hands whole
 * messages to a callback, and the encoder builds frames from a message, a piece or a byte. A frame
 * is 0x81, the message, a checksum and 0x82, with 0x80 put before a message or checksum byte that
 * equals one of these three markers. Message and checksum add up to 0 in eight bits. The slots are
 * global state, so the fixture calls SerFrameInit before it opens one.
 */
#include "platform/ser_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> g_delivered;

// The callback has no context argument, so results go into a global. The bytes are copied because
// the next frame uses the same slot buffer.
void Collect(uint8_t* data, uint32_t length)
{
    g_delivered.emplace_back(data, data + length);
}

class SerFrameTest : public ::testing::Test {
protected:
    static constexpr uint32_t kId = 7;

    void Open(uint8_t size)
    {
        // Frees the slot of the case before; otherwise SerFrameOpen would answer
        // kSerFrameAlreadyOpen for the same id.
        SerFrameInit();
        g_delivered.clear();
        buffer_.assign(size + 1u, 0xEE); // one guard byte behind the slot's buffer
        ASSERT_EQ(SerFrameOpen(kId, buffer_.data(), size), kSerFrameOk);
        ASSERT_EQ(SerFrameSetFrameCB(kId, &Collect), kSerFrameOk);
    }
    void Feed(const Bytes& stream)
    {
        // A stray byte or a wrong checksum still returns kSerFrameOk; it shows in the statistics
        // instead.
        for (uint8_t byte : stream)
            ASSERT_EQ(SerFrameRxByte(kId, byte), kSerFrameOk);
    }
    SerFrameStats Stats()
    {
        SerFrameStats stats;
        EXPECT_EQ(SerFrameGetStats(kId, &stats), kSerFrameOk);
        return stats;
    }
    uint8_t Guard() const { return buffer_.back(); }

    Bytes buffer_;
};

struct DecodeCase {
    const char* name;
    uint8_t bufferSize;
    Bytes stream;
    std::vector<Bytes> messages;
    uint16_t strayBytes;
    uint16_t checksumErrors;
};

TEST_F(SerFrameTest, DecoderCases)
{
    // 0x80 + 0x81 + 0x82 is 0x183, and the checksum 0x7D makes it 0x200. The checksum takes a
    // place in the buffer, so size 4 holds three message bytes. Bytes that no longer fit count as
    // stray and the frame as one checksum error: 0x05 and 0xFB give 2 and 1.
    const DecodeCase cases[] = {
        {"one-byte message after a stray byte", 200, {0x55, 0x81, 0x01, 0xFF, 0x82}, {{0x01}}, 1, 0},
        {"a second start restarts the frame", 200, {0x81, 0x01, 0x81, 0x02, 0xFE, 0x82}, {{0x02}}, 0, 0},
        {"wrong sum is counted, not delivered", 200, {0x81, 0x01, 0x02, 0x82}, {}, 0, 1},
        {"escaped markers in the data", 200, {0x81, 0x80, 0x80, 0x80, 0x81, 0x80, 0x82, 0x7D, 0x82},
         {{0x80, 0x81, 0x82}}, 0, 0},
        {"escaped checksum", 200, {0x81, 0x7E, 0x01, 0x80, 0x81, 0x82}, {{0x7E, 0x01}}, 0, 0},
        {"empty frame is dropped", 200, {0x81, 0x82}, {}, 0, 0},
        {"a checksum alone is no message", 200, {0x81, 0x00, 0x82}, {}, 0, 0},
        {"end outside a frame is ignored", 200, {0x82, 0x82, 0x81, 0x05, 0xFB, 0x82}, {{0x05}}, 0, 0},
        {"an escaped start is no start", 200, {0x80, 0x81, 0x01, 0xFF, 0x82}, {}, 3, 0},
        {"frames back to back", 200, {0x81, 0x01, 0xFF, 0x82, 0x81, 0x02, 0x03, 0xFB, 0x82}, {{0x01}, {0x02, 0x03}},
         0, 0},
        // Four stored bytes sum to 0 by chance: the cut frame must not pass.
        {"overlong frame with a zero truncated sum", 4, {0x81, 0x01, 0xFF, 0x00, 0x00, 0x05, 0xFB, 0x82}, {}, 2, 1},
        {"overlong frame, then a good one", 4,
         {0x81, 0x10, 0x20, 0x30, 0x40, 0x50, 0x82, 0x81, 0x01, 0x02, 0xFD, 0x82}, {{0x01, 0x02}}, 1, 1},
        {"a frame that fills the buffer exactly", 4, {0x81, 0x01, 0x02, 0x03, 0xFA, 0x82}, {{0x01, 0x02, 0x03}}, 0, 0},
        {"unterminated frame delivers nothing", 200, {0x81, 0x01, 0xFF}, {}, 0, 0},
    };
    for (const DecodeCase& test : cases) {
        SCOPED_TRACE(test.name);
        Open(test.bufferSize);
        Feed(test.stream);
        EXPECT_EQ(g_delivered, test.messages);
        EXPECT_EQ(Stats().strayByteCount, test.strayBytes);
        EXPECT_EQ(Stats().checksumErrorCount, test.checksumErrors);
        EXPECT_EQ(Guard(), 0xEE);
    }
}

TEST_F(SerFrameTest, SlotsAreTakenFreedAndRefused)
{
    SerFrameInit();
    uint8_t first[8];
    uint8_t second[8];
    EXPECT_EQ(SerFrameOpen(0, first, sizeof first), kSerFrameInvalidId);
    EXPECT_EQ(SerFrameOpen(1, first, sizeof first), kSerFrameOk);
    // There are two slots. An id that is open is refused even while the second slot is free, and a
    // third id fails until SerFrameInit frees both.
    EXPECT_EQ(SerFrameOpen(1, second, sizeof second), kSerFrameAlreadyOpen);
    EXPECT_EQ(SerFrameOpen(2, second, sizeof second), kSerFrameOk);
    EXPECT_EQ(SerFrameOpen(3, second, sizeof second), kSerFrameNoFreeSlot);
    EXPECT_EQ(SerFrameRxByte(3, 0x81), kSerFrameNotOpen);
    EXPECT_EQ(SerFrameSetFrameCB(3, &Collect), kSerFrameNotOpen);
    SerFrameInit();
    EXPECT_EQ(SerFrameRxByte(1, 0x81), kSerFrameNotOpen);
    EXPECT_EQ(SerFrameOpen(3, second, sizeof second), kSerFrameOk);
}

struct EncodeCase {
    const char* name;
    Bytes message;
    uint8_t outSize;
    Bytes frame; // empty: refused
};

TEST(SerFrameEncode, EncoderCases)
{
    // The room check assumes that the last byte and the checksum both need an escape: after 0x81
    // 0x01 that is 2 + 2 + 1 bytes, 7 in all. So 6 is refused although this frame takes 5.
    const EncodeCase cases[] = {
        {"escaped data byte", {0x01, 0x80}, 200, {0x81, 0x01, 0x80, 0x80, 0x7F, 0x82}},
        {"escaped checksum", {0x7E, 0x01}, 200, {0x81, 0x7E, 0x01, 0x80, 0x81, 0x82}},
        {"every marker escaped", {0x80, 0x81, 0x82}, 200, {0x81, 0x80, 0x80, 0x80, 0x81, 0x80, 0x82, 0x7D, 0x82}},
        {"room for the worst case of the last byte", {0x01, 0x02}, 7, {0x81, 0x01, 0x02, 0xFD, 0x82}},
        {"short of the worst case", {0x01, 0x02}, 6, {}},
        {"a single byte is no message", {0x01}, 200, {}},
    };
    for (const EncodeCase& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes out(test.outSize + 1u, 0xEE);
        const uint8_t length = SerFrameEncode(test.message.data(), static_cast<uint8_t>(test.message.size()),
                                              out.data(), test.outSize);
        // A refusal returns 0, which gives an empty vector here and so matches an empty expected
        // frame.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + length), test.frame);
        EXPECT_EQ(out.back(), 0xEE);
    }
}

TEST(SerFrameEncode, FirstByteNeedsRoomForStartEscapeAndByte)
{
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    SerFrameEncodeState state;
    EXPECT_EQ(SerFrameEncodeByte(kSerFrameFirst, 0x80, out, 2, &state), 0);
    EXPECT_EQ(out[2], 0xEE) << "nothing written past the room given";
    EXPECT_EQ(SerFrameEncodeByte(kSerFrameFirst, 0x80, out, 3, &state), 3);
    EXPECT_EQ(out[3], 0xEE);
}

Bytes EncodeInPieces(const Bytes& message, size_t firstLength, size_t middleLength)
{
    uint8_t out[200];
    // The running sum starts at 0 and is handed from piece to piece, so the pieces must be encoded
    // in order; the last one adds the checksum and the end marker.
    uint8_t checksum = 0;
    size_t used = 0;
    const uint8_t* data = message.data();
    const size_t lastLength = message.size() - firstLength - middleLength;
    struct Piece {
        uint32_t position;
        size_t length;
    };
    const Piece pieces[] = {{kSerFrameFirst, firstLength}, {kSerFrameMiddle, middleLength}, {kSerFrameLast, lastLength}};
    for (const Piece& piece : pieces) {
        if (piece.length == 0)
            continue;
        const uint8_t written = SerFrameEncodePart(piece.position, data, static_cast<uint8_t>(piece.length),
                                                   out + used, static_cast<uint8_t>(sizeof out - used), &checksum);
        if (written == 0)
            return {};
        used += written;
        data += piece.length;
    }
    return Bytes(out, out + used);
}

TEST_F(SerFrameTest, RandomMessagesRichInMarkersSurviveWholeAndInPieces)
{
    Open(200);
    std::mt19937 random(1234);
    std::vector<Bytes> sent;
    Bytes stream;
    for (int round = 0; round < 500; ++round) {
        // 2 to 61 bytes. With every byte escaped a frame is at most 1 + 122 + 2 + 1 = 126 bytes,
        // so 200 is enough.
        Bytes message(2 + random() % 60);
        for (uint8_t& byte : message)
            byte = random() % 2 ? static_cast<uint8_t>(0x80 + random() % 3) : static_cast<uint8_t>(random());
        uint8_t frame[200];
        const uint8_t length = SerFrameEncode(message.data(), static_cast<uint8_t>(message.size()), frame, sizeof frame);
        ASSERT_GT(length, 0);
        // The first and last pieces get at least one byte, while the middle may be empty: a
        // message of 2 bytes splits into 1, 0 and 1.
        const size_t first = 1 + random() % (message.size() - 1);
        const size_t middle = random() % (message.size() - first);
        ASSERT_EQ(EncodeInPieces(message, first, middle), Bytes(frame, frame + length));
        stream.insert(stream.end(), frame, frame + length);
        sent.push_back(message);
    }
    Feed(stream);
    EXPECT_EQ(g_delivered, sent);
    EXPECT_EQ(Stats().strayByteCount, 0);
    EXPECT_EQ(Stats().checksumErrorCount, 0);
}

} // namespace
