// The store and the variable client under real threads and the real
// clock, for ThreadSanitizer: writers on several threads, a change callback
// that reads and writes the store again, expiries on the timer thread, and
// values arriving while the page's set is replaced.
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "host/thread.h"
#include "platform/win_timer.h"
#include "tests/support/fake_link.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

constexpr uint16_t kWriters = 4;
constexpr uint16_t kIdsPerWriter = 200;
constexpr uint16_t kMirrorOffset = 20000;
constexpr uint16_t kExpiringBase = 40000;
constexpr int kRounds = 20;

std::atomic<int> g_notified{0};
std::atomic<int> g_expiredSeen{0};

// Re-enters the store: a plain value is copied to its mirror id, so the
// mirror always ends equal to the value's last write; an expiry of a
// short-lived value is checked to have removed it.
void MirrorCB(TwSvDbChange* change)
{
    g_notified.fetch_add(1);
    uint32_t type = 0;
    if (change->id >= kExpiringBase) {
        if (change->flag == 0 && TwSvDbGetType(change->id, &type) != 0)
            g_expiredSeen.fetch_add(1);
        return;
    }
    int32_t value = 0;
    if (change->id < kMirrorOffset && TwSvDbGetInt(change->id, &value) == 0)
        TwSvDbSetInt(static_cast<uint16_t>(change->id + kMirrorOffset), value);
}

TEST(TwSvThreads, WritersAndAReenteringCallbackKeepTheStoreConsistent)
{
    ASSERT_TRUE(WinTimerInit());
    ASSERT_EQ(TwSvDbInit(), 0);
    TwSvDbSetChangeCallback(MirrorCB, nullptr);
    std::vector<host::Thread> threads(kWriters);
    for (uint16_t w = 0; w < kWriters; ++w) {
        ASSERT_TRUE(threads[w].Start([w] {
            for (int round = 1; round <= kRounds; ++round) {
                for (uint16_t i = 0; i < kIdsPerWriter; ++i) {
                    const auto id = static_cast<uint16_t>(1 + w * kIdsPerWriter + i);
                    TwSvDbSetInt(id, round * 1000 + id);
                    // Short-lived values expire on the timer thread meanwhile.
                    const uint8_t byte = static_cast<uint8_t>(round);
                    const TwSvDbValue value{static_cast<uint16_t>(kExpiringBase + id), kTwSvTypeUInt8, 1, &byte};
                    const TwSvDbWriteReq request{&value, nullptr, static_cast<uint16_t>(1 + i % 5)};
                    TwSvDbWrite(&request);
                }
                TwSvDbDeleteId(static_cast<uint16_t>(1 + w * kIdsPerWriter));
            }
            return uint32_t{0};
        }, "SvWriter"));
    }
    for (host::Thread& thread : threads)
        ASSERT_TRUE(thread.Join(60000));
    ASSERT_TRUE(quarro::test::WaitUntil([] {
        uint32_t type = 0;
        for (uint16_t id = 1; id <= kWriters * kIdsPerWriter; ++id)
            if (TwSvDbGetType(static_cast<uint16_t>(kExpiringBase + id), &type) == 0)
                return false;
        return true;
    }, 10000));

    for (uint16_t id = 1; id <= kWriters * kIdsPerWriter; ++id) {
        int32_t value = 0;
        int32_t mirror = 0;
        const bool deleted = (id - 1) % kIdsPerWriter == 0;
        if (deleted) {
            EXPECT_EQ(TwSvDbGetInt(id, &value), 1) << id;
            continue;
        }
        ASSERT_EQ(TwSvDbGetInt(id, &value), 0) << id;
        ASSERT_EQ(TwSvDbGetInt(static_cast<uint16_t>(id + kMirrorOffset), &mirror), 0) << id;
        EXPECT_EQ(value, kRounds * 1000 + id);
        EXPECT_EQ(mirror, value);
    }
    EXPECT_GT(g_expiredSeen.load(), 0);
    TwSvDbResetForTests();
    WinTimerShutdown();
}

TEST(TwSvThreads, ValuesArriveWhileTheSetIsReplacedAndRenewed)
{
    ASSERT_TRUE(WinTimerInit());
    ASSERT_EQ(TwSvDbInit(), 0);
    ASSERT_EQ(TwtInit(), kTwtOk);
    quarro::test::FakeLink link;
    ASSERT_TRUE(link.AddTransport(kTwtTransportEthernet));
    ASSERT_EQ(TwSvClientInit(), 0);
    TwSvDbSetChangeCallback(MirrorCB, nullptr);

    std::atomic<bool> stop{false};
    host::Thread sender;
    ASSERT_TRUE(sender.Start([&] {
        uint8_t round = 0;
        while (!stop.load()) {
            std::vector<uint8_t> message{kTwMsgSvValues};
            for (uint16_t id = 100; id < 140; ++id)
                message.insert(message.end(), {0, static_cast<uint8_t>(id), kTwSvTypeUInt8, 0, 1, round});
            link.Deliver(kTwtTransportEthernet, 7, message);
            ++round;
        }
        return uint32_t{0};
    }, "SvSender"));

    std::vector<TwSubscribeItem> even, odd;
    for (uint16_t id = 100; id < 140; ++id)
        (id % 2 == 0 ? even : odd).push_back({id, kTwtTransportEthernet, 7});
    // Once a value has made an even id subscribed, the first replacement
    // has something to unsubscribe.
    ASSERT_EQ(TwSvClientSubscribe(even.data(), static_cast<uint16_t>(even.size())), 0);
    ASSERT_TRUE(quarro::test::WaitUntil(
        [] { return TwSvClientStateForTests(kTwtTransportEthernet, 7, 100) == kTwSvSubscribed; }));
    for (int i = 1; i < 200; ++i) {
        const auto& set = i % 2 == 0 ? even : odd;
        ASSERT_EQ(TwSvClientSubscribe(set.data(), static_cast<uint16_t>(set.size())), 0);
        if (i % 50 == 0) {
            ASSERT_EQ(TwSvClientUnsubscribe(), 0);
        }
    }
    stop = true;
    ASSERT_TRUE(sender.Join(10000));
    ASSERT_TRUE(quarro::test::SettleTimers());
    // The last set was the odd ids: each is subscribed or about to be.
    for (const TwSubscribeItem& item : odd)
        EXPECT_NE(TwSvClientStateForTests(item.transport, item.node, item.id), kTwSvFree);
    for (const TwSubscribeItem& item : even)
        EXPECT_EQ(TwSvClientStateForTests(item.transport, item.node, item.id), kTwSvFree);
    EXPECT_GT(link.Messages(kTwMsgSvUnsubscribe).size(), 0u);

    TwSvClientResetForTests();
    TwtResetForTests();
    TwSvDbResetForTests();
    WinTimerShutdown();
}

} // namespace
