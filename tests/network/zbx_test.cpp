// The ZigBee transport's state machine under the real transaction layer on a
// virtual clock: module messages fed straight to the dispatcher, what the
// transport writes recorded. The same transport on a real port against the
// simulated module is in zbx_module_test.cpp.
#include "network/transports/zbx.h"
#include "network/transports/zbx_codec.h"
#include "network/transports/zbx_internal.h"

#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"
#include "network/twt/twt_internal.h"
#include "platform/win_timer.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::SettleTimers;
using quarro::test::WaitUntil;

constexpr uint8_t kOwn = 20;
constexpr uint8_t kPeer = 9;
constexpr uint8_t kService = 1;
// Tests feed this id back through Params to show a module that is already on the transport's own
// network; a different id there makes the transport reset or leave first.
constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};

struct Event {
    uint32_t id;
    Bytes data;
};

struct Received {
    uint8_t source;
    Bytes payload;
};

// Guards the four recorders below. The callbacks are plain functions with no object to write to,
// so their records are global, and the transport also runs outside the test's thread, for example
// in the waiter of ResetAndWaitReturnsOnceReadyOrAfterItsTime.
std::mutex g_mutex;
std::vector<Bytes> g_writes;
std::vector<Event> g_events;
std::vector<Received> g_received;
std::vector<uint32_t> g_done;

// Joins up to three parts into one message, so that tests compare whole messages however the
// transport splits them. The bytes are copied and can be read long after the call. Returning true
// reports every write as successful, so failures in these tests come from the module's answers,
// the clock or the transport's state.
bool RecordWrite(const SerialFrameParts* parts)
{
    Bytes message(parts->data1, parts->data1 + parts->length1);
    if (parts->length2)
        message.insert(message.end(), parts->data2, parts->data2 + parts->length2);
    if (parts->length3)
        message.insert(message.end(), parts->data3, parts->data3 + parts->length3);
    std::lock_guard lock(g_mutex);
    g_writes.push_back(message);
    return true;
}

// The event callback gets an id and a bare pointer, with no length, so the number of bytes to copy
// has to follow from the id. An id that isn't listed copies just its first byte, which is why
// longer replies such as 0x67 are expected as {1} in the message table. A new event with a larger
// block needs its own case here.
size_t EventBytes(uint32_t id)
{
    switch (id) {
    case kZbxEventStatus: return kZbxStatusBytes;
    case kZbxEventNetworkParams: return kZbxNetworkParamsBytes;
    case kZbxEventNetworkInfo: return kZbxNetworkInfoBytes;
    case kZbxEvent9C:
    case kZbxEventAwake:
    case kZbxEventSlowPollAck: return 0;
    default: return 1;
    }
}

// A null pointer is recorded as empty data and is not read, whatever size EventBytes gives for the
// id.
void RecordEvent(uint32_t id, void* data)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard lock(g_mutex);
    g_events.push_back({id, bytes ? Bytes(bytes, bytes + EventBytes(id)) : Bytes{}});
}

void Receive(const TwtRxFrame* frame)
{
    std::lock_guard lock(g_mutex);
    g_received.push_back({frame->sourceNode, Bytes(frame->data, frame->data + frame->length)});
}

// Keeps the status alone: the tests expect 0 for a delivered frame and 1 for one that failed for
// whatever reason. LastDone reads the list.
void Complete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_mutex);
    g_done.push_back(completion->status);
}

// Takes the vector by reference so that the copy is made while the lock is held. Passed by value,
// it would be copied before the function could lock, while a callback may be appending.
template <class T>
std::vector<T> Copy(const std::vector<T>& values)
{
    std::lock_guard lock(g_mutex);
    return values;
}

// Builds a 30 byte network message: the id, the length 28, filler, and the network id in the last
// eight bytes, 22 to 29. The filler is not zero, so a read from the wrong offset would give a
// different network id.
Bytes Params(const uint8_t networkId[8])
{
    Bytes message(30, 0x11);
    message[0] = kZbxMsgNetworkParams;
    message[1] = 28;
    std::memcpy(message.data() + 22, networkId, 8);
    return message;
}

// The length 3 counts command, status and extra. The extra byte matters for the join command 0x31:
// with 2 the transport is READY at once, while 0 or 1 leaves it in kZbxJoining until the network
// reports itself up.
Bytes Response(uint8_t command, uint8_t status, uint8_t extra = 0)
{
    return {kZbxMsgCommandResponse, 3, command, status, extra};
}

class ZbxTest : public ::testing::Test {
protected:
    // The recorders are global and outlive each fixture object, so they are emptied before
    // anything can write to them. The timers then start before the transaction layer, and the
    // layer before the transport and the service are registered with it. TearDown goes the
    // opposite way.
    void SetUp() override
    {
        {
            std::lock_guard lock(g_mutex);
            g_writes.clear();
            g_events.clear();
            g_received.clear();
            g_done.clear();
        }
        resetLine_ = host::Event::CreateNamed(kZbxResetEventName, false, false);
        // Drops a signal that may remain under this name from an earlier test; otherwise the first
        // ResetAsked could report a reset that this test never caused.
        resetLine_.Reset();
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        const TwtTransportReg transport{kTwtTransportZigBee, kZbxLargestFrame, kZbxRetryPeriodMs, ZbxSendData};
        ASSERT_EQ(TwtRegisterTransport(&transport), kTwtOk);
        const TwtServiceReg service{kService, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
    }

    // The transport goes first, while the layer it reports to and the timers it uses are still
    // there, then the layer, then the timers.
    void TearDown() override
    {
        ZbxResetForTests();
        TwtResetForTests();
        WinTimerShutdown();
    }

    static ZbxConfig Config(uint32_t mode, uint8_t shortForm = 0)
    {
        return ZbxConfig{mode, kOwn, kSystemId, 0xFFFFFFFFu, RecordWrite, RecordEvent, shortForm, 0};
    }

    // Moving the clock only makes timers due. SettleTimers waits until their callbacks have run,
    // so that a check right after Advance sees their effect and does not race with it.
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(SettleTimers());
    }

    // Passes the real size, independent of the length byte inside the message, so tests can feed
    // messages whose two sizes disagree, such as {0x61, 14, 2}, or that have no length byte, such
    // as {0x77}. The dispatcher runs on the caller's thread and the bytes live only for the call.
    static void Feed(Bytes message) { ZbxRxDispatch(message.data(), static_cast<uint32_t>(message.size())); }

    // The writes since the last call.
    std::vector<Bytes> Written()
    {
        // g_writes is not trimmed during a test, so seen_ stays a valid start for the next slice.
        // A call whose result is ignored moves seen_ past writes that the test does not care
        // about.
        std::vector<Bytes> all = Copy(g_writes);
        std::vector<Bytes> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    // A wait of 0 ms only polls the line, so this never blocks on a reset that was not asked for.
    bool ResetAsked() { return resetLine_.Wait(0) == host::WaitResult::Signaled; }

    // Mode 0 from init to READY with the network up.
    void BringUp(uint32_t mode = 0)
    {
        // The answers below fit modes 0 and 3, which configure with 0x21 and then join. Modes 4
        // and 7 would be READY before the join response, and modes 1, 2 and 20 send a different
        // configuration request.
        ZbxConfig config = Config(mode);
        ASSERT_EQ(ZbxInit(&config), kZbxOk);
        ASSERT_EQ(ZbxStart(), kZbxOk);
        static constexpr uint8_t kNone[8] = {};
        Feed(Params(kNone));
        Feed(Response(kZbxReqConfig21, 0));
        Feed(Response(kZbxReqJoin, 0, 2));
        ASSERT_EQ(ZbxStateForTests(), kZbxReady);
        // Discards the writes of the bring-up, so that the first Written in a test starts with
        // what the test itself caused.
        Written();
    }

    // The payload goes into a member buffer because the request may be written again after this
    // returns, as in the case where the network comes up late. It must fit into the 64 bytes of
    // buffer_, as std::copy checks nothing. With retries at 0 one failed attempt ends the request,
    // so its status shows at once.
    void Send(const Bytes& payload, uint8_t retries = 0)
    {
        std::copy(payload.begin(), payload.end(), buffer_);
        TwtSendRequest request{kService, kTwtTransportZigBee, kPeer, buffer_, static_cast<uint16_t>(payload.size()),
                               retries, nullptr, 1};
        ASSERT_EQ(TwtSend(&request), kTwtOk);
    }

    // Gives the status of the newest completion since the last call, or nullopt if there was none.
    // If several arrived in between, the earlier ones are skipped. It uses EXPECT because a gtest
    // ASSERT can't be used in a function that returns a value.
    std::optional<uint32_t> LastDone()
    {
        EXPECT_TRUE(SettleTimers());
        const std::vector<uint32_t> done = Copy(g_done);
        if (done.size() <= doneSeen_)
            return std::nullopt;
        doneSeen_ = done.size();
        return done.back();
    }

    // As a member it exists before SetUp starts the timers and is destroyed only after TearDown
    // has shut them down, so timers here never run on another clock.
    host::VirtualClock clock_{300000};
    host::Event resetLine_;
    size_t seen_ = 0;
    size_t doneSeen_ = 0;
    uint8_t buffer_[64] = {};
};

// Runs each mode from init to READY. The first two messages, the 0x04 request and the
// configuration, are compared in full; after that each step feeds one message and checks the id
// written in answer and the state reached.
TEST_F(ZbxTest, BringUpConfiguresByModeAndFormsOrJoins)
{
    struct Step {
        Bytes feed;
        uint8_t writes; // the id written in answer, 0 none
        uint32_t state;
    };
    struct Case {
        const char* name;
        uint32_t mode;
        uint8_t shortForm;
        Bytes configuration;
        std::vector<Step> steps;
    };
    const Bytes id(kSystemId, kSystemId + 8);
    // The length 11 is one byte for the node, eight for the system id, one for the kind and one
    // zero. The kind is what differs between the modes: 1 for mode 0, 2 for mode 3, 3 for mode 4
    // and 6 for mode 7.
    auto config21 = [&](uint8_t kind) {
        Bytes m = {0x21, 11, kOwn};
        m.insert(m.end(), id.begin(), id.end());
        m.push_back(kind);
        m.push_back(0);
        return m;
    };
    // Modes 1 and 2 share this form. Its length 14 is eight id bytes, the node, the 3 and four
    // bytes of 0xFF.
    Bytes config20 = {0x20, 14};
    config20.insert(config20.end(), id.begin(), id.end());
    config20.insert(config20.end(), {kOwn, 3, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes config90 = {0x90, 9, kOwn};
    config90.insert(config90.end(), id.begin(), id.end());
    // The status decides differently per command. For 0x30 a 5 makes the transport ask again and
    // an 8 counts as formed, and for 0x20 a 0x0B is accepted like 0. The short form carries only
    // the first two bytes of the system id, hence its length 5.
    const Case cases[] = {
        {"mode 0 joins", 0, 0, config21(1),
         {{Response(0x21, 0), 0x31, kZbxJoiningResp}, {Response(0x31, 0, 2), 0, kZbxReady}}},
        {"mode 3 joins", 3, 0, config21(2),
         {{Response(0x21, 0), 0x31, kZbxJoiningResp}, {Response(0x31, 0, 2), 0, kZbxReady}}},
        {"mode 4 is ready at once", 4, 0, config21(3), {{Response(0x21, 0), 0, kZbxReady}}},
        {"mode 7 kind 6", 7, 0, config21(6), {{Response(0x21, 0), 0, kZbxReady}}},
        {"short form", 4, 1, {0x26, 5, kOwn, 0x51, 0x55, 3, 0}, {{Response(0x26, 0), 0, kZbxReady}}},
        {"mode 20", 20, 0, config90, {{Response(0x90, 0), 0, kZbxReady}}},
        {"mode 2 forms", 2, 0, config20,
         {{Response(0x20, 0), 0x30, kZbxForming}, {Response(0x30, 5), 0x30, kZbxForming},
          {Response(0x30, 8), 0, kZbxReady}}},
        {"mode 1 joins and waits for the network", 1, 0, config20,
         {{Response(0x20, 0x0B), 0x31, kZbxJoining}, {{0x07, 1, 0x90}, 0, kZbxReady}}},
        {"join answered otherwise waits", 0, 0, config21(1),
         {{Response(0x21, 0), 0x31, kZbxJoiningResp}, {Response(0x31, 0, 1), 0, kZbxJoining},
          {{0x07, 1, 0x90}, 0, kZbxReady}}},
        {"refused configuration is sent again", 0, 0, config21(1),
         {{Response(0x21, 3), 0x21, kZbxInitializingHw}, {Response(0x21, 0), 0x31, kZbxJoiningResp},
          {Response(0x31, 0, 2), 0, kZbxReady}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZbxConfig config = Config(c.mode, c.shortForm);
        ASSERT_EQ(ZbxInit(&config), kZbxOk);
        EXPECT_EQ(ZbxStart(), kZbxOk);
        // A second start must change nothing. The check below proves it: after both calls exactly
        // one 0x04 request has been written.
        EXPECT_EQ(ZbxStart(), kZbxStartedAlready);
        EXPECT_EQ(Written(), std::vector<Bytes>{Bytes({0x04, 0x00})});
        EXPECT_EQ(ZbxStateForTests(), kZbxGettingId);
        Feed(Params(kSystemId)); // already on its own network
        EXPECT_EQ(Written(), std::vector<Bytes>{c.configuration});
        EXPECT_EQ(ZbxStateForTests(), kZbxInitializingHw);
        for (const Step& step : c.steps) {
            Feed(step.feed);
            const std::vector<Bytes> written = Written();
            if (step.writes) {
                ASSERT_EQ(written.size(), 1u);
                EXPECT_EQ(written[0][0], step.writes);
            } else {
                EXPECT_TRUE(written.empty());
            }
            EXPECT_EQ(ZbxStateForTests(), step.state);
        }
        // Modes 4, 7 and 20 reach READY straight from the configuration response, without forming
        // or joining, so the network is still down there. In the other modes READY itself depends
        // on the network.
        EXPECT_EQ(ZbxNetworkUpForTests(), c.mode == 4 || c.mode == 7 || c.mode == 20 ? 0 : 1);
        EXPECT_EQ(ZbxIsConfigured(), c.mode == 1 || c.mode == 2 ? 0 : 1);
        // Takes the transport back to its beginning so that no state or timer of this case reaches
        // the next. The recorders are kept, and seen_ carries on from where it was.
        ZbxResetForTests();
    }
}

// Status 3 to the configuration is final in mode 1, whereas mode 0 sends its configuration again,
// as the table above shows. The shutdown changes the mode as well as the state, so mode commands
// and a new start are refused too.
TEST_F(ZbxTest, ConfigurationRefusedInModeOneShutsTheTransportDown)
{
    ZbxConfig config = Config(1);
    ASSERT_EQ(ZbxInit(&config), kZbxOk);
    ASSERT_EQ(ZbxStart(), kZbxOk);
    Feed(Params(kSystemId));
    Written();
    Feed(Response(0x20, 3));
    EXPECT_EQ(ZbxStateForTests(), kZbxUninitialized);
    EXPECT_EQ(ZbxModeForTests(), kZbxModeShutDown);
    const size_t events = Copy(g_events).size();
    // A message of this id and length raises kZbxEventStatus on a running transport, so the
    // unchanged event count comes from the shutdown and not from a malformed message.
    Feed({0x61, 15, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(Copy(g_events).size(), events) << "frames after the shut-down are ignored";
    EXPECT_EQ(ZbxSetModeNormal(), kZbxModeRefused);
    EXPECT_EQ(ZbxStart(), kZbxNotStarted);
    EXPECT_TRUE(Written().empty());
}

TEST_F(ZbxTest, ModuleOnAForeignNetworkIsResetOrLeftFirst)
{
    const uint8_t foreign[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Mode 0: reset, then a fresh start 500 ms after the module's reset
    // message.
    ZbxConfig config = Config(0);
    ASSERT_EQ(ZbxInit(&config), kZbxOk);
    ASSERT_EQ(ZbxStart(), kZbxOk);
    Written();
    Feed(Params(foreign));
    EXPECT_EQ(ZbxStateForTests(), kZbxResetting);
    EXPECT_TRUE(ResetAsked());
    ASSERT_EQ(Copy(g_events).back().id, kZbxEventNetworkParams);
    Feed({0x03, 1, 0});
    EXPECT_EQ(ZbxStateForTests(), kZbxAfterResetWait);
    // The module's reset message is counted by what the transport was doing. Here it was expected,
    // so it goes to this counter and not to kZbxStatResetUnexpected.
    EXPECT_EQ(ZbxGetStat(kZbxStatResetWhileResetting), 1);
    // Stopping 1 ms short and then adding 1 ms pins the delay to exactly kZbxAfterResetMs; a timer
    // that is early or late by a millisecond fails one of the two checks.
    Advance(kZbxAfterResetMs - 1);
    EXPECT_TRUE(Written().empty());
    Advance(1);
    EXPECT_EQ(Written(), std::vector<Bytes>{Bytes({0x04, 0x00})});
    EXPECT_EQ(ZbxStateForTests(), kZbxGettingId);

    // Mode 2 leaves instead, and the accepted leave resets.
    config = Config(2);
    // Init is called over a transport that is still in kZbxGettingId from the first half. The
    // start after it must return kZbxOk and not kZbxStartedAlready, so Init has to clear the
    // earlier start.
    ASSERT_EQ(ZbxInit(&config), kZbxOk);
    ASSERT_EQ(ZbxStart(), kZbxOk);
    Written();
    Feed(Params(foreign));
    EXPECT_EQ(Written(), std::vector<Bytes>{Bytes({0x32, 0x00})});
    EXPECT_EQ(ZbxStateForTests(), kZbxLeaving);
    Feed(Response(0x32, 1));
    EXPECT_EQ(Written(), std::vector<Bytes>{Bytes({0x32, 0x00})}) << "asked again";
    Feed(Response(0x32, 0));
    EXPECT_EQ(ZbxStateForTests(), kZbxResetting);
    EXPECT_TRUE(ResetAsked());
}

// Each case feeds just enough messages to reach its state, then lets that state's time run out.
// Only the wait for the network id repeats its request; the other three states ask for a module
// reset.
TEST_F(ZbxTest, TimeOutsBeforeReadyAskAgainOrReset)
{
    struct Case {
        const char* name;
        std::vector<Bytes> feed;
        uint32_t state;
        uint32_t ms;
        uint32_t counter;
        bool resets;
    };
    static constexpr uint8_t kNone[8] = {};
    // kZbxCounterCount is one past the last counter and stands for a time-out that has no counter
    // of its own. ZbxGetStat is expected to answer 0 for it.
    const Case cases[] = {
        {"getting id", {}, kZbxGettingId, kZbxGettingIdMs, kZbxStatTimeoutGettingId, false},
        {"initializing", {Params(kNone)}, kZbxInitializingHw, kZbxInitializingHwMs, kZbxStatTimeoutInitializingHw,
         true},
        {"joining response", {Params(kNone), Response(0x21, 0)}, kZbxJoiningResp, kZbxJoiningRespMs, kZbxCounterCount,
         true},
        {"joining", {Params(kNone), Response(0x21, 0), Response(0x31, 0, 0)}, kZbxJoining, kZbxJoiningMs,
         kZbxStatTimeoutJoining, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZbxConfig config = Config(0);
        ASSERT_EQ(ZbxInit(&config), kZbxOk);
        ASSERT_EQ(ZbxStart(), kZbxOk);
        for (const Bytes& message : c.feed)
            Feed(message);
        ASSERT_EQ(ZbxStateForTests(), c.state);
        Written();
        // The virtual clock has not moved since the feed that entered this state, so the state's
        // timer has its full time left and the edge can be checked to the millisecond.
        Advance(c.ms - 1);
        EXPECT_EQ(ZbxStateForTests(), c.state);
        Advance(1);
        EXPECT_EQ(ZbxGetStat(c.counter), c.counter < kZbxCounterCount ? 1 : 0);
        EXPECT_EQ(ResetAsked(), c.resets);
        if (c.resets) {
            EXPECT_EQ(ZbxStateForTests(), kZbxResetting);
        } else {
            EXPECT_EQ(Written(), std::vector<Bytes>{Bytes({0x04, 0x00})}) << "asked again";
        }
        ZbxResetForTests();
    }
}

// A data request ends in two stages: the response to 0x40 says whether the module took it, and a
// later 0x41 message says whether it was delivered. The cases stop at each stage, by an answer or
// by silence, and afterwards the transport must be READY for the next send.
TEST_F(ZbxTest, DataRequestWaitsForAcceptanceAndDelivery)
{
    struct Case {
        const char* name;
        std::vector<Bytes> answers;
        // With 0 the answers alone must complete the request. Otherwise nothing may complete
        // before this time is up, and the limit depends on the stage: kZbxTxSentMs without a
        // response, kZbxTxGotRespMs after acceptance, kZbxTxUniFailMs after status 4.
        uint32_t waitMs; // then a time-out decides
        uint32_t status;
        uint32_t counter;
        int writes;
    };
    const Case cases[] = {
        {"delivered", {Response(0x40, 0), {0x41, 2, 0, 0}}, 0, 0, kZbxStatDelivered, 1},
        {"not delivered", {Response(0x40, 0), {0x41, 2, 1, 0}}, 0, 1, kZbxStatDeliveryFailed, 1},
        {"refused", {Response(0x40, 2)}, 0, 1, kZbxStatDataRefused, 1},
        {"no answer", {}, kZbxTxSentMs, 1, kZbxStatDataTimeout, 1},
        {"no confirmation", {Response(0x40, 0)}, kZbxTxGotRespMs, 1, kZbxStatDataTimeout, 1},
        {"no route, network comes up", {Response(0x40, 4), {0x07, 1, 0x90}, Response(0x40, 0), {0x41, 2, 0, 0}}, 0, 0,
         kZbxStatDelivered, 2},
        {"no route", {Response(0x40, 4)}, kZbxTxUniFailMs, 1, kZbxStatDataTimeout, 1},
    };
    BringUp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one bring-up, so the counters would otherwise add up from case to case
        // and the checks for 1 would fail.
        ZbxClearStats();
        Send({0xE1, 0x80});
        const std::vector<Bytes> written = Written();
        ASSERT_EQ(written.size(), 1u);
        // The length 5 covers the peer, the frame type, the frame's number and two payload bytes.
        // The number changes with each frame, so the expected value takes it from the written
        // message itself.
        EXPECT_EQ(written[0], (Bytes{0x40, 5, kPeer, kTwtFrameDatagram, written[0][4], 0xE1, 0x80}));
        EXPECT_EQ(ZbxStateForTests(), kZbxTxSent);
        for (const Bytes& answer : c.answers)
            Feed(answer);
        EXPECT_EQ(LastDone(), c.waitMs ? std::nullopt : std::optional<uint32_t>(c.status));
        if (c.waitMs) {
            Advance(c.waitMs - 1);
            EXPECT_EQ(LastDone(), std::nullopt);
            Advance(1);
            EXPECT_EQ(LastDone(), c.status);
        }
        EXPECT_EQ(ZbxStateForTests(), kZbxReady);
        EXPECT_EQ(ZbxGetStat(c.counter), 1);
        EXPECT_EQ(ZbxGetStat(kZbxStatDataWritten), c.writes);
        const std::vector<Bytes> again = Written();
        // Only the case in which the network comes up writes twice: status 4 holds the request
        // back, and the 0x90 stack status makes the transport send it again.
        EXPECT_EQ(again.size(), size_t(c.writes - 1));
        if (!again.empty()) {
            EXPECT_EQ(again[0], written[0]) << "the same request, its header kept";
        }
    }
}

// The same 0x41 bytes mean different things by state. They complete a request only after the
// module has accepted it; at other times they are counted as late.
TEST_F(ZbxTest, LateConfirmationIsCountedAndNotCreditedToTheNextFrame)
{
    BringUp();
    Send({0xE1});
    Advance(kZbxTxSentMs);
    ASSERT_EQ(LastDone(), 1u) << "timed out";
    Send({0xE2});
    Written();
    ASSERT_EQ(ZbxStateForTests(), kZbxTxSent);
    Feed(Response(0x40, 0));
    Feed({0x41, 2, 0, 0}); // confirms the second frame
    EXPECT_EQ(LastDone(), 0u);
    Feed({0x41, 2, 0, 0}); // late: nothing is waiting
    Feed({0x41, 2, 1, 0});
    EXPECT_EQ(ZbxGetStat(kZbxStatLateConfirmOk), 1);
    EXPECT_EQ(ZbxGetStat(kZbxStatLateConfirmFailed), 1);
    Send({0xE3});
    // The third frame has no response to its 0x40 yet, so this confirmation can't be its own.
    // Taking it would report a frame as delivered that the module has not even accepted.
    Feed({0x41, 2, 0, 0}); // while the third is only written
    EXPECT_EQ(LastDone(), std::nullopt);
    EXPECT_EQ(ZbxStateForTests(), kZbxTxSent) << "the third frame still waits for its own answers";
    EXPECT_EQ(ZbxGetStat(kZbxStatLateConfirmOk), 2);
}

TEST_F(ZbxTest, ReceivedDataGoesToTheLayerWithItsRssiAndLqi)
{
    BringUp();
    // The value is kept as an unsigned byte and read as signed: 129 - 256 = -127, and below 0xC4
    // is 196 - 256 = -60.
    EXPECT_EQ(static_cast<int8_t>(ZbxGetLastRssi()), -127) << "129 after clearing";
    EXPECT_EQ(ZbxGetLastLqi(), 0);
    Feed({0x42, 8, kPeer, 0xC4, 200, kTwtFrameDatagram, 7, 0xD1, 0xD2});
    EXPECT_EQ(static_cast<int8_t>(ZbxGetLastRssi()), -60);
    EXPECT_EQ(ZbxGetLastLqi(), 200);
    std::vector<Received> received = Copy(g_received);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].source, kPeer);
    EXPECT_EQ(received[0].payload, (Bytes{0xD1, 0xD2}));
    // No frame, or a short one: counted, the radio values kept, nothing
    // delivered.
    Feed({0x42, 3, kPeer, 0x10, 11});
    Feed({0x42, 2, kPeer, 0x10});
    EXPECT_EQ(Copy(g_received).size(), 1u);
    EXPECT_EQ(ZbxGetStat(kZbxStatDataReceived), 2);
    // 11 comes from the first of the two messages. The second ends before its LQI byte, so the
    // earlier value has to stay.
    EXPECT_EQ(ZbxGetLastLqi(), 11);
    // A reliable frame is acknowledged through the module.
    Feed({0x42, 7, kPeer, 0xC4, 200, kTwtFrameReliable, 8, 0xD3});
    ASSERT_TRUE(SettleTimers());
    const std::vector<Bytes> written = Written();
    ASSERT_EQ(written.size(), 1u);
    // The acknowledgement is a 0x40 request of its own, three bytes long: the peer, the frame type
    // and the number 8 taken from the reliable frame.
    EXPECT_EQ(written[0], (Bytes{0x40, 3, kPeer, kTwtFrameAck, 8}));
}

TEST_F(ZbxTest, ResetOrLeaveDuringARequestFailsItAndFreesTheTransport)
{
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "leave" : "reset");
        BringUp();
        Send({0xE1});
        // Acceptance puts the request into its second stage, where the kZbxTxGotRespMs timer runs.
        // The time advanced below would trigger that timer if the reset or leave had not stopped
        // it.
        Feed(Response(0x40, 0));
        ASSERT_EQ(ZbxStateForTests(), kZbxTxSentGotResp);
        if (leave)
            EXPECT_EQ(ZbxLeaveNetwork(), kZbxOk);
        else
            ZbxReset();
        EXPECT_EQ(LastDone(), 1u) << "failed at once";
        EXPECT_EQ(ZbxStateForTests(), leave ? kZbxLeaving : kZbxResetting);
        Advance(kZbxTxGotRespMs);
        EXPECT_EQ(ZbxGetStat(kZbxStatDataTimeout), 0) << "its timer went with it";
        // The layer hands the transport its next frame, which is refused
        // until the module is ready again.
        Send({0xE2});
        EXPECT_EQ(LastDone(), 1u);
        EXPECT_EQ(ZbxGetStat(kZbxStatSendNotReady), 1);
        ZbxResetForTests();
    }
    // A reset message out of the blue fails the request too and starts
    // again.
    BringUp();
    Send({0xE3});
    // Nobody asked for this reset, so the transport returns to kZbxGettingId at once, without the
    // kZbxAfterResetMs pause that follows a reset of its own. The byte 14 is passed on as the
    // event's data.
    Feed({0x03, 1, 14});
    EXPECT_EQ(LastDone(), 1u);
    EXPECT_EQ(ZbxGetStat(kZbxStatResetUnexpected), 1);
    EXPECT_EQ(Copy(g_events).back().id, kZbxEventModuleReset);
    EXPECT_EQ(Copy(g_events).back().data, Bytes{14});
    EXPECT_EQ(ZbxStateForTests(), kZbxGettingId);
}

// Message 0x09 marks the module busy and 0x0A frees it; both raise the same event, with 1 or 0 as
// data. While busy, a send fails before anything is written, and a guard timer resets a module
// that stays busy too long.
TEST_F(ZbxTest, BusyModuleFailsSendsAndIsResetAfterFiveSeconds)
{
    BringUp();
    Feed({0x09, 0});
    EXPECT_EQ(Copy(g_events).back().id, kZbxEventBusy);
    EXPECT_EQ(Copy(g_events).back().data, Bytes{1});
    Send({0xE1});
    EXPECT_EQ(LastDone(), 1u);
    EXPECT_EQ(ZbxGetStat(kZbxStatSendBusy), 1);
    EXPECT_TRUE(Written().empty());
    Advance(kZbxBusyGuardMs - 1);
    Feed({0x0A, 0});
    EXPECT_EQ(Copy(g_events).back().data, Bytes{0});
    // This goes 9 ms past the moment at which the guard would have fired, so a guard left running
    // would show as a reset.
    Advance(10);
    EXPECT_FALSE(ResetAsked()) << "the guard was cancelled";
    Send({0xE2});
    EXPECT_EQ(Written().size(), 1u);
    Feed(Response(0x40, 0));
    Feed({0x41, 2, 0, 0});
    EXPECT_EQ(LastDone(), 0u);

    Feed({0x09, 0});
    Advance(kZbxBusyGuardMs);
    EXPECT_TRUE(ResetAsked());
    EXPECT_EQ(ZbxStateForTests(), kZbxResetting);
}

// In mode 1 the accepted configuration leads straight to kZbxJoining, and the stack status ends
// the wait: 0x90 means the network is up, 0x91 that it is down. A later 0x91 is passed on as an
// event.
TEST_F(ZbxTest, StackStatusMovesTheNetworkAndRaisesEventsOutsideTheBringUp)
{
    ZbxConfig config = Config(1);
    ASSERT_EQ(ZbxInit(&config), kZbxOk);
    ASSERT_EQ(ZbxStart(), kZbxOk);
    Feed(Params(kSystemId));
    Feed(Response(0x20, 0));
    ASSERT_EQ(ZbxStateForTests(), kZbxJoining);
    Feed({0x07, 1, 0x91});
    for (const Event& event : Copy(g_events))
        EXPECT_NE(event.id, kZbxEventStackStatus) << "no event for network down while joining";
    Feed({0x07, 1, 0x90});
    EXPECT_EQ(ZbxStateForTests(), kZbxReady);
    EXPECT_EQ(Copy(g_events).back().id, kZbxEventStackStatus);
    Feed({0x07, 1, 0x91});
    EXPECT_EQ(Copy(g_events).back().data, Bytes{0x91});
    EXPECT_EQ(ZbxNetworkUpForTests(), 0);
    Send({0xE1});
    EXPECT_EQ(LastDone(), 1u);
    // A failed send has a counter per cause: this one for a network that is down,
    // kZbxStatSendNotReady for a transport outside READY and kZbxStatSendBusy for a busy module.
    EXPECT_EQ(ZbxGetStat(kZbxStatDataRefused), 1) << "network down at send";
}

TEST_F(ZbxTest, ModuleMessagesBecomeEventsAndCounters)
{
    BringUp();
    // No event means that the message must raise none, empty data means that the data is not
    // compared here, and kZbxCounterCount means that no counter is checked.
    struct Case {
        Bytes message;
        std::optional<uint32_t> event;
        Bytes data;
        uint32_t counter;
    };
    const Case cases[] = {
        {{0x61, 15, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, kZbxEventStatus, {}, kZbxCounterCount},
        {{0x63, 8, 1, 2, 3, 4, 5, 6, 7, 8}, kZbxEventReply63, {1}, kZbxCounterCount},
        {{0x65, 3, 1, 2, 3}, kZbxEventReply65, {1}, kZbxCounterCount},
        {{0x67, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, kZbxEventReply67, {1}, kZbxCounterCount},
        {Bytes(17, 0x69), kZbxEventReply69, {0x69}, kZbxCounterCount},
        {{0x6B, 7, 1, 2, 3, 4, 5, 6, 7}, kZbxEventReply6B, {1}, kZbxCounterCount},
        {{0x6D, 5, 1, 2, 3, 4, 5}, kZbxEventReply6D, {1}, kZbxCounterCount},
        {{0x8E, 5, 1, 2, 3, 4, 5}, kZbxEventReply8E, {1}, kZbxCounterCount},
        {{0x9C, 0}, kZbxEvent9C, {}, kZbxCounterCount},
        {{0xB0, 1, 7}, kZbxEventByteB0, {7}, kZbxCounterCount},
        {{0xB1, 1, 8}, kZbxEventByteB1, {8}, kZbxCounterCount},
        {{0x05, 28, 1}, std::nullopt, {}, kZbxCounterCount}, // too short
        {{0x61, 14, 2}, std::nullopt, {}, kZbxCounterCount},  // too short
        {{0x43, 0}, std::nullopt, {}, kZbxStat43},
        {{0x99, 0}, std::nullopt, {}, kZbxCounterCount},
        {{0x77, 0}, std::nullopt, {}, kZbxStatOtherMessage},
        {{0x77}, std::nullopt, {}, kZbxStatOtherMessage},  // no id at all
        {Response(0x50, 0, 0), kZbxEventAwake, {}, kZbxStatNormalConfirmed},
        {Response(0x51, 0, 0x31), kZbxEventSlowPollAck, {}, kZbxStatCommandOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int(c.message[0]));
        ZbxClearStats();
        // Events pile up over the whole loop, so each case checks the growth: exactly one more, or
        // none.
        const size_t before = Copy(g_events).size();
        Feed(c.message);
        const std::vector<Event> events = Copy(g_events);
        ASSERT_EQ(events.size(), before + (c.event ? 1 : 0));
        if (c.event) {
            EXPECT_EQ(events.back().id, *c.event);
            if (!c.data.empty()) {
                EXPECT_EQ(events.back().data, c.data);
            }
            // The message carries 15 bytes, 2 and then 1 to 14, so index 14 holds 14. The event's
            // block is longer than that, and its next byte must be a defined 0 and not leftover
            // memory.
            if (*c.event == kZbxEventStatus) {
                ASSERT_EQ(events.back().data.size(), kZbxStatusBytes);
                EXPECT_EQ(events.back().data[14], 14);
                EXPECT_EQ(events.back().data[15], 0) << "byte 15 has no source and reads 0";
            }
        }
        if (c.counter < kZbxCounterCount) {
            EXPECT_EQ(ZbxGetStat(c.counter), 1);
        }
    }
    EXPECT_TRUE(Written().empty()) << "none of them is answered";
}

// Mode commands are accepted right after init, even before ZbxStart, but the two power commands
// need READY. Queries need READY with no data request under way.
TEST_F(ZbxTest, ModeCommandsNeedAModeThatTakesThemAndPowerNeedsReady)
{
    ZbxConfig config = Config(0);
    ASSERT_EQ(ZbxInit(&config), kZbxOk);
    EXPECT_EQ(ZbxSetRadioPower(5), kZbxNotReady);
    EXPECT_EQ(ZbxSetPower433(0xC0), kZbxNotReady);
    EXPECT_TRUE(Written().empty()) << "nothing written before READY";
    EXPECT_EQ(ZbxSetModeSlowPoll(120, 7200), kZbxOk);
    EXPECT_EQ(ZbxSetModeNormal(), kZbxOk);
    EXPECT_EQ(ZbxGetStat(kZbxStatNormalAsked), 1);
    EXPECT_EQ(ZbxSetModeOff(), kZbxOk);
    EXPECT_EQ(ZbxMfgStart(1, 2, 0x0304, 5), kZbxOk);
    // Wider values go out high byte first: 7200 is 0x1C20 and becomes 0x1C, 0x20, and 0x0304
    // becomes 3, 4.
    EXPECT_EQ(Written(), (std::vector<Bytes>{{0x51, 3, 0x78, 0x1C, 0x20}, {0x50, 0}, {0x52, 0}, {0x80, 5, 1, 2, 3, 4, 5}}));
    BringUp();
    EXPECT_EQ(ZbxSetRadioPower(0xEC), kZbxOk);
    EXPECT_EQ(ZbxSetPower433(0xC0), kZbxOk);
    EXPECT_EQ(Written(), (std::vector<Bytes>{{0x06, 1, 0xEC}, {0xA2, 8, 0, 0xC0, 0, 0, 0, 0, 0, 0}}));
    struct Query {
        uint32_t kind;
        int result;
        // Only kind 3 puts the second argument, 9, into its message; the other kinds here ignore
        // it. An unknown kind must write nothing at all.
        Bytes written;
    } queries[] = {{0, kZbxOk, {0x60, 0}}, {3, kZbxOk, {0x66, 1, 9}}, {6, kZbxOk, {0x6C, 0}},
                   {10, kZbxOk, {0x04, 0}}, {7, kZbxUnknownQuery, {}}, {12, kZbxUnknownQuery, {}}};
    for (const Query& q : queries) {
        EXPECT_EQ(ZbxSendQuery(q.kind, 9), q.result) << q.kind;
        const std::vector<Bytes> written = Written();
        EXPECT_EQ(written, q.written.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{q.written}) << q.kind;
    }
    // No message is fed between this call and the check, so the transport answers kind 11 itself,
    // by raising the event within the call.
    EXPECT_EQ(ZbxSendQuery(11, 0), kZbxOk);
    EXPECT_EQ(Copy(g_events).back().id, kZbxEventNetworkInfo);
    EXPECT_EQ(Copy(g_events).back().data.back(), 1) << "valid";
    Send({0xE1});
    EXPECT_EQ(ZbxSendQuery(0, 0), kZbxTxOutstanding);
    for (uint32_t mode : {1u, 2u, 19u}) {
        config = Config(mode);
        ASSERT_EQ(ZbxInit(&config), kZbxOk);
        EXPECT_EQ(ZbxSetModeNormal(), kZbxModeRefused) << mode;
    }
    ZbxConfig noSend = Config(0);
    noSend.send = nullptr;
    EXPECT_EQ(ZbxInit(&noSend), kZbxNoSendCallback);
}

// ZbxResetAndWait blocks its caller until READY or until its time is up on the virtual clock, so
// it needs a thread of its own while the test moves the clock. A result of -1 means that it has
// not returned yet.
TEST_F(ZbxTest, ResetAndWaitReturnsOnceReadyOrAfterItsTime)
{
    BringUp();
    std::atomic<int> result{-1};
    host::Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
        result = ZbxResetAndWait(6000);
        return 0u;
    }, "roam"));
    // Steps the clock each time the waiter rests, until it has returned.
    auto stepUntilReturned = [&](uint32_t* waited) {
        for (;;) {
            // The clock may step only once the waiter is asleep. A step taken earlier would be
            // added to waited without shortening the sleep, and the total of 6000 would no longer
            // be exact.
            ASSERT_TRUE(WaitUntil([&] { return result >= 0 || host::WaitingThreadCount() >= 2; }));
            if (result >= 0)
                return;
            clock_.Advance(kZbxResetWaitStepMs);
            *waited += kZbxResetWaitStepMs;
        }
    };
    // Without the module's reset message: 1 after 6000 ms.
    uint32_t waited = 0;
    stepUntilReturned(&waited);
    waiter.Join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(waited, 6000u);
    EXPECT_EQ(ZbxStateForTests(), kZbxResetting);

    result = -1;
    ASSERT_TRUE(waiter.Start([&] {
        result = ZbxResetAndWait(6000);
        return 0u;
    }, "roam"));
    // The reset message may only be fed once the waiter has made its reset request and is waiting;
    // fed earlier, it would not be the answer to that request.
    ASSERT_TRUE(WaitUntil([] { return host::WaitingThreadCount() >= 2; }));
    Feed({0x03, 1, 0});
    Advance(kZbxAfterResetMs);
    static constexpr uint8_t kNone[8] = {};
    Feed(Params(kNone));
    Feed(Response(0x21, 0));
    Feed(Response(0x31, 0, 2));
    // Only steps after READY count here. The pause of kZbxAfterResetMs was advanced separately, so
    // the waiter should need no more than 100 ms to notice the state.
    waited = 0;
    stepUntilReturned(&waited);
    waiter.Join();
    EXPECT_EQ(result, 0);
    EXPECT_LE(waited, 100u);
}

// After the shutdown each way in is tried: module messages, timers, mode commands and a leave.
// Nothing may be delivered, counted as a time-out or written, and the open request has already
// been failed by the shutdown itself.
TEST_F(ZbxTest, ShutdownFailsTheRequestAndSilencesTheTransport)
{
    BringUp();
    Send({0xE1});
    ASSERT_EQ(Written().size(), 1u);
    ZbxShutdown();
    EXPECT_EQ(LastDone(), 1u);
    Feed(Response(0x40, 0));
    Feed({0x42, 6, kPeer, 0, 0, kTwtFrameDatagram, 1, 0xD1});
    EXPECT_TRUE(Copy(g_received).empty());
    Advance(kZbxTxSentMs * 10);
    EXPECT_EQ(ZbxGetStat(kZbxStatDataTimeout), 0);
    EXPECT_EQ(ZbxSetModeSlowPoll(120, 0), kZbxModeRefused);
    EXPECT_EQ(ZbxLeaveNetwork(), kZbxOk) << "nothing to do";
    EXPECT_TRUE(Written().empty());
}

} // namespace
