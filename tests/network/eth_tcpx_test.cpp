// The TCP routing transport's route table, receive path and reachability,
// driven through its tunnel callback without a tunnel underneath; the
// transaction layer is real.
#include "network/transports/eth_tcpx.h"

#include "host/text.h"
#include "network/transports/eth_tcpx_internal.h"
#include "network/tunnel/tw_tun.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"
#include "platform/debug_trace.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using quarro::test::SettleTimers;
using quarro::test::WaitUntil;

// The address the transport is given in EthTCPxInit. Data messages for it are delivered here, and
// others are candidates for forwarding.
constexpr uint8_t kOwn = 20;
constexpr uint8_t kServiceId = 4;

// Everything the callbacks report, guarded by one mutex because delivery from the transaction
// layer is not finished when Rx returns.
struct Watch {
    std::mutex mutex;
    std::vector<std::pair<uint8_t, Bytes>> received; // source, payload
    std::vector<uint32_t> states;
    std::vector<std::string> traces;
};
// Receive and Complete get no context, so the callbacks share this pointer. It has to be valid
// from before TwtInit until the layer is reset.
Watch* g_watch = nullptr;

void Receive(const TwtRxFrame* frame)
{
    std::lock_guard lock(g_watch->mutex);
    g_watch->received.emplace_back(frame->sourceNode, Bytes(frame->data, frame->data + frame->length));
}

// Registration takes a completion callback, but no test here looks at a send's completion.
void Complete(const TwtCompletion*) {}

void ConnState(uint32_t state, void*)
{
    std::lock_guard lock(g_watch->mutex);
    g_watch->states.push_back(state);
}

void Trace(std::u16string_view line, void*)
{
    std::lock_guard lock(g_watch->mutex);
    g_watch->traces.push_back(host::Utf16ToUtf8(line));
}

// Builds a transaction-layer frame: the datagram type, a zero second byte, then the payload.
// Datagram({0x30, 1}) is four bytes long, and Receive later sees only {0x30, 1}.
Bytes Datagram(std::initializer_list<uint8_t> payload)
{
    Bytes frame{kTwtFrameDatagram, 0};
    for (uint8_t byte : payload)
        frame.push_back(byte);
    return frame;
}

// Puts the three routing bytes in front of a frame: message type, destination, source. The source
// is the address the sender claims, which the server may replace by a virtual one.
Bytes DataMessage(uint8_t destination, uint8_t source, const Bytes& frame)
{
    Bytes message{ETHTCPX_MSG_TYPE_DATA, destination, source};
    for (uint8_t byte : frame)
        message.push_back(byte);
    return message;
}

class EthTCPxTest : public ::testing::Test {
protected:
    // Registers the transport with the transaction layer but does not initialise it, since each
    // test calls EthTCPxInit with its own mode and address range.
    void SetUp() override
    {
        g_watch = &watch_;
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        const TwtServiceReg service{kServiceId, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
        const TwtTransportReg transport{kTwtTransportTcp, kEthTCPxLargestFrame, kEthTCPxRetryPeriodMs, EthTCPxSendCB};
        ASSERT_EQ(TwtRegisterTransport(&transport), kTwtOk);
        DebugSetTraceSink(Trace, nullptr);
        DebugSetTraceEnabled(true);
    }

    // The transport shuts down while the layer and the timers still exist. g_watch is cleared last
    // because the callbacks use it unchecked.
    void TearDown() override
    {
        EthTCPxShutdown();
        DebugSetTraceEnabled(false);
        DebugSetTraceSink(nullptr, nullptr);
        TwtResetForTests();
        WinTimerShutdown();
        g_watch = nullptr;
    }

    // Plays the tunnel delivering one message. Channel and connection together stand for the link
    // it came in on. The message is taken by value because the callback gets a writable pointer.
    void Rx(uint16_t channel, uint32_t connection, Bytes message)
    {
        EthTCPxTunnelCB(nullptr, kTwTunEventData, channel, connection, message.data(),
                        static_cast<uint32_t>(message.size()));
    }

    // Lists the used slots in table order. The tests compare the whole list, so they also fix the
    // order in which slots are filled.
    std::vector<std::pair<uint8_t, uint8_t>> Routes() const // address, virtual address
    {
        std::vector<std::pair<uint8_t, uint8_t>> routes;
        for (const EthTCPxRoute& route : EthTCPxRoutes()) {
            if (route.inUse)
                routes.emplace_back(route.address, route.virtualAddress);
        }
        return routes;
    }

    static bool Reachable(uint8_t node) { return !TwtNodeUnreachableForTests(node); }

    bool Traced(std::string_view text)
    {
        std::lock_guard lock(watch_.mutex);
        for (const std::string& line : watch_.traces)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::pair<uint8_t, Bytes>> Received()
    {
        std::lock_guard lock(watch_.mutex);
        return watch_.received;
    }

    Watch watch_;
};

TEST_F(EthTCPxTest, ServerRoutesTakeVirtualAddressesWhenTaken)
{
    // The last two arguments bound the virtual addresses, so 100 and 101 are the only two to give
    // out.
    ASSERT_EQ(EthTCPxInit(kEthTCPxModeServer, kOwn, 100, 101), 0);
    EXPECT_EQ(EthTCPxInit(kEthTCPxModeServer, kOwn, 100, 101), 1) << "init refused twice";
    EXPECT_FALSE(Reachable(9));
    Rx(1, 10, {ETHTCPX_MSG_TYPE_ROUTE, 9, 12, 255});
    EXPECT_TRUE(Traced("received INVALID zyl addr"));
    EXPECT_TRUE(Reachable(9)) << "a route that is not the message's last counts too";
    EXPECT_TRUE(Reachable(12));
    // The same link repeating an address it already has adds nothing.
    Rx(1, 10, {ETHTCPX_MSG_TYPE_ROUTE, 9});
    // Node 9 is taken by connection 10, so connection 11 gets 100 and connection 12 gets 101.
    // Connection 13 finds the range used up: it gets no route, and the counter goes to 1.
    Rx(1, 11, {ETHTCPX_MSG_TYPE_ROUTE, 9});
    Rx(1, 12, {ETHTCPX_MSG_TYPE_ROUTE, 9});
    Rx(1, 13, {ETHTCPX_MSG_TYPE_ROUTE, 9});
    const std::vector<std::pair<uint8_t, uint8_t>> expected{{9, 9}, {12, 12}, {9, 100}, {9, 101}};
    EXPECT_EQ(Routes(), expected);
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatNoVirtualAddress), 1);
    EXPECT_TRUE(Reachable(100));
    EXPECT_FALSE(Reachable(102));

    // A route message without an address and an empty message both count as too short, which makes
    // 2.
    Rx(1, 10, {ETHTCPX_MSG_TYPE_ROUTE});
    Rx(1, 10, {});
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatTooShort), 2);
    // The first message with three addresses counts once, and the four single ones make 5. The
    // too-short message is left out.
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatRoutesReceived), 5);

    // Only connection 11's route, 9 seen as 100, goes away. Address 9 itself still belongs to
    // connection 10.
    EthTCPxTunnelCB(nullptr, kTwTunEventTerminated, 1, 11, nullptr, 0);
    EXPECT_FALSE(Reachable(100));
    EXPECT_TRUE(Reachable(9));
}

TEST_F(EthTCPxTest, ServerDeliversAddsRoutesAndForwards)
{
    ASSERT_EQ(EthTCPxInit(kEthTCPxModeServer, kOwn, 100, 110), 0);
    // No route was announced first. A data message teaches the server its source, so 9 on
    // connection 10 stays 9, and the same 9 on connection 11 becomes 100.
    Rx(1, 10, DataMessage(kOwn, 9, Datagram({0x30, 1})));
    Rx(1, 11, DataMessage(kOwn, 9, Datagram({0x30, 2})));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 2; }));
    const auto received = Received();
    EXPECT_EQ(received[0], std::make_pair(uint8_t{9}, Bytes{0x30, 1}));
    EXPECT_EQ(received[1], std::make_pair(uint8_t{100}, Bytes{0x30, 2})) << "known here by its virtual address";
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatDelivered), 2);

    // Address 12 is not the server's own, so the message counts as forwarded and is not delivered
    // here.
    Rx(1, 10, DataMessage(12, 9, Datagram({0x30, 3})));
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatForwarded), 1);
    // The source byte is missing, so this is dropped as too short and does not count as received
    // data.
    Rx(1, 10, {ETHTCPX_MSG_TYPE_DATA, kOwn});
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatTooShort), 1);
    Rx(1, 10, {7, 1, 2, 3});
    // The two delivered messages and the forwarded one.
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatDataReceived), 3) << "other first bytes are ignored";
}

TEST_F(EthTCPxTest, ClientUsesTheWildcardRouteAndForwardsNothing)
{
    ASSERT_EQ(EthTCPxInit(kEthTCPxModeClient, kOwn, 255, 255), 0);
    EthTCPxSetConnStateCB(ConnState, nullptr);
    Rx(3, 55, DataMessage(kOwn, 9, Datagram({0x30})));
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatDataNoRoute), 1) << "no route before the connection opened";
    EXPECT_FALSE(Reachable(7));
    const uint8_t frame[4] = {2, 0, 0x30, 0};
    // A send without a route still returns 0; the loss shows only in the counter checked next.
    EXPECT_EQ(EthTCPxSendData(kOwn, 7, frame, 2, frame + 2, 2), 0);
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatNoRoute), 1);

    // Opening the connection installs one route with address 255, which makes every node
    // reachable, as 7 and 200 show.
    EthTCPxTunnelCB(nullptr, kTwTunEventOpened, 3, 55, nullptr, 0);
    EXPECT_EQ(Routes(), (std::vector<std::pair<uint8_t, uint8_t>>{{255, 255}}));
    EXPECT_TRUE(Reachable(7));
    EXPECT_TRUE(Reachable(200));
    Rx(3, 55, {ETHTCPX_MSG_TYPE_ROUTE, 5, 6});
    EXPECT_EQ(Routes().size(), 1u) << "the wildcard already carries them";

    Rx(3, 55, DataMessage(kOwn, 9, Datagram({0x30, 9})));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 1; }));
    EXPECT_EQ(Received()[0].first, 9) << "the message names the source on the wildcard";
    Rx(3, 55, DataMessage(12, 9, Datagram({0x30})));
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatForwarded), 0);
    EXPECT_TRUE(Traced("not forwarding for ADDR 12 in client mode"));

    Bytes big(kEthTCPxMaxFrame + 1, 0x11);
    // Header and body add up to 2 + (kEthTCPxMaxFrame - 1), one byte over the limit. Like a
    // missing route, this returns 0 and is only counted.
    EXPECT_EQ(EthTCPxSendData(kOwn, 7, big.data(), 2, big.data() + 2, kEthTCPxMaxFrame - 1), 0);
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatTooBig), 1);
    // One byte less, so the total is exactly kEthTCPxMaxFrame and the counter must stay at 1.
    EXPECT_EQ(EthTCPxSendData(kOwn, 7, big.data(), 2, big.data() + 2, kEthTCPxMaxFrame - 2), 0)
        << "fits, but there is no tunnel to take it";
    EXPECT_EQ(EthTCPxGetStat(kEthTCPxStatTooBig), 1);
    EXPECT_TRUE(Traced("Message to big to send.  Size 4094"));

    EthTCPxTunnelCB(nullptr, kTwTunEventClosed, 3, 55, nullptr, 0);
    EXPECT_TRUE(Routes().empty());
    EXPECT_FALSE(Reachable(7));
    std::lock_guard lock(watch_.mutex);
    // The callback got 0 when the connection opened and 1 when it closed, once each.
    EXPECT_EQ(watch_.states, (std::vector<uint32_t>{0, 1}));
}

} // namespace
