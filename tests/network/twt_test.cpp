// The transaction layer against fake transports on a virtual clock.
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "host/thread.h"
#include "platform/win_timer.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <atomic>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::SettleTimers;

// One call of a fake send function. The bytes are copied during the call, and the tick is the
// virtual time, from which the retry tests work out the spacing of the tries.
struct SentFrame {
    TwtTransportId transport;
    uint8_t node;
    Bytes bytes; // header then payload
    uint32_t tick;
};

struct Received {
    TwtTransportId transport;
    uint8_t node;
    Bytes payload;
};

// One completion as the service saw it. The buffer is kept as a pointer so that a test can check
// that the very buffer it passed in came back; the thread id shows where the callback ran.
struct Done {
    uint8_t sequence;
    uint8_t tag;
    uint8_t* buffer;
    uint32_t status;
    uint32_t threadId;
};

// State shared with the plain-function callbacks the layer takes.
struct Recorder {
    // Guards the vectors and the map, which the timer thread and the test thread both reach. The
    // two hooks are called without it, so a test sets them before it starts any traffic.
    std::mutex mutex;
    std::vector<SentFrame> sent;
    std::vector<Received> received;
    std::vector<Done> done;
    std::map<TwtTransportId, bool> reportInsideSend;
    std::function<void(const TwtRxFrame*)> onReceive;
    std::function<void(const TwtOutMsg*)> onSend;
};
// The layer takes plain function pointers without a context argument, so the callbacks find the
// current test's recorder here. They don't test it for null: it must be set as long as the layer
// can call back.
Recorder* g_recorder = nullptr;

// One instance per transport id. The id is compiled into the function, so a recorded frame shows
// which registered function the layer picked.
template <TwtTransportId Id>
void FakeSend(const TwtOutMsg* msg)
{
    Bytes bytes(msg->header, msg->header + msg->headerLength);
    if (msg->payload)
        bytes.insert(bytes.end(), msg->payload, msg->payload + msg->payloadLength);
    // The flag is read under the lock but acted on after it. The receive callback takes this lock
    // while the layer's own is held, so calling into the layer from inside it would take the two
    // in the opposite order.
    bool report = false;
    {
        std::lock_guard lock(g_recorder->mutex);
        g_recorder->sent.push_back({Id, msg->node, bytes, host::TickCount()});
        report = g_recorder->reportInsideSend[Id];
    }
    if (g_recorder->onSend)
        g_recorder->onSend(msg);
    // Reporting here models a transport that is done with the frame at once. Without it the frame
    // counts as held until the test calls TwtTransportStatus itself.
    if (report)
        TwtTransportStatus(Id, kTwtStatusSent);
}

void ServiceReceive(const TwtRxFrame* frame)
{
    // The hook runs before the recorder lock is taken, because it may call TwtSend and so come
    // back through FakeSend, which takes that lock too.
    if (g_recorder->onReceive)
        g_recorder->onReceive(frame);
    std::lock_guard lock(g_recorder->mutex);
    g_recorder->received.push_back(
        {frame->transportId, frame->sourceNode, Bytes(frame->data, frame->data + frame->length)});
}

// Records the calling thread along with the result, so that a test can tell a completion on the
// timer thread from one made inside TwtSend.
void ServiceComplete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_recorder->mutex);
    g_recorder->done.push_back({completion->sequence, completion->tag, completion->buffer,
                                completion->status, host::CurrentThreadId()});
}

constexpr uint8_t kService = 1;
constexpr uint8_t kPeer = 7;
constexpr uint16_t kSmallFrame = 20; // largest payload 17: short messages segment
// The low byte also seeds the sequence numbers: 100000 & 0xFF is 160, so the first number a test
// gets is 161.
constexpr uint32_t kStartTick = 100000;

// Runs the layer with one service and fake transports. A test sends or delivers a frame, lets the
// timer work settle, then compares copies of what the callbacks recorded. Time moves only through
// the virtual clock, so tries and deadlines can be checked to the millisecond.
class TwtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_recorder = &recorder_;
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        const TwtServiceReg service{kService, ServiceReceive, ServiceComplete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
    }

    void TearDown() override
    {
        // The order matters: the layer is reset and the timers stopped before the recorder pointer
        // is cleared, since a late callback would otherwise go through a null pointer.
        TwtResetForTests();
        WinTimerShutdown();
        g_recorder = nullptr;
    }

    void AddTransport(TwtTransportId id, uint16_t largestFrame, bool reportInsideSend)
    {
        // Set before registration, so the mode is in place before the layer can call the send
        // function.
        recorder_.reportInsideSend[id] = reportInsideSend;
        // Ids 2 and 3 have their own instance and any other id gets the one for 4. A test with a
        // further id would see its frames recorded under transport 4.
        TwtSendFn send = id == 2 ? FakeSend<2> : id == 3 ? FakeSend<3> : FakeSend<4>;
        const TwtTransportReg reg{id, largestFrame, 500, send};
        ASSERT_EQ(TwtRegisterTransport(&reg), kTwtOk);
    }

    // Sends to the test service's account and returns the sequence number the layer chose. The
    // message is passed by reference because the layer hands back the same pointer on completion:
    // the caller's vector must live, unchanged in size, until then.
    uint8_t Send(TwtTransportId transport, Bytes& message, uint8_t retries, uint8_t tag = 0,
                 uint8_t node = kPeer)
    {
        uint8_t sequence = 0;
        TwtSendRequest request{kService, transport, node, message.data(),
                               static_cast<uint16_t>(message.size()), retries, &sequence, tag};
        EXPECT_EQ(TwtSend(&request), kTwtOk);
        return sequence;
    }

    // Plays the receiving side of a transport on the calling thread. The frame is a parameter by
    // value, so its bytes live exactly as long as the call.
    static void Deliver(TwtTransportId transport, uint8_t node, Bytes frame)
    {
        const TwtRxFrame rx{transport, node, frame.data(), static_cast<uint16_t>(frame.size())};
        TwtReceiveFrame(&rx);
    }

    // Moves virtual time and then waits for the due timer work, so that counts read afterwards are
    // final. Moving the clock alone would leave the timer thread racing the checks.
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(SettleTimers());
    }

    void Settle() { ASSERT_TRUE(SettleTimers()); }

    // Hands out a copy made under the lock, so a test can walk it while the timer thread goes on
    // recording.
    std::vector<SentFrame> Sent()
    {
        std::lock_guard lock(recorder_.mutex);
        return recorder_.sent;
    }
    std::vector<Done> Completions()
    {
        std::lock_guard lock(recorder_.mutex);
        return recorder_.done;
    }
    std::vector<Received> ReceivedMessages()
    {
        std::lock_guard lock(recorder_.mutex);
        return recorder_.received;
    }
    void ClearSent()
    {
        std::lock_guard lock(recorder_.mutex);
        recorder_.sent.clear();
    }

    // Counts upwards from first, so a lost, repeated or swapped piece shows when the payload is
    // compared. Message(4, 1) is 1, 2, 3, 4; past 255 the bytes start again at 0.
    static Bytes Message(size_t length, uint8_t first = 0)
    {
        Bytes bytes(length);
        std::iota(bytes.begin(), bytes.end(), first);
        return bytes;
    }

    host::VirtualClock clock_{kStartTick};
    Recorder recorder_;
};

TEST_F(TwtTest, RegistrationRefusesBadRecords)
{
    struct Case {
        TwtTransportReg reg;
        int expected;
    };
    // The rows run in order against the same table. The first three are refused without using a
    // record, so id 3 can still register. A largest frame of 3 is too small because a segment
    // header takes all of it. Ids 3 to 8 then fill six records, and 9 finds none.
    const Case cases[] = {
        {{3, 50, 500, nullptr}, kTwtMissingCallback},
        {{3, 0, 500, FakeSend<3>}, kTwtBadLargestFrame},
        {{3, 3, 500, FakeSend<3>}, kTwtBadLargestFrame},
        {{3, 50, 500, FakeSend<3>}, kTwtOk},
        {{3, 50, 500, FakeSend<3>}, kTwtTransportRegistered},
        {{4, 1500, 500, FakeSend<4>}, kTwtOk},
        {{5, 50, 500, FakeSend<3>}, kTwtOk},
        {{6, 50, 500, FakeSend<3>}, kTwtOk},
        {{7, 50, 500, FakeSend<3>}, kTwtOk},
        {{8, 50, 500, FakeSend<3>}, kTwtOk},
        {{9, 50, 500, FakeSend<3>}, kTwtNoFreeTransportRecord},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TwtRegisterTransport(&c.reg), c.expected) << "transport " << int(c.reg.transportId);

    // None of the three refusals below may use up a record: kService from SetUp and ids 2 to 6
    // make six, and the seventh service is the first to be turned away for lack of room.
    const TwtServiceReg missing{4, ServiceReceive, nullptr};
    EXPECT_EQ(TwtRegisterService(&missing), kTwtMissingCallback);
    const TwtServiceReg bad{255, ServiceReceive, ServiceComplete};
    EXPECT_EQ(TwtRegisterService(&bad), kTwtBadServiceId);
    const TwtServiceReg again{kService, ServiceReceive, ServiceComplete};
    EXPECT_EQ(TwtRegisterService(&again), kTwtServiceRegistered);
    for (uint8_t id = 2; id <= 6; ++id) {
        const TwtServiceReg reg{id, ServiceReceive, ServiceComplete};
        EXPECT_EQ(TwtRegisterService(&reg), kTwtOk);
    }
    const TwtServiceReg seventh{9, ServiceReceive, ServiceComplete};
    EXPECT_EQ(TwtRegisterService(&seventh), kTwtNoFreeServiceRecord);

    // SetUp has already initialised the layer, and a second call must report that.
    EXPECT_EQ(TwtInit(), kTwtAlreadyInitialised);
}

TEST_F(TwtTest, SendRefusesUnknownTransportAndService)
{
    AddTransport(3, 50, true);
    Bytes message = Message(4);
    // Transport 3 is registered and 2 is not, so the refusal depends on the id asked for and not
    // on an empty table. The second request turns this round: good transport, unknown service.
    TwtSendRequest noTransport{kService, 2, kPeer, message.data(), 4, 2, nullptr, 0};
    EXPECT_EQ(TwtSend(&noTransport), kTwtNoSuchTransport);
    TwtSendRequest noService{42, 3, kPeer, message.data(), 4, 2, nullptr, 0};
    EXPECT_EQ(TwtSend(&noService), kTwtNoSuchService);
    EXPECT_TRUE(Sent().empty());
}

// largest frame - 2 bytes travel as one reliable frame; one more byte makes
// a long message cut into segments of largest frame - 3 bytes.
TEST_F(TwtTest, SegmentationBoundary)
{
    AddTransport(3, kSmallFrame, true);
    struct Case {
        size_t length;
        std::vector<std::pair<uint8_t, size_t>> frames; // (segment number or 0 for type 1, payload bytes)
        bool segmented;
    };
    // With a largest frame of 20, 18 bytes still fit behind a 2-byte header. 19 are cut into 17 +
    // 2. 34 is exactly two full segments, and the second is itself marked 255 with no empty one
    // after it; 35 needs a segment 1 between.
    const Case cases[] = {
        {18, {{0, 18}}, false},
        {19, {{0, 17}, {255, 2}}, true},
        {34, {{0, 17}, {255, 17}}, true},
        {35, {{0, 17}, {1, 17}, {255, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ClearSent();
        Bytes message = Message(c.length, 1);
        const uint8_t sequence = Send(3, message, 2, 9);
        Bytes joined;
        // Each frame is acknowledged before the next is looked for. The count must be exactly i +
        // 1, which shows that the layer waits for the acknowledgement and does not send segments
        // ahead.
        for (size_t i = 0; i < c.frames.size(); ++i) {
            Settle();
            const auto sent = Sent();
            ASSERT_EQ(sent.size(), i + 1);
            const Bytes& frame = sent[i].bytes;
            if (!c.segmented) {
                ASSERT_EQ(frame.size(), 2 + c.frames[i].second);
                EXPECT_EQ(frame[0], kTwtFrameReliable);
                EXPECT_EQ(frame[1], sequence);
                joined.insert(joined.end(), frame.begin() + 2, frame.end());
                Deliver(3, kPeer, {kTwtFrameAck, sequence});
            } else {
                ASSERT_EQ(frame.size(), 3 + c.frames[i].second);
                EXPECT_EQ(frame[0], kTwtFrameSegment);
                EXPECT_EQ(frame[1], sequence);
                EXPECT_EQ(frame[2], c.frames[i].first);
                joined.insert(joined.end(), frame.begin() + 3, frame.end());
                // The acknowledgement repeats the segment number just seen, which is what releases
                // the next segment.
                Deliver(3, kPeer, {kTwtFrameSegmentAck, sequence, frame[2]});
            }
        }
        Settle();
        EXPECT_EQ(joined, message);
        EXPECT_EQ(Sent().size(), c.frames.size());
        const auto done = Completions();
        // Completions pile up over the cases, so the newest one is this case's.
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back().status, 0u);
        EXPECT_EQ(done.back().sequence, sequence);
        EXPECT_EQ(done.back().tag, 9);
        EXPECT_EQ(done.back().buffer, message.data());
    }
}

TEST_F(TwtTest, SequenceNumbersWrapPast254AndSkip255)
{
    // TwtInit took the tick's low byte; restart it at a tick ending in 250.
    TwtResetForTests();
    // Unsigned arithmetic gives the distance to the next tick ending in 250: from 100000, whose
    // low byte is 160, that is 90, and the clock lands on 100090.
    clock_.Advance((250 - clock_.Now()) & 0xFF);
    ASSERT_EQ(clock_.Now() & 0xFF, 250u);
    ASSERT_EQ(TwtInit(), kTwtOk);
    std::vector<uint8_t> sequences;
    // The number is stepped before it is handed out, so a seed of 250 gives 251 first. After 254
    // comes 0, because 255 stands for no sequence number in completions.
    for (int i = 0; i < 7; ++i)
        sequences.push_back(TwtNextSeq());
    EXPECT_EQ(sequences, (std::vector<uint8_t>{251, 252, 253, 254, 0, 1, 2}));

    // Segment numbers wrap differently: 0 marks the first segment and 255 the last, so after 254
    // the count goes on at 1.
    const std::pair<uint8_t, uint8_t> segments[] = {{0, 1}, {1, 2}, {253, 254}, {254, 1}, {255, 1}};
    for (auto [from, to] : segments)
        EXPECT_EQ(TwtNextSegNum(from), to) << int(from);
}

TEST_F(TwtTest, RetriesToASilentNodeThenFailure)
{
    AddTransport(3, 50, true);
    for (uint8_t retries : {1, 2, 3}) {
        SCOPED_TRACE(int(retries));
        ClearSent();
        recorder_.done.clear();
        Bytes message = Message(6);
        const uint32_t start = clock_.Now();
        const uint8_t sequence = Send(3, message, retries, retries);
        Settle();
        // The first try goes out at once and each retry 500 ms after the one before. With 2
        // retries the sends are at 0, 500 and 1000 ms. Stopping at 499 shows that none comes
        // early.
        for (int period = 1; period <= retries; ++period) {
            Advance(499);
            EXPECT_EQ(Sent().size(), size_t(period));
            Advance(1);
            EXPECT_EQ(Sent().size(), size_t(period + 1));
        }
        // The last try gets a full period of its own before the message fails: with 2 retries that
        // is at 1500 ms.
        Advance(499);
        EXPECT_TRUE(Completions().empty());
        Advance(1);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), size_t(retries + 1));
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].tick - start, 500u * i);
            EXPECT_EQ(sent[i].bytes[1], sequence);
        }
        const auto done = Completions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, 1u);
        EXPECT_EQ(done[0].sequence, sequence);
        EXPECT_EQ(clock_.Now() - start, 500u * (retries + 1));
    }
    // The counters run on over the three rounds: one failure in each, and 1 + 2 + 3 retries. The
    // first tries are not counted as retries.
    EXPECT_EQ(TwtGetStat(3, kTwtStatReliableFailed), 3);
    EXPECT_EQ(TwtGetStat(3, kTwtStatRetry), 1 + 2 + 3);
}

TEST_F(TwtTest, AcknowledgementMatchesTransportNodeAndSequence)
{
    AddTransport(2, 50, true);
    AddTransport(3, 50, true);
    Bytes message = Message(6);
    const uint8_t sequence = Send(3, message, 2);
    Settle();
    // Each of these three acknowledgements differs from the sent frame in just one of node,
    // transport and number, so a match that ignored any one of them would complete the message.
    Deliver(3, kPeer + 1, {kTwtFrameAck, sequence});                        // another node
    Deliver(2, kPeer, {kTwtFrameAck, sequence});                            // another transport
    Deliver(3, kPeer, {kTwtFrameAck, static_cast<uint8_t>(sequence + 1)}); // another number
    Settle();
    EXPECT_TRUE(Completions().empty());
    // An unmatched acknowledgement is charged to the transport it arrived on: the wrong node and
    // wrong number to 3, the wrong transport to 2.
    EXPECT_EQ(TwtGetStat(3, kTwtStatAckUnmatched), 2);
    EXPECT_EQ(TwtGetStat(2, kTwtStatAckUnmatched), 1);

    Deliver(3, kPeer, {kTwtFrameAck, sequence});
    Settle();
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(Completions()[0].status, 0u);
    // Four retry periods, long enough for both permitted retries to have shown up.
    Advance(2000);
    EXPECT_EQ(Sent().size(), 1u) << "no retry after the acknowledgement";
}

TEST_F(TwtTest, CompletionsRunOnTheTimerThreadNeverInline)
{
    AddTransport(3, 50, true);
    Bytes message = Message(3);
    // The timer thread may complete it before TwtSend returns; what must
    // not happen is a completion on the sending thread.
    Send(3, message, 0, 5);
    Settle();
    const auto done = Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, 0u);
    EXPECT_EQ(done[0].sequence, 255) << "a datagram without retries reports 255";
    // A completion on the sending thread could run into locks or state the caller holds around
    // TwtSend.
    EXPECT_NE(done[0].threadId, host::CurrentThreadId());
}

TEST_F(TwtTest, DuplicateReliableFramesAreAcknowledgedNotDelivered)
{
    AddTransport(3, 50, true);
    // The filter remembers the last four numbers of a node. The second and the sixth frame find 10
    // still there. Then 14 pushes 10 out, so the last 10 is delivered again. The repeat in sixth
    // place did not renew 10: if it had, 11 would have gone instead.
    const uint8_t order[] = {10, 10, 11, 12, 13, 10, 14, 10};
    const bool delivered[] = {true, false, true, true, true, false, true, true};
    // The payload is the position in the list, so the frames that got through can be told apart
    // although several share a number.
    for (size_t i = 0; i < std::size(order); ++i)
        Deliver(3, kPeer, {kTwtFrameReliable, order[i], static_cast<uint8_t>(i)});
    Settle();
    std::vector<uint8_t> got;
    for (const auto& r : ReceivedMessages())
        got.push_back(r.payload.at(0));
    std::vector<uint8_t> want;
    for (size_t i = 0; i < std::size(order); ++i)
        if (delivered[i])
            want.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(got, want);
    // A duplicate is acknowledged too: the peer repeats a frame when our acknowledgement got lost,
    // and silence would make it go on repeating.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), std::size(order)) << "every frame is acknowledged";
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i].bytes, (Bytes{kTwtFrameAck, order[i]}));
    EXPECT_EQ(TwtGetStat(3, kTwtStatDuplicate), 2);
    // Another node's frame with the same number is not a duplicate.
    Deliver(3, kPeer + 1, {kTwtFrameReliable, 10, 0xAA});
    // No settling is needed before this check, because the receive callback runs inside
    // TwtReceiveFrame.
    EXPECT_EQ(ReceivedMessages().size(), want.size() + 1);
    // 255 is no sequence number, and the function answers it with a value of its own, 2, so
    // callers can't treat the result as a plain yes or no.
    EXPECT_EQ(TwtIsDuplicate(kPeer, 255), 2);
    EXPECT_FALSE(TwtRememberSeq(255, 3)) << "node 255 has no filter entry";
}

TEST_F(TwtTest, MalformedFramesAreDroppedAndCounted)
{
    AddTransport(3, 50, true);
    // Frames that are empty, too short or of a type the layer does not take. Each must add exactly
    // one to the bad frame counter.
    const Bytes cases[] = {{}, {1}, {3, 9}, {6, 9}, {8, 1, 2}, {0, 1, 2}, {200, 1}};
    for (const Bytes& frame : cases)
        Deliver(3, kPeer, frame);
    Deliver(9, kPeer, {1, 1, 1}); // unregistered transport
    // Type 7 has a counter of its own. This frame and the next, like the one for the unregistered
    // transport, must leave the bad frame count of transport 3 alone.
    Deliver(3, kPeer, {7, 1});
    Deliver(3, kPeer, {4, 1});
    Settle();
    EXPECT_TRUE(ReceivedMessages().empty());
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TwtGetStat(3, kTwtStatBadFrame), std::size(cases));
    EXPECT_EQ(TwtGetStat(3, kTwtStatType7), 1);
}

// Segments from the peer: (segment number, payload byte) in arrival order,
// and what must come of them.
TEST_F(TwtTest, ReassemblyRules)
{
    AddTransport(3, 50, true);
    struct Step {
        uint8_t node;
        uint8_t sequence;
        uint8_t segment;
        bool acknowledged;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Bytes> delivered; // the segments' payload bytes are their segment numbers
    };
    // The cases run on the same layer without a reset, so each uses fresh sequence numbers. A
    // message starts only with segment 0. A segment that skips ahead gets no acknowledgement, so
    // the sender repeats it; one already stored is acknowledged again but not stored twice. In the
    // last case number 47 from the same node drops 46, so 46 cannot be continued.
    const Case cases[] = {
        {"in order", {{7, 40, 0, true}, {7, 40, 1, true}, {7, 40, 255, true}}, {{0, 1, 255}}},
        {"not being reassembled", {{7, 41, 3, false}, {7, 41, 255, false}}, {}},
        {"out of order", {{7, 42, 0, true}, {7, 42, 2, false}, {7, 42, 1, true}, {7, 42, 255, true}},
         {{0, 1, 255}}},
        {"repeated segment after a lost acknowledgement",
         {{7, 43, 0, true}, {7, 43, 0, true}, {7, 43, 1, true}, {7, 43, 1, true}, {7, 43, 255, true}},
         {{0, 1, 255}}},
        {"repeated last segment", {{7, 44, 0, true}, {7, 44, 255, true}, {7, 44, 255, true}}, {{0, 255}}},
        {"another peer's stray segment does not splice or break it",
         {{7, 45, 0, true}, {8, 45, 1, false}, {8, 45, 255, false}, {7, 45, 1, true}, {7, 45, 255, true}},
         {{0, 1, 255}}},
        {"the same peer moving on drops the old message",
         {{7, 46, 0, true}, {7, 47, 1, false}, {7, 46, 1, false}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSent();
        recorder_.received.clear();
        for (const Step& step : c.steps) {
            // The segment number doubles as the payload byte, so the delivered message spells out
            // which segments were joined and in what order.
            Deliver(3, step.node, {kTwtFrameSegment, step.sequence, step.segment, step.segment});
            Settle();
            const auto sent = Sent();
            if (step.acknowledged) {
                ASSERT_FALSE(sent.empty()) << "segment " << int(step.segment);
                EXPECT_EQ(sent.back().bytes, (Bytes{kTwtFrameSegmentAck, step.sequence, step.segment}));
                EXPECT_EQ(sent.back().node, step.node);
                // Cleared after each acknowledgement, so that the next step sees only its own
                // answer and an unacknowledged one finds the list empty.
                ClearSent();
            } else {
                EXPECT_TRUE(sent.empty()) << "segment " << int(step.segment) << " acknowledged";
            }
        }
        std::vector<Bytes> delivered;
        for (const auto& r : ReceivedMessages())
            delivered.push_back(r.payload);
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST_F(TwtTest, ReassemblyRefusesMessagesPast65535Bytes)
{
    AddTransport(2, 1500, true);
    // A full frame for this transport: 3 header bytes and 1497 of payload make 1500.
    Bytes segment(3 + 1497, 0x5A);
    segment[0] = kTwtFrameSegment;
    segment[1] = 60;
    uint8_t number = 0;
    int acknowledged = 0;
    for (int i = 0; i < 45; ++i) { // 45 x 1497 > 65535
        segment[2] = number;
        Deliver(2, kPeer, segment);
        Settle();
        // A refusal shows as a missing acknowledgement. The number moves on regardless, so the
        // segments after the limit are in sequence and fail on size alone.
        if (!Sent().empty() && Sent().back().bytes[2] == number) {
            ++acknowledged;
            ClearSent();
        }
        number = TwtNextSegNum(number);
    }
    // 65535 / 1497 is 43: that many segments make 64371 bytes, and a 44th would make 65868. The
    // last two rounds of the loop are therefore refused.
    EXPECT_EQ(acknowledged, 65535 / 1497);
    EXPECT_TRUE(ReceivedMessages().empty());
}

TEST_F(TwtTest, LongMessagesOfOneTransportGoOneAfterAnother)
{
    AddTransport(3, kSmallFrame, true);
    // 30 bytes make two segments of 17 and 13, numbered 0 and 255. The different starting bytes
    // keep the three payloads apart.
    Bytes first = Message(30, 0), second = Message(30, 100), third = Message(30, 200);
    const uint8_t a = Send(3, first, 1);
    const uint8_t b = Send(3, second, 1);
    Settle();
    // Returns the bytes by value, because the vector from Sent() is gone once the expression ends.
    auto lastFrame = [&] { return Sent().back().bytes; };
    EXPECT_EQ(lastFrame()[1], a);
    Deliver(3, kPeer, {kTwtFrameSegmentAck, a, 0});
    Settle();
    // The second message is already queued, yet the first one's last segment goes out next: a long
    // message is finished before another begins.
    EXPECT_EQ(lastFrame()[1], a);
    EXPECT_EQ(lastFrame()[2], 255);
    Deliver(3, kPeer, {kTwtFrameSegmentAck, a, 255});
    Settle();
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(lastFrame()[1], b);
    EXPECT_EQ(lastFrame()[2], 0);
    // The third takes the segment slot the first left, which lies before the
    // second's; the second still finishes first.
    const uint8_t c = Send(3, third, 1);
    Settle();
    EXPECT_EQ(lastFrame()[1], b) << "a segment went out while the second waited for its ack";
    Deliver(3, kPeer, {kTwtFrameSegmentAck, b, 0});
    Settle();
    EXPECT_EQ(lastFrame()[1], b);
    EXPECT_EQ(lastFrame()[2], 255);
    Deliver(3, kPeer, {kTwtFrameSegmentAck, b, 255});
    Settle();
    // Only the second message's final acknowledgement lets the third begin, so the order is that
    // of sending and not of slot position.
    EXPECT_EQ(lastFrame()[1], c);
    EXPECT_EQ(lastFrame()[2], 0);
}

TEST_F(TwtTest, BufferIsNotReturnedWhileTheTransportHoldsTheFrame)
{
    AddTransport(3, 50, false); // reports only when the test says so
    Bytes message = Message(5);
    const uint8_t sequence = Send(3, message, 1);
    // The acknowledgement arrives before the transport has reported the frame as sent. The message
    // is then settled but its buffer is still in use, so the completion has to wait for the
    // status.
    Deliver(3, kPeer, {kTwtFrameAck, sequence});
    Settle();
    EXPECT_TRUE(Completions().empty()) << "buffer returned while the transport still held it";
    TwtTransportStatus(3, kTwtStatusSent);
    Settle();
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(Completions()[0].status, 0u);

    // The same for a reliable frame whose last try is still held when its
    // retry period runs out.
    Bytes other = Message(5);
    Send(3, other, 1);
    // This releases the first try. The retry at 500 ms is not reported, so the transport still
    // holds it when the second period ends at 1000 ms.
    TwtTransportStatus(3, kTwtStatusSent);
    Advance(500);
    // One frame for the first message and two for this one.
    ASSERT_EQ(Sent().size(), 3u);
    Advance(500);
    EXPECT_EQ(Completions().size(), 1u) << "buffer returned while the transport still held it";
    TwtTransportStatus(3, kTwtStatusSent);
    Settle();
    ASSERT_EQ(Completions().size(), 2u);
    // The failure was decided when the period ran out; the late status only releases the buffer
    // and does not turn it into a success.
    EXPECT_EQ(Completions()[1].status, 1u);
    EXPECT_EQ(Completions()[1].buffer, other.data());
}

TEST_F(TwtTest, DatagramStatusTouchesOnlyTheDatagram)
{
    AddTransport(3, 50, false);
    Bytes message = Message(4);
    const uint8_t sequence = Send(3, message, 0);
    // A peer frame with the same number queues an acknowledgement slot while
    // the datagram is still with the transport.
    Deliver(3, kPeer, {kTwtFrameReliable, sequence, 0x11});
    // A status names the transport and no frame, so it has to go to the frame the transport holds.
    // Matching by sequence number could pick the waiting acknowledgement, which shares it.
    TwtTransportStatus(3, kTwtStatusSent);
    Settle();
    const auto done = Completions();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].buffer, message.data());
    EXPECT_EQ(done[0].status, 0u);
    const auto sent = Sent();
    // The acknowledgement goes out second: it had to wait until the transport was free again.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, (Bytes{kTwtFrameAck, sequence}));
}

TEST_F(TwtTest, FailedStatusOnTheLastTryFailsTheMessage)
{
    AddTransport(3, 50, false);
    Bytes message = Message(4);
    Send(3, message, 1);
    TwtTransportStatus(3, kTwtStatusFailed); // tries left: retried by the timer
    Settle();
    EXPECT_TRUE(Completions().empty());
    Advance(500);
    ASSERT_EQ(Sent().size(), 2u);
    // No tries are left now, so this report ends the message at 500 ms, without waiting for the
    // period that would run to 1000.
    TwtTransportStatus(3, kTwtStatusFailed);
    Settle();
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(Completions()[0].status, 1u);
    EXPECT_LT(clock_.Now() - kStartTick, 1000u) << "failure reported before the retry period ran out";
}

TEST_F(TwtTest, TcpTransportSendsDatagramsAndHonoursReachability)
{
    AddTransport(4, 1500, true);
    struct Case {
        uint8_t retries;
        bool reachable;
        uint32_t status;
        bool sequenceReported;
    };
    // On the tunnel the retry count sends nothing again. It decides whether the completion carries
    // the real sequence number or 255, while reachability alone decides the status.
    const Case cases[] = {
        {2, false, 1, true},
        {0, false, 1, false},
        {2, true, 0, true},
        {0, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.retries) << (c.reachable ? " reachable" : " unreachable"));
        recorder_.done.clear();
        ClearSent();
        // State 0 means reachable and 1 unreachable. It is set afresh for each case because the
        // layer keeps it from one to the next.
        ASSERT_EQ(TwtSetNodeState(4, kPeer, c.reachable ? 0 : 1), kTwtOk);
        Bytes message = Message(8);
        const uint8_t sequence = Send(4, message, c.retries, 3);
        Settle();
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << "handed to the transport in every case";
        EXPECT_EQ(sent[0].bytes[0], kTwtFrameDatagram);
        const auto done = Completions();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].status, c.status);
        EXPECT_EQ(done[0].sequence, c.sequenceReported ? sequence : 255);
        Advance(2000);
        EXPECT_EQ(Sent().size(), 1u) << "no retries on the tunnel";
    }
}

TEST_F(TwtTest, NodeStateRules)
{
    AddTransport(3, 50, true);
    // Transport 4 is registered only further down, so here it is unknown, while 3 is known but of
    // the wrong kind. The same call for 4 then gets as far as checking the node: 254 is the
    // highest accepted.
    EXPECT_EQ(TwtSetNodeState(4, 1, 0), kTwtNoSuchTransport);
    EXPECT_EQ(TwtSetNodeState(3, 1, 0), kTwtNotTcpTransport);
    AddTransport(4, 1500, true);
    EXPECT_EQ(TwtSetNodeState(4, 255, 0), kTwtBadNode);
    EXPECT_EQ(TwtSetNodeState(4, 254, 0), kTwtOk);
    // Node 255 stays unreachable: a datagram to it fails.
    Bytes message = Message(2);
    // TwtSend itself still accepts the message. That the node is unreachable comes out later,
    // through the completion.
    Send(4, message, 0, 0, 255);
    Settle();
    ASSERT_EQ(Completions().size(), 1u);
    EXPECT_EQ(Completions()[0].status, 1u);
}

// A send from inside a receive callback (which runs with "TWT CS" held)
// must not reach the transport's send function with the lock still held.
TEST_F(TwtTest, SendFunctionRunsWithTheLockReleased)
{
    AddTransport(3, 50, true);
    Bytes reply = Message(3);
    // Answers one particular message from within the receive callback. The reply vector belongs to
    // the test, so it is still there when the datagram completes after the callback has returned.
    // The null pointer says that the sequence number is not wanted.
    recorder_.onReceive = [&](const TwtRxFrame* frame) {
        if (frame->length && frame->data[0] == 0x42) {
            TwtSendRequest request{kService, 3, frame->sourceNode, reply.data(), 3, 0, nullptr, 0};
            EXPECT_EQ(TwtSend(&request), kTwtOk);
        }
    };
    std::vector<bool> lockFree;
    std::vector<std::thread> probes; // joined once the lock is surely free
    recorder_.onSend = [&](const TwtOutMsg*) {
        // Another thread can take the lock only when this one holds none.
        auto done = std::make_shared<std::atomic<bool>>(false);
        probes.emplace_back([done] {
            TwtGetStat(3, 0);
            done->store(true);
        });
        // Waits at most 2 seconds, so a lock that is still held gives a false entry and not a
        // hang. Joining the probe here would deadlock in that case.
        lockFree.push_back(quarro::test::WaitUntil([&] { return done->load(); }, 2000));
    };
    Deliver(3, kPeer, {kTwtFrameDatagram, 1, 0x42});
    Settle();
    for (auto& probe : probes)
        probe.join();
    // One entry means that the send function ran once, for the reply; the datagram that came in
    // needs no acknowledgement.
    ASSERT_EQ(lockFree.size(), 1u);
    EXPECT_TRUE(lockFree[0]);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[0], kTwtFrameDatagram);
}

TEST_F(TwtTest, DumpSlotsListsBusySlots)
{
    AddTransport(3, 50, false);
    Bytes message = Message(4);
    // The transport never reports, so the first message stays with it and the second has to wait
    // in the next slot. The clock stands still, which leaves both try counts at 2.
    Send(3, message, 2);
    Send(3, message, 0);
    char text[400];
    // Filled so that strlen can agree with the returned length only if the dump wrote its own
    // terminator.
    std::memset(text, 'x', sizeof(text));
    const size_t length = TwtDumpSlots(text, sizeof(text));
    EXPECT_EQ(std::strlen(text), length);
    EXPECT_NE(std::strstr(text, "idx 0- state 1  org trycnt 2  trycnt 2"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "idx 1- state 3"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "xprt id 3  xprt state 1\r\n"), nullptr) << text;
    // The limit is the buffer size less 100, which is 0 here: not even the first slot is written.
    char tiny[100];
    EXPECT_EQ(TwtDumpSlots(tiny, sizeof(tiny)), 0u) << "stops 100 bytes before the end";
}

} // namespace
