// The ZigBee transport on its real port against the simulated module, in
// real time, started by the network object on a platform code whose policy
// enables the radio (COM1 is the module): bring-up and join, the keep-alive
// that finds the module, data both ways with RSSI and LQI, slow poll and
// the wake-up, a reset during a request, the module's events and the
// shutdown. Built for ThreadSanitizer.
#include "network/transports/remote_xports.h"
#include "network/transports/zbx.h"
#include "network/transports/zbx_codec.h"
#include "network/transports/zbx_internal.h"

#include "host/registry.h"
#include "host/sync.h"
#include "host/text.h"
#include "host/thread.h"
#include "network/clients/tw_page_sound_internal.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/tunnel/tun_frame.h"
#include "network/twt/twt_internal.h"
#include "platform/platform.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/zigbee_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

using quarro::test::Bytes;
using quarro::test::WaitUntil;
using quarro::test::ZigBeeModule;
using quarro::test::ZigBeeModuleSettings;

constexpr uint8_t kPanel = 20;
// The other node: sends go to it, and the frames the module delivers name it as their source.
constexpr uint8_t kPeer = 9;
constexpr uint8_t kService = 200;
constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
// The first keep-alive comes a period after the start.
constexpr uint32_t kKeepAliveWaitMs = kKeepAlivePeriodMs + 5000;

struct Received {
    uint8_t source;
    // A copy, because the test reads it later on its own thread, after the callback has returned.
    Bytes payload;
};

// Guards the two vectors below, which the callbacks fill while the test thread is polling them.
std::mutex g_mutex;
std::vector<Received> g_received;
std::vector<uint32_t> g_done;

void Receive(const TwtRxFrame* frame)
{
    // Keeps only ZigBee frames whose payload starts with 0xD0, the mark the test puts on its own
    // data. The length is tested first so that an empty frame is not read.
    if (frame->transportId != kTwtTransportZigBee || frame->length < 1 || frame->data[0] != 0xD0)
        return;
    std::lock_guard lock(g_mutex);
    g_received.push_back({frame->sourceNode, Bytes(frame->data, frame->data + frame->length)});
}

void Complete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_mutex);
    // Only the status is kept. The buffer belongs to the fixture and must not be freed here.
    g_done.push_back(completion->status);
}

size_t DoneCount()
{
    std::lock_guard lock(g_mutex);
    return g_done.size();
}

class ZbxModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // The vectors are global and outlive each test, so leftovers from the test before
            // would upset the exact counts that DoneCount is compared with.
            std::lock_guard lock(g_mutex);
            g_received.clear();
            g_done.clear();
        }
        // The registry values are written before the platform object exists, so they are in place
        // for whatever reads them from then on.
        ASSERT_TRUE(host::RegistryWriteDword(host::RegistryRoot::LocalMachine, kZylKey, kEnableSimControlValue, 1));
        ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::LocalMachine, kZylKey, kZigBeeRadioPowerValue,
                                              u"7"));
        platform_.emplace();
        platform_->platformCode = 1; // a radio panel of the device family
        platform_->ethernetSwitch = 0;
        platform_->radioSwitch = 1;
        platform_->radioRoleSwitch = 1;
        platform_->radioModeSwitch = 0; // mode 3: configure, then join
        platform_->ownZylAddr = kPanel;
        platform_->systemId = kSystemId;
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, which may have returned before the platform was
        // built. In the shutdown test this is the second Shutdown, so it has to bear being called
        // twice.
        if (platform_)
            Network().Shutdown();
        // The module stops only after the network has shut down, so it is still there to take the
        // last requests. The platform goes last, once everything started on it has been reset.
        module_.Stop();
        TwPageSoundResetForTests();
        TwTcClntResetForTests();
        TwSvClientResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        TunFrameShutdown();
        ZbxResetForTests();
        platform_.reset();
    }

    RemoteNetwork& Network() { return *platform_->network; }

    // A failed ASSERT in here leaves only this function and not the test, which is one reason for
    // the tests to check again for themselves that the transport is ready.
    void Start(const ZigBeeModuleSettings& settings = {})
    {
        // The module has to run first: its terminal path is what COM1 is mapped to, and that
        // mapping must be in the registry before Initialize brings the transport up.
        ASSERT_TRUE(module_.Start(settings));
        ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::LocalMachine, host::kSerialPortsKey, u"COM1",
                                              host::Utf8ToUtf16(module_.TerminalPath())));
        ASSERT_TRUE(Network().Initialize());
        const TwtServiceReg service{kService, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
    }

    static bool Ready() { return ZbxStateForTests() == kZbxReady; }

    void Send(const Bytes& payload, uint8_t retries = 0)
    {
        // All sends share one 64-byte buffer with no length check: a payload may have at most 64
        // bytes, and a test has to wait for the completion before it sends again. With no retries
        // by default, the first failure is the one reported.
        std::copy(payload.begin(), payload.end(), buffer_);
        TwtSendRequest request{kService, kTwtTransportZigBee, kPeer, buffer_, static_cast<uint16_t>(payload.size()),
                               retries, nullptr, 1};
        ASSERT_EQ(TwtSend(&request), kTwtOk);
    }

    uint32_t LastDone()
    {
        std::lock_guard lock(g_mutex);
        // 99 means that nothing has completed yet; it differs from 0 and 1, the statuses the tests
        // expect.
        return g_done.empty() ? 99 : g_done.back();
    }

    // Declared first, so it is built before the platform and the module and removed after them.
    quarro::test::TempHome home_;
    // Optional, so that SetUp can build it after the registry is filled and TearDown can destroy
    // it at a chosen point.
    std::optional<CPlatform> platform_;
    ZigBeeModule module_;
    uint8_t buffer_[64] = {};
};

TEST_F(ZbxModuleTest, BringUpJoinsAndTheKeepAliveFindsTheModule)
{
    Start();
    const auto params = module_.WaitForRequest(kZbxReqNetworkParams);
    ASSERT_TRUE(params);
    const auto config = module_.WaitForRequest(kZbxReqConfig21);
    ASSERT_TRUE(config);
    // The length 11 is the panel's byte, the 8 bytes of the system id and the 2 bytes at the end.
    Bytes expected = {0x21, 11, kPanel};
    expected.insert(expected.end(), kSystemId, kSystemId + 8);
    expected.insert(expected.end(), {2, 0}); // mode 3 configures kind 2
    EXPECT_EQ(*config, expected);
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqJoin));
    ASSERT_TRUE(WaitUntil(Ready));
    EXPECT_EQ(ZbxIsConfigured(), 1);
    EXPECT_FALSE(Network().IsXportPresent(kXportZigBee)) << "not until the module reports its status";

    // The keep-alive asks for the status once the module is configured.
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqStatus, kKeepAliveWaitMs));
    // Presence and the joined state follow from the answer to the status request, a moment after
    // the request itself, so they are polled and not read once.
    ASSERT_TRUE(WaitUntil([&] { return Network().IsXportPresent(kXportZigBee); }));
    ASSERT_TRUE(WaitUntil([&] { return Network().IsZigBeeJoined() == 1; }));
    EXPECT_FALSE(Network().HasFlashError());
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqModeNormal)) << "the first status sets the mode";
    uint8_t status[16];
    Network().CopyRadioStatus(status);
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(status[3], 3) << "the transmit power";
    EXPECT_EQ(status[13], 0x20) << "the 433 MHz power";
    const auto power = module_.WaitForRequest(kZbxReqRadioPower);
    ASSERT_TRUE(power) << "the registry's power, half a second later";
    // The registry holds the power as the string "7"; it goes out as the single byte 7.
    EXPECT_EQ(*power, (Bytes{0x06, 1, 7}));
    uint8_t info[10];
    Network().CopyNetworkInfo(info);
    EXPECT_EQ(info[9], 1) << "the network information came with the parameters";

    // The module leaves its network: not joined any more.
    module_.Update([](ZigBeeModuleSettings& s) { s.statusByte0 = 1; });
    // The changed byte reaches the network object with the answer to a status request, so this may
    // take a whole keep-alive period.
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqStatus, kKeepAliveWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return Network().IsZigBeeJoined() == 0; }));
}

TEST_F(ZbxModuleTest, DataGoesBothWaysWithTheRadioValues)
{
    Start();
    ASSERT_TRUE(WaitUntil(Ready));
    Send({0xE1, 0x80, 0x81});
    const auto request = module_.WaitForRequest(kZbxReqData);
    ASSERT_TRUE(request);
    // Three bytes of data head, two of frame header and three of payload. The length byte 6 in the
    // next check counts the peer's byte, the header and the payload.
    ASSERT_EQ(request->size(), 8u);
    EXPECT_EQ(Bytes(request->begin(), request->begin() + 3), (Bytes{0x40, 6, kPeer}));
    // The byte after the frame type is left unchecked, as the layer picks it itself.
    EXPECT_EQ((*request)[3], kTwtFrameDatagram);
    EXPECT_EQ(Bytes(request->begin() + 5, request->end()), (Bytes{0xE1, 0x80, 0x81}));
    ASSERT_TRUE(WaitUntil([] { return DoneCount() == 1; }));
    EXPECT_EQ(LastDone(), 0u) << "confirmed by the module";
    EXPECT_EQ(ZbxGetStat(kZbxStatDelivered), 1);

    // A reliable frame with sequence 5. The service gets only what follows the two header bytes,
    // D0 01, and the 5 has to come back in the acknowledgement.
    ASSERT_TRUE(module_.SendData(kPeer, 0xC4, 200, {kTwtFrameReliable, 5, 0xD0, 0x01}));
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard lock(g_mutex);
        return !g_received.empty();
    }));
    {
        std::lock_guard lock(g_mutex);
        EXPECT_EQ(g_received[0].source, kPeer);
        EXPECT_EQ(g_received[0].payload, (Bytes{0xD0, 0x01}));
    }
    // The RSSI is handed on as a raw byte; read as signed, 0xC4 is 196 - 256 = -60.
    EXPECT_EQ(static_cast<int8_t>(ZbxGetLastRssi()), -60);
    EXPECT_EQ(ZbxGetLastLqi(), 200);
    // Each wait takes the next request of its kind, so this one is the acknowledgement and not the
    // datagram seen above.
    const auto ack = module_.WaitForRequest(kZbxReqData);
    ASSERT_TRUE(ack) << "the reliable frame is acknowledged through the module";
    EXPECT_EQ(*ack, (Bytes{0x40, 3, kPeer, kTwtFrameAck, 5}));

    // A request the module cannot route waits for the network and goes
    // again.
    module_.Update([](ZigBeeModuleSettings& s) { s.dataStatus = 4; });
    Send({0xE1, 0x02});
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqData));
    // The failure has to be taken in before the network is reported up, so that the report finds a
    // request waiting to be written again.
    ASSERT_TRUE(WaitUntil([] { return ZbxStateForTests() == kZbxTxUniFail; }));
    module_.Update([](ZigBeeModuleSettings& s) { s.dataStatus = 0; });
    ASSERT_TRUE(module_.SendStackStatus(kZbxNetworkUp));
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqData)) << "written again";
    // One completion for the first message and one for this one: the attempt that could not be
    // routed was not reported as a failure.
    ASSERT_TRUE(WaitUntil([] { return DoneCount() == 2; }));
    EXPECT_EQ(LastDone(), 0u);
}

TEST_F(ZbxModuleTest, SlowPollIsAcknowledgedAndACommandWakesTheRadio)
{
    Start();
    ASSERT_TRUE(WaitUntil(Ready));
    // Opening by name needs the event to exist already, so this comes after the transport is
    // ready.
    const host::Event ack = host::Event::OpenNamed(kSlowPollAckEventName);
    ASSERT_TRUE(ack.IsValid());
    Network().SetSlowPoll(true);
    const auto slowPoll = module_.WaitForRequest(kZbxReqModeSlowPoll);
    ASSERT_TRUE(slowPoll);
    // 120 stays one byte, and 7200 is 0x1C20, sent high byte first.
    EXPECT_EQ(*slowPoll, (Bytes{0x51, 3, 120, 0x1C, 0x20}));
    EXPECT_EQ(ack.Wait(5000), host::WaitResult::Signaled) << "the module's answer sets the event";

    // A command while asleep wakes the radio first; the module's answer to
    // normal mode lets it go.
    module_.Update([](ZigBeeModuleSettings& s) { s.answerModes = true; });
    ASSERT_TRUE(Network().SendCommand(kPeer, kTwtTransportZigBee, 0x31, 0x10, 0x0102, 0, 0, nullptr, nullptr));
    // Checked straight after the call: SendCommand has already ended slow poll by the time it
    // returns.
    EXPECT_FALSE(Network().IsSlowPoll());
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqModeNormal));
    const auto command = module_.WaitForRequest(kZbxReqData);
    ASSERT_TRUE(command);
    ASSERT_GE(command->size(), 6u);
    // Byte 5 is the first one of the payload, after three bytes of data head and two of frame
    // header.
    EXPECT_EQ((*command)[5], kTwMsgTcCommand) << "the command went out once the radio was awake";
    EXPECT_EQ(ZbxGetStat(kZbxStatNormalConfirmed), 1);
}

TEST_F(ZbxModuleTest, ResetDuringARequestFailsItAndTheModuleComesBack)
{
    // The module leaves data requests unanswered, so the request stays open until a reset or its
    // time-out ends it.
    Start({.answerData = false});
    ASSERT_TRUE(WaitUntil(Ready));
    // The reset has to come within the request's 100 ms of real time: when a
    // loaded machine lets the time-out come first, the round proves nothing
    // and is run again.
    for (int round = 0;; ++round) {
        // Taken anew in every round, because a round that is run again has already moved these
        // counters.
        const int requestsBefore = module_.Count(kZbxReqNetworkParams);
        const size_t doneBefore = DoneCount();
        const int resetsBefore = module_.ResetsAnswered();
        const uint16_t timeoutsBefore = ZbxGetStat(kZbxStatDataTimeout);
        const uint16_t resettingBefore = ZbxGetStat(kZbxStatResetWhileResetting);
        Send({0xE1});
        ASSERT_TRUE(module_.WaitForRequest(kZbxReqData));
        // -1 means that the roam has not returned yet; its result replaces it.
        std::atomic<int> roamed{-1};
        host::Thread roam;
        // The roam waits until the transport is ready again, so it gets its own thread while the
        // test watches for the request to fail in the meantime.
        ASSERT_TRUE(roam.Start([&] {
            roamed = Network().ZigBeeRoam();
            return 0u;
        }, "roam"));
        const bool failedInTime = WaitUntil([&] { return DoneCount() == doneBefore + 1; }, 1000);
        ASSERT_TRUE(WaitUntil([&] { return roamed >= 0; }, 8000));
        // The thread refers to locals of this round, so it must have ended before the round does.
        roam.Join();
        // A changed time-out count means that the request had expired before the reset reached it.
        // Rounds 0 to 3 may be repeated, which makes five attempts at most.
        if (ZbxGetStat(kZbxStatDataTimeout) != timeoutsBefore) {
            ASSERT_LT(round, 4) << "the request timed out before the reset in every round";
            // The next round's request has to start from a working transport again.
            ASSERT_TRUE(WaitUntil(Ready));
            continue;
        }
        EXPECT_TRUE(failedInTime) << "failed at the reset, not after its time-out";
        EXPECT_EQ(LastDone(), 1u);
        EXPECT_EQ(roamed, 0) << "ready again within the roam's wait";
        EXPECT_EQ(module_.ResetsAnswered(), resetsBefore + 1);
        // Only more than before, as the bring-up may ask for the parameters more than once; the
        // resets above are counted exactly.
        EXPECT_GT(module_.Count(kZbxReqNetworkParams), requestsBefore) << "started afresh";
        EXPECT_EQ(ZbxGetStat(kZbxStatResetWhileResetting), resettingBefore + 1);
        break;
    }
}

TEST_F(ZbxModuleTest, ModuleEventsReachTheManager)
{
    Start();
    ASSERT_TRUE(WaitUntil(Ready));
    // A reset for a flash fault, out of the blue: noted, and the module is
    // brought up again.
    ASSERT_TRUE(module_.Send({kZbxMsgReset, 1, 14}));
    ASSERT_TRUE(WaitUntil([&] { return Network().HasFlashError(); }));
    EXPECT_EQ(ZbxGetStat(kZbxStatResetUnexpected), 1);
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqNetworkParams));
    ASSERT_TRUE(WaitUntil(Ready));
    // Busy: sends fail until the module is free again.
    ASSERT_TRUE(module_.Send({kZbxMsgBusyOn, 0}));
    // Waits until the transport has taken in the message; a send made earlier could still reach
    // the module.
    ASSERT_TRUE(WaitUntil([] { return ZbxBusyForTests() == 1; }));
    Send({0xE1});
    ASSERT_TRUE(WaitUntil([] { return DoneCount() == 1; }));
    EXPECT_EQ(LastDone(), 1u);
    EXPECT_EQ(ZbxGetStat(kZbxStatSendBusy), 1);
    // The busy send failed inside the transport: it completes with status 1, and no data request
    // reached the module.
    EXPECT_EQ(module_.Count(kZbxReqData), 0);
    ASSERT_TRUE(module_.Send({kZbxMsgBusyOff, 0}));
    ASSERT_TRUE(WaitUntil([] { return ZbxBusyForTests() == 0; }));
    Send({0xE2});
    ASSERT_TRUE(WaitUntil([] { return DoneCount() == 2; }));
    EXPECT_EQ(LastDone(), 0u);
    // Still just one request in all, so the message that failed while busy was not kept back and
    // sent later.
    EXPECT_EQ(module_.Count(kZbxReqData), 1);
}

TEST_F(ZbxModuleTest, ShutdownLeavesTheNetworkAndSilencesTheTransport)
{
    Start();
    ASSERT_TRUE(WaitUntil(Ready));
    // The leave request depends on the module being known as present, and that takes one status
    // exchange first.
    ASSERT_TRUE(module_.WaitForRequest(kZbxReqStatus, kKeepAliveWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return Network().IsXportPresent(kXportZigBee); }));
    const int resetsBefore = module_.ResetsAnswered();
    Network().Shutdown();
    EXPECT_TRUE(module_.WaitForRequest(kZbxReqLeave)) << "the module was present";
    EXPECT_EQ(ZbxStateForTests(), kZbxUninitialized);
    // The leave's answer may still have come in and reset the module before
    // the port closed; the shutdown asks for its reset in any case.
    EXPECT_TRUE(WaitUntil([&] { return module_.ResetsAnswered() > resetsBefore; })) << "its reset line";
    // The simulated module is still running and can talk to a transport that has shut down.
    ASSERT_TRUE(module_.SendStackStatus(kZbxNetworkDown));
    uint8_t header[2] = {kTwtFrameDatagram, 1};
    const TwtOutMsg frame{kPeer, header, 2, nullptr, 0};
    // Calls the transport directly, past the transaction layer, so that the refusal counted is the
    // transport's own. The frame is a bare two-byte header with no payload.
    ZbxSendData(&frame);
    EXPECT_EQ(ZbxGetStat(kZbxStatSendNotReady), 1) << "refused after the shut-down";
    EXPECT_EQ(ZbxSetModeNormal(), kZbxModeRefused);
}

} // namespace
