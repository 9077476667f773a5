// A command and a value over the whole tunnel road: command client,
// transaction layer, routing transport and tunnel to the peer over loopback
// TCP, and a value message from the peer back into the store.
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"
#include "network/transports/eth_tcpx.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/timer_settle.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using quarro::test::Bytes;
using quarro::test::PeerMessage;
using quarro::test::TunnelPeer;
using quarro::test::TunnelRecorder;
using quarro::test::WaitUntil;

// The two ends of the road: the panel is our side and appears as the source of what we send, and
// the processor is the node the peer plays. In messages from the peer the two change places.
constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kProcessorNode = 7;

std::atomic<int> g_commandsDone{0};

void CommandDone(void*)
{
    g_commandsDone.fetch_add(1);
}

// A routing DATA message from the peer: [1][destination][source] + frame.
bool IsRouted(const PeerMessage& m, uint8_t clientType)
{
    // The size test comes first because the later tests index into the bytes. It needs 11 bytes: 5
    // before the routing type, 3 of routing header, 2 of frame header and the client type.
    if (m.Type() != TT_MSG_TYPE_DATA_IND || m.bytes.size() < 5 + 3 + 2 + 1 || m.bytes[5] != ETHTCPX_MSG_TYPE_DATA)
        return false;
    const uint8_t frameType = m.bytes[8];
    // The client type sits right behind the frame header, whose length depends on the frame type.
    // With a 2-byte header it is byte 10.
    return m.bytes[6] == kProcessorNode && m.bytes[7] == kPanelNode &&
           m.bytes[8 + TwtHeaderLength(frameType)] == clientType;
}

// Brings up the real layers against a peer on a local port. A command goes down through the
// transaction layer to EthTCPxSendCB and the tunnel, and the tests read it at the peer as raw
// bytes. Tests call WaitRouted before they send anything.
class TunnelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_commandsDone = 0;
        // Lower layers start first: framing, timers and sockets, then the store and the
        // transaction layer, then the two clients above them. TearDown takes the same stack apart
        // from the transport downwards.
        ASSERT_EQ(TunFrameInit(), 0u);
        ASSERT_TRUE(WinTimerInit());
        ASSERT_TRUE(WinSocketsInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        ASSERT_EQ(TwtInit(), kTwtOk);
        ASSERT_EQ(TwSvClientInit(), 0);
        ASSERT_EQ(TwTcClntInit(), 0);
        // The peer has to listen before the tunnel starts, because its port goes into the tunnel
        // setup.
        ASSERT_TRUE(peer_.Start({}));
        quarro::test::TunnelSetup setup;
        setup.primaryPort = peer_.Port();
        ASSERT_TRUE(quarro::test::StartTunnel(setup, &recorder_));
        ASSERT_EQ(EthTCPxInit(kEthTCPxModeClient, kPanelNode, 255, 255), 0);
        // Ties the transaction layer to the routing transport: frames for kTwtTransportTcp leave
        // through EthTCPxSendCB.
        const TwtTransportReg reg{kTwtTransportTcp, kEthTCPxLargestFrame, kEthTCPxRetryPeriodMs, EthTCPxSendCB};
        ASSERT_EQ(TwtRegisterTransport(&reg), kTwtOk);
    }

    void TearDown() override
    {
        // The transport and tunnel stop before the layers they call into are reset, and sockets
        // and timers go after their users. The virtual clock is a member, so it outlives this
        // whole sequence.
        EthTCPxShutdown();
        TwTunShutdown();
        peer_.Stop();
        TwTcClntResetForTests();
        TwSvClientResetForTests();
        TwtResetForTests();
        TwSvDbResetForTests();
        WinSocketsShutdown();
        WinTimerShutdown();
        TunFrameShutdown();
    }

    // The routing channel is open and the peer has our ROUTE.
    void WaitRouted(int connection)
    {
        ASSERT_TRUE(peer_.WaitOpen());
        // A ROUTE is 7 bytes: 5 in front, the type at byte 5 and the announced node at byte 6. The
        // connection number keeps a ROUTE from before a reset from passing for the new one.
        const auto route = peer_.WaitForMessage([connection](const PeerMessage& m) {
            return m.connection == connection && m.Type() == TT_MSG_TYPE_DATA_IND && m.bytes.size() == 7 &&
                   m.bytes[5] == ETHTCPX_MSG_TYPE_ROUTE;
        });
        ASSERT_TRUE(route);
        EXPECT_EQ(route->bytes[6], kPanelNode);
        // The peer holding our ROUTE does not prove that our side has marked the processor
        // reachable, so that is polled separately. A message to an unreachable node would complete
        // as failed.
        ASSERT_TRUE(WaitUntil([] { return !TwtNodeUnreachableForTests(kProcessorNode); }));
    }

    void SendCommand(uint16_t code)
    {
        // The 1, the 2 and the code come out at the peer as body bytes 1, 2 and 3 to 4.
        ASSERT_EQ(TwTcClntQueueCommand(kTwtTransportTcp, kProcessorNode, 1, 2, code, 0, 0, CommandDone, nullptr), 0);
    }

    // Timers run on it; sockets and the peer in real time.
    host::VirtualClock clock_{5000};
    TunnelPeer peer_;
    TunnelRecorder recorder_;
};

TEST_F(TunnelEndToEndTest, CommandReachesThePeerAndValueReachesTheStore)
{
    WaitRouted(0);
    SendCommand(0x1234);
    const auto command = peer_.WaitForMessage([](const PeerMessage& m) { return IsRouted(m, kTwMsgTcCommand); });
    ASSERT_TRUE(command);
    // Byte 8 is the frame type, so the body starts behind a header of variable length: 8 + 2 = 10
    // for a 2-byte header. The client type is at body itself, and the code 0x1234 follows high
    // byte first as 0x12, 0x34.
    const size_t body = 8 + TwtHeaderLength(command->bytes[8]);
    ASSERT_GE(command->bytes.size(), body + kTwTcCommandLength);
    EXPECT_EQ(command->bytes[body + 1], 1);
    EXPECT_EQ(command->bytes[body + 2], 2);
    EXPECT_EQ(command->bytes[body + 3], 0x12);
    EXPECT_EQ(command->bytes[body + 4], 0x34);

    const TwSubscribeItem item{500, kTwtTransportTcp, kProcessorNode};
    ASSERT_EQ(TwSvClientSubscribe(&item, 1), 0);
    // Waiting for the subscription at the peer puts it ahead of the value sent below, as in a real
    // exchange.
    ASSERT_TRUE(peer_.WaitForMessage([](const PeerMessage& m) { return IsRouted(m, kTwMsgSvSubscribe); }));

    // [1][panel][processor], a datagram frame, then the value message.
    const Bytes routed{ETHTCPX_MSG_TYPE_DATA, kPanelNode, kProcessorNode, kTwtFrameDatagram, 0x10,
                       kTwMsgSvValues,        0x01,       0xF4,           kTwSvTypeUInt16,   0x00,
                       0x02,                  0xBE,       0xEF};
    // The item number 0x01F4 is the 500 subscribed above, 0x0002 is the value's length and 0xBEEF
    // the value, each high byte first.
    ASSERT_TRUE(peer_.SendData(routed));
    int32_t value = 0;
    ASSERT_TRUE(WaitUntil([&] { return TwSvDbGetInt(500, &value) == 0; }));
    // The 16-bit value is unsigned: it must read as 48879 and not be sign-extended to a negative
    // number.
    EXPECT_EQ(value, 0xBEEF);
}

TEST_F(TunnelEndToEndTest, RouteIsAnnouncedAgainEveryTenSeconds)
{
    WaitRouted(0);
    auto isRoute = [](const PeerMessage& m) {
        return m.Type() == TT_MSG_TYPE_DATA_IND && m.bytes.size() == 7 && m.bytes[5] == ETHTCPX_MSG_TYPE_ROUTE;
    };
    // One millisecond short of the period nothing may be sent. The check relies on WaitRouted
    // having already taken the first ROUTE, and it waits 200 ms of real time because the socket
    // does not follow the virtual clock.
    clock_.Advance(kEthTCPxRouteTimerMs - 1);
    ASSERT_TRUE(quarro::test::SettleTimers());
    EXPECT_FALSE(peer_.WaitForMessage(isRoute, 200));
    // This last millisecond completes the period, so the timer falls due exactly here.
    clock_.Advance(1);
    ASSERT_TRUE(quarro::test::SettleTimers());
    const auto again = peer_.WaitForMessage(isRoute);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes[6], kPanelNode);
}

TEST_F(TunnelEndToEndTest, ResetConnectionIsReplacedAndCarriesCommandsAgain)
{
    WaitRouted(0);
    peer_.ResetConnection();
    // The loss has to be seen on our side first; otherwise the check for a new connection could
    // run against the old state.
    ASSERT_TRUE(WaitUntil([] { return TwTunIsConnected() == 0; }));
    // The routing transport opened its channel again: a new connection.
    WaitRouted(1);
    EXPECT_EQ(peer_.ConnectionsAccepted(), 2);
    SendCommand(0x0042);
    // Matching on connection 1 proves that the command used the replacement and not the connection
    // that was reset.
    const auto command = peer_.WaitForMessage(
        [](const PeerMessage& m) { return m.connection == 1 && IsRouted(m, kTwMsgTcCommand); });
    ASSERT_TRUE(command);
    EXPECT_EQ(TwTunIsConnected(), 1);
}

} // namespace
