// The system-variable client over the real transaction layer, the real
// store and fake transports, on a virtual clock.
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/win_timer.h"
#include "tests/support/fake_link.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::FakeFrame;
using quarro::test::FakeLink;

// Runs the subscription client against the real store and transaction layer, with fake links
// standing in for the nodes. A test subscribes to ids, injects value messages through Send, and
// checks both the frames the client sent and what reached the store. Values and Ids translate
// between test data and message bytes. Timers follow the virtual clock, so Advance drives
// renewals, resends and expiries, and Settle lets pending work finish before frames are counted.
constexpr uint8_t kNode = 7;
constexpr TwtTransportId kEth = kTwtTransportEthernet;
constexpr TwtTransportId kRs485 = kTwtTransportRs485;

struct Record {
    uint16_t id;
    uint8_t type;
    Bytes value;
};

// Each record is the id, a type byte, a length and the value, with id and length high byte first.
// Id 40 with the two bytes 12 34 becomes 00 28, the type, 00 02, 12 34.
Bytes Values(const std::vector<Record>& records)
{
    Bytes message{kTwMsgSvValues};
    for (const Record& r : records) {
        const auto length = static_cast<uint16_t>(r.value.size());
        message.insert(message.end(), {static_cast<uint8_t>(r.id >> 8), static_cast<uint8_t>(r.id), r.type,
                                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        message.insert(message.end(), r.value.begin(), r.value.end());
    }
    return message;
}

// Ids start after the message byte, two bytes each with the high byte first, so 00 8B gives 139.
// The bound leaves out an odd trailing byte.
std::vector<uint16_t> Ids(const FakeFrame& frame)
{
    std::vector<uint16_t> ids;
    for (size_t i = 1; i + 1 < frame.payload.size(); i += 2)
        ids.push_back(static_cast<uint16_t>(frame.payload[i] << 8 | frame.payload[i + 1]));
    return ids;
}

class TwSvClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timer service and the store come up first, then the transaction layer that the
        // transports are added to, and the client last. TearDown goes through the same layers in
        // reverse.
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kEth));
        ASSERT_TRUE(link_.AddTransport(kRs485, 80));
        ASSERT_EQ(TwSvClientInit(), 0);
    }

    void TearDown() override
    {
        TwSvClientResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(quarro::test::SettleTimers());
    }
    void Settle() { ASSERT_TRUE(quarro::test::SettleTimers()); }

    static void Subscribe(const std::vector<TwSubscribeItem>& items, uint8_t flags = 0)
    {
        ASSERT_EQ(TwSvClientSubscribeWithFlags(items.data(), static_cast<uint16_t>(items.size()), flags), 0);
    }

    void Send(const std::vector<Record>& records, uint8_t node = kNode, TwtTransportId transport = kEth)
    {
        link_.Deliver(transport, node, Values(records));
    }

    // A successful length query is the test for existence, so an empty value counts as present
    // too.
    static bool Present(uint16_t id)
    {
        uint16_t length = 0;
        return TwSvDbGetLength(id, 0, &length) == 0;
    }

    static int32_t IntOf(uint16_t id)
    {
        int32_t value = -1;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed read is
        // recorded here and the caller goes on with whatever was left in value.
        EXPECT_EQ(TwSvDbGetInt(id, &value), 0) << id;
        return value;
    }

    // Declared before the link so that virtual time is in place when the link is built and stays
    // until it is destroyed.
    host::VirtualClock clock_{400000};
    FakeLink link_;
};

TEST_F(TwSvClientTest, FortyIdsOfOneProcessorGoInTwoMessages)
{
    std::vector<TwSubscribeItem> items;
    for (uint16_t id = 100; id < 140; ++id)
        items.push_back({id, kEth, kNode});
    items.push_back({105, kEth, kNode}); // a repeat adds nothing
    Subscribe(items);
    Settle();
    const auto messages = link_.Messages(kTwMsgSvSubscribe);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].frameType, kTwtFrameReliable);
    // The first message is full: one message byte plus two per id. It holds 100 to 138, which
    // leaves only 139 for the second.
    EXPECT_EQ(messages[0].payload.size(), 1u + 2 * kTwSvIdsPerMessage);
    std::vector<uint16_t> sent = Ids(messages[0]);
    const std::vector<uint16_t> second = Ids(messages[1]);
    EXPECT_EQ(second, (std::vector<uint16_t>{139}));
    sent.insert(sent.end(), second.begin(), second.end());
    std::vector<uint16_t> expected;
    for (uint16_t id = 100; id < 140; ++id)
        expected.push_back(id);
    // Comparing the joined lists shows that no id was lost, doubled or reordered at the split.
    EXPECT_EQ(sent, expected);
    for (const FakeFrame& frame : messages)
        EXPECT_EQ(frame.node, kNode);
}

TEST_F(TwSvClientTest, ReplacingTheSetUnsubscribesOnlyWhatWentAndItsValueExpires)
{
    constexpr uint16_t A = 10, B = 11, C = 12;
    Subscribe({{A, kEth, kNode}, {B, kEth, kNode}});
    // Receiving a value is what gives A something in the store that can expire later, and it
    // leaves both entries subscribed before the set is replaced.
    Send({{A, kTwSvTypeUInt8, {1}}, {B, kTwSvTypeUInt8, {2}}});
    Settle();
    ASSERT_EQ(TwSvClientStateForTests(kEth, kNode, A), kTwSvSubscribed);
    link_.Clear();

    Subscribe({{B, kEth, kNode}, {C, kEth, kNode}});
    Settle();
    const auto unsubscribed = link_.Messages(kTwMsgSvUnsubscribe);
    const auto subscribed = link_.Messages(kTwMsgSvSubscribe);
    ASSERT_EQ(unsubscribed.size(), 1u);
    ASSERT_EQ(subscribed.size(), 1u);
    EXPECT_EQ(Ids(unsubscribed[0]), (std::vector<uint16_t>{A}));
    EXPECT_EQ(Ids(subscribed[0]), (std::vector<uint16_t>{C}));
    // Just the two frames for A and C: B is in both sets and causes no traffic.
    EXPECT_EQ(link_.Frames().size(), 2u);
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, A), kTwSvFree);
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, B), kTwSvSubscribed);

    uint16_t ms = 0;
    // The value of a dropped id is not deleted at once. It gets an expiry counted from the
    // unsubscription, so it is still there one millisecond before the end.
    ASSERT_EQ(TwSvDbGetExpiry(A, 0, &ms), 0);
    EXPECT_EQ(ms, kTwSvDbExpiryMs);
    Advance(kTwSvDbExpiryMs - 1);
    EXPECT_TRUE(Present(A));
    Advance(1);
    EXPECT_FALSE(Present(A));
    EXPECT_EQ(IntOf(B), 2);
}

TEST_F(TwSvClientTest, ValuesAreTakenOnlyFromTheSubscribedNode)
{
    constexpr uint16_t A = 20, B = 21, X = 22;
    Subscribe({{A, kEth, kNode}, {B, kEth, kNode}});
    // X has no entry: the parse ends there, so B is not taken either.
    Send({{A, kTwSvTypeUInt8, {1}}, {X, kTwSvTypeUInt8, {2}}, {B, kTwSvTypeUInt8, {3}}});
    EXPECT_EQ(IntOf(A), 1);
    EXPECT_FALSE(Present(X));
    EXPECT_FALSE(Present(B));
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, A), kTwSvSubscribed);
    // B's own record was in the message, but the parse stopped before it, so its entry has not
    // moved on from new.
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, B), kTwSvNew);

    // The same id from another node or over another transport is refused.
    Send({{B, kTwSvTypeUInt8, {4}}}, kNode + 1);
    Send({{B, kTwSvTypeUInt8, {5}}}, kNode, kRs485);
    EXPECT_FALSE(Present(B));
    // The same id from the right node and transport is taken, which shows that the two refusals
    // came from the source and not from B's state.
    Send({{B, kTwSvTypeUInt8, {6}}});
    EXPECT_EQ(IntOf(B), 6);
}

TEST_F(TwSvClientTest, WildcardTakesAnyProcessorIdOfItsNodeButNeverThePanelsOwn)
{
    ASSERT_EQ(TwSvDbSetBool(63900, 1), 0); // a local variable
    Subscribe({{kTwSvWildcard, kEth, kNode}});
    // Under a wildcard a refused id does not end the parse, unlike an id without an entry: 64100
    // and 64499 are stored although they follow 63900 and 64600. The local boolean was set to 1
    // beforehand so that taking the 0 sent here would show.
    Send({{30, kTwSvTypeUInt8, {1}},
          {63900, kTwSvTypeBool, {0}},
          {64600, kTwSvTypeText, {'x'}},
          {65535, kTwSvTypeUInt8, {1}},
          {63799, kTwSvTypeUInt8, {2}},
          {64100, kTwSvTypeUInt8, {3}},
          {64499, kTwSvTypeUInt8, {4}}});
    EXPECT_EQ(IntOf(30), 1);
    EXPECT_EQ(IntOf(63799), 2);
    EXPECT_EQ(IntOf(64100), 3);
    EXPECT_EQ(IntOf(64499), 4);
    uint8_t flag = 0;
    ASSERT_EQ(TwSvDbGetBool(63900, &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(Present(64600));
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, kTwSvWildcard), kTwSvSubscribed);
    Send({{31, kTwSvTypeUInt8, {1}}}, kNode + 1);
    EXPECT_FALSE(Present(31));
}

TEST_F(TwSvClientTest, RecordsAreDecodedByTypeAndMalformedOnesSkippedByLength)
{
    Subscribe({{kTwSvWildcard, kEth, kNode}});
    // Numbers travel high byte first. A record that does not fit its type is stepped over by its
    // declared length, which is why the text of 47 is still found after 44, 45 and 46.
    Send({{40, kTwSvTypeUInt16, {0x12, 0x34}},
          {41, kTwSvTypeInt8, {0xFE}},
          {42, kTwSvTypeInt32, {0xFF, 0xFF, 0xFF, 0xFD}},
          {43, kTwSvTypeUInt32, {0x00, 0x01, 0x00, 0x02}},
          {44, kTwSvTypeInt16, {0x80, 0x00, 0x01}}, // wrong length
          {45, kTwSvTypeUInt8, {}},                 // wrong length
          {46, 9, {1, 2}},                          // unknown type
          {47, kTwSvTypeText, {'h', 'i'}},
          {48, kTwSvTypeBool, {1, 0}}, // wrong length
          {49, kTwSvTypeBytes, {}}});
    EXPECT_EQ(IntOf(40), 0x1234);
    uint16_t length = 0;
    ASSERT_EQ(TwSvDbGetLength(40, 0, &length), 0);
    EXPECT_EQ(length, 2);
    // Signed types keep their sign when widened: the single byte FE reads as -2, and FF FF FF FD
    // as -3.
    EXPECT_EQ(IntOf(41), -2);
    EXPECT_EQ(IntOf(42), -3);
    EXPECT_EQ(IntOf(43), 0x10002);
    for (uint16_t id : {44, 45, 46, 48})
        EXPECT_FALSE(Present(id)) << id;
    uint8_t text[4] = {};
    uint32_t type = 0;
    length = sizeof text;
    TwSvDbReadReq request{47, &type, &length, text};
    ASSERT_EQ(TwSvDbReadValue(&request), 0);
    EXPECT_EQ(type, kTwSvTypeText);
    EXPECT_EQ(Bytes(text, text + length), (Bytes{'h', 'i'}));
    // Zero length is valid for bytes, though the same length made the integer 45 unacceptable.
    ASSERT_EQ(TwSvDbGetLength(49, 0, &length), 0);
    EXPECT_EQ(length, 0);

    // A record that runs past the end ends the message.
    Bytes truncated = Values({{50, kTwSvTypeUInt8, {1}}, {51, kTwSvTypeText, {'a', 'b', 'c'}}});
    // Record 51 now declares three bytes with only two left. Record 50 was complete and had
    // already been taken.
    truncated.pop_back();
    link_.Deliver(kEth, kNode, truncated);
    EXPECT_EQ(IntOf(50), 1);
    EXPECT_FALSE(Present(51));
}

TEST_F(TwSvClientTest, RenewalRunsEveryTenSecondsAndRs485OnEverySixth)
{
    Subscribe({{60, kEth, kNode}, {61, kRs485, 5}});
    Settle();
    EXPECT_EQ(link_.Messages(kTwMsgSvSubscribe).size(), 2u);
    // Both entries need a value first, so that the timer runs send renewals for them and not new
    // subscriptions.
    Send({{60, kTwSvTypeUInt8, {1}}});
    Send({{61, kTwSvTypeUInt8, {1}}}, 5, kRs485);
    std::vector<int> ethRuns, rs485Runs;
    for (int run = 1; run <= 12; ++run) {
        // Emptying the link before each step ties every renewal to its run number. Twelve runs
        // cover two RS-485 rounds, which shows a steady interval and not a single hit.
        link_.Clear();
        Advance(kTwSvRenewalMs);
        for (const FakeFrame& frame : link_.Messages(kTwMsgSvRenew))
            (frame.transport == kEth ? ethRuns : rs485Runs).push_back(run);
    }
    EXPECT_EQ(ethRuns, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(rs485Runs, (std::vector<int>{6, 12}));
}

TEST_F(TwSvClientTest, FailedRenewComesBackAsSubscribeAndItsValueExpires)
{
    Subscribe({{70, kEth, kNode}, {71, kEth, kNode}});
    Send({{70, kTwSvTypeUInt8, {1}}, {71, kTwSvTypeUInt8, {1}}});
    Settle();
    // Switched off only after the subscriptions have settled, so the renewal is the message that
    // goes unanswered.
    link_.SetAutoAcknowledge(kEth, false);
    link_.Clear();
    Advance(kTwSvRenewalMs);
    ASSERT_EQ(link_.Messages(kTwMsgSvRenew).size(), 1u);
    // Four sendings 500 ms apart, failed one period after the last.
    for (int i = 0; i < 4; ++i)
        Advance(500);
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, 70), kTwSvNew);
    uint16_t ms = 0;
    ASSERT_EQ(TwSvDbGetExpiry(70, 0, &ms), 0);
    EXPECT_EQ(ms, kTwSvDbExpiryMs);

    // A fresh value for 71 keeps it; the next run subscribes both again.
    Send({{71, kTwSvTypeUInt8, {2}}});
    link_.SetAutoAcknowledge(kEth, true);
    link_.Clear();
    // The four 500 ms steps already used 2000 ms of this interval, so the clock lands exactly on
    // the next run.
    Advance(kTwSvRenewalMs - 2000);
    const auto again = link_.Messages(kTwMsgSvSubscribe);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Ids(again[0]), (std::vector<uint16_t>{70}));
    EXPECT_EQ(link_.Messages(kTwMsgSvRenew).size(), 1u);
    Advance(kTwSvDbExpiryMs);
    EXPECT_FALSE(Present(70));
    EXPECT_TRUE(Present(71));
}

TEST_F(TwSvClientTest, UnsubscribeAllLetsHundredsOfValuesExpireTogether)
{
    std::vector<TwSubscribeItem> items;
    std::vector<Record> records;
    for (uint16_t id = 1000; id < 1450; ++id) {
        items.push_back({id, kEth, kNode});
        records.push_back({id, kTwSvTypeUInt8, {1}});
    }
    Subscribe(items);
    // The 450 records go out in messages of up to 100; the clamp makes the last one hold the
    // remaining 50.
    for (size_t first = 0; first < records.size(); first += 100)
        Send(std::vector<Record>(records.begin() + first,
                                 records.begin() + std::min(records.size(), first + 100)));
    Settle();
    ASSERT_EQ(TwSvDbCountForTests(), 450u);
    link_.Clear();
    ASSERT_EQ(TwSvClientUnsubscribe(), 0);
    Settle();
    // This call drops the subscriptions without telling the node, whereas replacing the set sends
    // unsubscribe messages.
    EXPECT_TRUE(link_.Frames().empty());

    // The renewal timer keeps running meanwhile and finds nothing to renew.
    Advance(kTwSvDbExpiryMs - 1);
    EXPECT_EQ(TwSvDbCountForTests(), 450u);
    EXPECT_TRUE(link_.Frames().empty());
    Advance(1);
    EXPECT_EQ(TwSvDbCountForTests(), 0u);
    // A new subscription after everything has expired shows that the renewal timer is still
    // running and picks up new entries.
    Subscribe({{5, kEth, kNode}});
    Send({{5, kTwSvTypeUInt8, {1}}});
    link_.Clear();
    Advance(kTwSvRenewalMs);
    EXPECT_EQ(link_.Messages(kTwMsgSvRenew).size(), 1u);
}

TEST_F(TwSvClientTest, TrackedUnsubscriptionsArePendingUntilAnswered)
{
    Subscribe({{80, kEth, kNode}, {81, kRs485, 4}});
    Send({{80, kTwSvTypeUInt8, {1}}});
    Send({{81, kTwSvTypeUInt8, {1}}}, 4, kRs485);
    Settle();
    // The transports have to be stuck before the set is emptied; otherwise the requests could be
    // answered before they are counted.
    link_.SetStuck(kEth, true);
    link_.SetStuck(kRs485, true);
    // No items at all means an empty set, so both entries are unsubscribed. There is one tracked
    // request per node, and the count drops by one with each release.
    ASSERT_EQ(TwSvClientSubscribeWithFlags(nullptr, 0, kTwSvTrack), 0);
    EXPECT_EQ(TwSvClientTrackedRequests(0), 2u);
    ASSERT_TRUE(link_.ReleaseOne(kEth));
    Settle();
    EXPECT_EQ(TwSvClientTrackedRequests(0), 1u);
    ASSERT_TRUE(link_.ReleaseOne(kRs485));
    Settle();
    EXPECT_EQ(TwSvClientTrackedRequests(0), 0u);
    EXPECT_EQ(link_.Messages(kTwMsgSvUnsubscribe).size(), 2u);
}

TEST_F(TwSvClientTest, TablesHaveFixedCapacity)
{
    // 26 processors: the 26th is never served.
    std::vector<TwSubscribeItem> nodes;
    for (uint8_t node = 1; node <= kTwSvAddresses + 1; ++node)
        nodes.push_back({90, kEth, node});
    Subscribe(nodes);
    Settle();
    auto messages = link_.Messages(kTwMsgSvSubscribe);
    // Each node gets its own message, so the number of messages equals the number of nodes served.
    // The call itself still returns 0 when the table is full.
    EXPECT_EQ(messages.size(), static_cast<size_t>(kTwSvAddresses));
    EXPECT_TRUE(std::none_of(messages.begin(), messages.end(),
                             [](const FakeFrame& f) { return f.node == kTwSvAddresses + 1; }));

    // 501 variables: the last finds no entry.
    link_.Clear();
    std::vector<TwSubscribeItem> many;
    for (uint16_t id = 0; id <= kTwSvSubscriptions; ++id)
        many.push_back({static_cast<uint16_t>(2000 + id), kEth, kNode});
    // This replaces the earlier set, which frees its entries for the new ids. All of them belong
    // to one node, so the limit reached here is the one on variables.
    Subscribe(many);
    Settle();
    size_t ids = 0;
    for (const FakeFrame& frame : link_.Messages(kTwMsgSvSubscribe))
        ids += Ids(frame).size();
    // Ids are summed over all messages because one message cannot hold them all. The ids from 2000
    // on fill the table, and 2500 is left without an entry.
    EXPECT_EQ(ids, static_cast<size_t>(kTwSvSubscriptions));
    EXPECT_EQ(TwSvClientStateForTests(kEth, kNode, 2000 + kTwSvSubscriptions), kTwSvFree);
}

TEST_F(TwSvClientTest, CallsBeforeInitAreRefused)
{
    EXPECT_EQ(TwSvClientInit(), 1);
    // Only the client is taken down. The store and the transaction layer stay up, so the refusals
    // below come from the client's own check.
    TwSvClientResetForTests();
    const TwSubscribeItem item{1, kEth, kNode};
    EXPECT_EQ(TwSvClientSubscribe(&item, 1), kTwSvNotInitialised);
    EXPECT_EQ(TwSvClientSubscribeWithFlags(&item, 1, 0), kTwSvNotInitialised);
    EXPECT_EQ(ClientSubscribe(&item, 1, 0), kTwSvNotInitialised);
    EXPECT_EQ(TwSvClientUnsubscribe(), kTwSvNotInitialised);
    // Gives any frame that was queued in spite of the refusals time to reach the link before it is
    // checked for being empty.
    Settle();
    EXPECT_TRUE(link_.Frames().empty());
}

} // namespace
