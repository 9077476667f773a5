// The command client over the real transaction layer and fake transports,
// on a virtual clock.
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/win_timer.h"
#include "tests/support/fake_link.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::FakeFrame;
using quarro::test::FakeLink;

// Sender of the commands' statuses unless a test names another; kNode + 1 stands for a foreign
// node.
constexpr uint8_t kNode = 7;
constexpr uint8_t kDeviceId = 0x31;
constexpr TwtTransportId kEth = kTwtTransportEthernet;
constexpr TwtTransportId kStuck = kTwtTransportRs485;

// The mutex lets a done callback append while the test thread copies the list. Order matters:
// tests compare the whole vector, so it also shows which command finished first.
struct DoneLog {
    std::mutex mutex;
    std::vector<std::string> names;
};

// The done callback gets only its ctx, which carries the command's name, so the log is reached
// through this pointer. It must be set for as long as the client can still call back.
DoneLog* g_done = nullptr;

// ctx must be a terminated string that outlives the command; the tests pass literals. A null ctx
// would break the std::string built from it.
void CommandDone(void* ctx)
{
    std::lock_guard lock(g_done->mutex);
    g_done->names.push_back(static_cast<const char*>(ctx));
}

// A filler service whose datagrams occupy transaction slots.
void FillerReceive(const TwtRxFrame*) {}
void FillerComplete(const TwtCompletion*) {}

class TwTcClntTest : public ::testing::Test {
protected:
    // Built from the bottom up: timers, transaction layer, transports, then the client. The tag
    // counter starts at 40, so a test's first command carries tag 40 and its second 41, which the
    // expected payloads rely on.
    void SetUp() override
    {
        g_done = &done_;
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_TRUE(link_.AddTransport(kEth));
        ASSERT_TRUE(link_.AddTransport(kStuck, 50));
        link_.SetStuck(kStuck, true);
        ASSERT_EQ(TwTcClntInit(), 0);
        TwTcClntSetTagCounterForTests(40);
    }

    // Takes down the client before the layer and the timers under it. g_done goes last, so a
    // callback made during the resets still finds the log.
    void TearDown() override
    {
        TwTcClntResetForTests();
        TwtResetForTests();
        WinTimerShutdown();
        g_done = nullptr;
    }

    // Moves the virtual clock, then waits for the timers this made due, so the checks after it see
    // their effects. The assertion leaves only this helper, not the test that called it.
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(quarro::test::SettleTimers());
    }
    void Settle() { ASSERT_TRUE(quarro::test::SettleTimers()); }

    // Returns the client's own result: 0 when queued, 1 when refused. The const_cast only fits the
    // name into a void pointer; CommandDone reads it and never writes.
    static int Queue(const char* name, uint16_t code, uint8_t repeat, uint8_t wait,
                     TwtTransportId transport = kEth)
    {
        return TwTcClntQueueCommand(transport, kNode, kDeviceId, 0x10, code, repeat, wait, CommandDone,
                                    const_cast<char*>(name));
    }

    // Delivers a status as it would arrive: type, status, tag. Node and transport can be changed
    // so that a test can send a matching tag from the wrong sender.
    void Status(uint8_t status, uint8_t tag, uint8_t node = kNode, TwtTransportId transport = kEth)
    {
        link_.Deliver(transport, node, {kTwMsgTcStatus, status, tag});
        Settle();
    }

    // Returns a copy taken under the lock, so a comparison never reads the list while a callback
    // appends to it.
    std::vector<std::string> Done()
    {
        std::lock_guard lock(done_.mutex);
        return done_.names;
    }

    // The expected message, with the code's high byte first: code 0x0102 with tag 40 ends in 0x01,
    // 0x02, 40. The tag is byte 5.
    static Bytes Command(uint16_t code, uint8_t tag)
    {
        return {kTwMsgTcCommand, kDeviceId, 0x10, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), tag};
    }

    // Declared first, so virtual time is in place before link_ is constructed and lasts until
    // link_ is destroyed.
    host::VirtualClock clock_{200000};
    FakeLink link_;
    DoneLog done_;
};

// Held and alone in the queue, a repeatable command is sent once and then once per period: one
// sending plus five repeats make six frames. The repeats keep tag 40, and the callback waits for
// the release.
TEST_F(TwTcClntTest, HeldRepeatableCommandRepeatsAsDatagramsUntilReleased)
{
    TwTcClntSetHold(1);
    ASSERT_EQ(Queue("held", 0x0102, 1, 0), 0);
    Settle();
    for (int i = 0; i < 5; ++i)
        Advance(kTwTcRepeatMs);
    const auto commands = link_.Messages(kTwMsgTcCommand);
    ASSERT_EQ(commands.size(), 6u);
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].frameType, kTwtFrameDatagram);
        EXPECT_EQ(commands[i].payload, Command(0x0102, 40));
        if (i > 0) {
            EXPECT_EQ(commands[i].tick - commands[i - 1].tick, kTwTcRepeatMs);
        }
    }
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSent), 1);
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatRepeated), 5);
    EXPECT_TRUE(Done().empty());

    TwTcClntSetHold(0);
    Settle();
    // Time for a stray repeat or second release to show up; the counts must stay at six and one.
    Advance(1000);
    const auto releases = link_.Messages(kTwMsgTcRelease);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].payload, (Bytes{kTwMsgTcRelease, 40}));
    EXPECT_EQ(releases[0].frameType, kTwtFrameDatagram);
    EXPECT_EQ(link_.Messages(kTwMsgTcCommand).size(), 6u);
    EXPECT_EQ(Done(), (std::vector<std::string>{"held"}));
}

// With the wait flag set, letting go sends the release but does not finish the command. Only a
// done status with its tag, or the timeout, runs the callback.
TEST_F(TwTcClntTest, HeldCommandThatWaitsStaysUntilDoneOrTimeout)
{
    TwTcClntSetHold(1);
    ASSERT_EQ(Queue("first", 1, 1, 1), 0);
    Advance(kTwTcRepeatMs * 3);
    TwTcClntSetHold(0);
    Settle();
    EXPECT_EQ(link_.Messages(kTwMsgTcRelease).size(), 1u);
    EXPECT_TRUE(Done().empty());
    Status(kTwTcStatusDone, 40);
    EXPECT_EQ(Done(), (std::vector<std::string>{"first"}));

    // No status at all: 3000 ms after the release it is given up.
    TwTcClntSetHold(1);
    ASSERT_EQ(Queue("second", 2, 1, 1), 0);
    Advance(kTwTcRepeatMs);
    TwTcClntSetHold(0);
    Settle();
    // Brackets the limit: at 2999 ms the second command is still pending, and one more millisecond
    // ends it.
    Advance(kTwTcTimeoutMs - 1);
    EXPECT_EQ(Done().size(), 1u);
    Advance(1);
    EXPECT_EQ(Done(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatTimedOut), 1);
}

// Being busy keeps both commands in the queue until the second stands behind the first. The head
// then goes out once and reliably, although it is repeatable and hold is still on, so it cannot
// keep the other waiting.
TEST_F(TwTcClntTest, RepeatableCommandWithOthersQueuedGoesOnceReliably)
{
    TwTcClntSetBusy(kEth, 1);
    TwTcClntSetHold(1);
    ASSERT_EQ(Queue("repeatable", 5, 1, 0), 0);
    ASSERT_EQ(Queue("behind", 6, 0, 0), 0);
    Settle();
    EXPECT_TRUE(link_.Frames().empty());
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatBusyDeferred), 2);
    TwTcClntSetBusy(kEth, 0);
    Settle();
    // Covers the five periods in which repeats would have gone out.
    Advance(kTwTcRepeatMs * 5);
    const auto commands = link_.Messages(kTwMsgTcCommand);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].frameType, kTwtFrameReliable);
    EXPECT_EQ(commands[0].payload, Command(5, 40));
    EXPECT_EQ(commands[1].payload, Command(6, 41));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatRepeated), 0);
    EXPECT_EQ(Done(), (std::vector<std::string>{"repeatable", "behind"}));
}

// The release starts a 3000 ms wait. The accepted status at 2000 ms starts it anew, so at 4000 ms,
// past the first limit, the command is still pending.
TEST_F(TwTcClntTest, AcceptedStatusRestartsTheWaitAndOnlyTheSendersStatusCounts)
{
    ASSERT_EQ(Queue("waits", 9, 0, 1), 0);
    Settle(); // acknowledged: released and now waiting for its done status
    ASSERT_EQ(link_.Messages(kTwMsgTcRelease).size(), 1u);
    Advance(2000);
    Status(1, 40);
    Advance(2000);
    EXPECT_TRUE(Done().empty());

    // Statuses from another node, another transport or with another tag.
    Status(kTwTcStatusDone, 40, kNode + 1);
    Status(kTwTcStatusDone, 40, kNode, kStuck);
    Status(kTwTcStatusDone, 41);
    // A status that ends before its tag must not finish the command either.
    link_.Deliver(kEth, kNode, {kTwMsgTcStatus, kTwTcStatusDone});
    Settle();
    EXPECT_TRUE(Done().empty());

    // 2000 ms of the restarted wait have passed, so 999 more bring it to 2999, one short of the
    // timeout. The done status then still counts.
    Advance(kTwTcTimeoutMs - 2000 - 1);
    EXPECT_TRUE(Done().empty());
    Status(kTwTcStatusDone, 40);
    EXPECT_EQ(Done(), (std::vector<std::string>{"waits"}));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatTimedOut), 0);
}

// Busy keeps all ten commands in the ring, so the next finds no slot. From 252 the tags run to 255
// and go on at 1, not 0, ending at 6.
TEST_F(TwTcClntTest, EleventhCommandIsRefusedAndTagsSkipZero)
{
    TwTcClntSetTagCounterForTests(252);
    TwTcClntSetBusy(kEth, 1);
    for (int i = 0; i < kTwTcRingSlots; ++i)
        ASSERT_EQ(Queue("queued", static_cast<uint16_t>(i), 0, 0), 0);
    // A refusal returns 1 and counts as ring full, not as queued. Its callback is never run: the
    // done list later holds just the ten accepted commands.
    EXPECT_EQ(Queue("refused", 99, 0, 0), 1);
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatRingFull), 1);
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatQueued), kTwTcRingSlots);
    TwTcClntSetBusy(kEth, 0);
    Settle();
    std::vector<uint8_t> tags;
    for (const FakeFrame& frame : link_.Messages(kTwMsgTcCommand))
        tags.push_back(frame.payload[5]);
    EXPECT_EQ(tags, (std::vector<uint8_t>{252, 253, 254, 255, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Done().size(), static_cast<size_t>(kTwTcRingSlots));
    // Finished commands give their slots back, so the ring takes new ones.
    EXPECT_EQ(Queue("after", 100, 0, 0), 0);
}

// When "a" fails, "b" behind it has no wait flag and is dropped, with its callback run. Dropping
// stops at "c", which waits; "c" is sent next and "d" stays queued behind it.
TEST_F(TwTcClntTest, FailedHeadDropsTheUnwaitedBehindItWithTheirCallbacks)
{
    link_.SetAutoAcknowledge(kEth, false);
    TwTcClntSetBusy(kEth, 1);
    ASSERT_EQ(Queue("a", 1, 0, 0), 0);
    ASSERT_EQ(Queue("b", 2, 0, 0), 0);
    ASSERT_EQ(Queue("c", 3, 0, 1), 0);
    ASSERT_EQ(Queue("d", 4, 0, 0), 0);
    TwTcClntSetBusy(kEth, 0);
    Settle();
    // Three sendings 500 ms apart, failed one period after the last.
    Advance(500);
    Advance(500);
    EXPECT_TRUE(Done().empty());
    // Sendings at 0, 500 and 1000 ms went unanswered; this step reaches 1500 ms, where "a" fails.
    Advance(500);
    EXPECT_EQ(Done(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 1);
    const auto commands = link_.Messages(kTwMsgTcCommand);
    // Three sendings of "a" and one of "c". "b" was never sent but had taken tag 41, so "c"
    // carries 42.
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3].payload, Command(3, 42));
    // No command was acknowledged, so none was released.
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatReleased), 0);
}

// A refusal by the layer ends the head like a failed sending: the callback runs and the failure is
// counted. "waits" has its wait flag set, so it is not dropped with the head and goes out.
TEST_F(TwTcClntTest, RefusedSendOfTheHeadIsASendFailure)
{
    // Transport 4 is not registered: the layer refuses at once.
    ASSERT_EQ(Queue("nowhere", 1, 0, 0, kTwtTransportTcp), 0);
    ASSERT_EQ(Queue("waits", 2, 0, 1), 0);
    Settle();
    EXPECT_EQ(Done(), (std::vector<std::string>{"nowhere"}));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 1);
    EXPECT_EQ(link_.Messages(kTwMsgTcCommand).size(), 1u);
}

TEST_F(TwTcClntTest, RefusedReleaseLeavesTheNextCommandAlone)
{
    // Fill all but one transaction slot with datagrams held by the stuck
    // transport, so that after the first command completes the next one
    // takes the last slot and the release finds none.
    const TwtServiceReg filler{9, FillerReceive, FillerComplete};
    ASSERT_EQ(TwtRegisterService(&filler), kTwtOk);
    uint8_t payload[4] = {99, 0, 0, 0};
    for (int i = 0; i < kTwtTransactionSlots - 1; ++i) {
        TwtSendRequest request{9, kStuck, kNode, payload, sizeof payload, 0, nullptr, 0};
        ASSERT_EQ(TwtSend(&request), kTwtOk);
    }
    // Both commands must be queued before the first is sent, so that the second is ready to take
    // the slot the first gives back.
    TwTcClntSetBusy(kEth, 1);
    ASSERT_EQ(Queue("first", 1, 0, 0), 0);
    ASSERT_EQ(Queue("second", 2, 0, 1), 0);
    TwTcClntSetBusy(kEth, 0);
    Settle();
    EXPECT_EQ(link_.Messages(kTwMsgTcCommand).size(), 2u);
    // Only the second command's release found a slot again.
    const auto releases = link_.Messages(kTwMsgTcRelease);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].payload, (Bytes{kTwMsgTcRelease, 41}));
    // A release that finds no slot is lost without counting as a send failure, and it must not end
    // the second command, which still waits for its own status.
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 0);
    EXPECT_EQ(Done(), (std::vector<std::string>{"first"}));
    Advance(1000);
    EXPECT_EQ(Done(), (std::vector<std::string>{"first"}));
    Status(kTwTcStatusDone, 41);
    EXPECT_EQ(Done(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(TwTcClntTest, EmptyBufferPoolDoesNotStallTheQueue)
{
    // Repeats to the stuck transport keep every buffer with the layer.
    TwTcClntSetHold(1);
    ASSERT_EQ(Queue("held", 1, 1, 0, kStuck), 0);
    for (int i = 0; i < 12; ++i)
        Advance(kTwTcRepeatMs);
    TwTcClntSetHold(0);
    Settle();
    // "held" does not wait for a status, so letting go finishes it even while its datagrams are
    // stuck.
    EXPECT_EQ(Done(), (std::vector<std::string>{"held"}));
    ASSERT_EQ(Queue("starved", 2, 0, 0), 0);
    Settle();
    // It waits for a buffer, and gives up when none comes back in time.
    EXPECT_EQ(Done(), (std::vector<std::string>{"held"}));
    // "starved" goes to the working transport but still needs a buffer. Once the timeout passes it
    // ends as a send failure, with its callback run.
    Advance(kTwTcTimeoutMs);
    EXPECT_EQ(Done(), (std::vector<std::string>{"held", "starved"}));
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 1);

    // Hands the stuck frames back one at a time until none is left; settling after each lets the
    // layer take its buffer back.
    while (link_.ReleaseOne(kStuck))
        Settle();
    ASSERT_EQ(Queue("later", 3, 0, 0), 0);
    Settle();
    EXPECT_EQ(Done(), (std::vector<std::string>{"held", "starved", "later"}));
    // "held" had tag 40 and "starved" used up 41 without being sent, so this one carries 42.
    EXPECT_EQ(link_.Messages(kTwMsgTcCommand).back().payload, Command(3, 42));
}

TEST_F(TwTcClntTest, CallbackMayQueueTheNextCommand)
{
    // A static method of a local struct serves as a plain function pointer and can still reach the
    // fixture's protected Queue.
    struct Chain {
        static void Next(void*)
        {
            CommandDone(const_cast<char*>("one"));
            Queue("two", 2, 0, 0);
        }
    };
    ASSERT_EQ(TwTcClntQueueCommand(kEth, kNode, kDeviceId, 0x10, 1, 0, 0, Chain::Next, nullptr), 0);
    Settle();
    // Covers the command that was queued from inside the first one's callback.
    Settle();
    EXPECT_EQ(Done(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(link_.Messages(kTwMsgTcCommand).size(), 2u);
}

// SetUp has already initialised the client, so another init returns 1. After a reset, queueing is
// refused and nothing reaches the link.
TEST_F(TwTcClntTest, InitIsRefusedTwiceAndNothingQueuesBeforeIt)
{
    EXPECT_EQ(TwTcClntInit(), 1);
    TwTcClntResetForTests();
    EXPECT_EQ(Queue("early", 1, 0, 0), 1);
    Settle();
    EXPECT_TRUE(link_.Frames().empty());
}

} // namespace
