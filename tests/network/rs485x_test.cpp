// The RS-485 transport under the real transaction layer, on its real serial
// port over a simulated bus of pseudo-terminals, on a virtual clock: the
// echo, the lost echo and its retry after the back-off, collisions, a node
// that never answers, and frames that are not for this node.
#include "network/transports/rs485x.h"
#include "network/transports/rs485x_internal.h"

#include "host/clock.h"
#include "host/registry.h"
#include "host/text.h"
#include "host/thread.h"
#include "network/twt/twt_internal.h"
#include "platform/ser_frame.h"
#include "platform/win_serial.h"
#include "platform/win_timer.h"
#include "tests/support/rs485_bus.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using quarro::test::Bytes;
using quarro::test::BusFrame;
using quarro::test::Rs485Bus;
using quarro::test::SettleTimers;
using quarro::test::WaitUntil;

// The test's port number is arbitrary: SetUp maps COM6 to the terminal of bus node 0, and the port
// is then opened by this number.
constexpr int kPort = 6;
constexpr uint8_t kOwn = 20;
constexpr uint8_t kPeer = 9;     // simulated node 1
constexpr uint8_t kOther = 33;   // simulated node 2
constexpr uint8_t kService = 1;
constexpr uint32_t kReaderPauseMs = 10;

struct Received {
    uint8_t source;
    Bytes payload;
};

// Guards both vectors, which the callbacks fill while the test body reads them.
std::mutex g_mutex;
std::vector<Received> g_received;
std::vector<uint32_t> g_done;
// WriteToBus is a plain function without a context argument, so it finds the port here. Null
// outside the span between SetUp and TearDown, when a write simply reports failure.
WinSerial* g_port = nullptr;
// Whether simulated node 1 acknowledges reliable frames for it, as the
// transaction layer of a node would.
std::atomic<bool> g_peerAcknowledges{false};

// Answers a reliable frame for kPeer with the addresses swapped and the same byte 4, by which the
// acknowledgement is matched to its frame: {0, 20, 9, reliable, 7, ...} gives {0, 9, 20, ack, 7}.
// Anything else gets no answer. The size is tested first because bytes up to index 4 are read.
std::optional<Bytes> PeerResponder(const Bytes& message)
{
    if (!g_peerAcknowledges || message.size() < 5 || message[0] != 0 || message[2] != kPeer ||
        message[3] != kTwtFrameReliable)
        return std::nullopt;
    return Bytes{0, kPeer, message[1], kTwtFrameAck, message[4]};
}

bool WriteToBus(const SerialFrameParts* parts)
{
    return g_port && g_port->SendFrame(*parts);
}

void Receive(const TwtRxFrame* frame)
{
    std::lock_guard lock(g_mutex);
    // The payload is copied, so it can be compared after the callback has returned.
    g_received.push_back({frame->sourceNode, Bytes(frame->data, frame->data + frame->length)});
}

void Complete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_mutex);
    g_done.push_back(completion->status);
}

// Returns a copy made under the lock, so a test can index it while further completions arrive.
std::vector<uint32_t> Done()
{
    std::lock_guard lock(g_mutex);
    return g_done;
}

std::vector<Received> ReceivedFrames()
{
    std::lock_guard lock(g_mutex);
    return g_received;
}

// Tells frames by bus node, not by address: node 0 is the terminal behind the port under test,
// whatever address the transport was started with.
bool FromPanel(const BusFrame& frame)
{
    return frame.from == 0;
}

// Runs the transport and the transaction layer on a virtual clock, while the port's reader and the
// bus do real work on other threads. A test therefore first waits in real time until a frame is
// where it should be, and only then moves the clock.
class Rs485xTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_mutex);
            g_received.clear();
            g_done.clear();
        }
        // The bus has to run first, because the path of its terminal goes into the registry, where
        // the port looks it up on opening.
        ASSERT_TRUE(bus_.Start());
        g_peerAcknowledges = false;
        // Node 1 can acknowledge, but only once a test sets the flag. Node 2 has no responder and
        // only listens.
        ASSERT_TRUE(bus_.Simulate(1, PeerResponder));
        ASSERT_TRUE(bus_.Simulate(2));
        ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey,
                                              u"COM" + host::Utf8ToUtf16(std::to_string(kPort)),
                                              host::Utf8ToUtf16(bus_.TerminalPath(0))));
        // Timers come before the layers that use them, and the transaction layer before the
        // transport and service registered with it.
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        const TwtTransportReg transport{kTwtTransportRs485, kRs485xLargestFrame, kRs485xRetryPeriodMs, Rs485xSend};
        ASSERT_EQ(TwtRegisterTransport(&transport), kTwtOk);
        const TwtServiceReg service{kService, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
        SerFrameInit();
        // Mode and line flag are set before Initialize opens the port.
        port_.SetMode(WinSerial::kModeRs485);
        port_.lineFlag = WinSerial::kLineFlagRts;
        ASSERT_TRUE(port_.Initialize(kPort, 38400, 2, 100, Rs485xReceive));
        // Set only once the port is open, and before the transport starts, since from then on
        // WriteToBus may be called.
        g_port = &port_;
        ASSERT_EQ(Rs485xInit(0, kOwn, WriteToBus), kRs485xOk);
    }

    void TearDown() override
    {
        // The port's reader may be in its pause, which only the virtual
        // clock ends.
        std::atomic<bool> closed{false};
        // Close may wait for the reader, and the reader for the clock, which this thread moves.
        // Closing from here would block both, so another thread closes while this one steps the
        // clock until it is done.
        host::Thread closer;
        ASSERT_TRUE(closer.Start([&] {
            port_.Close();
            closed = true;
            return 0u;
        }, "closer"));
        while (!closed)
            clock_.Advance(kReaderPauseMs);
        closer.Join();
        g_port = nullptr;
        // Taken down in the reverse order of SetUp: the transport, the transaction layer, then the
        // timers beneath both.
        Rs485xResetForTests();
        TwtResetForTests();
        WinTimerShutdown();
        bus_.Stop();
    }

    // Moves the clock and waits until the timer callbacks that fell due have run, so a check on
    // the next line sees their effect.
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(SettleTimers());
    }

    // Steps the clock by the port reader's pause until the condition holds:
    // for what arrives while the reader rests.
    bool StepUntil(const std::function<bool()>& condition, int steps = 20, uint32_t stepMs = kReaderPauseMs)
    {
        for (int i = 0; i < steps; ++i) {
            if (WaitUntil(condition, 30))
                return true;
            clock_.Advance(stepMs);
            if (!SettleTimers())
                return false;
        }
        // One last look, for what the final step brought about.
        return condition();
    }

    // The echo may come in pieces, the port's reader resting between them.
    bool WaitForEcho()
    {
        const uint32_t start = clock_.Now();
        const bool heard = StepUntil([] { return InState(kRs485xEchoHeard); }, 9, 1);
        if (!heard)
            ADD_FAILURE() << "state " << Rs485xStateForTests() << " after " << clock_.Now() - start << " ms, waiting "
                          << host::WaitingThreadCount() << " confirmed " << Rs485xGetStat(kRs485xStatConfirmed)
                          << " timeouts " << Rs485xGetStat(kRs485xStatEchoTimeout);
        return heard;
    }

    // With no retries the frame goes out as a datagram, with retries as a reliable frame that
    // needs an acknowledgement. The payload must fit the 64 bytes of buffer_, which the next Send
    // overwrites, so a test lets one message finish first.
    void Send(const Bytes& payload, uint8_t node = kPeer, uint8_t retries = 0)
    {
        std::copy(payload.begin(), payload.end(), buffer_);
        TwtSendRequest request{kService, kTwtTransportRs485, node, buffer_, static_cast<uint16_t>(payload.size()),
                               retries, nullptr, 1};
        ASSERT_EQ(TwtSend(&request), kTwtOk);
    }

    static bool InState(uint32_t state) { return Rs485xStateForTests() == state; }

    // Members are built in this order and destroyed in reverse, so the clock is there before the
    // bus and the port and outlives them both.
    host::VirtualClock clock_{100000};
    quarro::test::TempHome home_;
    Rs485Bus bus_{3};
    WinSerial port_;
    uint8_t buffer_[64] = {};
};

TEST_F(Rs485xTest, EchoConfirmsTheFrameTenMillisecondsLater)
{
    struct Case {
        // The second case holds the frame on the bus for 30 ms, which is still inside the 50 ms
        // the transport waits for its echo.
        uint32_t echoDelayMs;
    } cases[] = {{0}, {30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echoDelayMs);
        // Counters are checked as absolute values below, so each case starts them from zero. The
        // list of completions is not cleared, which is why its size is noted instead.
        Rs485xClearStats();
        if (c.echoDelayMs)
            bus_.DelayNext(c.echoDelayMs);
        const size_t before = Done().size();
        Send({0xE1, 0x80, 0x02});
        // In the delayed case nothing may arrive, as the clock has not moved, so a short wait is
        // enough. Without a delay the frame comes by itself.
        const auto frame = bus_.WaitForFrame(FromPanel, c.echoDelayMs ? 200 : 5000);
        if (c.echoDelayMs) {
            EXPECT_FALSE(frame) << "held by the bus";
            // Stops one millisecond short of the delay, at 29 ms, to show the transport still
            // waiting, then releases the frame with the last one.
            Advance(c.echoDelayMs - 1);
            EXPECT_TRUE(InState(kRs485xAwaitingEcho));
            Advance(1);
        }
        const auto carried = frame ? frame : bus_.WaitForFrame(FromPanel);
        // Byte 4 is left out of the checks on the message: it is the second header byte, and the
        // payload begins after it at index 5.
        ASSERT_TRUE(carried);
        ASSERT_GE(carried->message.size(), 5u);
        EXPECT_EQ(Bytes(carried->message.begin(), carried->message.begin() + 3), (Bytes{0, kOwn, kPeer}));
        EXPECT_EQ(carried->message[3], kTwtFrameDatagram);
        EXPECT_EQ(Bytes(carried->message.begin() + 5, carried->message.end()), (Bytes{0xE1, 0x80, 0x02}));
        ASSERT_TRUE(WaitForEcho());
        // Checked on both sides of the limit: one millisecond early nothing is confirmed, and with
        // the last one the frame is. A transport that confirmed as soon as it heard the echo would
        // fail here.
        Advance(kRs485xConfirmMs - 1);
        EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 0);
        Advance(1);
        EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 1);
        EXPECT_TRUE(InState(kRs485xIdle));
        ASSERT_TRUE(WaitUntil([&] { return Done().size() == before + 1; }));
        EXPECT_EQ(Done().back(), 0u) << "handed over";
        EXPECT_EQ(Rs485xGetStat(kRs485xStatRetry), 0);
        // The simulated nodes heard the frame too.
        for (int node : {1, 2})
            EXPECT_TRUE(WaitUntil([&] { return !bus_.Heard(node).empty() && bus_.Heard(node).back() == carried->message; }));
    }
}

// The whole course for address 20 with both writes lost: written at 0 ms, echo given up at 50,
// written again after the back-off of 12 at 62, and failed at 112. If only the first write is
// lost, the second one is confirmed as usual.
TEST_F(Rs485xTest, LostEchoIsWrittenAgainAfterTheAddressBackoff)
{
    struct Case {
        // The wait grows with the address, from 10 ms at 0 to 40 ms at 255, so nodes with
        // addresses well apart do not write again at the same moment. With two drops the retry is
        // lost as well; with one it gets through.
        uint8_t own;
        uint32_t backoff;
        int drops;
        bool delivered;
    } cases[] = {
        {0, 10, 2, false}, {255, 40, 2, false}, {20, 12, 2, false}, {128, 25, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "address " << int(c.own) << " drops " << c.drops);
        ASSERT_EQ(Rs485xBackoffMs(c.own), c.backoff);
        // The address is fixed when the transport starts, so each case needs a fresh start, which
        // also brings the counters back to zero.
        Rs485xResetForTests();
        ASSERT_EQ(Rs485xInit(0, c.own, WriteToBus), kRs485xOk);
        const size_t before = Done().size();
        const size_t carriedBefore = bus_.Frames().size();
        bus_.DropNext(c.drops);
        Send({0xE1});
        // Makes sure the first write has reached the bus and was dropped before the clock moves.
        ASSERT_TRUE(bus_.WaitForFrame([](const BusFrame& f) { return f.from == 0 && f.dropped; }));
        Advance(kRs485xEchoWaitMs - 1);
        EXPECT_TRUE(InState(kRs485xAwaitingEcho));
        Advance(1);
        EXPECT_TRUE(InState(kRs485xBackingOff));
        EXPECT_EQ(Rs485xGetStat(kRs485xStatEchoTimeout), 1);
        EXPECT_EQ(Rs485xGetStat(kRs485xStatRetry), 1);
        // The bus keeps the frames of earlier cases, so the count is compared with carriedBefore.
        // One millisecond before the back-off ends, only the first write may have been added.
        Advance(c.backoff - 1);
        EXPECT_EQ(bus_.Frames().size(), carriedBefore + 1) << "not yet written again";
        Advance(1);
        const auto again = bus_.WaitForFrame(FromPanel);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->dropped, c.drops == 2);
        if (c.delivered) {
            // Written after the layer's send call returned: its header was
            // kept by the transport.
            ASSERT_EQ(again->message.size(), 6u);
            EXPECT_EQ(again->message[3], kTwtFrameDatagram);
            EXPECT_EQ(again->message[5], 0xE1);
            ASSERT_TRUE(WaitForEcho());
            Advance(kRs485xConfirmMs);
            EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 1);
        } else {
            Advance(kRs485xEchoWaitMs - 1);
            EXPECT_TRUE(InState(kRs485xAwaitingEcho));
            Advance(1);
            EXPECT_TRUE(InState(kRs485xIdle)) << "failed " << 50 + c.backoff + 50 << " ms after the first write";
            EXPECT_EQ(Rs485xGetStat(kRs485xStatSendFailed), 1);
            EXPECT_EQ(Rs485xGetStat(kRs485xStatEchoTimeout), 2);
        }
        // The transaction layer sees a single result for the message, however often the transport
        // wrote it: 0 if an echo was confirmed in the end, 1 if both were missed.
        ASSERT_TRUE(WaitUntil([&] { return Done().size() == before + 1; }));
        EXPECT_EQ(Done().back(), c.delivered ? 0u : 1u);
        EXPECT_EQ(Rs485xGetStat(kRs485xStatRetry), 1);
    }
}

TEST_F(Rs485xTest, CollidingTransmissionsAreGarbledAndTheFrameIsRetried)
{
    bus_.SetCollisionWindow(5);
    // Both start in the same millisecond of the bus.
    ASSERT_TRUE(bus_.Transmit(1, {0, kPeer, kOther, kTwtFrameDatagram, 7, 0x55}));
    // The steps below use up some of the echo wait, so its end is worked out from this moment: if
    // 3 ms have gone by, 47 are left to advance.
    const uint32_t sent = clock_.Now();
    Send({0xE1, 0x01});
    // Both are on the line before the bus's clock moves.
    ASSERT_TRUE(WaitUntil([&] { return bus_.PendingCount() == 2; }));
    // At most ten steps of 1 ms, so the echo wait cannot run out while the collision is played
    // through.
    ASSERT_TRUE(StepUntil([&] { return bus_.Frames().size() >= 2; }, 10, 1));
    const std::vector<BusFrame> collided = bus_.Frames();
    ASSERT_EQ(collided.size(), 2u);
    EXPECT_TRUE(collided[0].garbled && collided[1].garbled);
    EXPECT_TRUE(InState(kRs485xAwaitingEcho)) << "a garbled echo is no echo";
    Advance(sent + kRs485xEchoWaitMs - clock_.Now());
    EXPECT_TRUE(InState(kRs485xBackingOff));
    Advance(Rs485xBackoffMs(kOwn));
    // Only one transmission is pending this time, because the simulated node does not repeat its
    // own, and so the retry has the line to itself.
    ASSERT_TRUE(WaitUntil([&] { return bus_.PendingCount() == 1; }));
    ASSERT_TRUE(StepUntil([&] { return bus_.Frames().size() == 3; }, 10, 1));
    ASSERT_TRUE(WaitForEcho());
    Advance(kRs485xConfirmMs);
    EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 1);
    EXPECT_EQ(Rs485xGetStat(kRs485xStatRetry), 1);
    const std::vector<BusFrame> frames = bus_.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[2].garbled);
    EXPECT_EQ(frames[2].from, 0);
    ASSERT_TRUE(WaitUntil([&] { return !bus_.Heard(2).empty(); }));
    // Node 2 was the addressee of the other garbled frame, yet has heard neither of the two that
    // collided.
    EXPECT_EQ(bus_.Heard(2), std::vector<Bytes>{frames[2].message}) << "only the retry is heard";
}

// Two separate things are at work: the echo confirms to the transport that the frame was on the
// line, but the transaction layer waits for an acknowledgement, which never comes. Two retries
// make three sendings, one for each retry period.
TEST_F(Rs485xTest, ReliableFrameToASilentNodeIsSentThreeTimesAndFails)
{
    Send({0xE1, 0x02}, kPeer, 2);
    for (int sending = 1; sending <= 3; ++sending) {
        SCOPED_TRACE(sending);
        ASSERT_TRUE(bus_.WaitForFrame(FromPanel));
        ASSERT_TRUE(WaitForEcho());
        Advance(kRs485xConfirmMs);
        EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), sending);
        // The echo alone must not complete a reliable frame.
        EXPECT_TRUE(Done().empty());
        // The confirmation time has already been advanced, so only the rest of the period is added
        // here. After the third sending this runs into the failure instead of another write.
        Advance(kRs485xRetryPeriodMs - kRs485xConfirmMs);
    }
    ASSERT_TRUE(WaitUntil([] { return Done().size() == 1; }));
    EXPECT_EQ(Done()[0], 1u);
    const std::vector<BusFrame> frames = bus_.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].message, frames[2].message) << "the same frame each time";
    EXPECT_EQ(frames[0].message[3], kTwtFrameReliable);
}

TEST_F(Rs485xTest, ReliableFrameIsAcknowledgedByTheNodeItWasFor)
{
    // Must be set before the frame is sent, since the responder reads the flag when the frame
    // reaches it.
    g_peerAcknowledges = true;
    Send({0xE1, 0x03}, kPeer, 2);
    ASSERT_TRUE(bus_.WaitForFrame(FromPanel));
    const auto ack = bus_.WaitForFrame([](const BusFrame& f) { return f.from == 1; });
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->message[3], kTwtFrameAck);
    // The port's reader may be resting when the acknowledgement arrives, so the clock has to move
    // for it to be read.
    ASSERT_TRUE(StepUntil([] { return Done().size() == 1; }));
    EXPECT_EQ(Done()[0], 0u) << "delivered";
    EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 1);
    EXPECT_EQ(Rs485xGetStat(kRs485xStatReceived), 1) << "the acknowledgement";
    // Goes past the time of every retry that was allowed. The two frames are the request and its
    // acknowledgement.
    Advance(kRs485xRetryPeriodMs * 3);
    EXPECT_EQ(bus_.Frames().size(), 2u) << "no retry";
}

TEST_F(Rs485xTest, FramesThatAreNotForThisNodeAreCountedAndDropped)
{
    // Complete frames for another bus or node count as foreign, and so does one with this node's
    // own address as source when no echo is awaited. The last two are too short to be judged and
    // count as neither received nor foreign.
    struct Case {
        const char* name;
        Bytes message;
        bool delivered;
        int received;
        int foreign;
    } cases[] = {
        {"for this node", {0, kPeer, kOwn, kTwtFrameDatagram, 3, 0x44}, true, 1, 0},
        {"another bus", {1, kPeer, kOwn, kTwtFrameDatagram, 4, 0x44}, false, 0, 1},
        {"another node", {0, kPeer, kOther, kTwtFrameDatagram, 5, 0x44}, false, 0, 1},
        {"own address while idle", {0, kOwn, kPeer, kTwtFrameDatagram, 6, 0x44}, false, 0, 1},
        {"no room for addresses", {0, kPeer}, false, 0, 0},
        {"no transaction header", {0, kPeer, kOwn, kTwtFrameDatagram}, false, 0, 0},
    };
    // Each case is followed by a frame for another node: once that one is
    // counted, the case's frame has been read.
    const Bytes marker = {0, kPeer, kOther, kTwtFrameDatagram, 9, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rs485xClearStats();
        const size_t before = ReceivedFrames().size();
        ASSERT_TRUE(bus_.Transmit(1, c.message));
        ASSERT_TRUE(bus_.Transmit(1, marker));
        // The marker adds one to the foreign count, so the case "another bus" is done at 2 and "no
        // room for addresses" at 1. Waiting for this makes it certain that a frame not delivered
        // was read and dropped, and is not merely late.
        ASSERT_TRUE(StepUntil([&] { return Rs485xGetStat(kRs485xStatForeign) == c.foreign + 1; }));
        EXPECT_EQ(Rs485xGetStat(kRs485xStatReceived), c.received);
        const std::vector<Received> received = ReceivedFrames();
        ASSERT_EQ(received.size(), before + (c.delivered ? 1 : 0));
        if (c.delivered) {
            EXPECT_EQ(received.back().source, kPeer);
            EXPECT_EQ(received.back().payload, Bytes{0x44});
        }
    }
}

TEST_F(Rs485xTest, SendWhileBusyFailsAtOnceAndShutdownFailsTheFrameInProgress)
{
    // Straight to the transport: two frames at once, as two layers sharing
    // it would hand them.
    const uint8_t header[2] = {kTwtFrameDatagram, 1};
    const uint8_t payload[1] = {0xE1};
    const TwtOutMsg first{kPeer, header, 2, payload, 1};
    // These sends bypass the transaction layer, so they leave no entry in Done(), and their
    // outcome shows only in the counters.
    Rs485xSend(&first);
    ASSERT_TRUE(bus_.WaitForFrame(FromPanel));
    const TwtOutMsg second{kOther, header, 2, payload, 1};
    Rs485xSend(&second);
    // Counted without any step of the clock: a frame that meets a busy transport is refused, not
    // queued.
    EXPECT_EQ(Rs485xGetStat(kRs485xStatSendFailed), 1);
    EXPECT_FALSE(bus_.WaitForFrame(FromPanel, 100)) << "the second frame is not written";
    ASSERT_TRUE(WaitForEcho());
    Advance(kRs485xConfirmMs);
    EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 1) << "the first goes on";

    Send({0xE1, 0x04});
    ASSERT_TRUE(bus_.WaitForFrame(FromPanel));
    // The frame is on the line and its echo not yet confirmed, which is the moment at which a
    // shutdown has to report the failure itself, or the layer above would wait for a status.
    Rs485xShutdown();
    ASSERT_TRUE(SettleTimers());
    ASSERT_TRUE(WaitUntil([] { return Done().size() == 1; }));
    EXPECT_EQ(Done()[0], 1u) << "failed by the shutdown";
    // Long enough for the echo wait, the back-off and a second echo wait, so a timer left running
    // would show in the counters.
    Advance(kRs485xEchoWaitMs * 4);
    EXPECT_EQ(Rs485xGetStat(kRs485xStatEchoTimeout), 0) << "its timer went with it";
    EXPECT_EQ(Rs485xGetStat(kRs485xStatConfirmed), 1) << "its echo is ignored";
    Rs485xSend(&first);
    // One failure for the busy transport and one for this send after the shutdown. The frame the
    // shutdown cut off was reported to the layer above but is not counted here.
    EXPECT_EQ(Rs485xGetStat(kRs485xStatSendFailed), 2);
    EXPECT_EQ(Rs485xInit(0, kOwn, WriteToBus), kRs485xOk) << "started again";
    // An empty frame would wait for a status that never comes: it fails.
    const TwtOutMsg empty{kPeer, header, 0, nullptr, 0};
    Rs485xSend(&empty);
    // The count is 1 and not 3 because the new start set the counters back to zero.
    EXPECT_EQ(Rs485xGetStat(kRs485xStatSendFailed), 1);
    EXPECT_TRUE(InState(kRs485xIdle));
    Rs485xShutdown();
    EXPECT_EQ(Rs485xInit(0, kOwn, WriteToBus), kRs485xOk) << "started again";
    // A second start is refused while the transport runs; the one above succeeded only because of
    // the shutdown before it.
    EXPECT_EQ(Rs485xInit(0, kOwn, WriteToBus), kRs485xAlreadyRunning);
}

} // namespace
