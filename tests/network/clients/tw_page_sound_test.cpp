// The page-and-sound service over the real transaction layer and fake
// transports.
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/win_timer.h"
#include "tests/support/fake_link.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::FakeLink;

// Read straight after Deliver, with no lock and no settling: the tests count on the callbacks
// having run by the time Deliver returns.
std::vector<TwPageJump> g_jumps;
std::vector<TwSoundCmd> g_sounds;

void OnPage(TwPageJump* jump)
{
    g_jumps.push_back(*jump);
}

void OnSound(TwSoundCmd* sound)
{
    g_sounds.push_back(*sound);
}

// Its value is never used. The tests check that its address comes back in the context field of the
// requests.
int g_context = 0;

// Two transports are attached, so a test can tell whether a request or report kept to the right
// one. The service comes up last, on top of the timers and the transaction layer, and goes down
// first.
class TwPageSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_jumps.clear();
        g_sounds.clear();
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kTwtTransportEthernet));
        ASSERT_TRUE(link_.AddTransport(kTwtTransportRs485, 50));
        ASSERT_EQ(TwPageSoundInit(), 0);
    }

    void TearDown() override
    {
        TwPageSoundResetForTests();
        TwtResetForTests();
        WinTimerShutdown();
    }

    host::VirtualClock clock_{300000};
    FakeLink link_;
};

TEST_F(TwPageSoundTest, RequestsReachTheCallbacksWithTheirSender)
{
    // Nothing registered yet: requests are dropped.
    link_.Deliver(kTwtTransportEthernet, 7, {kTwMsgPageJump, 0, 3, 2, 0});
    EXPECT_TRUE(g_jumps.empty());
    // A null callback is refused with 1, so it is no way to unregister.
    EXPECT_EQ(TwPageSoundSetPageCallback(nullptr, nullptr), 1);
    ASSERT_EQ(TwPageSoundSetPageCallback(OnPage, &g_context), 0);
    ASSERT_EQ(TwPageSoundSetSoundCallback(OnSound, &g_context), 0);

    // One message and what must come of it. When page is false no callback is expected, and the
    // fields after it are not looked at.
    struct Case {
        Bytes payload;
        bool page;
        uint16_t pageNumber;
        uint8_t layer;
        uint8_t flags;
    };
    const Case jumps[] = {
        {{kTwMsgPageJump, 0, 3, 2, 0}, true, 3, 2, 0},
        {{kTwMsgPageJump, 0x01, 0x02, 4, 3}, true, 0x0102, 4, 3},
        {{kTwMsgPageJump, 0xFF, 0xFE}, true, 0xFFFE, 0, 0}, // short: layer and flags 0
        {{kTwMsgPageJump, 0, 3, 9}, true, 3, 9, 0},
        {{kTwMsgPageJump, 0}, false, 0, 0, 0}, // too short
        {{12, 0, 3, 2, 0}, false, 0, 0, 0},   // another service's type
    };
    for (const Case& c : jumps) {
        // Leaves one jump at most per case, so g_jumps[0] is this case's and not an earlier one's.
        g_jumps.clear();
        link_.Deliver(kTwtTransportRs485, 9, c.payload);
        // The payload length in the failure text shows which row of the table failed.
        ASSERT_EQ(g_jumps.size(), c.page ? 1u : 0u) << int(c.payload.size());
        if (!c.page)
            continue;
        // Registration happened once, without naming a transport or node. Both come from the frame
        // delivered here.
        EXPECT_EQ(g_jumps[0].transport, kTwtTransportRs485);
        EXPECT_EQ(g_jumps[0].node, 9);
        EXPECT_EQ(g_jumps[0].page, c.pageNumber);
        EXPECT_EQ(g_jumps[0].layer, c.layer);
        EXPECT_EQ(g_jumps[0].flags, c.flags);
        EXPECT_EQ(g_jumps[0].context, &g_context);
    }

    link_.Deliver(kTwtTransportEthernet, 7, {kTwMsgSound, 5, 0, 9});
    link_.Deliver(kTwtTransportEthernet, 8, {kTwMsgSound, 6, 1});
    ASSERT_EQ(g_sounds.size(), 2u);
    EXPECT_EQ(g_sounds[0].transport, kTwtTransportEthernet);
    EXPECT_EQ(g_sounds[0].node, 7);
    EXPECT_EQ(g_sounds[0].sound, 5);
    EXPECT_EQ(g_sounds[0].flags, 0);
    EXPECT_EQ(g_sounds[0].tag, 9);
    EXPECT_EQ(g_sounds[0].context, &g_context);
    EXPECT_EQ(g_sounds[1].node, 8);
    // The third byte holds the flags, and 1 is kTwSoundNoReport. The message ends there, so the
    // tag reads as 0.
    EXPECT_EQ(g_sounds[1].flags, kTwSoundNoReport);
    EXPECT_EQ(g_sounds[1].tag, 0); // past the end of a short message
    // The last table row left g_jumps empty, so this shows that sounds don't reach the page
    // callback.
    EXPECT_TRUE(g_jumps.empty());
}

TEST_F(TwPageSoundTest, DoneReportsGoBackToTheSenderSeveralAtOnce)
{
    ASSERT_EQ(TwPageSoundSendDone(kTwtTransportEthernet, 7, 9), 0);
    ASSERT_TRUE(quarro::test::SettleTimers());
    const auto done = link_.Messages(kTwMsgSoundDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload, (Bytes{kTwMsgSoundDone, 9}));
    EXPECT_EQ(done[0].node, 7);
    EXPECT_EQ(done[0].transport, kTwtTransportEthernet);
    EXPECT_EQ(done[0].frameType, kTwtFrameReliable);

    // While the transport holds them, every buffer is in flight.
    link_.SetStuck(kTwtTransportRs485, true);
    // Every accepted report keeps a buffer until the transport lets its frame go. Once
    // usableBlocks of them are held, the next report gets 1 at once and does not wait.
    for (uint8_t tag = 0; tag < kTwPageSoundPool.usableBlocks; ++tag)
        EXPECT_EQ(TwPageSoundSendDone(kTwtTransportRs485, 3, tag), 0) << int(tag);
    EXPECT_EQ(TwPageSoundSendDone(kTwtTransportRs485, 3, 99), 1);
    // Frees one frame at a time and settles, so that its completion runs before the next is
    // released.
    while (link_.ReleaseOne(kTwtTransportRs485))
        ASSERT_TRUE(quarro::test::SettleTimers());
    // The first report plus one for each buffer. The report with tag 99 was refused and never goes
    // out later.
    EXPECT_EQ(link_.Messages(kTwMsgSoundDone).size(), 1u + kTwPageSoundPool.usableBlocks);

    // A refused send is no success, and its buffer comes back.
    EXPECT_EQ(TwPageSoundSendDone(kTwtTransportTcp, 3, 1), 1);
    EXPECT_EQ(TwPageSoundSendDone(0, 3, 1), 1);
    EXPECT_EQ(TwPageSoundSendDone(kTwtTransportEthernet, 3, 1), 0);
    // The fixture has already started the service, and a second start without a reset is refused.
    EXPECT_EQ(TwPageSoundInit(), 1);
}

} // namespace
