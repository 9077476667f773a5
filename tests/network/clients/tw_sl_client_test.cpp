// The list client over the real transaction layer, the real store and fake
// transports, on a virtual clock.
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/win_timer.h"
#include "tests/support/fake_link.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::FakeFrame;
using quarro::test::FakeLink;

constexpr uint8_t kNode = 7;
constexpr TwtTransportId kEth = kTwtTransportEthernet;
constexpr TwtTransportId kRs485 = kTwtTransportRs485;
constexpr uint16_t kList = 300;

// High byte first, the order of the 16-bit fields in these messages: 300 becomes 0x01 0x2C.
void Put16(Bytes& out, uint16_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// The counterpart of Put16. It checks no bounds, so at + 1 must lie inside the bytes.
uint16_t Read16(const Bytes& bytes, size_t at)
{
    return uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

// Builds a list status: type, list, size, flags, selection, top, then the records as given.
// Without records it is 10 bytes long. The records are appended unchecked, so a test can pass in
// whatever it needs.
Bytes Status(uint16_t list, uint16_t size, uint8_t flags, uint16_t selection = 0, uint16_t top = 0,
             const Bytes& records = {})
{
    Bytes message{kTwMsgSlStatus};
    Put16(message, list);
    Put16(message, size);
    message.push_back(flags);
    Put16(message, selection);
    Put16(message, top);
    message.insert(message.end(), records.begin(), records.end());
    return message;
}

struct Element {
    uint16_t index;
    Bytes value;
};

// The type and generation stand once in the header and hold for all the elements. An element is
// its index, its length and its bytes, with the length taken from the value, so a test that wants
// a wrong length has to cut the finished message.
Bytes Elements(uint16_t list, uint8_t type, uint8_t generation, const std::vector<Element>& elements)
{
    Bytes message{kTwMsgSlElements};
    Put16(message, list);
    message.push_back(type);
    message.push_back(generation);
    for (const Element& e : elements) {
        Put16(message, e.index);
        Put16(message, uint16_t(e.value.size()));
        message.insert(message.end(), e.value.begin(), e.value.end());
    }
    return message;
}

Bytes TextElementsFrom(uint16_t first, uint16_t count, uint8_t generation)
{
    std::vector<Element> elements;
    // The value is one letter that repeats after 26, so element 15 is 'p' and 27 is 'b'. first +
    // count must not pass 65535, or the 16-bit i would wrap before it reached the end.
    for (uint16_t i = first; i < first + count; ++i)
        elements.push_back({i, {uint8_t('a' + i % 26)}});
    return Elements(kList, kTwSvTypeText, generation, elements);
}

// Shared by the two callbacks and the tests. Both vectors are touched only under the mutex, since
// callbacks may come from the timer thread.
struct Recorded {
    std::mutex mutex;
    std::vector<TwSlEvent> events;
    std::vector<TwSvDbChange> changes;
};
Recorded g_recorded;

void OnEvent(TwSlEvent* event)
{
    std::lock_guard lock(g_recorded.mutex);
    g_recorded.events.push_back(*event);
}

void OnChange(TwSvDbChange* change)
{
    std::lock_guard lock(g_recorded.mutex);
    g_recorded.changes.push_back(*change);
}

// Tests play the processor: they deliver statuses and elements through link_ and then look at the
// requests sent, the values in the store and the recorded events. The fake link acknowledges
// frames by itself unless a test turns that off.
class TwSlClientTest : public ::testing::Test {
protected:
    // The store and the transaction layer are up before the list client that uses both. The
    // callbacks are set last, after the recordings of the previous test have been cleared.
    void SetUp() override
    {
        {
            std::lock_guard lock(g_recorded.mutex);
            g_recorded.events.clear();
            g_recorded.changes.clear();
        }
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kEth));
        ASSERT_TRUE(link_.AddTransport(kRs485, 80));
        ASSERT_EQ(TwSLClient::Init(), 0);
        TwSLClient::SetCallback(OnEvent, this);
        TwSvDbSetChangeCallback(OnChange, nullptr);
    }

    void TearDown() override
    {
        TwSLClient::ResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    void Settle() { ASSERT_TRUE(quarro::test::SettleTimers()); }
    // Moving the clock makes timers due. Settling lets them run before the test looks at the
    // result.
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        Settle();
    }

    // A list subscribed at kNode, confirmed, configured as the item-list
    // binding does on Ethernet but with batch, and given a window.
    void SubscribeList(uint8_t batch, uint16_t windowStart = 0, uint16_t windowCount = 10)
    {
        const TwSubscribeItem item{kList, kEth, kNode};
        // The list must be known before it can be configured or given a window, so subscribing
        // comes first. Settling lets the acknowledgement in, and that alone makes the list
        // subscribed.
        ASSERT_EQ(TwSLClient::Subscribe(&item, 1), 0);
        Settle();
        TwSLClient::SetMode(kTwSlModeLinear);
        ASSERT_EQ(TwSLClient::ConfigureList(kList, 65535, 65535, batch, 0), 0);
        ASSERT_EQ(TwSLClient::SetWindow(kList, windowStart, windowCount), 0);
        ASSERT_EQ(State(), kTwSlSubscribed);
    }

    // A list the client doesn't know reads as kTwSlFree, so tests can check with one call that it
    // has gone.
    uint32_t State(uint8_t node = kNode) const
    {
        TwSlListView view{};
        return TwSLClient::ListForTests(kList, kEth, node, &view) ? view.state : kTwSlFree;
    }

    // Settles after delivering, so requests the message sets off are already in link_ when this
    // returns.
    void Deliver(const Bytes& message, uint8_t node = kNode, TwtTransportId transport = kEth)
    {
        link_.Deliver(transport, node, message);
        Settle();
    }

    // The element requests sent so far, as (first, count, generation).
    std::vector<std::array<uint16_t, 3>> Requests() const
    {
        std::vector<std::array<uint16_t, 3>> requests;
        for (const FakeFrame& frame : link_.Messages(kTwMsgSlGetElements)) {
            EXPECT_EQ(frame.payload.size(), 7u);
            EXPECT_EQ(Read16(frame.payload, 1), kList);
            requests.push_back({Read16(frame.payload, 3), frame.payload[5], frame.payload[6]});
        }
        return requests;
    }

    // Asks the store and not the client, and looks at the length alone, so a value of any type
    // counts.
    static bool Present(uint16_t index, uint16_t list = kList)
    {
        uint16_t length = 0;
        return TwSvDbGetLength(list, index, &length) == 0;
    }

    // Returns a copy made under the lock, which stays valid while further events come in.
    static std::vector<TwSlEvent> Events()
    {
        std::lock_guard lock(g_recorded.mutex);
        return g_recorded.events;
    }

    host::VirtualClock clock_{400000};
    FakeLink link_;
};

TEST_F(TwSlClientTest, RequestTagsCountTo126AndCarryBitSeven)
{
    TwSLClient::SetRequestCounterForTests(5);
    const TwSubscribeItem item{kList, kEth, kNode};
    ASSERT_EQ(TwSLClient::Subscribe(&item, 1), 0);
    Settle();
    const auto subscribes = link_.Messages(kTwMsgSlSubscribe);
    ASSERT_EQ(subscribes.size(), 1u);
    // 0x01 0x2C is list 300.
    EXPECT_EQ(subscribes[0].payload, (Bytes{kTwMsgSlSubscribe, 0x01, 0x2C, 1}));
    EXPECT_EQ(subscribes[0].frameType, kTwtFrameReliable);
    TwSlListView view{};
    ASSERT_TRUE(TwSLClient::ListForTests(kList, kEth, kNode, &view));
    EXPECT_EQ(view.requestTag, 5);
    EXPECT_EQ(view.state, kTwSlSubscribed); // the acknowledgement confirmed it

    // The tag after 126 is 0, so the counter never reaches 127. The renewals serve to draw one tag
    // each.
    TwSLClient::SetRequestCounterForTests(126);
    TwSLClient::RunRenewalForTests();
    ASSERT_TRUE(TwSLClient::ListForTests(kList, kEth, kNode, &view));
    EXPECT_EQ(view.requestTag, 126);
    TwSLClient::RunRenewalForTests();
    ASSERT_TRUE(TwSLClient::ListForTests(kList, kEth, kNode, &view));
    EXPECT_EQ(view.requestTag, 0);
    EXPECT_EQ(link_.Messages(kTwMsgSlRenew).size(), 2u);
}

TEST_F(TwSlClientTest, FetchingStartsWithASizeAndAsksOnlyForMissingElements)
{
    SubscribeList(15);
    // A size of 0 is an answer too, but it leaves nothing to ask for.
    Deliver(Status(kList, 0, 0));
    EXPECT_TRUE(Requests().empty()) << "a list of no elements fetches nothing";

    // Elements 0 to 14 are already there (a page shown before).
    for (uint16_t i = 0; i < 15; ++i) {
        const uint8_t byte = 1;
        const TwSvDbValue value{kList, kTwSvTypeUInt8, 1, &byte};
        // The last field is the element index. The values are written straight into the store, so
        // the client has to find them there.
        const TwSvDbWriteOpt options{0, 2, i};
        ASSERT_EQ(TwSvDbWriteValueOpt(&value, &options), 0);
    }
    Deliver(Status(kList, 40, kTwSlStatusPosition, 0, 0));
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The client chooses the generation, so the test reads it from the request and uses it in the
    // answer.
    const uint16_t generation = requests[0][2];
    // The first missing element is 15, past those already stored, and the count is the full batch
    // of 15.
    EXPECT_EQ(requests[0][0], 15);
    EXPECT_EQ(requests[0][1], 15);

    // Once a batch has arrived the next one is asked for.
    Deliver(TextElementsFrom(15, 15, uint8_t(generation)));
    requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Of 40 elements 30 to 39 are left, so this batch is cut to 10. The generation stays the same
    // through one fetch.
    EXPECT_EQ(requests[1], (std::array<uint16_t, 3>{30, 10, generation}));
    EXPECT_TRUE(Present(29));
}

// A quick processor answers the subscription before its acknowledgement is
// in and before the binding has configured the list.
TEST_F(TwSlClientTest, AStatusAheadOfTheConfigurationStillStartsTheFetch)
{
    // Without an acknowledgement the list stays kTwSlNew, which is the state the early status must
    // be accepted in.
    link_.SetAutoAcknowledge(kEth, false);
    const TwSubscribeItem item{kList, kEth, kNode};
    ASSERT_EQ(TwSLClient::Subscribe(&item, 1), 0);
    Settle();
    Deliver(Status(kList, 5, 0));
    ASSERT_EQ(State(), kTwSlNew);
    EXPECT_TRUE(Requests().empty()) << "no room to fetch into yet";
    TwSLClient::SetMode(kTwSlModeLinear);
    // No further message arrives after this, so it is the configuring that starts the fetch, with
    // the size remembered from the status. Five elements are fewer than the batch of 15, so one
    // request covers them.
    ASSERT_EQ(TwSLClient::ConfigureList(kList, 65535, 65535, 15, 0), 0);
    Settle();
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0][0], 0);
    EXPECT_EQ(requests[0][1], 5);
}

TEST_F(TwSlClientTest, ElementsOfAnotherGenerationOrWithBadValuesAreNotWritten)
{
    SubscribeList(5);
    Deliver(Status(kList, 5, 0));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    const uint8_t generation = uint8_t(requests[0][2]);

    // Right list, right node, wrong generation: an answer to some other fetch, which must not fill
    // this one.
    Deliver(TextElementsFrom(0, 2, uint8_t(generation + 1)));
    EXPECT_FALSE(Present(0));
    EXPECT_FALSE(Present(1));
    // A 16-bit value of one byte, a type the store does not know, and a
    // record that runs past the message's end.
    Bytes message = Elements(kList, kTwSvTypeUInt16, generation, {{2, {9}}});
    const Bytes unknown = Elements(kList, 9, generation, {{3, {1}}});
    Deliver(message);
    Deliver(unknown);
    Bytes cut = Elements(kList, kTwSvTypeText, generation, {{4, {'x', 'y'}}});
    // The record still claims two bytes but one is left, so reading it as told would pass the end
    // of the message.
    cut.pop_back();
    Deliver(cut);
    for (uint16_t i = 2; i <= 4; ++i)
        EXPECT_FALSE(Present(i)) << i;

    // The same element and generation with a proper value is written, so the bad messages before
    // it did not end the fetch.
    Deliver(Elements(kList, kTwSvTypeUInt16, generation, {{2, {0x12, 0x34}}}));
    int32_t value = 0;
    ASSERT_EQ(TwSvDbGetElementInt(kList, &value, 2), 0);
    EXPECT_EQ(value, 0x1234);
}

TEST_F(TwSlClientTest, ElementsInsideTheWindowNotifyWithFlag2AndOthersWith6)
{
    // A batch of 100 puts the whole list into one request, so any index can be answered under one
    // generation.
    SubscribeList(100, 0, 10);
    Deliver(Status(kList, 100, 0));
    // at(0) throws when no request was made, which fails the test instead of reading past the
    // vector.
    const uint8_t generation = uint8_t(Requests().at(0)[2]);
    {
        std::lock_guard lock(g_recorded.mutex);
        // Drops whatever the setup caused, so the three changes below belong to the message that
        // follows.
        g_recorded.changes.clear();
    }
    // Linear mode counts 50 rows as visible: 0 to 50 inside.
    Deliver(Elements(kList, kTwSvTypeText, generation, {{0, {'a'}}, {50, {'b'}}, {51, {'c'}}}));
    std::lock_guard lock(g_recorded.mutex);
    ASSERT_EQ(g_recorded.changes.size(), 3u);
    EXPECT_EQ(g_recorded.changes[0].flag, kTwSlFlagInWindow);
    // Index 50 is the last one inside and 51 the first outside, so the pair pins down the edge.
    EXPECT_EQ(g_recorded.changes[1].flag, kTwSlFlagInWindow);
    EXPECT_EQ(g_recorded.changes[2].flag, kTwSlFlagOutsideWindow);
    EXPECT_EQ(g_recorded.changes[2].index, 51);
}

TEST_F(TwSlClientTest, MessagesFromAnotherProcessorOrTooShortChangeNothing)
{
    SubscribeList(5);
    Deliver(Status(kList, 5, 0));
    const uint8_t generation = uint8_t(Requests().at(0)[2]);
    Deliver(TextElementsFrom(0, 5, generation));
    ASSERT_TRUE(Present(4));
    // The valid messages so far may have raised events. The checks below compare against this
    // number.
    const size_t eventsBefore = Events().size();

    // The same list id from another node and over another transport: no
    // delete, no expiry, no element, no event.
    Deliver(Status(kList, 0, kTwSlStatusCleared), kNode + 1);
    Deliver(Status(kList, 0, kTwSlStatusCleared), kNode, kRs485);
    // Its record would expire elements 0 to 4, had it come from the subscribed node.
    Deliver(Status(kList, 9, kTwSlStatusExpire, 0, 0, {0, 6, 0, 0, 0, 4}), kNode + 1);
    Deliver(Elements(kList, kTwSvTypeText, generation, {{7, {'z'}}}), kNode + 1);
    // From the right node, but for a list that was never subscribed.
    Deliver(Elements(kList + 1, kTwSvTypeText, 0, {{0, {'z'}}}));
    EXPECT_TRUE(Present(4));
    EXPECT_FALSE(Present(7));
    EXPECT_FALSE(Present(0, kList + 1));
    uint16_t expiry = 0;
    ASSERT_EQ(TwSvDbGetExpiry(kList, 0, &expiry), 0);
    // kTwSvDbNoExpiry shows that the foreign expire status set no deadline on the elements.
    EXPECT_EQ(expiry, kTwSvDbNoExpiry);
    EXPECT_EQ(Events().size(), eventsBefore);

    // Statuses of 2 to 5 bytes and element messages of 2 to 4 bytes are
    // dropped and counted, never read past their end.
    const Bytes status = Status(kList, 0, kTwSlStatusCleared);
    const Bytes elements = Elements(kList, kTwSvTypeText, generation, {});
    const uint16_t malformed = TwSLClient::GetStat(kTwSlStatMalformed);
    for (size_t length = 2; length < kTwSlStatusMinLength; ++length)
        Deliver(Bytes(status.begin(), status.begin() + long(length)));
    for (size_t length = 2; length < kTwSlElementsMinLength; ++length)
        Deliver(Bytes(elements.begin(), elements.begin() + long(length)));
    // Lengths 2 to 5 make four short statuses and 2 to 4 make three short element messages, each
    // counted once.
    EXPECT_EQ(TwSLClient::GetStat(kTwSlStatMalformed), malformed + 4 + 3);
    EXPECT_TRUE(Present(4));
    EXPECT_EQ(Events().size(), eventsBefore);
}

TEST_F(TwSlClientTest, StatusFlagsDeleteExpireAndReportChangedElements)
{
    SubscribeList(10);
    Deliver(Status(kList, 10, 0));
    const uint8_t generation = uint8_t(Requests().at(0)[2]);
    Deliver(TextElementsFrom(0, 10, generation));
    ASSERT_TRUE(Present(9));

    // Elements 2 to 4 expire; two changed rows are listed, one unlisted.
    const Bytes records{0, 6, 0, 2, 0, 4, 1, 5, 0, 0, 3, 1, 5, 0, 0, 8, 1, 5, 1, 0, 0};
    Deliver(Status(kList, 10, kTwSlStatusExpire, 0, 0, records));
    const TwSlEvent event = Events().back();
    EXPECT_EQ(event.first, 2);
    EXPECT_EQ(event.last, 4);
    EXPECT_EQ(event.changedCount, 2);
    EXPECT_EQ(event.changed[0], 3);
    EXPECT_EQ(event.changed[1], 8);
    // Both bits are set at once: the listed rows don't hide that another change came without its
    // row.
    EXPECT_EQ(event.eventBits, kTwSlEventChangedListed | kTwSlEventChangedUnlisted);
    EXPECT_EQ(event.statusFlags, kTwSlStatusExpire);
    EXPECT_EQ(event.context, this);
    // One millisecond short of the deadline the elements are still there. The next step lands on
    // it exactly.
    Advance(kTwSvDbExpiryMs - 1);
    EXPECT_TRUE(Present(3));
    Advance(1);
    EXPECT_FALSE(Present(2));
    EXPECT_FALSE(Present(4));
    // The range includes both its ends and stops there.
    EXPECT_TRUE(Present(5));

    // The last element goes; then the whole list.
    Deliver(Status(kList, 9, kTwSlStatusDropLast));
    EXPECT_FALSE(Present(9));
    EXPECT_TRUE(Present(8));
    Deliver(Status(kList, 0, kTwSlStatusEmptied));
    EXPECT_FALSE(Present(8));
    TwSlListView view{};
    ASSERT_TRUE(TwSLClient::ListForTests(kList, kEth, kNode, &view));
    // The list itself stays known to the client, with size 0. Only its elements are gone.
    EXPECT_EQ(view.size, 0);
}

TEST_F(TwSlClientTest, AFailedRenewalReportsTheListEmptyAfterThreeSweepsAndKeepsSubscribing)
{
    SubscribeList(5);
    // From here no frame is acknowledged, so the renewal can't succeed.
    link_.SetAutoAcknowledge(kEth, false);
    TwSLClient::RunRenewalForTests();
    for (int step = 0; step < 10; ++step)
        Advance(500); // the renewal's retries run out
    // The failed renewal puts a confirmed list back to new, and the countdown of sweeps starts.
    ASSERT_EQ(State(), kTwSlNew);
    TwSlListView view{};
    ASSERT_TRUE(TwSLClient::ListForTests(kList, kEth, kNode, &view));
    EXPECT_EQ(view.failureCountdown, kTwSlFailureSweeps);

    const size_t eventsBefore = Events().size();
    TwSLClient::RunExpirySweepForTests();
    TwSLClient::RunExpirySweepForTests();
    // Two sweeps stay silent, which gives the processor time to come back before the list is shown
    // as empty.
    EXPECT_EQ(Events().size(), eventsBefore);
    TwSLClient::RunExpirySweepForTests();
    ASSERT_EQ(Events().size(), eventsBefore + 1);
    EXPECT_EQ(Events().back().size, 0);
    // Nothing came from the processor. The client makes up the same event an emptied list would
    // give, so the receiver needs no separate case for a lost one.
    EXPECT_EQ(Events().back().statusFlags, kTwSlStatusEmptied);
    EXPECT_EQ(State(), kTwSlNew);

    link_.Clear();
    // The list is new again, so this run sends a full subscription for it and not a renewal.
    TwSLClient::RunRenewalForTests();
    EXPECT_EQ(link_.Messages(kTwMsgSlSubscribe).size(), 1u);

    // A list new from the start, never confirmed, reports nothing.
    const TwSubscribeItem other{kList + 1, kEth, kNode};
    TwSlListView fresh{};
    ASSERT_EQ(TwSLClient::Subscribe(&other, 1), 0);
    ASSERT_TRUE(TwSLClient::ListForTests(kList + 1, kEth, kNode, &fresh));
    // A failed list had kTwSlFailureSweeps here. 255 marks one that has no countdown running.
    EXPECT_EQ(fresh.failureCountdown, 255);
}

TEST_F(TwSlClientTest, AListNoPageAsksForLeavesSilentlyAfter31Sweeps)
{
    SubscribeList(5);
    Deliver(Status(kList, 5, 0));
    Deliver(TextElementsFrom(0, 5, uint8_t(Requests().at(0)[2])));
    ASSERT_TRUE(Present(0));
    // An empty request is valid and means that no list is wanted now. The list is not dropped at
    // once, so its elements survive a short absence.
    ASSERT_EQ(TwSLClient::Subscribe(nullptr, 0), 0);
    const size_t eventsBefore = Events().size();
    // Stops one sweep short of the limit. The single sweep after the check is the one that removes
    // the list.
    for (int sweep = 1; sweep < kTwSlUnrequestedSweeps; ++sweep)
        TwSLClient::RunExpirySweepForTests();
    EXPECT_TRUE(Present(0));
    TwSLClient::RunExpirySweepForTests();
    EXPECT_FALSE(Present(0));
    EXPECT_EQ(State(), kTwSlFree);
    // The store loses the elements and the receiver gets one emptied event, while the processor is
    // told nothing.
    ASSERT_EQ(Events().size(), eventsBefore + 1);
    EXPECT_EQ(Events().back().statusFlags, kTwSlStatusEmptied);
    EXPECT_TRUE(link_.Messages(kTwMsgSlUnsubscribe).empty());
}

TEST_F(TwSlClientTest, PositionReportsFollowTheOptionsAndUnsubscribeDropsTheElements)
{
    SubscribeList(5);
    // Returns 0 although no report goes out: the list is known, but its options don't ask for
    // positions yet.
    ASSERT_EQ(TwSLClient::ReportPosition(kList, 3, 1), 0);
    Settle();
    EXPECT_TRUE(link_.Messages(kTwMsgSlPosition).empty());
    // The record of kind 2 carries the options. After it, the same call sends a report.
    Deliver(Status(kList, 5, 0, 0, 0, {2, 6, 0, 1, 0, 0}));
    ASSERT_EQ(TwSLClient::ReportPosition(kList, 3, 1), 0);
    Settle();
    const auto positions = link_.Messages(kTwMsgSlPosition);
    ASSERT_EQ(positions.size(), 1u);
    // The list, then 3 and 1 as given, all 16-bit. It goes as a datagram, not as a reliable frame
    // like the subscription.
    EXPECT_EQ(positions[0].payload, (Bytes{kTwMsgSlPosition, 0x01, 0x2C, 0, 3, 0, 1}));
    EXPECT_EQ(positions[0].frameType, kTwtFrameDatagram);
    // A list the client doesn't know gives 1, unlike the silent 0 above.
    EXPECT_EQ(TwSLClient::ReportPosition(kList + 1, 0, 0), 1);

    Deliver(TextElementsFrom(0, 5, uint8_t(Requests().at(0)[2])));
    ASSERT_TRUE(Present(0));
    // Unlike the sweeps, an explicit unsubscribe tells the processor and removes the elements
    // right away.
    ASSERT_EQ(TwSLClient::Unsubscribe(kTwSlAllLists, 0), 0);
    Settle();
    EXPECT_EQ(link_.Messages(kTwMsgSlUnsubscribe).size(), 1u);
    EXPECT_FALSE(Present(0));
    EXPECT_EQ(State(), kTwSlFree);
    // The list has gone already, so a second unsubscribe finds nothing and returns 1.
    EXPECT_EQ(TwSLClient::Unsubscribe(kList, 0), 1);
}

} // namespace
