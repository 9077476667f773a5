// The Ethernet transport against the processor simulator over real UDP on
// the loopback interface. The panel binds 127.0.0.1, the simulator
// 127.0.0.2, a spoofer 127.0.0.3; timers run on a virtual clock, packets in
// real time.
#include "network/transports/ethx.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "host/net.h"
#include "host/thread.h"
#include "platform/win_timer.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

using quarro::test::Bytes;
using quarro::test::ProcessorSimulator;
using quarro::test::SimMessage;
using quarro::test::SimulatorConfig;
using quarro::test::WaitUntil;

constexpr uint8_t kPanelNode = 20;
constexpr uint8_t kProcessorNode = 1;
// Fills bytes 2 to 9 of the discovery packets. The panel ignores announces that carry another id.
constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
// Each party gets its own loopback address, so the panel can tell them apart by source address
// alone, as it would separate devices on a network.
constexpr uint8_t kPanelIp[4] = {127, 0, 0, 1};
constexpr uint8_t kSimIp[4] = {127, 0, 0, 2};
constexpr uint8_t kSpooferIp[4] = {127, 0, 0, 3};

// The frames and payloads lists grow together under the mutex, so equal indexes belong to one
// frame. Read the bytes from payloads; the data pointer inside a stored frame was only read during
// the callback.
struct Inbox {
    std::mutex mutex;
    std::vector<TwtRxFrame> frames;
    std::vector<Bytes> payloads;
    std::vector<uint32_t> statuses;
};
// The callbacks have no context argument and use this unchecked. Begin sets it before the layer
// starts, and TearDown clears it last.
Inbox* g_inbox = nullptr;

void Receive(const TwtRxFrame* frame)
{
    std::lock_guard lock(g_inbox->mutex);
    g_inbox->frames.push_back(*frame);
    g_inbox->payloads.emplace_back(frame->data, frame->data + frame->length);
}

void Complete(const TwtCompletion* completion)
{
    std::lock_guard lock(g_inbox->mutex);
    g_inbox->statuses.push_back(completion->status);
}

uint32_t HostOrder(const uint8_t ip[4])
{
    return uint32_t{ip[0]} << 24 | uint32_t{ip[1]} << 16 | uint32_t{ip[2]} << 8 | ip[3];
}

class EthxTest : public ::testing::Test {
protected:
    void SetUp() override { Begin(true, 1); }

    // Brings up the panel and the simulator, which need each other's ports. The panel's are picked
    // first and handed to the simulator, and the simulator's are read back once it runs.
    void Begin(bool virtualClock, int32_t simLevel)
    {
        // Has to come before WinTimerInit, so that the timers run on the virtual clock from their
        // first tick.
        if (virtualClock)
            clock_.emplace(200000);
        g_inbox = &inbox_;
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwtInit(), kTwtOk);
        const TwtServiceReg service{4, Receive, Complete};
        ASSERT_EQ(TwtRegisterService(&service), kTwtOk);

        const auto panelPorts = quarro::test::PickFreeUdpPorts(2, kPanelIp);
        ASSERT_EQ(panelPorts.size(), 2u);
        simConfig_.node = kProcessorNode;
        simConfig_.panelPlainPort = panelPorts[0];
        simConfig_.panelDiscoveryPort = panelPorts[1];
        simConfig_.level = simLevel;
        simConfig_.retryMs = 1000; // no retries unless the machine stalls
        ASSERT_TRUE(sim_.Start(simConfig_));

        config_.plainPort = panelPorts[0];
        config_.discoveryPort = panelPorts[1];
        std::memcpy(config_.bindAddress, kPanelIp, 4);
        config_.peerPlainPort = sim_.PlainPort();
        config_.peerDiscoveryPort = sim_.DiscoveryPort();
        config_.broadcastTargets[0] = HostOrder(kSimIp);
        config_.broadcastTargetCount = 1;
        EthxSetNetworkConfig(&config_);
        // The setting is global and one test turns it off, so it is set here and again in
        // TearDown.
        EthxEnableLevel2Discovery(1);
        ASSERT_EQ(EthxInit(kPanelNode, kSystemId, receiveBuffer_, sendBuffer_), kEthxOk);
        const TwtTransportReg transport{kTwtTransportEthernet, 1500, 500, EthxSendCB};
        ASSERT_EQ(TwtRegisterTransport(&transport), kTwtOk);
        StartReader();
    }

    // EthxReaderLoop blocks until the transport is stopped, so it needs a thread of its own. Tests
    // that restart the transport must join the old reader before calling this again.
    void StartReader()
    {
        ASSERT_TRUE(reader_.Start([] {
            EthxReaderLoop();
            return uint32_t{0};
        }, "EthReader"));
    }

    // Stopping and closing the sockets makes the reader loop return, so both come before the join.
    // The simulator and the layer go only after that, when nothing is left that could deliver into
    // them.
    void TearDown() override
    {
        EthxStop();
        EthxCloseSockets();
        // The reader may already be joined by the test, or may never have started if the setup
        // failed early.
        if (reader_.IsStarted())
            reader_.Join();
        sim_.Stop();
        TwtResetForTests();
        WinTimerShutdown();
        EthxSetNetworkConfig(nullptr);
        EthxSetDiscoveryHook(nullptr);
        EthxEnableLevel2Discovery(1);
        g_inbox = nullptr;
    }

    // Moves the virtual clock and waits for the timer callbacks that became due. Packets they send
    // still travel in real time, so a caller has to wait for their effect separately. Not for the
    // real-clock tests, where clock_ is empty.
    void Advance(uint32_t ms)
    {
        clock_->Advance(ms);
        ASSERT_TRUE(quarro::test::SettleTimers());
    }

    // Looks the node up in the panel's address table. A non-zero result from the lookup means
    // there is no entry and gives nullopt.
    std::optional<std::pair<std::array<uint8_t, 4>, int32_t>> Entry(uint8_t node)
    {
        std::array<uint8_t, 4> ip{};
        int32_t level = -1;
        if (GetIpFromZylAddr(node, ip.data(), &level) != 0)
            return std::nullopt;
        return std::make_pair(ip, level);
    }

    // Polls until node, level and address all match, since an entry changes on the reader thread
    // some time after the packet was sent.
    bool WaitForEntry(uint8_t node, int32_t level, const uint8_t ip[4] = kSimIp)
    {
        return WaitUntil([&] {
            auto entry = Entry(node);
            return entry && entry->second == level && std::memcmp(entry->first.data(), ip, 4) == 0;
        });
    }

    // The panel's first discovery round and the simulator's answers.
    void Discover(int32_t expectedLevel)
    {
        Advance(kEthxFirstDiscoveryMs);
        ASSERT_TRUE(WaitForEntry(kProcessorNode, expectedLevel));
    }

    std::vector<Bytes> Payloads()
    {
        std::lock_guard lock(inbox_.mutex);
        return inbox_.payloads;
    }
    std::vector<uint32_t> Statuses()
    {
        std::lock_guard lock(inbox_.mutex);
        return inbox_.statuses;
    }

    // Sends through the transaction layer as service 4. The return value only says the request was
    // accepted; the outcome arrives in Statuses(), 0 for success and 1 for failure.
    int Send(Bytes& message, uint8_t retries, uint8_t node = kProcessorNode)
    {
        TwtSendRequest request{4, kTwtTransportEthernet, node, message.data(),
                               static_cast<uint16_t>(message.size()), retries, nullptr, 0};
        return TwtSend(&request);
    }

    // A socket on another loopback address, for datagrams the panel must refuse.
    void SendFromSpoofer(uint16_t port, const Bytes& datagram)
    {
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Udp);
        ASSERT_NE(socket, host::kNoSocket);
        host::NetAddress local;
        std::memcpy(local.ip, kSpooferIp, 4);
        ASSERT_EQ(host::NetBind(socket, local), 0);
        host::NetAddress to;
        std::memcpy(to.ip, kPanelIp, 4);
        to.port = port;
        EXPECT_EQ(host::NetSendTo(socket, datagram.data(), datagram.size(), to), int(datagram.size()));
        host::NetClose(socket);
    }

    // Builds a type byte, a node byte and the 8-byte system id, 10 bytes in all. The buffer holds
    // at least 10 until the id is copied and is then cut or extended: length 9 loses the last id
    // byte, length 11 gains a zero.
    static Bytes Discovery(uint8_t type, uint8_t node, size_t length = 10)
    {
        Bytes packet(std::max<size_t>(length, 10), 0);
        packet[0] = type;
        packet[1] = node;
        std::memcpy(packet.data() + 2, kSystemId, 8);
        packet.resize(length);
        return packet;
    }

    // Declared first and so destroyed last, after the simulator and the reader thread. Empty in
    // the real-clock tests.
    std::optional<host::VirtualClock> clock_;
    Inbox inbox_;
    SimulatorConfig simConfig_;
    ProcessorSimulator sim_;
    EthxNetworkConfig config_;
    host::Thread reader_;
    uint8_t receiveBuffer_[kEthxReceiveBufferBytes];
    uint8_t sendBuffer_[kEthxSendBufferBytes];
};

TEST_F(EthxTest, DiscoveryRequestsAndLevels)
{
    // One millisecond before the first round is due nothing may go out. The 100 ms wait is real
    // time and gives a stray packet the chance to arrive.
    Advance(kEthxFirstDiscoveryMs - 1);
    EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryRequest, 100));
    Advance(1);
    const auto request = sim_.WaitForDiscovery(kEthxDiscoveryRequest);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->bytes, Discovery(kEthxDiscoveryRequest, kPanelNode));
    // The same round sends a second request for level 1, also 10 bytes long and different only in
    // its type.
    const auto level1 = sim_.WaitForDiscovery(kEthxDiscoveryLevel1Request);
    ASSERT_TRUE(level1);
    EXPECT_EQ(level1->bytes, Discovery(kEthxDiscoveryLevel1Request, kPanelNode));
    // The simulator answers both; the level-1 announce raises the entry to 1.
    EXPECT_TRUE(WaitForEntry(kProcessorNode, 1));
    uint8_t node = 0;
    EXPECT_EQ(EthxGetZylAddrFromIp(kSimIp, &node), 0);
    EXPECT_EQ(node, kProcessorNode);
    // An address without an entry gives 5, while a node without one gives 4 in the opposite lookup
    // below. The level pointer may be null.
    EXPECT_EQ(EthxGetZylAddrFromIp(kSpooferIp, &node), 5);
    uint8_t ip[4];
    EXPECT_EQ(GetIpFromZylAddr(99, ip, nullptr), 4);
}

TEST_F(EthxTest, LevelZeroWithoutLevel1Discovery)
{
    // Must be set before the first round. The simulator is at level 1 here, yet its entry stays at
    // 0 because the panel never asks for the level.
    EthxEnableLevel2Discovery(0);
    Discover(0);
    EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryLevel1Request, 200));
}

TEST_F(EthxTest, AnswersRequestsAndTakesLevelFromAnnounces)
{
    // The clock has not moved, so the panel has not sent a request of its own. The announce is
    // purely an answer to this one.
    ASSERT_TRUE(sim_.SendDiscovery(kEthxDiscoveryRequest));
    const auto announce = sim_.WaitForDiscovery(kEthxDiscoveryAnnounce);
    ASSERT_TRUE(announce);
    EXPECT_EQ(announce->bytes, Discovery(kEthxDiscoveryAnnounce, kPanelNode));
    ASSERT_TRUE(WaitForEntry(kProcessorNode, 0));

    ASSERT_TRUE(sim_.SendDiscovery(kEthxDiscoveryLevel1Request));
    const auto level1 = sim_.WaitForDiscovery(kEthxDiscoveryLevel1Announce);
    ASSERT_TRUE(level1);
    // A level-1 announce is 11 bytes, one more than the other discovery packets here, and its last
    // byte is 0.
    EXPECT_EQ(level1->bytes, Discovery(kEthxDiscoveryLevel1Announce, kPanelNode, 11));
    EXPECT_TRUE(WaitForEntry(kProcessorNode, 1));
}

TEST_F(EthxTest, SearchUntilAnsweredThenTwentyRoundsThenAnnounce)
{
    // Only the automatic answers are turned off. SendDiscovery still works and gives the one
    // answer further down at a chosen moment.
    sim_.SetAnswerDiscovery(false);
    Advance(kEthxFirstDiscoveryMs);
    ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryRequest));
    // Unanswered, the search goes on with one request a period and does not switch to announcing.
    for (int round = 0; round < 5; ++round) {
        Advance(kEthxSearchPeriodMs);
        ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryRequest)) << round;
    }
    EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryAnnounce, 100));

    ASSERT_TRUE(sim_.SendDiscovery(kEthxDiscoveryAnnounce));
    ASSERT_TRUE(WaitForEntry(kProcessorNode, 0));
    // After an answer kEthxSearchRoundsAfterAnswer periods count down. All but the last still send
    // a request.
    for (int round = 0; round < kEthxSearchRoundsAfterAnswer - 1; ++round) {
        Advance(kEthxSearchPeriodMs);
        ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryRequest)) << round;
    }
    // The last period sends both kinds of announce in place of a request, and from here on the
    // longer announce period applies.
    Advance(kEthxSearchPeriodMs);
    ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryAnnounce));
    ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryLevel1Announce));
    EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryRequest, 100));
    // One millisecond short of the period must stay silent, and the next one brings the announce.
    Advance(kEthxAnnouncePeriodMs - 1);
    EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryAnnounce, 100));
    Advance(1);
    EXPECT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryAnnounce));
}

TEST_F(EthxTest, RestartKeepsOneDiscoveryChain)
{
    // Stop, close and join must all be done before the buffers are given to a new EthxInit, or the
    // old reader could still be using them. No time passes on the virtual clock, so a timer left
    // from the first start would still be pending.
    EthxStop();
    EthxCloseSockets();
    reader_.Join();
    ASSERT_EQ(EthxInit(kPanelNode, kSystemId, receiveBuffer_, sendBuffer_), kEthxOk);
    StartReader();
    // Initialising a running transport is refused, and the rounds below show that the refusal
    // started no second chain.
    EXPECT_EQ(EthxInit(kPanelNode, kSystemId, receiveBuffer_, sendBuffer_), kEthxAlreadyRunning);
    // Without answers the search never ends, so each period owes exactly one request.
    sim_.SetAnswerDiscovery(false);
    for (int round = 0; round < 3; ++round) {
        Advance(round == 0 ? kEthxFirstDiscoveryMs : kEthxSearchPeriodMs);
        ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryRequest));
        // The wait above took this round's request. Another one inside the same step would come
        // from a second chain.
        EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryRequest, 100)) << "two timer chains";
    }
}

TEST_F(EthxTest, RoutedFramesBothWays)
{
    // The level in the table picks the format: level 1 gets routed frames, which name source and
    // destination and travel on the discovery port.
    Discover(1);
    Bytes command = {2, 1, 2, 0, 7, 9};
    ASSERT_EQ(Send(command, 2), kTwtOk);
    const auto received = sim_.WaitForMessageType(2);
    ASSERT_TRUE(received);
    EXPECT_TRUE(received->routed);
    EXPECT_EQ(received->source, kPanelNode);
    EXPECT_EQ(received->destination, kProcessorNode);
    EXPECT_EQ(received->payload, command);
    ASSERT_TRUE(WaitUntil([&] { return Statuses().size() == 1; }));
    EXPECT_EQ(Statuses()[0], 0u);

    EXPECT_TRUE(sim_.SendCommandStatus(2, 9)) << "the panel acknowledged";
    ASSERT_TRUE(WaitUntil([&] { return !Payloads().empty(); }));
    // The payload is 5 followed by the two arguments of SendCommandStatus(2, 9).
    EXPECT_EQ(Payloads()[0], (Bytes{5, 2, 9}));
    {
        std::lock_guard lock(inbox_.mutex);
        EXPECT_EQ(inbox_.frames[0].sourceNode, kProcessorNode);
        EXPECT_EQ(inbox_.frames[0].transportId, kTwtTransportEthernet);
    }
    // The command and the acknowledgement went out; the simulator's
    // acknowledgement and its status came in.
    EXPECT_TRUE(WaitUntil([] { return EthxGetStat(kEthxCounterSent) == 2; }));
    EXPECT_EQ(EthxGetStat(kEthxCounterDelivered), 2);
}

TEST_F(EthxTest, PlainFramesWithALevelZeroPeer)
{
    // Set before the first round, so the simulator is known at level 0 from the start and frames
    // go out without the routing prefix.
    sim_.SetLevel(0);
    Discover(0);
    Bytes command = {2, 1, 2, 0, 8, 10};
    ASSERT_EQ(Send(command, 2), kTwtOk);
    const auto received = sim_.WaitForMessageType(2);
    ASSERT_TRUE(received);
    EXPECT_FALSE(received->routed);
    EXPECT_EQ(received->payload, command);
    EXPECT_TRUE(sim_.SendPageJump(3, 2, 0));
    ASSERT_TRUE(WaitUntil([&] { return !Payloads().empty(); }));
    EXPECT_EQ(Payloads()[0], (Bytes{11, 0, 3, 2, 0}));
}

// At most 255 bytes in a datagram, the 3-byte routing prefix included.
TEST_F(EthxTest, DatagramSizeLimits)
{
    struct Case {
        int32_t level;
        uint16_t frameBytes;
        int expected;
    };
    // Routed, 252 + 3 = 255 bytes fit and 253 + 3 = 256 do not. Plain frames have no prefix, so
    // the limits are 255 and 256 themselves.
    const Case cases[] = {{1, 252, 0}, {1, 253, 1}, {0, 255, 0}, {0, 256, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.frameBytes << " bytes");
        sim_.SetLevel(c.level);
        // A fresh table, then an announce of the wanted level.
        EthxCloseSockets();
        EthxStop();
        // The reader must be gone before EthxInit takes the same two buffers again.
        reader_.Join();
        ASSERT_EQ(EthxInit(kPanelNode, kSystemId, receiveBuffer_, sendBuffer_), kEthxOk);
        StartReader();
        // The type of the announce sets the level of the new entry. No time has to pass, since the
        // panel takes an announce it did not ask for.
        ASSERT_TRUE(sim_.SendDiscovery(c.level ? kEthxDiscoveryLevel1Announce : kEthxDiscoveryAnnounce));
        ASSERT_TRUE(WaitForEntry(kProcessorNode, c.level));
        Bytes frame(c.frameBytes, 0x33);
        frame[0] = 2; // a datagram frame: the simulator records it without answering
        frame[1] = 77;
        // The frame is passed in two parts, a 2-byte header and the rest, and the size check
        // covers both.
        const EthxDataMessage message{kPanelNode, kProcessorNode, 0, frame.data(), 2, frame.data() + 2,
                                      static_cast<uint16_t>(frame.size() - 2)};
        EXPECT_EQ(EthxSendDataMessage(&message), c.expected);
        if (c.expected == 0) {
            // Matches the sequence byte set above, so other traffic is skipped. The payload size
            // then ties the message to this case.
            const auto got = sim_.WaitForMessage([](const SimMessage& m) { return m.sequence == 77; });
            ASSERT_TRUE(got);
            EXPECT_EQ(got->payload.size(), c.frameBytes - 2u);
        }
    }
}

TEST_F(EthxTest, FailedSendsReachTheTransactionLayer)
{
    Bytes message = {2, 0, 0, 0, 1, 1};
    // With 0 retries the failed lookup completes the request at once, without the clock being
    // advanced.
    ASSERT_EQ(Send(message, 0, 42), kTwtOk); // node 42 is not in the table
    ASSERT_TRUE(WaitUntil([&] { return !Statuses().empty(); }));
    EXPECT_EQ(Statuses()[0], 1u);

    // A peer whose port refuses every datagram: sendto fails, and that is a
    // failure, not a success.
    EthxStop();
    EthxCloseSockets();
    // The reader has to end before the restart, and the new configuration is set while the
    // transport is down, so EthxInit sees it.
    reader_.Join();
    config_.peerPlainPort = 0;
    EthxSetNetworkConfig(&config_);
    ASSERT_EQ(EthxInit(kPanelNode, kSystemId, receiveBuffer_, sendBuffer_), kEthxOk);
    StartReader();
    // Discovery still works because only the plain port changed. The level-0 announce matters: it
    // makes the panel use the plain port for this node.
    ASSERT_TRUE(sim_.SendDiscovery(kEthxDiscoveryAnnounce));
    ASSERT_TRUE(WaitForEntry(kProcessorNode, 0));
    const uint8_t header[2] = {2, 1};
    const EthxDataMessage plain{kPanelNode, kProcessorNode, 0, header, 2, nullptr, 0};
    // The direct call returns the failure; the Send below checks that the same failure reaches the
    // service as status 1.
    EXPECT_EQ(EthxSendDataMessage(&plain), 1);
    ASSERT_EQ(Send(message, 0), kTwtOk);
    ASSERT_TRUE(WaitUntil([&] { return Statuses().size() == 2; }));
    EXPECT_EQ(Statuses()[1], 1u);
    // Neither half of the test got a datagram out, and failed sends are not counted.
    EXPECT_EQ(EthxGetStat(kEthxCounterSent), 0);
}

TEST_F(EthxTest, ForeignAndShortDatagramsAreDropped)
{
    // Puts the simulator into the table, so the cases below are refused for their own defect and
    // not because the sender is unknown.
    Discover(1);
    // Type, source node, destination node, then the frame: two header bytes and one payload byte.
    // The cases long enough to carry a payload each end in a different byte, so a frame let
    // through by mistake can be recognised in Payloads().
    const Bytes routedFromSim = {kEthxRoutedData, kProcessorNode, kPanelNode, 2, 5, 0xA1};
    struct Case {
        const char* name;
        bool fromSpoofer;
        bool discoveryPort;
        Bytes datagram;
    };
    const Case cases[] = {
        {"routed frame from another address", true, true, routedFromSim},
        {"routed frame naming a node not in the table", false, true, {kEthxRoutedData, 9, kPanelNode, 2, 5, 0xA2}},
        {"plain frame from an unknown address", true, false, {2, 5, 0xA3}},
        {"short routed datagram", false, true, {kEthxRoutedData, kProcessorNode, kPanelNode}},
        {"routed datagram with a 1-byte frame", false, true, {kEthxRoutedData, kProcessorNode, kPanelNode, 2}},
        {"1-byte plain datagram", false, false, {2}},
        {"routed frame for another node", false, true, {kEthxRoutedData, kProcessorNode, 33, 2, 5, 0xA4}},
    };
    for (const Case& c : cases) {
        if (c.fromSpoofer)
            SendFromSpoofer(c.discoveryPort ? config_.discoveryPort : config_.plainPort, c.datagram);
        else
            ASSERT_TRUE(sim_.SendRawDatagram(c.discoveryPort, c.datagram)) << c.name;
    }
    // A good frame sent last arrives, so everything before it was handled.
    ASSERT_TRUE(sim_.SendRawDatagram(true, routedFromSim));
    ASSERT_TRUE(WaitUntil([&] { return !Payloads().empty(); }));
    // Moves no time but settles the timer work, so that an extra frame still on its way would be
    // in the list.
    Advance(0);
    EXPECT_EQ(Payloads(), (std::vector<Bytes>{{0xA1}}));
}

TEST_F(EthxTest, MalformedDiscoveryPacketsAreIgnored)
{
    // Correct in type, node and length, so only the system id can cause the refusal.
    Bytes foreign = Discovery(kEthxDiscoveryAnnounce, 5);
    std::fill(foreign.begin() + 2, foreign.end(), 9); // another system id
    // In order: an announce one byte too long, one too short, a level-1 announce without its 11th
    // byte, a request of 12 bytes, a type that makes no entry, the panel's own node, node 255 and
    // the foreign id. The packets that could add an unwanted entry use separate nodes, so a
    // failure names its case.
    const Bytes cases[] = {
        Discovery(kEthxDiscoveryAnnounce, 5, 11),
        Discovery(kEthxDiscoveryAnnounce, 6, 9),
        Discovery(kEthxDiscoveryLevel1Announce, 7, 10),
        Discovery(kEthxDiscoveryRequest, 8, 12),
        Discovery(kEthxDeviceInformation, 10, 10),
        Discovery(kEthxDiscoveryAnnounce, kPanelNode, 10),
        Discovery(kEthxDiscoveryAnnounce, 255, 10),
        foreign,
    };
    for (const Bytes& packet : cases)
        ASSERT_TRUE(sim_.SendRawDatagram(true, packet));
    // Well formed and sent last on the same port, so once node 11 is in the table the earlier
    // packets have been handled.
    ASSERT_TRUE(sim_.SendRawDatagram(true, Discovery(kEthxDiscoveryAnnounce, 11)));
    ASSERT_TRUE(WaitForEntry(11, 0));
    for (uint8_t node : {5, 6, 7, 8, 10, int(kPanelNode)})
        EXPECT_FALSE(Entry(node)) << int(node);
    EXPECT_FALSE(sim_.WaitForDiscovery(kEthxDiscoveryAnnounce, 100)) << "a 12-byte request was answered";
}

// A known node announced from a new address keeps the old one while the old
// one answers; once it stops answering the new address takes over.
TEST_F(EthxTest, ChangedAddressIsConfirmedFirst)
{
    Discover(1);
    // Empties the simulator's record of requests. A timeout of 0 takes what is there without
    // waiting, so later waits see new requests only.
    while (sim_.WaitForDiscovery(kEthxDiscoveryRequest, 0) || sim_.WaitForDiscovery(kEthxDiscoveryLevel1Request, 0)) {
    }
    // Static because the hook is a plain function pointer, and a lambda can only become one if it
    // captures nothing.
    static std::mutex hookMutex;
    static std::vector<std::array<uint8_t, 4>> hooked;
    {
        // Statics outlive the test, so a repeated run in the same process would otherwise start
        // with old entries.
        std::lock_guard lock(hookMutex);
        hooked.clear();
    }
    EthxSetDiscoveryHook([](uint8_t, int32_t, const uint8_t ip[4]) {
        std::lock_guard lock(hookMutex);
        hooked.push_back({ip[0], ip[1], ip[2], ip[3]});
    });
    // Counts how often the hook was told of this address. memcmp gives 0 on a match, so each match
    // adds 1.
    auto hookedFrom = [](const uint8_t ip[4]) {
        std::lock_guard lock(hookMutex);
        int count = 0;
        for (const auto& entry : hooked)
            count += std::memcmp(entry.data(), ip, 4) == 0;
        return count;
    };

    // The panel's search rounds run out first: after them it sends nothing
    // for a minute, so every request below is a move's probe, and the old
    // address's answers to it are the only ones. The end-of-search announce
    // comes after every request of the rounds, all of them answered.
    for (int round = 0; round <= kEthxSearchRoundsAfterAnswer; ++round)
        Advance(kEthxSearchPeriodMs);
    ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryAnnounce));
    // Each request the simulator answered leads to one hook call. Waiting until both numbers agree
    // ensures that no late answer is mistaken for an answer to a probe.
    int searched = 0;
    while (sim_.WaitForDiscovery(kEthxDiscoveryRequest, 0) || sim_.WaitForDiscovery(kEthxDiscoveryLevel1Request, 0))
        ++searched;
    ASSERT_TRUE(WaitUntil([&] { return hookedFrom(kSimIp) == searched; }));

    SimulatorConfig spooferConfig = simConfig_;
    std::memcpy(spooferConfig.ip, kSpooferIp, 4);
    // The same ports as the simulator: every peer listens on the same two.
    spooferConfig.plainPort = sim_.PlainPort();
    spooferConfig.discoveryPort = sim_.DiscoveryPort();
    // The spoofer announces only when told to. If it answered the panel's requests, the new
    // address would be confirmed too early.
    spooferConfig.answerDiscovery = false;
    ProcessorSimulator spoofer;
    ASSERT_TRUE(spoofer.Start(spooferConfig));
    // Each announce from the new address makes the panel ask the old one,
    // whose answer keeps the entry where it is.
    for (int round = 0; round < 2; ++round) {
        // Clears the requests of the previous round, so the wait below proves that this round's
        // announce caused a new one.
        while (sim_.WaitForDiscovery(kEthxDiscoveryRequest, 0) || sim_.WaitForDiscovery(kEthxDiscoveryLevel1Request, 0)) {
        }
        const int before = hookedFrom(kSimIp);
        // Twice at once: a repeat inside the confirmation time moves nothing.
        ASSERT_TRUE(spoofer.SendDiscovery(kEthxDiscoveryLevel1Announce));
        ASSERT_TRUE(spoofer.SendDiscovery(kEthxDiscoveryLevel1Announce));
        ASSERT_TRUE(sim_.WaitForDiscovery(kEthxDiscoveryLevel1Request)) << "old address not asked";
        // The old address's answers must be handled before the clock passes the confirmation time.
        // Otherwise the move would look unanswered and the entry would change.
        ASSERT_TRUE(WaitUntil([&] { return hookedFrom(kSimIp) >= before + 2; }));
        // Lets the confirmation time run out. The old address has answered, so the entry must not
        // move.
        Advance(kEthxMoveConfirmMs);
    }
    EXPECT_TRUE(WaitForEntry(kProcessorNode, 1, kSimIp));
    EXPECT_EQ(hookedFrom(kSpooferIp), 0) << "hook told of an unconfirmed address";

    // The processor really moves: its old address goes silent (a listener
    // there only shows that it is asked).
    const uint16_t simPlainPort = sim_.PlainPort(), simDiscoveryPort = sim_.DiscoveryPort();
    // Frees the address and both ports, which the silent listener below binds again.
    sim_.Stop();
    SimulatorConfig silentConfig = simConfig_;
    silentConfig.plainPort = simPlainPort;
    silentConfig.discoveryPort = simDiscoveryPort;
    silentConfig.answerDiscovery = false;
    ProcessorSimulator silent;
    ASSERT_TRUE(silent.Start(silentConfig));
    // The new address may answer from now on, since the panel asks it once the old one has failed
    // to reply.
    spoofer.SetAnswerDiscovery(true);
    ASSERT_TRUE(spoofer.SendDiscovery(kEthxDiscoveryLevel1Announce));
    // Shows that the old address is asked even though nothing there answers, and that the
    // confirmation time is running before the clock moves.
    ASSERT_TRUE(silent.WaitForDiscovery(kEthxDiscoveryLevel1Request));
    Advance(kEthxMoveConfirmMs - 1);
    // One millisecond before the deadline the old address still holds.
    EXPECT_TRUE(WaitForEntry(kProcessorNode, 1, kSimIp));
    Advance(1); // the confirmation timer asks the new address, which answers
    EXPECT_TRUE(WaitForEntry(kProcessorNode, 1, kSpooferIp));
    EXPECT_TRUE(WaitUntil([&] { return hookedFrom(kSpooferIp) > 0; }));
    EthxSetDiscoveryHook(nullptr);
}

// The same setup on the system clock, for behaviour that depends on real waiting. Advance and
// Discover must not be called here, because there is no virtual clock to move.
class EthxRealClockTest : public EthxTest {
protected:
    void SetUp() override { Begin(false, 1); }
};

TEST_F(EthxRealClockTest, ShutdownEndsTheReaderPromptly)
{
    host::Sleep(50); // let the reader reach its wait
    const auto start = std::chrono::steady_clock::now();
    EthxStop();
    EthxCloseSockets();
    // The generous limit keeps a stuck reader from hanging the test. The 500 ms check below is the
    // actual requirement, measured from before EthxStop.
    ASSERT_TRUE(reader_.Join(2000));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 500);
}

TEST_F(EthxRealClockTest, ReliableMessageRoundTripsWithRealTimers)
{
    ASSERT_TRUE(WaitForEntry(kProcessorNode, 1)); // the first round goes out after 500 ms
    Bytes message = {6, 0, 1};
    ASSERT_EQ(Send(message, 3), kTwtOk);
    // The wait matches the first byte of the message, 6.
    ASSERT_TRUE(sim_.WaitForMessageType(6));
    // Completion needs the simulator's acknowledgement to come back, so status 0 covers the whole
    // round trip.
    ASSERT_TRUE(WaitUntil([&] { return Statuses().size() == 1; }));
    EXPECT_EQ(Statuses()[0], 0u);
}

} // namespace
