// The clients end to end: transaction layer and loopback transport on real
// UDP, against the processor simulator on 127.0.0.1.
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/transports/eth_loopx.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/sync.h"
#include "platform/buff_pool.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/loopback_link.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using quarro::test::Bytes;
using quarro::test::ProcessorSimulator;
using quarro::test::SimMessage;
using quarro::test::SimValue;
using quarro::test::WaitUntil;

constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kProcessorNode = 7;

// Atomic because the completion callback may run outside the test's thread while the tests poll
// the count.
std::atomic<int> g_commandsDone{0};
// Guards g_jumps and g_sounds: the callbacks append under it and the page-and-sound test copies
// both out under it.
std::mutex g_requestsMutex;
std::vector<TwPageJump> g_jumps;
std::vector<TwSoundCmd> g_sounds;

void CommandDone(void*)
{
    g_commandsDone.fetch_add(1);
}

void OnPage(TwPageJump* jump)
{
    // The record is copied into the vector, so the test needs nothing behind the pointer once the
    // callback has returned.
    std::lock_guard lock(g_requestsMutex);
    g_jumps.push_back(*jump);
}

void OnSound(TwSoundCmd* sound)
{
    std::lock_guard lock(g_requestsMutex);
    g_sounds.push_back(*sound);
}

class TwClientsLoopbackTest : public ::testing::Test {
protected:
    // Counters and vectors are cleared before the link starts, while no callback can be adding to
    // them. Timers and sockets come up before the link, which runs on both.
    void SetUp() override
    {
        g_commandsDone = 0;
        g_jumps.clear();
        g_sounds.clear();
        ASSERT_TRUE(WinTimerInit());
        ASSERT_TRUE(WinSocketsInit());
        ASSERT_TRUE(link_.Start(kPanelNode, kProcessorNode));
    }

    // Undoes SetUp in reverse: the link stops while the sockets and timers it uses are still up.
    void TearDown() override
    {
        link_.Stop();
        WinSocketsShutdown();
        WinTimerShutdown();
    }

    // Reads the big-endian 16-bit ids that follow the type byte, so the bytes 0x01 0xF4 after it
    // give 500. The bound i + 1 < size drops a lone last byte and gives an empty list for an empty
    // payload.
    static std::vector<uint16_t> Ids(const SimMessage& message)
    {
        std::vector<uint16_t> ids;
        for (size_t i = 1; i + 1 < message.payload.size(); i += 2)
            ids.push_back(static_cast<uint16_t>(message.payload[i] << 8 | message.payload[i + 1]));
        return ids;
    }

    quarro::test::LoopbackLink link_;
    // Bound to a member of link_, so link_ has to stay declared above it.
    ProcessorSimulator& sim_ = link_.sim;
};

TEST_F(TwClientsLoopbackTest, SubscribedValuesReachTheStoreAndOthersDoNot)
{
    std::vector<TwSubscribeItem> items;
    // Forty ids, 500 to 539. A message takes kTwSvIdsPerMessage of them, and the checks below
    // expect exactly one, 539, to spill over into a second message.
    for (uint16_t id = 500; id < 540; ++id)
        items.push_back({id, kTwtTransportEthernet, kProcessorNode});
    ASSERT_EQ(TwSvClientSubscribe(items.data(), static_cast<uint16_t>(items.size())), 0);
    const auto first = sim_.WaitForMessageType(kTwMsgSvSubscribe);
    const auto second = sim_.WaitForMessageType(kTwMsgSvSubscribe);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Ids(*first).size(), static_cast<size_t>(kTwSvIdsPerMessage));
    EXPECT_EQ(Ids(*second), (std::vector<uint16_t>{539}));
    EXPECT_EQ(first->source, kPanelNode);

    ASSERT_TRUE(sim_.SendValues({{500, kTwSvTypeUInt16, quarro::test::SimU16(0x0203)},
                                 {539, kTwSvTypeText, {'o', 'k'}}}));
    int32_t value = 0;
    // The value crosses a real socket, so the test polls until the store answers 0, its result for
    // an id that has a value.
    ASSERT_TRUE(WaitUntil([&] { return TwSvDbGetInt(500, &value) == 0; }));
    EXPECT_EQ(value, 0x0203);
    uint16_t length = 0;
    ASSERT_EQ(TwSvDbGetLength(539, 0, &length), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(TwSvClientStateForTests(kTwtTransportEthernet, kProcessorNode, 500), kTwSvSubscribed);

    // Ids nobody subscribed and the panel's own ids are refused.
    ASSERT_TRUE(sim_.SendValues({{64600, kTwSvTypeText, {'x'}}, {600, kTwSvTypeUInt8, {1}}}));
    // A refused value leaves no event to wait for. Settling first gives a wrongly accepted one the
    // time to show up in the store.
    ASSERT_TRUE(quarro::test::SettleTimers());
    // A result of 1 means the store holds nothing for the id, where 539 above gave 0.
    EXPECT_EQ(TwSvDbGetLength(64600, 0, &length), 1);
    EXPECT_EQ(TwSvDbGetLength(600, 0, &length), 1);
}

TEST_F(TwClientsLoopbackTest, CommandWaitsForTheProcessorsDoneStatus)
{
    ASSERT_EQ(TwTcClntQueueCommand(kTwtTransportEthernet, kProcessorNode, 0x31, 4, 0x0A0B, 0, 1, CommandDone,
                                   nullptr), 0);
    const auto command = sim_.WaitForMessageType(kTwMsgTcCommand);
    ASSERT_TRUE(command);
    ASSERT_EQ(command->payload.size(), kTwTcCommandLength);
    // The 16-bit argument 0x0A0B travels high byte first. These five bytes are fixed by the call,
    // and the sixth is the tag the client picks, so it is checked apart.
    EXPECT_EQ(Bytes(command->payload.begin(), command->payload.begin() + 5), (Bytes{2, 0x31, 4, 0x0A, 0x0B}));
    // Taken from the message because this test doesn't set the tag counter. The RELEASE and the
    // matching status must carry the same tag.
    const uint8_t tag = command->payload[5];
    EXPECT_NE(tag, 0);
    const auto release = sim_.WaitForMessageType(kTwMsgTcRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->payload, (Bytes{kTwMsgTcRelease, tag}));
    EXPECT_EQ(g_commandsDone.load(), 0);

    // Two near misses: the right tag with another status, then the done status with the next tag.
    // Neither may complete the command. The cast wraps tag 255 to 0.
    ASSERT_TRUE(sim_.SendCommandStatus(1, tag));
    ASSERT_TRUE(sim_.SendCommandStatus(kTwTcStatusDone, static_cast<uint8_t>(tag + 1)));
    // Lets both statuses take effect before the count is read, or a wrong completion could come
    // after the check.
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_EQ(g_commandsDone.load(), 0);
    ASSERT_TRUE(sim_.SendCommandStatus(kTwTcStatusDone, tag));
    EXPECT_TRUE(WaitUntil([] { return g_commandsDone.load() == 1; }));
}

// Holds the timer thread in a callback, as a busy machine may, so that the
// transaction layer's completions (and the buffers they return) wait.
class TimerThreadStall {
public:
    // Starts a one-shot timer with no delay and returns once Block has reported in. From then on
    // the timer thread is held, and a test must check Started() before it relies on that.
    TimerThreadStall()
    {
        WinTimerStartOneShotCtx(Block, 0, this);
        started_ = WaitUntil([this] { return entered_.load(); });
    }
    // The callback must be out before the gate goes away.
    ~TimerThreadStall()
    {
        gate_.Set();
        // A callback that never entered never sets left_, so waiting for it would only run into
        // the timeout.
        if (started_)
            WaitUntil([this] { return left_.load(); });
    }
    bool Started() const { return started_; }

private:
    // Runs on the timer thread. entered_ is set before the wait so that the constructor can
    // return, and left_ is the last access to the object, after which the destructor may let it
    // go.
    static void Block(uint32_t, void* ctx)
    {
        auto* stall = static_cast<TimerThreadStall*>(ctx);
        stall->entered_.store(true);
        stall->gate_.Wait(host::kInfinite);
        stall->left_.store(true);
    }

    host::Event gate_ = host::Event::Create(true, false);
    std::atomic<bool> entered_{false};
    std::atomic<bool> left_{false};
    bool started_ = false;
};

// Accepts both types so that messages are taken in the order they arrive. Waiting for one type at
// a time would let a RELEASE ahead of its COMMAND go unnoticed. The size test must come before
// payload[0].
bool IsCommandOrRelease(const SimMessage& message)
{
    return !message.payload.empty() &&
           (message.payload[0] == kTwMsgTcCommand || message.payload[0] == kTwMsgTcRelease);
}

TEST_F(TwClientsLoopbackTest, QuickPressesOutrunningTheCompletionsLoseNoMessage)
{
    // More press cycles than the pool has buffers for their COMMAND and
    // RELEASE, all before any buffer comes back.
    constexpr int kCycles = 12;
    // Twelve cycles need 24 messages. If the pool ever grows to that size the build stops here,
    // instead of the test passing without running the pool dry.
    static_assert(kCycles * 2 > kBuffPoolCommandClient.usableBlocks);
    // Makes the tags predictable: cycle 0 gets 100 and cycle 11 gets 111.
    TwTcClntSetTagCounterForTests(100);
    {
        // The inner scope ends the stall: its destructor opens the gate before the messages are
        // read, so the held completions can hand their buffers back.
        TimerThreadStall stall;
        ASSERT_TRUE(stall.Started());
        for (int i = 0; i < kCycles; ++i) {
            // One press: hold on, command queued, hold off. The checks below expect a COMMAND and
            // a RELEASE for it.
            TwTcClntSetHold(1);
            ASSERT_EQ(TwTcClntQueueCommand(kTwtTransportEthernet, kProcessorNode, 0x31, 4, uint16_t(0x0A00 + i), 1,
                                           0, CommandDone, nullptr), 0);
            TwTcClntSetHold(0);
        }
        // Proves that the pool really ran dry during the presses, which is the state this test is
        // about.
        EXPECT_EQ(TwTcClntFreeBuffersForTests(), 0);
    }
    // Every press reaches the processor as its COMMAND and then its RELEASE.
    for (int i = 0; i < kCycles; ++i) {
        const auto tag = static_cast<uint8_t>(100 + i);
        const auto command = sim_.WaitForMessage(IsCommandOrRelease);
        ASSERT_TRUE(command) << "cycle " << i;
        // The argument 0x0A00 + i splits into 0x0A and i, so a lost, repeated or swapped press
        // shows up in the payload as well as in the tag.
        EXPECT_EQ(command->payload, (Bytes{kTwMsgTcCommand, 0x31, 4, 0x0A, uint8_t(i), tag}));
        const auto release = sim_.WaitForMessage(IsCommandOrRelease);
        ASSERT_TRUE(release) << "cycle " << i;
        EXPECT_EQ(release->payload, (Bytes{kTwMsgTcRelease, tag}));
    }
    EXPECT_EQ(g_commandsDone.load(), kCycles);
    EXPECT_EQ(TwTcClntGetStat(kTwTcStatSendFailed), 0);
    ASSERT_TRUE(quarro::test::SettleTimers());
    // After settling, the full pool is free again, so no message kept its buffer.
    EXPECT_EQ(TwTcClntFreeBuffersForTests(), kBuffPoolCommandClient.usableBlocks);

    ASSERT_EQ(TwTcClntQueueCommand(kTwtTransportEthernet, kProcessorNode, 0x31, 4, 0x0B0C, 0, 0, CommandDone,
                                   nullptr), 0);
    const auto further = sim_.WaitForMessageType(kTwMsgTcCommand);
    ASSERT_TRUE(further);
    // Tag 112 follows directly on 111: the twelve presses used one tag apiece, even with the pool
    // empty.
    EXPECT_EQ(further->payload, (Bytes{kTwMsgTcCommand, 0x31, 4, 0x0B, 0x0C, 100 + kCycles}));
}

TEST_F(TwClientsLoopbackTest, PageJumpsAndSoundsCarryTheirSenderAndDoneGoesBack)
{
    ASSERT_EQ(TwPageSoundSetPageCallback(OnPage, nullptr), 0);
    ASSERT_EQ(TwPageSoundSetSoundCallback(OnSound, nullptr), 0);
    ASSERT_TRUE(sim_.SendPageJump(3, 2, 0));
    ASSERT_TRUE(sim_.SendSound(5, 0, 9));
    std::vector<TwPageJump> jumps;
    std::vector<TwSoundCmd> sounds;
    {
        // Copied under the lock, so the checks below run on private vectors without holding it.
        std::lock_guard lock(g_requestsMutex);
        jumps = g_jumps;
        sounds = g_sounds;
    }
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0].transport, kTwtTransportEthernet);
    EXPECT_EQ(jumps[0].node, kProcessorNode);
    EXPECT_EQ(jumps[0].page, 3);
    EXPECT_EQ(jumps[0].layer, 2);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].node, kProcessorNode);
    EXPECT_EQ(sounds[0].sound, 5);
    EXPECT_EQ(sounds[0].tag, 9);

    // The report is addressed with the transport, node and tag that came with the sound, which
    // shows that the record holds all a caller needs to answer.
    ASSERT_EQ(TwPageSoundSendDone(sounds[0].transport, sounds[0].node, sounds[0].tag), 0);
    const auto done = sim_.WaitForMessageType(kTwMsgSoundDone);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->payload, (Bytes{kTwMsgSoundDone, 9}));
}

} // namespace
