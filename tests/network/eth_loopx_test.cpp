// The loopback transport against the simulator playing the co-resident
// program, over real UDP on 127.0.0.1 and the socket service; and the
// Ethernet transport relaying to it in composite mode.
#include "network/transports/eth_loopx.h"
#include "network/transports/ethx.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/thread.h"
#include "platform/debug_trace.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <functional>
#include <mutex>
#include <string>

namespace {

using quarro::test::Bytes;
using quarro::test::ProcessorSimulator;
using quarro::test::SimLink;
using quarro::test::SimMessage;
using quarro::test::SimulatorConfig;
using quarro::test::WaitUntil;

// The panel's own node address, given to EthLoopxInit. The simulator takes kPeerNode, so a frame's
// source tells which side sent it.
constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kPeerNode = 7;
constexpr uint8_t kLoopbackIp[4] = {127, 0, 0, 1};

// What the transaction layer reported to service 4. Its callbacks fill the lists while the test
// thread reads them, so the mutex guards frames and statuses. It does not guard onReceive, which
// therefore has to be set before the frame that should trigger it is sent.
struct Inbox {
    std::mutex mutex;
    // The bytes are copied next to the frame, so a test never reads through frame.data after the
    // callback has returned.
    std::vector<std::pair<TwtRxFrame, Bytes>> frames;
    std::vector<uint32_t> statuses;
    std::function<void()> onReceive;
};
// The callbacks carry no context pointer and find the fixture's inbox here. They use it unchecked,
// so it must be set before the layer starts and stay set until everything has stopped.
Inbox* g_inbox = nullptr;

void Receive(const TwtRxFrame* frame)
{
    // Runs before the mutex is taken, so a hook may block for seconds while the test thread still
    // polls Frames().
    if (g_inbox->onReceive)
        g_inbox->onReceive();
    std::lock_guard lock(g_inbox->mutex);
    g_inbox->frames.emplace_back(*frame, Bytes(frame->data, frame->data + frame->length));
}

void Complete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_inbox->mutex);
    g_inbox->statuses.push_back(completion->status);
}

class EthLoopxTest : public ::testing::Test {
protected:
    // Timers and sockets come up before the transaction layer, and the service is registered
    // before a transport can deliver to it. The transport itself is not started here, because each
    // test chooses the role and the registration in StartLoopback.
    void SetUp() override
    {
        g_inbox = &inbox_;
        ASSERT_TRUE(WinTimerInit());
        ASSERT_TRUE(WinSocketsInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        const TwtServiceReg service{4, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);
        // One port for each role. They are picked free at run time, so the tests depend on no
        // fixed port number.
        const auto ports = quarro::test::PickFreeUdpPorts(2, kLoopbackIp);
        ASSERT_EQ(ports.size(), 2u);
        ports_.role1Port = ports[0];
        ports_.role2Port = ports[1];
        EthLoopxSetPorts(&ports_);
    }

    // The trace sink goes first because its context can be this fixture. The transport and the
    // simulator stop before the layer is reset, and g_inbox is cleared last since a late callback
    // would dereference it.
    void TearDown() override
    {
        DebugSetTraceEnabled(false);
        DebugSetTraceSink(nullptr, nullptr);
        EthLoopxStop();
        EthLoopxCloseSocket();
        peer_.Stop();
        TwtResetForTests();
        WinSocketsShutdown();
        WinTimerShutdown();
        EthLoopxSetPorts(nullptr);
        g_inbox = nullptr;
    }

    // The panel as role 1 (or 2), the simulator on the other port.
    void StartLoopback(uint32_t role = 1, bool registerTransport = true)
    {
        SimulatorConfig config;
        config.link = SimLink::Loopback;
        config.node = kPeerNode;
        // The two ends take opposite ports. With role 1 the panel is on role1Port and the
        // simulator on role2Port; with role 2 they swap.
        config.plainPort = role == 1 ? ports_.role2Port : ports_.role1Port;
        config.panelPlainPort = role == 1 ? ports_.role1Port : ports_.role2Port;
        config.retryMs = 1000; // no retries unless the machine stalls
        ASSERT_TRUE(peer_.Start(config));
        ASSERT_EQ(EthLoopxInit(kPanelNode, receiveBuffer_, sendBuffer_, role), kEthLoopxOk);
        // Passing false starts the transport without an entry in the transaction layer, for a test
        // that calls it directly or one where transport 2 already has an owner.
        if (registerTransport) {
            // The role decides the transport id: role 1 registers as 2 and role 2 as 5.
            const TwtTransportReg reg{static_cast<TwtTransportId>(role == 1 ? 2 : 5), 1500, 500, EthLoopxSendCB};
            ASSERT_EQ(TwtRegisterTransport(&reg), kTwtOk);
        }
    }

    // Returns a copy made under the lock, so the caller can examine it while more frames arrive.
    std::vector<std::pair<TwtRxFrame, Bytes>> Frames()
    {
        std::lock_guard lock(inbox_.mutex);
        return inbox_.frames;
    }
    std::vector<uint32_t> Statuses()
    {
        std::lock_guard lock(inbox_.mutex);
        return inbox_.statuses;
    }

    // A datagram from a socket the test owns.
    void SendFrom(const uint8_t ip[4], uint16_t fromPort, const Bytes& datagram)
    {
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Udp);
        ASSERT_NE(socket, host::kNoSocket);
        host::NetAddress local;
        std::memcpy(local.ip, ip, 4);
        // Binding a chosen source port lets a test vary the sender's address and port
        // independently.
        local.port = fromPort;
        ASSERT_EQ(host::NetBind(socket, local), 0);
        // The destination is role1Port, so this reaches the panel only when it runs as role 1.
        EXPECT_EQ(host::NetSendTo(socket, datagram.data(), datagram.size(), host::NetLoopbackAddress(ports_.role1Port)),
                  int(datagram.size()));
        host::NetClose(socket);
    }

public:
    // Public because the trace lambda is written inside a TEST_F class, which derives from this
    // one, and reaches these members through an EthLoopxTest pointer. C++ does not allow protected
    // access through a pointer to the base class.
    std::mutex traceMutex_;
    std::vector<std::u16string> traces_;

protected:
    Inbox inbox_;
    EthLoopxPorts ports_;
    ProcessorSimulator peer_;
    // EthLoopxInit is handed both buffers, so they live in the fixture and outlast the transport,
    // which TearDown stops.
    uint8_t receiveBuffer_[kEthLoopxReceiveBufferBytes];
    uint8_t sendBuffer_[kEthLoopxSendBufferBytes];
};

TEST_F(EthLoopxTest, FramesBothWaysAndThePeerAddressIsLearnt)
{
    StartLoopback();
    EXPECT_EQ(EthLoopxGetRemoteAddr(), kEthLoopxNoPeer);
    // The call reports whether the panel acknowledged, so the frame list is read right after it
    // without polling.
    EXPECT_TRUE(peer_.SendPageJump(3, 2, 0)) << "the panel acknowledged";
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first.transportId, kTwtTransportEthernet);
    EXPECT_EQ(frames[0].first.sourceNode, kPeerNode);
    // The payload is 11, a 0, then the three arguments of SendPageJump(3, 2, 0) in order.
    EXPECT_EQ(frames[0].second, (Bytes{11, 0, 3, 2, 0}));
    EXPECT_EQ(EthLoopxGetRemoteAddr(), kPeerNode);

    Bytes command = {2, 1, 2, 0, 9, 4};
    // The 6 is the length of command and the 2 after it the number of retries. Completion arrives
    // later through Complete, with status 0 for success.
    TwtSendRequest request{4, kTwtTransportEthernet, kPeerNode, command.data(), 6, 2, nullptr, 0};
    ASSERT_EQ(TwtSend(&request), kTwtOk);
    const auto received = peer_.WaitForMessageType(2);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->source, kPanelNode);
    EXPECT_EQ(received->payload, command);
    ASSERT_TRUE(WaitUntil([&] { return Statuses().size() == 1; }));
    EXPECT_EQ(Statuses()[0], 0u);
    // Every datagram either way is counted (retries under load included).
    EXPECT_TRUE(WaitUntil([&] { return EthLoopxGetStat(kEthLoopxCounterSent) == peer_.Datagrams().size(); }));
    // At least two each way: the panel sent an acknowledgement and the command, and received the
    // page jump and the acknowledgement of its command.
    EXPECT_GE(EthLoopxGetStat(kEthLoopxCounterSent), 2);
    EXPECT_GE(EthLoopxGetStat(kEthLoopxCounterReceived), 2);
}

TEST_F(EthLoopxTest, SendSizeLimit)
{
    // Not registered, because the test calls EthLoopxSendDataMessage itself and needs the result
    // of each send.
    StartLoopback(1, false);
    struct Case {
        uint16_t frameBytes;
        int expected;
    };
    // The limit applies to header and body together: 2 + 253 = 255 bytes is sent and returns 0,
    // while 2 + 254 = 256 is refused with 1.
    for (const Case c : {Case{255, 0}, Case{256, 1}}) {
        Bytes frame(c.frameBytes, 0x44);
        frame[0] = 2;
        frame[1] = static_cast<uint8_t>(c.frameBytes);
        const EthLoopxDataMessage message{kPanelNode, kPeerNode, frame.data(), 2, frame.data() + 2,
                                          static_cast<uint16_t>(frame.size() - 2)};
        EXPECT_EQ(EthLoopxSendDataMessage(&message), c.expected) << c.frameBytes;
    }
    const auto got = peer_.WaitForMessage([](const SimMessage& m) { return m.frameType == 2; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload.size(), 253u);
    // The first wait took the 253-byte message, so anything found now would be the refused frame
    // sent after all.
    EXPECT_FALSE(peer_.WaitForMessage([](const SimMessage&) { return true; }, 200));
}

TEST_F(EthLoopxTest, ForeignAndShortDatagramsAreDropped)
{
    // Installed before the transport starts, so an address set at any point of the test shows up
    // in the lines.
    DebugSetTraceSink(
        [](std::u16string_view line, void* context) {
            auto* test = static_cast<EthLoopxTest*>(context);
            std::lock_guard lock(test->traceMutex_);
            test->traces_.emplace_back(line);
        },
        this);
    DebugSetTraceEnabled(true);
    StartLoopback();
    const uint8_t otherIp[4] = {127, 0, 0, 2};
    const auto spare = quarro::test::PickFreeUdpPorts(1, kLoopbackIp);
    ASSERT_EQ(spare.size(), 1u);
    // The bytes are the source node, a two-byte frame header and one payload byte. Node 9 appears
    // only in datagrams that must be dropped, and each payload byte differs, so a frame that slips
    // through identifies itself.
    SendFrom(otherIp, ports_.role2Port, {9, 2, 1, 0xB1});     // another address, the peer's port
    SendFrom(kLoopbackIp, spare[0], {9, 2, 1, 0xB2});         // the right address, another port
    ASSERT_TRUE(peer_.SendRawDatagram(false, {9}));           // no frame at all
    ASSERT_TRUE(peer_.SendRawDatagram(false, {9, 2}));        // half a header
    // Sent last and valid. Once it has arrived, the datagrams ahead of it have been dealt with.
    ASSERT_TRUE(peer_.SendRawDatagram(false, {kPeerNode, 2, 1, 0xB3}));
    ASSERT_TRUE(WaitUntil([&] { return !Frames().empty(); }));
    // Lets pending timer work finish, so a late second frame would still be counted below.
    ASSERT_TRUE(quarro::test::SettleTimers());
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].second, (Bytes{0xB3}));
    EXPECT_EQ(EthLoopxGetRemoteAddr(), kPeerNode);
    std::lock_guard lock(traceMutex_);
    for (const auto& line : traces_)
        EXPECT_EQ(line.find(u"remoteZylAddr=9"), std::u16string::npos) << "a dropped datagram set the peer address";
}

TEST_F(EthLoopxTest, RoleTwoReportsAsTransportFive)
{
    StartLoopback(2);
    // Delivery as transport 5 must work for the acknowledgement too, or this call returns false.
    EXPECT_TRUE(peer_.SendSound(5, 0, 9));
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first.transportId, 5);
    EXPECT_EQ(frames[0].second, (Bytes{23, 5, 0, 9}));
}

// The socket thread must not hold "EthLoopXport CS" while the frame is in
// the transaction layer: another thread can use the transport meanwhile.
TEST_F(EthLoopxTest, ModuleLockIsReleasedDuringDelivery)
{
    StartLoopback();
    std::atomic<bool> lockFree{false};
    std::vector<std::thread> probes; // joined once the lock is surely free
    inbox_.onReceive = [&] {
        // Shared ownership keeps the flag alive if the wait below times out and the probe finishes
        // only after this callback has returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        probes.emplace_back([done] {
            EthLoopxGetRemoteAddr();
            done->store(true);
        });
        // Delivery is held up here while the probe asks for the lock. If the delivering thread
        // still held it, the probe would stay blocked, the wait would end after 2000 ms and
        // lockFree would be false.
        lockFree = WaitUntil([&] { return done->load(); }, 2000);
    };
    EXPECT_TRUE(peer_.SendCommandStatus(2, 1));
    ASSERT_TRUE(WaitUntil([&] { return !Frames().empty(); }));
    EXPECT_TRUE(lockFree.load());
    for (auto& probe : probes)
        probe.join();
}

// With both transports the Ethernet one owns transport 2 and relays frames
// for the loopback peer.
TEST_F(EthLoopxTest, CompositeModeRelaysToTheLoopbackPeer)
{
    const uint8_t systemId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto ethernetPorts = quarro::test::PickFreeUdpPorts(2, kLoopbackIp);
    ASSERT_EQ(ethernetPorts.size(), 2u);
    EthxNetworkConfig config;
    std::memcpy(config.bindAddress, kLoopbackIp, 4);
    config.plainPort = ethernetPorts[0];
    config.discoveryPort = ethernetPorts[1];
    // Discovery goes nowhere but to the transport's own sockets.
    config.peerPlainPort = ethernetPorts[0];
    config.peerDiscoveryPort = ethernetPorts[1];
    config.broadcastTargets[0] = 0x7F000001;
    config.broadcastTargetCount = 1;
    EthxSetNetworkConfig(&config);
    // These buffers are locals of the test, which is why the Ethernet transport is stopped at the
    // end of the body and not left to TearDown.
    uint8_t ethernetReceive[kEthxReceiveBufferBytes];
    uint8_t ethernetSend[kEthxSendBufferBytes];
    ASSERT_EQ(EthxInitComposite(kPanelNode, systemId, ethernetReceive, ethernetSend), kEthxOk);
    const TwtTransportReg ethernet{kTwtTransportEthernet, 1500, 500, EthxSendCB};
    ASSERT_EQ(TwtRegisterTransport(&ethernet), kTwtOk);
    // Starts the loopback side without registering it, because transport 2 already belongs to the
    // Ethernet transport.
    StartLoopback(1, false);
    const TwtTransportReg loopback{kTwtTransportEthernet, 1500, 500, EthLoopxSendCB};
    // A second registration under the same id is refused and the first owner stays, so sends on
    // transport 2 keep going through EthxSendCB.
    EXPECT_EQ(TwtRegisterTransport(&loopback), kTwtTransportRegistered);

    // The peer's reliable frame reaches the layer as transport 2, and its
    // acknowledgement goes back through the Ethernet transport's relay.
    EXPECT_TRUE(peer_.SendPageJump(1, 0, 0));
    Bytes command = {2, 1, 2, 0, 3, 5};
    TwtSendRequest request{4, kTwtTransportEthernet, kPeerNode, command.data(), 6, 2, nullptr, 0};
    ASSERT_EQ(TwtSend(&request), kTwtOk);
    // The request names only transport 2 and the peer's node. That the simulator on the loopback
    // port receives it shows the relay at work.
    const auto received = peer_.WaitForMessageType(2);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->payload, command);
    ASSERT_TRUE(WaitUntil([&] { return Statuses().size() == 1; }));
    EXPECT_EQ(Statuses()[0], 0u);
    EthxStop();
    EthxCloseSockets();
    EthxSetNetworkConfig(nullptr);
}

} // namespace
