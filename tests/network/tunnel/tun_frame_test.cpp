#include "network/tunnel/tun_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Delivered {
    uint16_t slot;
    Bytes message;
    bool operator==(const Delivered&) const = default;
};

std::vector<Delivered> g_delivered;

void Record(uint16_t slot, uint8_t* data, uint32_t length)
{
    g_delivered.push_back({slot, Bytes(data, data + length)});
}

class TunFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_delivered.clear();
        ASSERT_EQ(TunFrameInit(), 0u);
    }
    void TearDown() override { EXPECT_EQ(TunFrameShutdown(), 0u); }

    uint16_t AllocSlot(Bytes& buffer)
    {
        const uint16_t id = TunFrameAlloc(buffer.data(), static_cast<uint32_t>(buffer.size()), Record);
        EXPECT_NE(id, kTunFrameNoSlot);
        return id;
    }

    static void Feed(uint16_t id, const Bytes& bytes)
    {
        for (uint8_t byte : bytes)
            ASSERT_EQ(TunFrameRxByte(id, byte), 0u);
    }
};

Bytes Encode(const Bytes& message)
{
    Bytes out(TunFrameMaxLength(static_cast<uint32_t>(message.size())));
    const uint32_t length =
        TunFrameEncode(message.data(), static_cast<uint32_t>(message.size()), out.data(), static_cast<uint32_t>(out.size()));
    if (length == kTunFrameNoFit)
        return {};
    out.resize(length);
    return out;
}

struct EncodeCase {
    const char* name;
    Bytes message;
    Bytes frame;
};

const EncodeCase kEncodeCases[] = {
    {"sample message", {0x0D, 0x00, 0x81, 0x00, 0x01, 0x05, 0x7F},
     {0x81, 0x0D, 0x00, 0x80, 0x81, 0x00, 0x01, 0x05, 0x7F, 0xEC, 0x82}},
    {"checksum 0x80", {0x7E, 0x01}, {0x81, 0x7E, 0x01, 0x80, 0x80, 0x82}},
    {"checksum 0x81", {0x7D, 0x01}, {0x81, 0x7D, 0x01, 0x80, 0x81, 0x82}},
    {"checksum 0x82", {0x7C, 0x01}, {0x81, 0x7C, 0x01, 0x80, 0x82, 0x82}},
    {"every special byte", {0x80, 0x81, 0x82}, {0x81, 0x80, 0x80, 0x80, 0x81, 0x80, 0x82, 0x7C, 0x82}},
    {"one byte", {0x05}, {0x81, 0x05, 0xFA, 0x82}},
    // Long enough for whole words of ordinary bytes around the escapes.
    {"runs around escapes",
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x81, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
      0x13, 0x48},
     {0x81, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x80, 0x81, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
      0x11, 0x12, 0x13, 0x48, 0x80, 0x82, 0x82}},
};

TEST_F(TunFrameTest, EncodesAndDecodesTheTable)
{
    Bytes buffer(64);
    const uint16_t id = AllocSlot(buffer);
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.message), c.frame);
        g_delivered.clear();
        Feed(id, c.frame);
        EXPECT_EQ(g_delivered, (std::vector<Delivered>{{id, c.message}}));
    }
}

TEST_F(TunFrameTest, EncodeFitsExactlyItsCapacityAndWritesNoFurther)
{
    for (const EncodeCase& c : kEncodeCases) {
        const uint32_t exact = static_cast<uint32_t>(c.frame.size());
        for (uint32_t capacity = 0; capacity <= exact + 1; ++capacity) {
            SCOPED_TRACE(std::string(c.name) + ", capacity " + std::to_string(capacity));
            Bytes out(capacity + 4, 0xEE);
            const uint32_t length =
                TunFrameEncode(c.message.data(), static_cast<uint32_t>(c.message.size()), out.data(), capacity);
            EXPECT_EQ(length, capacity >= exact ? exact : kTunFrameNoFit);
            for (uint32_t i = capacity; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xEE) << "written past the capacity at " << i;
        }
    }
    const uint8_t byte = 1;
    uint8_t out[8];
    EXPECT_EQ(TunFrameEncode(&byte, 0, out, sizeof out), 0u);
}

TEST_F(TunFrameTest, LargestMessageWithoutEscapesFillsTheTunnelsFrameBuffer)
{
    // The tunnel frames into 20480 bytes: 20477 message bytes (a data message
    // of 20472 payload bytes) fit when neither they nor the checksum need an
    // escape, and one byte more does not.
    constexpr uint32_t kFrameBuffer = 20480;
    Bytes message(20478, 0x01);
    message[0] = 0x00; // the first 20477 bytes add up to 0xFC: checksum 0x03
    Bytes out(kFrameBuffer + 4, 0xEE);
    EXPECT_EQ(TunFrameEncode(message.data(), 20477, out.data(), kFrameBuffer), kFrameBuffer);
    EXPECT_EQ(out[kFrameBuffer - 2], 0x03);
    EXPECT_EQ(out[kFrameBuffer - 1], kTunFrameEnd);
    EXPECT_EQ(TunFrameEncode(message.data(), 20478, out.data(), kFrameBuffer), kTunFrameNoFit);
    EXPECT_EQ(out[kFrameBuffer], 0xEE);
}

TEST_F(TunFrameTest, WorstCaseFrameIsTwiceTheMessagePlusFour)
{
    // 255 bytes of 0x81 add up to 0x7F, so the checksum 0x80 is escaped too.
    const Bytes message(255, 0x81);
    const Bytes frame = Encode(message);
    EXPECT_EQ(frame.size(), TunFrameMaxLength(255));
    EXPECT_EQ(frame[frame.size() - 3], 0x80);
    EXPECT_EQ(frame[frame.size() - 2], 0x80);
}

struct ReceiveCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> messages;
};

const ReceiveCase kReceiveCases[] = {
    {"empty frame", {0x81, 0x82}, {}},
    {"start inside a frame restarts it", {0x81, 0x05, 0x81, 0x07, 0xF8, 0x82}, {{0x07}}},
    {"escaped start outside a frame", {0x80, 0x81, 0x01, 0x82}, {}},
    {"wrong checksum", {0x81, 0x01, 0x02, 0xFD, 0x82}, {}},
    {"checksum only gives an empty message", {0x81, 0xFF, 0x82}, {{}}},
    {"escaped end is data", {0x81, 0x01, 0x80, 0x82, 0x7C, 0x82}, {{0x01, 0x82}}},
    {"zero padding between frames",
     {0x81, 0x01, 0x02, 0xFC, 0x82, 0, 0, 0, 0, 0x81, 0x03, 0xFC, 0x82, 0, 0},
     {{0x01, 0x02}, {0x03}}},
    {"bytes before the first start are ignored", {0x01, 0x7F, 0x81, 0x09, 0xF6, 0x82}, {{0x09}}},
};

TEST_F(TunFrameTest, ReceivesTheTable)
{
    Bytes buffer(64);
    const uint16_t id = AllocSlot(buffer);
    for (const ReceiveCase& c : kReceiveCases) {
        SCOPED_TRACE(c.name);
        g_delivered.clear();
        Feed(id, c.stream);
        std::vector<Delivered> expected;
        for (const Bytes& message : c.messages)
            expected.push_back({id, message});
        EXPECT_EQ(g_delivered, expected);
        // Leave the slot between frames for the next case.
        Feed(id, {0x82});
    }
}

TEST_F(TunFrameTest, FrameLongerThanTheBufferIsDroppedEvenWhenWhatFitAddsUp)
{
    for (uint32_t size : {4u, 16u, 29u}) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        g_delivered.clear();
        Bytes memory(size + 8, 0xEE);
        const uint16_t id = TunFrameAlloc(memory.data() + 4, size, Record);
        ASSERT_NE(id, kTunFrameNoSlot);

        // The size bytes kept carry a valid checksum of their own: the last
        // kept byte is the complement of the sum of those before it.
        Bytes kept;
        uint8_t sum = 0;
        for (uint32_t i = 0; i + 1 < size; ++i) {
            kept.push_back(static_cast<uint8_t>(0x10 + i));
            sum = static_cast<uint8_t>(sum + kept.back());
        }
        kept.push_back(static_cast<uint8_t>(~sum));
        for (const Bytes& tail : {Bytes{0x10}, Bytes{0x81}, Bytes(9, 0x22)}) {
            Bytes overlong = kept;
            overlong.insert(overlong.end(), tail.begin(), tail.end());
            const Bytes frame = Encode(overlong);
            Feed(id, frame);
            ASSERT_EQ(TunFrameRxBytes(id, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
            EXPECT_TRUE(g_delivered.empty()) << "tail of " << tail.size();
        }
        // The slot recovers, and a frame that just fills the buffer arrives.
        const Bytes fits(kept.begin(), kept.end() - 1);
        const Bytes frame = Encode(fits);
        ASSERT_EQ(TunFrameRxBytes(id, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
        EXPECT_EQ(g_delivered, (std::vector<Delivered>{{id, fits}}));
        for (size_t i : {0u, 1u, 2u, 3u})
            EXPECT_EQ(memory[i], 0xEE) << "guard byte before";
        for (size_t i = size + 4; i < memory.size(); ++i)
            EXPECT_EQ(memory[i], 0xEE) << "guard byte after";
        TunFrameFree(id);
    }
}

TEST_F(TunFrameTest, SlotsAreTakenInOrderAndKeptApart)
{
    std::vector<Bytes> buffers(kTunFrameSlotCount + 1, Bytes(32, 0x55));
    for (uint16_t i = 0; i < kTunFrameSlotCount; ++i) {
        EXPECT_EQ(TunFrameAlloc(buffers[i].data(), 32, Record), i);
        EXPECT_EQ(buffers[i], Bytes(32, 0)) << "the buffer is zeroed";
    }
    EXPECT_EQ(TunFrameAlloc(buffers[10].data(), 32, Record), kTunFrameNoSlot);
    EXPECT_EQ(TunFrameFree(3), 0u);
    EXPECT_EQ(TunFrameAlloc(buffers[10].data(), 32, Record), 3);

    // Bytes of two connections interleaved reach each slot's own frame.
    const Bytes first = Encode({0x21, 0x22});
    const Bytes second = Encode({0x31, 0x81, 0x33});
    for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
        if (i < first.size())
            TunFrameRxByte(7, first[i]);
        if (i < second.size())
            TunFrameRxByte(2, second[i]);
    }
    EXPECT_EQ(g_delivered, (std::vector<Delivered>{{7, {0x21, 0x22}}, {2, {0x31, 0x81, 0x33}}}));

    EXPECT_EQ(TunFrameFree(kTunFrameSlotCount), 1u);
    EXPECT_EQ(TunFrameRxByte(kTunFrameSlotCount, 0x81), 1u);
    EXPECT_EQ(TunFrameAlloc(buffers[10].data(), 32, nullptr), kTunFrameNoSlot);
}

TEST(TunFrameLifecycle, InitAndShutdownArePaired)
{
    Bytes buffer(8);
    EXPECT_EQ(TunFrameShutdown(), 1u);
    EXPECT_EQ(TunFrameAlloc(buffer.data(), 8, Record), kTunFrameNoSlot);
    ASSERT_EQ(TunFrameInit(), 0u);
    EXPECT_EQ(TunFrameInit(), 1u);
    EXPECT_EQ(TunFrameAlloc(buffer.data(), 8, Record), 0);
    EXPECT_EQ(TunFrameShutdown(), 0u);
    // Shutdown freed the slot: a new run starts from slot 0 again.
    ASSERT_EQ(TunFrameInit(), 0u);
    EXPECT_EQ(TunFrameAlloc(buffer.data(), 8, Record), 0);
    EXPECT_EQ(TunFrameShutdown(), 0u);
}

TEST_F(TunFrameTest, RandomMessagesRoundTripByteByByteAndInRuns)
{
    Bytes byteBuffer(1024);
    Bytes runBuffer(1024);
    const uint16_t byteSlot = AllocSlot(byteBuffer);
    const uint16_t runSlot = AllocSlot(runBuffer);
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::vector<Bytes> messages;
    Bytes stream;
    for (int round = 0; round < 500; ++round) {
        // Every other message is rich in the special bytes, the rest plain.
        const int specialShare = round % 2 ? 3 : 0;
        Bytes message(std::uniform_int_distribution<size_t>(2, 1023)(random));
        for (uint8_t& byte : message)
            byte = pick(random) < specialShare ? static_cast<uint8_t>(0x80 + pick(random) % 3)
                                               : static_cast<uint8_t>(anyByte(random));
        const Bytes frame = Encode(message);
        ASSERT_FALSE(frame.empty());
        ASSERT_LE(frame.size(), TunFrameMaxLength(static_cast<uint32_t>(message.size())));
        stream.insert(stream.end(), frame.begin(), frame.end());
        stream.insert(stream.end(), static_cast<size_t>(pick(random)), 0);
        messages.push_back(message);
    }
    Feed(byteSlot, stream);
    // Runs of any length, so that escapes and frame ends fall on their edges.
    for (size_t offset = 0; offset < stream.size();) {
        const size_t run = std::min(stream.size() - offset, std::uniform_int_distribution<size_t>(1, 700)(random));
        ASSERT_EQ(TunFrameRxBytes(runSlot, stream.data() + offset, static_cast<uint32_t>(run)), 0u);
        offset += run;
    }
    std::vector<Delivered> expected;
    for (const Bytes& message : messages)
        expected.push_back({byteSlot, message});
    for (const Bytes& message : messages)
        expected.push_back({runSlot, message});
    EXPECT_EQ(g_delivered, expected);
    EXPECT_EQ(TunFrameRxBytes(kTunFrameSlotCount, stream.data(), 1), 1u);
}

uint16_t g_slotToFree = kTunFrameNoSlot;

void RecordAndFree(uint16_t slot, uint8_t* data, uint32_t length)
{
    Record(slot, data, length);
    TunFrameFree(g_slotToFree);
}

TEST_F(TunFrameTest, CallbackThatFreesItsSlotEndsTheRun)
{
    Bytes buffer(64);
    g_slotToFree = TunFrameAlloc(buffer.data(), 64, RecordAndFree);
    ASSERT_NE(g_slotToFree, kTunFrameNoSlot);
    Bytes stream = Encode({0x01, 0x02});
    const Bytes second = Encode({0x03, 0x04});
    stream.insert(stream.end(), second.begin(), second.end());
    EXPECT_EQ(TunFrameRxBytes(g_slotToFree, stream.data(), static_cast<uint32_t>(stream.size())), 0u);
    EXPECT_EQ(g_delivered, (std::vector<Delivered>{{g_slotToFree, {0x01, 0x02}}}));
    // The freed slot is free indeed: the next allocation takes it.
    Bytes other(64);
    EXPECT_EQ(TunFrameAlloc(other.data(), 64, Record), g_slotToFree);
}

} // namespace
