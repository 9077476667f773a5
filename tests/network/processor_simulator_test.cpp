// The processor simulator itself, on its loopback link, against a bare
// socket that plays the panel: the bytes of the messages it sends, its
// retries and segments, and what it records and acknowledges.
#include "tests/support/processor_simulator.h"

#include "host/net.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

using quarro::test::Bytes;
using quarro::test::ProcessorSimulator;
using quarro::test::SimLink;
using quarro::test::SimListElement;
using quarro::test::SimU16;
using quarro::test::SimU32;
using quarro::test::SimValue;

constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
constexpr uint8_t kSimNode = 7;
constexpr uint8_t kPanelNode = 20;

// Datagrams from the simulator start with its node number, then the frame type, then an id. The id
// is what the panel quotes back to acknowledge, so the tests read it from datagram[2] instead of
// assuming a value.
class ProcessorSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_ = host::NetCreate(host::NetProtocol::Udp);
        ASSERT_NE(panel_, host::kNoSocket);
        // Port 0 lets the system choose a free port. NetGetLocalAddress then reads the choice
        // back, and the simulator needs it as its destination.
        ASSERT_EQ(host::NetBind(panel_, host::NetLoopbackAddress(0)), 0);
        host::NetAddress local;
        ASSERT_EQ(host::NetGetLocalAddress(panel_, &local), 0);
        quarro::test::SimulatorConfig config;
        config.link = SimLink::Loopback;
        config.node = kSimNode;
        config.panelPlainPort = local.port;
        // Short retry times keep the unanswered case quick, but they must stay well under the 300
        // ms silence that the retry test takes as the end of sending.
        config.retryMs = 100;
        config.retries = 2;
        config.largestFrame = 250;
        ASSERT_TRUE(sim_.Start(config));
    }

    void TearDown() override
    {
        sim_.Stop();
        host::NetClose(panel_);
    }

    // The next datagram the simulator sent to the panel, or empty.
    Bytes Receive(uint32_t timeoutMs = 2000)
    {
        const host::NetSocket sockets[1] = {panel_};
        bool readable[1] = {false};
        // A timeout and a failed wait both come back as an empty datagram, so callers check the
        // size before they index into the result.
        if (host::NetWaitReadable(sockets, readable, timeoutMs) <= 0)
            return {};
        Bytes buffer(4096);
        host::NetAddress from;
        const int length = host::NetRecvFrom(panel_, buffer.data(), buffer.size(), &from);
        buffer.resize(length > 0 ? length : 0);
        return buffer;
    }

    // Takes the datagram by value because it puts the panel's node number in front: {5, 9} leaves
    // as {20, 5, 9}.
    void SendToSim(Bytes datagram)
    {
        datagram.insert(datagram.begin(), kPanelNode);
        ASSERT_EQ(host::NetSendTo(panel_, datagram.data(), datagram.size(), host::NetLoopbackAddress(sim_.PlainPort())),
                  int(datagram.size()));
    }

    host::NetSocket panel_ = host::kNoSocket;
    ProcessorSimulator sim_;
};

TEST_F(ProcessorSimulatorTest, ClientMessagesAreEncodedAndSentReliably)
{
    struct Case {
        const char* name;
        std::function<bool(ProcessorSimulator&)> send;
        Bytes payload;
    };
    // Numbers wider than a byte go high byte first. List 300 is 1 * 256 + 44, hence the bytes 1,
    // 44. In "values", id 100 becomes 0, 100, then comes the byte 3, the length 0, 2 and the two
    // data bytes.
    const Case cases[] = {
        {"values",
         [](ProcessorSimulator& s) {
             return s.SendValues({{100, 3, SimU16(0x1234)}, {101, 4, {'h', 'i'}}, {102, 8, SimU32(7)}});
         },
         {9, 0, 100, 3, 0, 2, 0x12, 0x34, 0, 101, 4, 0, 2, 'h', 'i', 0, 102, 8, 0, 4, 0, 0, 0, 7}},
        {"page jump", [](ProcessorSimulator& s) { return s.SendPageJump(0x0102, 3, 4); }, {11, 1, 2, 3, 4}},
        {"sound", [](ProcessorSimulator& s) { return s.SendSound(5, 1, 9); }, {23, 5, 1, 9}},
        {"command status", [](ProcessorSimulator& s) { return s.SendCommandStatus(2, 33); }, {5, 2, 33}},
        {"list status", [](ProcessorSimulator& s) { return s.SendListStatus(300, 12, 0x80, 4, 2, {0, 6, 0, 1, 0, 3}); },
         {16, 1, 44, 0, 12, 0x80, 0, 4, 0, 2, 0, 6, 0, 1, 0, 3}},
        {"list elements",
         [](ProcessorSimulator& s) {
             return s.SendListElements(300, 4, 2, {SimListElement{0, {'a'}}, SimListElement{1, {'b', 'c'}}});
         },
         {17, 1, 44, 4, 2, 0, 0, 0, 1, 'a', 0, 1, 0, 2, 'b', 'c'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The send call waits for its acknowledgement, so it runs on another thread while this one
        // plays the panel. If an assertion leaves the loop early, the future's destructor still
        // waits for that call to end.
        auto sent = std::async(std::launch::async, [&] { return c.send(sim_); });
        const Bytes datagram = Receive();
        ASSERT_GE(datagram.size(), 3u);
        EXPECT_EQ(datagram[0], kSimNode);
        EXPECT_EQ(datagram[1], 1) << "a reliable frame";
        // The first three bytes are node, frame type and id, so the message itself starts at
        // offset 3.
        EXPECT_EQ(Bytes(datagram.begin() + 3, datagram.end()), c.payload);
        SendToSim({5, datagram[2]});
        EXPECT_TRUE(sent.get());
    }
}

TEST_F(ProcessorSimulatorTest, RetriesUntilAcknowledgedOrGivesUp)
{
    auto sent = std::async(std::launch::async, [&] { return sim_.SendSound(1, 0, 1); });
    const Bytes first = Receive();
    const Bytes second = Receive();
    ASSERT_FALSE(second.empty()) << "no retry";
    // A retry is the same datagram byte for byte, id included, so acknowledging the second copy
    // settles the first as well.
    EXPECT_EQ(first, second);
    SendToSim({5, second[2]});
    EXPECT_TRUE(sent.get());

    auto unanswered = std::async(std::launch::async, [&] { return sim_.SendSound(2, 0, 2); });
    int copies = 0;
    // The loop ends at the first 300 ms without a datagram, three times the retry interval of 100
    // ms, so a late retry is still counted.
    while (!Receive(300).empty())
        ++copies;
    EXPECT_FALSE(unanswered.get());
    EXPECT_EQ(copies, 3) << "one sending and two retries";
}

TEST_F(ProcessorSimulatorTest, LongMessagesGoAsAcknowledgedSegments)
{
    Bytes message(600);
    // The values wrap at 256, which is not a multiple of the segment size, so swapped or repeated
    // segments would show up in the joined bytes.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i);
    auto sent = std::async(std::launch::async, [&] { return sim_.SendReliable(message); });
    Bytes joined;
    // After the node byte a segment has three header bytes: type, id and number. A frame of 250
    // leaves 247 for data, so 600 bytes need three segments. The last one is numbered 255 instead
    // of 2.
    const uint8_t numbers[] = {0, 1, 255};
    for (uint8_t number : numbers) {
        const Bytes datagram = Receive();
        ASSERT_GE(datagram.size(), 4u);
        EXPECT_EQ(datagram[1], 3);
        EXPECT_EQ(datagram[3], number);
        EXPECT_LE(datagram.size() - 1, 250u);
        joined.insert(joined.end(), datagram.begin() + 4, datagram.end());
        SendToSim({6, datagram[2], number});
    }
    EXPECT_TRUE(sent.get());
    EXPECT_EQ(joined, message);
}

TEST_F(ProcessorSimulatorTest, RecordsAndAcknowledgesThePanelsFrames)
{
    SendToSim({1, 9, 0x42, 0x43});
    EXPECT_EQ(Receive(), (Bytes{kSimNode, 5, 9}));
    SendToSim({1, 9, 0x42, 0x43}); // a retry: recorded as a repeat, acknowledged again
    EXPECT_EQ(Receive(), (Bytes{kSimNode, 5, 9}));
    // Two segments with id 10, the second marked as last by 255. They are acknowledged one by one
    // but recorded as a single message.
    SendToSim({3, 10, 0, 1, 2});
    EXPECT_EQ(Receive(), (Bytes{kSimNode, 6, 10, 0}));
    SendToSim({3, 10, 255, 3});
    EXPECT_EQ(Receive(), (Bytes{kSimNode, 6, 10, 255}));

    // The type looked up is the first payload byte. A wait hands out a recorded message once, so
    // the next call gets the repeat and a third finds nothing.
    const auto first = sim_.WaitForMessageType(0x42);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->source, kPanelNode);
    EXPECT_EQ(first->payload, (Bytes{0x42, 0x43}));
    EXPECT_FALSE(first->repeat);
    const auto second = sim_.WaitForMessageType(0x42);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->repeat);
    const auto joined = sim_.WaitForMessage([](const quarro::test::SimMessage& m) { return m.frameType == 3; });
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->payload, (Bytes{1, 2, 3}));
    EXPECT_FALSE(sim_.WaitForMessageType(0x42, 50)) << "a message was returned twice";
    // Two for the frame and its repeat, two for the segments.
    EXPECT_EQ(sim_.AcknowledgementsSent(), 4);
}

} // namespace
