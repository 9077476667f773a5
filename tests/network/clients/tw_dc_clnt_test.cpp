// The batched-value client over the real transaction layer and fake
// transports.
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/buff_pool.h"
#include "platform/win_timer.h"
#include "tests/support/fake_link.h"
#include "tests/support/timer_settle.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::FakeLink;

constexpr TwtTransportId kEth = kTwtTransportEthernet;

// Keeps a pointer to the caller's variable and no copy of it, so that variable must outlive the
// item. A temporary passed here would leave the pointer dangling.
TwDcItem U32Item(uint32_t kind, const uint32_t& value)
{
    return TwDcItem{kind, 4, reinterpret_cast<const uint8_t*>(&value)};
}

// Each test starts with an empty batch. Values go in through TwDcClntAddValue, a flush hands the
// batch to the transaction layer, and after Settle the frames can be read from link_.
class TwDcClntTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kEth));
        ASSERT_EQ(TwDcClntInit(), 0);
    }

    // Takes the layers down from the top: the client, then the transaction layer below it, then
    // the timers.
    void TearDown() override
    {
        TwDcClntResetForTests();
        TwtResetForTests();
        WinTimerShutdown();
    }

    // A failed ASSERT leaves this helper but not the test that called it, so the test runs on with
    // the failure recorded.
    void Settle() { ASSERT_TRUE(quarro::test::SettleTimers()); }

    // Adds raw items of length bytes until one is refused; the bytes in use.
    static int FillWithRawItems(uint8_t length)
    {
        const Bytes data(length, 0xAB);
        const TwDcItem item{kTwDcRaw, length, data.data()};
        // Ends because each accepted item adds length + 2 bytes towards a fixed ceiling. The key
        // is always node 3, 1, 7, so no batch of another key may be waiting, or the first add is
        // refused.
        while (TwDcClntAddValue(3, 1, 7, &item) == 0) {
        }
        return TwDcClntUsedForTests();
    }

    host::VirtualClock clock_{100000};
    FakeLink link_;
};

TEST_F(TwDcClntTest, ValuesOfEveryKindGoBigEndianInOneMessage)
{
    const uint32_t word = 0x01020304;
    const uint16_t half = 0xA1B2;
    const uint8_t byte = 0x7F;
    const uint8_t text[3] = {'a', 'b', 'c'};
    const TwDcItem items[] = {
        U32Item(kTwDcU32, word),
        {kTwDcU16, 2, reinterpret_cast<const uint8_t*>(&half)},
        {kTwDcByte, 1, &byte},
        {kTwDcRaw, 3, text},
        {9, 2, text}, // an unknown kind leaves its area zero
    };
    for (const TwDcItem& item : items)
        ASSERT_EQ(TwDcClntAddValue(3, 1, 7, &item), 0);
    ASSERT_EQ(TwDcClntFlush(kEth, 3, 1, 7), 0);
    // The flush only hands the message over. The frame is looked up after the timers have settled.
    Settle();
    const auto messages = link_.Messages(kTwMsgDcValues);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].node, 3);
    EXPECT_EQ(messages[0].frameType, kTwtFrameReliable);
    // Five header bytes, the last being the data length, then the items as kind, length and bytes.
    // The length 22 is 6 + 4 + 3 + 5 + 4, two more per item than its value.
    const Bytes expected{kTwMsgDcValues, 1, 0, 7, 22, 5, 4, 1, 2, 3, 4, 3, 2, 0xA1, 0xB2, 0, 1,
                         0x7F, 7, 3, 'a', 'b', 'c', 9, 2, 0, 0};
    EXPECT_EQ(messages[0].payload, expected);
    EXPECT_FALSE(TwDcClntInUseForTests()) << "the batch is gone after the flush";
}

TEST_F(TwDcClntTest, AnotherKeyIsRefusedWhileABatchWaits)
{
    const uint32_t value = 5;
    const TwDcItem item = U32Item(kTwDcI32, value);
    ASSERT_EQ(TwDcClntAddValue(3, 1, 7, &item), 0);
    // A batch belongs to one node and one pair of keys. The three refusals differ from the waiting
    // batch in one part each: the second key, the node, then the first key on a flush.
    EXPECT_EQ(TwDcClntAddValue(3, 1, 8, &item), 1);
    EXPECT_EQ(TwDcClntAddValue(4, 1, 7, &item), 1);
    EXPECT_EQ(TwDcClntFlush(kEth, 3, 2, 7), 1);
    // Still the one item of 2 + 4 bytes: the refused calls neither added to the batch nor dropped
    // it.
    EXPECT_EQ(TwDcClntUsedForTests(), 6);
    // Key b 255 is a key like any other.
    ASSERT_EQ(TwDcClntFlushNoRetry(kEth, 3, 1, 7), 0);
    ASSERT_EQ(TwDcClntAddValue(3, 1, 255, &item), 0);
    // Refused because the batch for 255 is now waiting, so 255 can't be treated as a mark for "no
    // key".
    EXPECT_EQ(TwDcClntAddValue(3, 1, 254, &item), 1);
    EXPECT_TRUE(TwDcClntInUseForTests());
    Settle();
    const auto messages = link_.Messages(kTwMsgDcValues);
    // The batch for 255 was never flushed, so one message is out. It went as a datagram because of
    // the no-retry flush.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].frameType, kTwtFrameDatagram);
}

TEST_F(TwDcClntTest, AnEmptyFlushSendsFiveBytes)
{
    // With no batch waiting a flush still succeeds and sends the bare header, with data length 0.
    ASSERT_EQ(TwDcClntFlush(kEth, 3, 1, 7), 0);
    Settle();
    const auto messages = link_.Messages(kTwMsgDcValues);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, (Bytes{kTwMsgDcValues, 1, 0, 7, 0}));
}

// Every batch that fills up stays within one 200-byte message block, and
// what does not fit is refused while the rest stays and goes out whole.
TEST_F(TwDcClntTest, BatchesOf195To200BytesStayWithinOneBlock)
{
    // 193 = 0 + 2 + 193 fills 195 exactly; 194 to 198 would pass it.
    for (const uint8_t length : {193, 194, 195, 196, 197, 198}) {
        SCOPED_TRACE(int(length));
        const int used = FillWithRawItems(length);
        // An item of 194 needs 196 bytes and is refused whole, leaving the batch empty. With 193
        // the message comes to 5 + 195 = 200 bytes.
        EXPECT_EQ(used, length == 193 ? 195 : 0);
        // Drops the frames of earlier rounds, so that the count of one below is for this length
        // alone.
        link_.Clear();
        ASSERT_EQ(TwDcClntFlush(kEth, 3, 1, 7), 0);
        Settle();
        const auto messages = link_.Messages(kTwMsgDcValues);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].payload.size(), kTwDcHeaderLength + used);
    }
    // Small items: the batch stops at 195 bytes or just below.
    for (const uint8_t length : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(int(length));
        const int used = FillWithRawItems(length);
        EXPECT_LE(used, 195);
        // One more item would not have fitted. With length 5, 27 items of 7 bytes make 189 and the
        // next would make 196; with length 3, 39 items of 5 bytes make exactly 195.
        EXPECT_GT(used + 2 + length, 195);
        link_.Clear();
        ASSERT_EQ(TwDcClntFlush(kEth, 3, 1, 7), 0);
        Settle();
        const auto messages = link_.Messages(kTwMsgDcValues);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].payload.size(), kTwDcHeaderLength + used);
        EXPECT_EQ(messages[0].payload[4], used);
    }
}

TEST_F(TwDcClntTest, WithNoBlockFreeTheBatchWaitsForTheNextFlush)
{
    link_.SetStuck(kEth, true);
    const uint32_t value = 1;
    const TwDcItem item = U32Item(kTwDcU32, value);
    // A stuck transport keeps every block with the layer.
    for (int i = 0; i < kBuffPoolBatchedValues.usableBlocks; ++i) {
        // A new key per round works because the flush before it has already emptied the batch,
        // even though its frame is still held.
        ASSERT_EQ(TwDcClntAddValue(3, 1, uint16_t(i), &item), 0);
        ASSERT_EQ(TwDcClntFlush(kEth, 3, 1, uint16_t(i)), 0);
    }
    ASSERT_EQ(TwDcClntFreeBuffersForTests(), 0);
    quarro::test::TraceCapture trace;
    ASSERT_EQ(TwDcClntAddValue(3, 1, 99, &item), 0);
    // The flush returns 0 although no block was free, so the result doesn't tell whether anything
    // was sent. The trace line and the bytes still in use do.
    EXPECT_EQ(TwDcClntFlush(kEth, 3, 1, 99), 0);
    EXPECT_TRUE(trace.Contains("TwDc Client - SendSysCode - NO BUFFER!!"));
    EXPECT_EQ(TwDcClntUsedForTests(), 6);
    link_.SetStuck(kEth, false);
    // Held frames are let go one at a time, and settling after each lets its completion return the
    // block to the pool.
    while (link_.ReleaseOne(kEth))
        Settle();
    Settle();
    ASSERT_GT(TwDcClntFreeBuffersForTests(), 0);
    // The same flush again now finds a block and sends the batch that was kept.
    ASSERT_EQ(TwDcClntFlush(kEth, 3, 1, 99), 0);
    Settle();
    EXPECT_FALSE(TwDcClntInUseForTests());
}

TEST_F(TwDcClntTest, AReplyForTheWaitingKeyDropsItsBatchAndOthersChangeNothing)
{
    const uint32_t value = 1;
    const TwDcItem item = U32Item(kTwDcU32, value);
    ASSERT_EQ(TwDcClntAddValue(3, 1, 7, &item), 0);
    link_.Deliver(kEth, 4, {kTwMsgDcReply, 1, 0, 7, 0}); // another node
    link_.Deliver(kEth, 3, {kTwMsgDcReply, 1, 0, 8, 0}); // another key
    link_.Deliver(kEth, 3, {kTwMsgDcReply, 1, 0, 7});    // too short
    EXPECT_TRUE(TwDcClntInUseForTests());
    // Node and both keys match and the reply has its full five bytes, so the batch is dropped. It
    // was never flushed, so its value goes unsent.
    link_.Deliver(kEth, 3, {kTwMsgDcReply, 1, 0, 7, 0});
    EXPECT_FALSE(TwDcClntInUseForTests());
}

// Needs no fixture: both functions work on the buffers handed to them, with no timers or
// transport.
TEST(TwDcMessages, TheBuilderRefusesASmallBufferAndTheParserShortReplies)
{
    const uint8_t data[3] = {1, 2, 3};
    uint8_t out[8] = {};
    // Header 5 plus 3 data bytes make 8. A buffer of 7 gives 0, not a shortened message.
    EXPECT_EQ(TwDcBuildValues(1, 0x0102, data, 3, out, 7), 0u);
    EXPECT_EQ(TwDcBuildValues(1, 0x0102, data, 3, out, 8), 8u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{kTwMsgDcValues, 1, 1, 2, 3, 1, 2, 3}));
    TwDcReply reply{};
    // The sixth byte lies past the three fields, and the parser accepts the longer reply and
    // ignores it.
    const uint8_t good[] = {kTwMsgDcReply, 4, 0x12, 0x34, 9, 0xEE};
    EXPECT_TRUE(TwDcParseReply(good, sizeof good, &reply));
    EXPECT_EQ(reply.a, 4);
    EXPECT_EQ(reply.b, 0x1234);
    EXPECT_EQ(reply.c, 9);
    // Four bytes end before the field c, so the parse fails.
    EXPECT_FALSE(TwDcParseReply(good, 4, &reply));
    const uint8_t other[] = {kTwMsgDcValues, 4, 0x12, 0x34, 9};
    EXPECT_FALSE(TwDcParseReply(other, sizeof other, &reply));
}

} // namespace
