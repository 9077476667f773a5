// The panel's tunnel against the tunnel peer over loopback TCP: handshake,
// passwords, data, heartbeats, faults and host switching. The 5000 ms state
// timer runs on a virtual clock; sockets and the peer run in real time.
#include "network/tunnel/tw_tun.h"

#include "host/clock.h"
#include "host/net.h"
#include "host/text.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun_internal.h"
#include "platform/debug_trace.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/free_ports.h"
#include "tests/support/timer_settle.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>

namespace {

using quarro::test::TraceCapture;

using quarro::test::Bytes;
using quarro::test::ChannelEvent;
using quarro::test::Digest;
using quarro::test::PeerMessage;
using quarro::test::SettleTimers;
using quarro::test::SharedTunnelKeys;
using quarro::test::TunnelPeer;
using quarro::test::TunnelPeerScript;
using quarro::test::TunnelRecorder;
using quarro::test::TunnelSetup;
using quarro::test::WaitUntil;

// Runs the client side of the tunnel against a scripted peer and checks what the application gets
// to see: events, codes and return values. A test calls StartTunnel, opens a channel, and then
// waits on recorder_ for what the panel reports or on peer_ for what reached the other end.
// Whatever crosses a socket has to be waited for, while handshake time-outs and retries are
// stepped through with Tick. Peer and recorder belong to one start, so a test that starts again
// first calls StopTunnel, which TearDown repeats at the end.
Digest DigestOf(const std::u16string& password)
{
    Digest digest{};
    EXPECT_EQ(TwTunDigestPassword(password, SharedTunnelKeys().salt.data(), digest.data()), 0u);
    return digest;
}

// A payload of n bytes whose DATA frame needs no escape, checksum included.
Bytes UnescapedPayload(size_t n)
{
    Bytes payload(n, 0x11);
    const Bytes message = quarro::test::PeerDataMessage(kTwTunPortRouting, payload);
    uint8_t sum = 0;
    for (uint8_t byte : message)
        sum = static_cast<uint8_t>(sum + byte);
    // The loop runs while the checksum, the inverted sum of the bytes, falls in 0x80 to 0x83.
    // Raising the first payload byte by one raises the sum by one: a sum of 0x7C gives 0x83, and
    // after four steps the sum is 0x80, the checksum 0x7F and payload[0] 0x15. n must be at least
    // 1, as that byte carries the correction.
    for (uint8_t fix = 0; (static_cast<uint8_t>(~(sum + fix)) & 0xFC) == 0x80; ++fix)
        payload[0] = static_cast<uint8_t>(0x11 + fix + 1);
    return payload;
}

class TunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SharedTunnelKeys();
        ASSERT_EQ(TunFrameInit(), 0u);
        ASSERT_TRUE(WinTimerInit());
        ASSERT_TRUE(WinSocketsInit());
    }

    void TearDown() override
    {
        StopTunnel();
        WinSocketsShutdown();
        WinTimerShutdown();
        TunFrameShutdown();
    }

    void StartTunnel(const TunnelPeerScript& script = {}, TunnelSetup setup = {})
    {
        peer_ = std::make_unique<TunnelPeer>();
        ASSERT_TRUE(peer_->Start(script));
        // Port 0 means the peer's own port, which is known only after its Start. A test that wants
        // another primary sets the port itself.
        if (setup.primaryPort == 0)
            setup.primaryPort = peer_->Port();
        // A new recorder starts with no events. The previous tunnel must be shut down by now,
        // since its callbacks point at the recorder destroyed here.
        recorder_ = std::make_unique<TunnelRecorder>();
        ASSERT_TRUE(quarro::test::StartTunnel(setup, recorder_.get()));
    }

    // The tunnel first, so that its closes come before the peer's.
    void StopTunnel()
    {
        // May run twice, once from the test and once from TearDown, which is why peer_ can be null
        // here. The recorder is kept, so its events can still be read after the stop.
        TwTunShutdown();
        if (peer_)
            peer_->Stop();
        peer_.reset();
    }

    uint16_t Open(uint32_t level = kTwTunLevelAes, uint16_t port = kTwTunPortRouting)
    {
        channel_ = TwTunOpenClientChannel(level, port, TunnelRecorder::ChannelCB, recorder_.get());
        return channel_;
    }

    void OpenAndWait(uint32_t level = kTwTunLevelAes)
    {
        ASSERT_NE(Open(level), kTwTunNoChannel);
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpened, recorder_->Count(kTwTunEventOpened) + 1));
        // The panel's opened event says nothing about the peer, so the peer's side is awaited as
        // well before a test lets it send.
        ASSERT_TRUE(peer_->WaitOpen());
    }

    uint32_t OpenConnection() const
    {
        const auto opened = recorder_->Events(kTwTunEventOpened);
        return opened.empty() ? kTwTunNoConnection : opened.back().connection;
    }

    // Runs the state timer n times.
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            // One period at a time, with the timers settled in between, so n ticks are n separate
            // runs and a countdown can be followed step by step.
            clock_.Advance(kTwTunStateTimerMs);
            ASSERT_TRUE(SettleTimers());
        }
    }

    // Lets the socket thread handle what arrived (real time).
    static void Drain() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

    host::VirtualClock clock_{1000};
    std::unique_ptr<TunnelPeer> peer_;
    std::unique_ptr<TunnelRecorder> recorder_;
    uint16_t channel_ = kTwTunNoChannel;
};

TEST_F(TunnelTest, OpensWithoutPasswordAndNamesThePanel)
{
    StartTunnel();
    OpenAndWait();
    EXPECT_EQ(Open(), channel_) << "a second open of the port is the same channel";
    // The list holds one code although Open ran twice, so the second call started no new session.
    EXPECT_EQ(recorder_->Codes(), std::vector<uint32_t>{kTwTunCodeSessionOpen});
    EXPECT_EQ(TwTunIsConnected(), 1);
    EXPECT_FALSE(TwTunIsUsingRelay());
    EXPECT_EQ(peer_->ConnectionsAccepted(), 1);

    const auto hello = peer_->WaitForType(TT_MSG_TYPE_HELLO_IND);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->bytes, (Bytes{0, 0x14, 0x20, 0}));
    const auto connect = peer_->WaitForType(TT_MSG_TYPE_CONNECT_CMD);
    ASSERT_TRUE(connect);
    // Three bytes of header, the level, the byte for the origin of the hosts and a SHA-1 digest of
    // 20 bytes give 25.
    ASSERT_EQ(connect->bytes.size(), 25u);
    EXPECT_EQ(connect->bytes[3], kTwTunLevelAes);
    EXPECT_EQ(connect->bytes[4], 2) << "hosts not set from a local discovery";
    const auto& panelKey = SharedTunnelKeys().panel.publicBlock;
    // The panel identifies itself by the SHA-1 of its public key block, not by the key.
    EXPECT_EQ(Bytes(connect->bytes.begin() + 5, connect->bytes.end()),
              quarro::test::PeerSha1(Bytes(panelKey.begin(), panelKey.end())));
}

TEST_F(TunnelTest, RefusesHandshakeOnlyLevelsForChannels)
{
    StartTunnel();
    for (uint32_t level : {kTwTunLevelNone, kTwTunLevelRsa, kTwTunLevelPhoneRsa, 5u}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(Open(level), kTwTunNoChannel);
    }
    // There is no event to wait for when no connection is expected, so the peer gets a fixed time
    // in which one would show up.
    Drain();
    EXPECT_EQ(peer_->ConnectionsAccepted(), 0);
}

TEST_F(TunnelTest, PasswordExchanges)
{
    const Digest right = DigestOf(u"secret");
    const Digest wrong = DigestOf(u"guess");
    struct Row {
        const char* name;
        bool storedBefore; // TwTunSubmitPassword before the connect
        Digest stored;
        std::vector<uint32_t> codesBeforeOpen;
    };
    // A digest stored in advance answers the peer without a prompt; a missing one makes the panel
    // ask the application, which adds a code before the open.
    const Row rows[] = {
        {"stored digest accepted", true, right, {}},
        {"asked, then submitted", false, right, {kTwTunCodePasswordNeeded}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TunnelPeerScript script;
        script.password = right;
        StartTunnel(script);
        if (row.storedBefore)
            TwTunSubmitPassword(row.stored.data());
        ASSERT_NE(Open(), kTwTunNoChannel);
        if (!row.storedBefore) {
            // Submitting earlier would turn this into the first row, so the request has to be seen
            // first.
            ASSERT_TRUE(recorder_->WaitCode(kTwTunCodePasswordNeeded));
            EXPECT_EQ(recorder_->Count(kTwTunEventOpened), 0u);
            TwTunSubmitPassword(row.stored.data());
        }
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpened, 1));
        std::vector<uint32_t> expected = row.codesBeforeOpen;
        expected.push_back(kTwTunCodeSessionOpen);
        EXPECT_EQ(recorder_->Codes(), expected);
        const auto response = peer_->WaitForType(TT_MSG_TYPE_PASSWORD_RESP);
        ASSERT_TRUE(response);
        // After the three header bytes the response holds the digest, not the password.
        EXPECT_EQ(Bytes(response->bytes.begin() + 3, response->bytes.end()), Bytes(right.begin(), right.end()));
        StopTunnel();
    }

    SCOPED_TRACE("wrong password");
    TunnelPeerScript script;
    script.password = right;
    StartTunnel(script);
    TwTunSubmitPassword(wrong.data());
    ASSERT_NE(Open(), kTwTunNoChannel);
    ASSERT_TRUE(recorder_->WaitCode(kTwTunCodeWrongPassword));
    EXPECT_EQ(recorder_->Codes(), std::vector<uint32_t>{kTwTunCodeWrongPassword}) << "no prompt for a stored digest";
    // The refusal leaves the connection up until the state timer runs; one tick is enough.
    Tick();
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1)) << "ended at the next timer run";
    EXPECT_EQ(recorder_->Codes().back(), kTwTunCodeClosedInHandshake);
    // The refused digest is gone: the next attempt asks the application.
    ASSERT_NE(Open(), kTwTunNoChannel);
    // The count is one because the first attempt used the stored digest without asking, and only
    // this second one finds nothing stored.
    ASSERT_TRUE(WaitUntil([&] {
        const auto codes = recorder_->Codes();
        return std::count(codes.begin(), codes.end(), kTwTunCodePasswordNeeded) == 1;
    }));
}

TEST_F(TunnelTest, RefusedConnectTimesOutWithoutStateCode)
{
    TunnelPeerScript script;
    script.connectStatus = 3;
    StartTunnel(script);
    ASSERT_NE(Open(), kTwTunNoChannel);
    ASSERT_TRUE(peer_->WaitForType(TT_MSG_TYPE_CONNECT_CMD));
    // The refusal travels in real time; without this pause the ticks might run out before the
    // panel has read it.
    Drain();
    // At 5000 ms a tick the countdown of 6 takes 30 seconds of virtual time: five ticks leave the
    // connection up, the sixth ends it.
    Tick(5);
    EXPECT_EQ(recorder_->Count(kTwTunEventClosed), 0u) << "countdown 6 still running";
    Tick();
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1));
    EXPECT_EQ(recorder_->Codes(), std::vector<uint32_t>{kTwTunCodeClosedInHandshake});
    EXPECT_EQ(TwTunIsConnected(), 0);
}

TEST_F(TunnelTest, DataMessagesAreCheckedBeforeDelivery)
{
    StartTunnel();
    OpenAndWait();
    TraceCapture traces;
    struct Row {
        const char* name;
        Bytes message;
        Bytes delivered; // empty: dropped
        const char* trace;
    };
    const Bytes payload{1, 2, 3, 4, 5, 6};
    Bytes smaller = quarro::test::PeerDataMessage(kTwTunPortRouting, payload);
    // Offset 4 is the low byte of the length, after type, port and high byte. The frame holds six
    // payload bytes: a length of 4 delivers the first four, while 7 asks for more than is there
    // and the message is dropped.
    smaller[4] = 4;
    Bytes larger = quarro::test::PeerDataMessage(kTwTunPortRouting, payload);
    larger[4] = 7;
    const Row rows[] = {
        {"length equal to the frame", quarro::test::PeerDataMessage(kTwTunPortRouting, payload), payload, nullptr},
        {"length smaller than the frame", smaller, Bytes(payload.begin(), payload.begin() + 4), nullptr},
        {"length larger than the frame", larger, {}, "Message length too big 7"},
        {"frame of two bytes", Bytes{13, 0x14}, {}, "Framed rx too small 2"},
        {"data without its length", Bytes{13, 0x14, 0x20, 0}, {}, "for TT_MSG_TYPE_DATA_IND"},
        {"unknown type", Bytes{99, 0x14, 0x20, 0}, {}, "Unknown message type 99"},
        {"port without channel", quarro::test::PeerDataMessage(5000, payload), {}, "No connection object"},
        {"hello in the open state", Bytes{1, 0x14, 0x20, 0}, {}, "Wrong state to receive HELLO RESP state 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_->Clear();
        ASSERT_TRUE(peer_->SendMessage(row.message));
        // A dropped message leaves no event to wait for. The marker follows it down the same
        // connection, so once the marker is delivered the message before it has been dealt with.
        const Bytes marker{0xEE};
        ASSERT_TRUE(peer_->SendData(marker));
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventData, row.delivered.empty() ? 1 : 2));
        const auto data = recorder_->Events(kTwTunEventData);
        if (!row.delivered.empty()) {
            EXPECT_EQ(data.front().data, row.delivered);
        }
        EXPECT_EQ(data.back().data, marker);
        EXPECT_EQ(data.size(), row.delivered.empty() ? 1u : 2u);
        if (row.trace) {
            EXPECT_TRUE(traces.Contains(row.trace)) << traces.All();
        }
    }
    EXPECT_EQ(TwTunIsConnected(), 1);
}

TEST_F(TunnelTest, PingsAreEchoedAndHeartbeatsKeepTheConnection)
{
    StartTunnel();
    OpenAndWait();
    ASSERT_TRUE(peer_->SendPing(0xA1B2C3D4));
    const auto pong = peer_->WaitForType(TT_MSG_TYPE_PING_RESP);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->bytes, (Bytes{TT_MSG_TYPE_PING_RESP, 0x14, 0x20, 0xA1, 0xB2, 0xC3, 0xD4}));
    // Twelve ticks are twice the countdown of 6 that ends a stalled connect, so a time-out still
    // counting in the open state would show.
    for (int i = 0; i < 12; ++i) {
        Tick();
        const auto heartbeat = peer_->WaitForType(TT_MSG_TYPE_HEARTBEAT_IND);
        ASSERT_TRUE(heartbeat) << "tick " << i;
        EXPECT_EQ(heartbeat->bytes, (Bytes{TT_MSG_TYPE_HEARTBEAT_IND, 0x14, 0x20, 0}));
    }
    EXPECT_EQ(recorder_->Count(kTwTunEventClosed), 0u) << "an open connection never times out";
    EXPECT_EQ(TwTunIsConnected(), 1);
}

TEST_F(TunnelTest, ConnectReplyAndDataInOneWriteOrByteByByte)
{
    // The first three bytes are values that a frame has to escape, so sending byte by byte can
    // also split an escape between two reads.
    const Bytes payload{0x81, 0x80, 0x82, 9, 8, 7};
    for (bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "one write");
        TunnelPeerScript script;
        script.dataWithConnectResp = payload;
        script.byteByByte = byteByByte;
        StartTunnel(script);
        ASSERT_NE(Open(), kTwTunNoChannel);
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventData, 1));
        // Data that arrives together with the connect reply must be neither lost nor reported
        // ahead of the opened event.
        const auto events = recorder_->Events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].event, kTwTunEventOpened);
        EXPECT_EQ(events[1].data, payload);
        StopTunnel();
    }
}

TEST_F(TunnelTest, ClearChannelCarriesDataBothWays)
{
    StartTunnel();
    OpenAndWait(kTwTunLevelClear);
    ASSERT_TRUE(peer_->SendData({5, 6, 7}));
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventData, 1));
    EXPECT_EQ(recorder_->Events(kTwTunEventData)[0].data, (Bytes{5, 6, 7}));
    const uint8_t out[] = {1, 2};
    EXPECT_EQ(TwTunSendData(channel_, OpenConnection(), sizeof out, out), 0u);
    const auto data = peer_->WaitForType(TT_MSG_TYPE_DATA_IND);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes, (Bytes{13, 0x14, 0x20, 0, 2, 1, 2}));
}

TEST_F(TunnelTest, DataSizeEdges)
{
    StartTunnel();
    OpenAndWait();
    TraceCapture traces;
    const uint32_t connection = OpenConnection();
    struct Row {
        size_t length;
        uint32_t result;
    };
    const Row rows[] = {
        {1, 0},
        {kTwTunLargestUnescapedPayload, 0},
        {kTwTunLargestUnescapedPayload + 1, 1}, // its frame passes the 20480-byte buffer
        {kTwTunMaxDataPayload, 1},
        {kTwTunMaxDataPayload + 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // Without escapes the framed size depends on the length alone, so the limit falls at one
        // exact payload length.
        const Bytes payload = UnescapedPayload(row.length);
        EXPECT_EQ(TwTunSendData(channel_, connection, static_cast<uint32_t>(payload.size()), payload.data()),
                  row.result);
        if (row.result == 0) {
            const auto data = peer_->WaitForType(TT_MSG_TYPE_DATA_IND);
            ASSERT_TRUE(data);
            EXPECT_EQ(Bytes(data->bytes.begin() + 5, data->bytes.end()), payload);
        }
    }
    EXPECT_TRUE(traces.Contains("Message to big to send.  Size 20476"));
    // An empty payload is refused, and so is a connection number that is not the open one.
    EXPECT_EQ(TwTunSendData(channel_, connection, 0, nullptr), 1u);
    EXPECT_EQ(TwTunSendData(channel_, connection + 1000, 1, UnescapedPayload(1).data()), 1u);

    // The largest payload the peer can frame arrives whole.
    const Bytes large = UnescapedPayload(kTwTunLargestUnescapedPayload - 2);
    ASSERT_TRUE(peer_->SendData(large));
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventData, 1));
    EXPECT_EQ(recorder_->Events(kTwTunEventData)[0].data, large);
}

// A reset and a read error of an open connection both end the session
// and free the route, so that the service can open again.
TEST_F(TunnelTest, ResetOrReadErrorInOpenStateEndsTheSession)
{
    for (bool readError : {false, true}) {
        SCOPED_TRACE(readError ? "read error" : "reset by the peer");
        StartTunnel();
        OpenAndWait();
        const uint32_t connection = OpenConnection();
        // The callback is called by hand with no data and length 0, which the tunnel takes as a
        // failed read; the peer's own reset covers the other case.
        if (readError)
            TwTunSocketCB(static_cast<SOCKET>(connection), kWinSocketsDataAttached, nullptr, 0, nullptr);
        else
            peer_->ResetConnection();
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1));
        EXPECT_EQ(recorder_->Events(kTwTunEventClosed)[0].connection, connection);
        EXPECT_EQ(recorder_->Codes(), (std::vector<uint32_t>{kTwTunCodeSessionOpen, kTwTunCodeSessionEnded}));
        EXPECT_EQ(TwTunIsConnected(), 0);
        const uint8_t byte = 1;
        // The old connection number is of no more use once the close is reported: sending on it is
        // refused.
        EXPECT_EQ(TwTunSendData(channel_, connection, 1, &byte), 1u);
        EXPECT_NE(Open(), kTwTunNoChannel) << "the channel record was freed";
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpened, 2));
        EXPECT_EQ(peer_->ConnectionsAccepted(), 2);
        StopTunnel();
    }
}

TEST_F(TunnelTest, RefusedPrimarySwitchesToTheRelayWithItsHello)
{
    // The relay listens on its fixed port, so each run takes a loopback
    // address of its own: other test runs may be listening there too.
    std::random_device random;
    TunnelPeerScript script;
    script.relay = true;
    // Gives 1 to 254, so neither 0 nor 255 turns up in the address.
    script.relayIp[1] = uint8_t(1 + random() % 254);
    script.relayIp[2] = uint8_t(1 + random() % 254);
    script.relayIp[3] = 77;
    script.relayPort = kTwTunRelayPort;
    TunnelSetup setup;
    // Nothing listens on a free port, so the connect is refused at once instead of timing out.
    setup.primaryPort = quarro::test::FreeTcpPort();
    // Must spell the same address as relayIp, otherwise the panel looks for the relay where the
    // peer does not listen.
    setup.relayHost = "127." + std::to_string(script.relayIp[1]) + "." + std::to_string(script.relayIp[2]) + ".77";
    setup.relayPort = kTwTunRelayPort;
    setup.jsonHello = true;
    setup.uid = "Panel \"A\"\\1";
    StartTunnel(script, setup);
    ASSERT_NE(Open(), kTwTunNoChannel);
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpenFailed, 1));
    EXPECT_EQ(recorder_->Events(kTwTunEventOpenFailed)[0].connection, kTwTunNoConnection);
    EXPECT_TRUE(TwTunIsUsingRelay()) << "the failed connect switched hosts";
    // The switch alone does not connect; the next run of the state timer does.
    Tick();
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpened, 1));
    const auto hellos = peer_->JsonHellos();
    ASSERT_EQ(hellos.size(), 1u);
    // The quotes and the backslash of the uid must arrive escaped. The guid differs from run to
    // run, so only its form is checked: the fixed 4 and the digit from 8 to b mark a version 4
    // UUID.
    const std::regex form(
        R"(\{ "protocol": 1, "uid": "Panel \\"A\\"\\\\1", "guid": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", "role": "skrimo" \})");
    EXPECT_TRUE(std::regex_match(hellos[0], form)) << hellos[0];
    EXPECT_TRUE(peer_->Messages().at(0).relay);

    // A timed-out handshake on the relay goes back to the primary.
    peer_->ResetConnection();
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1));
    EXPECT_TRUE(TwTunIsUsingRelay()) << "a close keeps the host";
}

// A server at the processor's address that streams without end is not the
// processor: its handshake ends in time whatever it sends, and the next
// connection goes to the other host. Blocks that do not decrypt end it at
// once; blocks that decrypt but never make a message end it when the hello
// state times out, which the stream must not hold up.
TEST_F(TunnelTest, EndlessStreamsEndTheHandshakeAndTheOtherHostIsTried)
{
    using quarro::test::PeerStream;
    struct Row {
        const char* name;
        PeerStream stream;
        uint32_t bytesPerSecond;
        int ticksToClose; // 0: closed without a tick of the state timer
    };
    const Row rows[] = {
        {"random bytes", PeerStream::RandomBytes, 0, 0},
        {"random bytes at 2 KB/s", PeerStream::RandomBytes, 2048, 0},
        {"hello reply, then random bytes", PeerStream::HelloRespThenRandom, 0, 0},
        {"sealed blocks without a frame", PeerStream::SealedNoise, 0, kTwTunStateCountdowns[kTwTunStateHello]},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Plays the relay with an ordinary script, so the connection that opens at the end can
        // only come from the switch of hosts.
        TunnelPeer other;
        ASSERT_TRUE(other.Start({}));
        TunnelPeerScript script;
        script.stream = row.stream;
        script.streamBytesPerSecond = row.bytesPerSecond;
        TunnelSetup setup;
        setup.relayHost = "127.0.0.1";
        setup.relayPort = other.Port();
        StartTunnel(script, setup);
        // Created inside the loop, so the count of failures belongs to this row alone.
        TraceCapture traces;
        ASSERT_NE(Open(), kTwTunNoChannel);
        ASSERT_TRUE(peer_->WaitForType(TT_MSG_TYPE_HELLO_IND)) << "the panel reached its hello state";
        // The ticks below must run against a stream that is already flowing, or the time-out would
        // prove nothing about it.
        ASSERT_TRUE(WaitUntil([&] { return peer_->BytesStreamed() > 0; }));
        if (row.ticksToClose == 0) {
            ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1)) << "closed at once";
            EXPECT_LE(traces.Count("Decrypt FAILED"), 3) << "a few failures, not a stream of them";
        } else {
            // One tick fewer than the countdown must not close the connection and the last one
            // must: the stream neither shortens nor prolongs the wait.
            for (int tick = 1; tick < row.ticksToClose; ++tick) {
                Tick();
                EXPECT_EQ(recorder_->Count(kTwTunEventClosed), 0u) << "tick " << tick;
            }
            Tick();
            ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1)) << "closed at the hello state's time-out";
            EXPECT_TRUE(traces.Contains("Channel state timeout - state 2"));
        }
        EXPECT_EQ(recorder_->Codes(), std::vector<uint32_t>{kTwTunCodeClosedInHandshake});
        EXPECT_TRUE(peer_->WaitClosed()) << "the panel let go of the socket";
        EXPECT_TRUE(TwTunIsUsingRelay());
        ASSERT_NE(Open(), kTwTunNoChannel) << "the service opens again";
        ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpened, 1));
        // One connection each: the second attempt went to the other host and did not touch the
        // first again.
        EXPECT_EQ(other.ConnectionsAccepted(), 1);
        EXPECT_EQ(peer_->ConnectionsAccepted(), 1);
        StopTunnel();
        other.Stop();
        recorder_.reset();
    }
}

TEST_F(TunnelTest, JsonHelloEscapesAndRefusesWhatDoesNotFit)
{
    const uint8_t guid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 1, 2, 3, 4, 5, 6, 7};
    char text[256];
    ASSERT_GT(TwTunFormatJsonHello("a\"b\\c\n", guid, text), 0u);
    EXPECT_STREQ(text, "{ \"protocol\": 1, \"uid\": \"a\\\"b\\\\c\\u000a\", \"guid\": "
                       "\"12345678-9abc-4def-8001-020304050607\", \"role\": \"skrimo\" }");
    // The escaped uid takes 13 characters and everything around it 94, so 161 plain characters
    // fill the 255 that fit beside the terminating zero in text.
    const size_t fixed = std::strlen(text) - std::strlen("a\\\"b\\\\c\\u000a");
    const std::string fits(255 - fixed, 'u');
    EXPECT_EQ(TwTunFormatJsonHello(fits.c_str(), guid, text), 255u);
    const std::string tooLong = fits + "u";
    EXPECT_EQ(TwTunFormatJsonHello(tooLong.c_str(), guid, text), 0u);
    // An escape that would cross the limit refuses the whole hello.
    const std::string escapeAtEnd = fits.substr(1) + "\"";
    // 160 plain characters plus an escaped quote of two make 162, one more than there is room for;
    // the escape is not cut in half.
    EXPECT_EQ(TwTunFormatJsonHello(escapeAtEnd.c_str(), guid, text), 0u);
}

TEST_F(TunnelTest, UnresolvableHostIsRetriedEveryTwoTicks)
{
    StartTunnel();
    OpenAndWait();
    // A DNS label may have at most 63 characters and .invalid is a reserved domain, so the name
    // cannot belong to a real host.
    const std::string unresolvable = std::string(70, 'x') + ".invalid";
    TwTunSetHosts(unresolvable.c_str(), 4110, nullptr, 0, 0);
    ASSERT_TRUE(SettleTimers());
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1));
    ASSERT_NE(Open(), kTwTunNoChannel) << "the service opens again";
    // Six ticks with one attempt in every two give the three failures expected below.
    for (int tick = 1; tick <= 6; ++tick)
        Tick();
    EXPECT_EQ(recorder_->Count(kTwTunEventOpenFailed), 3u) << "a failed start is retried, never left waiting";

    char host[kTwTunHostBytes + 1];
    EXPECT_EQ(TwTunGetHostName(host), 0u);
    EXPECT_EQ(std::string(host), unresolvable);
    // The last argument tells where the hosts came from: with 1, byte 4 of the connect becomes 1,
    // while hosts not found by a local discovery give 2.
    TwTunSetHosts("127.0.0.1", peer_->Port(), nullptr, 0, 1);
    Tick(2);
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventOpened, 2));
    // The peer counts connections from 0, so 1 is the second one; the connect of the first must
    // not be found instead.
    const auto connect = peer_->WaitForMessage(
        [](const PeerMessage& m) { return m.connection == 1 && m.Type() == TT_MSG_TYPE_CONNECT_CMD; });
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->bytes[4], 1) << "hosts from a local discovery";
}

TEST_F(TunnelTest, NoHostsTerminateOpenConnectionsAndNothingReconnects)
{
    StartTunnel();
    OpenAndWait();
    TwTunSetHosts("", 0, "", 0, 0);
    ASSERT_TRUE(SettleTimers());
    ASSERT_TRUE(recorder_->WaitEvents(kTwTunEventClosed, 1));
    // Filled beforehand, so the empty string below shows that the call writes the buffer even when
    // it returns 1.
    char host[kTwTunHostBytes + 1] = "x";
    EXPECT_EQ(TwTunGetHostName(host), 1u);
    EXPECT_STREQ(host, "");
    ASSERT_NE(Open(), kTwTunNoChannel);
    // Twice the two-tick retry interval, so a retry would have shown.
    Tick(4);
    EXPECT_EQ(peer_->ConnectionsAccepted(), 1);

    TwTunSetHosts("", 0, "127.0.0.1", peer_->Port(), 0);
    EXPECT_EQ(TwTunGetHostName(host), 0u);
    EXPECT_STREQ(host, "127.0.0.1") << "only a relay host";
    EXPECT_TRUE(TwTunIsUsingRelay());
}

TEST_F(TunnelTest, PasswordChangeOverTheOpenAesConnection)
{
    const Digest none{};
    const Digest first = DigestOf(u"first");
    TunnelPeerScript script;
    StartTunnel(script);
    OpenAndWait();
    // The return value only says that the request went out: it is 0 here and again below, where
    // the peer refuses. The outcome arrives as a code.
    EXPECT_EQ(TwTunChangePassword(none.data(), first.data()), 0u);
    ASSERT_TRUE(recorder_->WaitCode(kTwTunCodePasswordChanged));
    EXPECT_EQ(peer_->Password(), first);
    EXPECT_EQ(TwTunChangePassword(none.data(), first.data()), 0u) << "the old digest no longer matches";
    ASSERT_TRUE(recorder_->WaitCode(kTwTunCodePasswordChangeRefused));
    EXPECT_EQ(peer_->Password(), first);
    StopTunnel();

    StartTunnel();
    OpenAndWait(kTwTunLevelClear);
    EXPECT_EQ(TwTunChangePassword(none.data(), first.data()), 1u) << "a clear connection cannot carry it";
    EXPECT_EQ(TwTunSubmitPassword(first.data()), 0u) << "nothing waits: only stored";
}

// Needs no fixture, because the digest is computed without a running tunnel. It is the SHA-1 over
// the UTF-16 units, low byte first, followed by the salt; openssl hashes the same bytes as an
// independent check.
TEST(TunnelPasswordDigest, MatchesSha1OfUtf16AndSalt)
{
    const auto& salt = SharedTunnelKeys().salt;
    quarro::test::OpensslTool tool;
    const std::u16string passwords[] = {u"", u"abc", u"P\u00e4ss \u20ac", std::u16string(255, u'z')};
    for (const std::u16string& password : passwords) {
        SCOPED_TRACE(host::Utf16ToUtf8(password));
        Bytes input;
        for (char16_t unit : password) {
            // U+20AC, for example, goes in as 0xAC, 0x20.
            input.push_back(static_cast<uint8_t>(unit));
            input.push_back(static_cast<uint8_t>(unit >> 8));
        }
        input.insert(input.end(), salt.begin(), salt.end());
        tool.Write("input", input);
        ASSERT_TRUE(tool.Run({"dgst", "-sha1", "-binary", "-out", tool.File("digest"), tool.File("input")}))
            << tool.Errors();
        const Bytes expected = tool.Read("digest");
        ASSERT_EQ(expected.size(), 20u) << tool.Errors();
        Digest digest{};
        ASSERT_EQ(TwTunDigestPassword(password, salt.data(), digest.data()), 0u);
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), expected);
        EXPECT_NE(digest, Digest{}) << "even an empty password is not 'no password'";
    }
    Digest untouched{};
    // 255 units are the longest password taken; at 256 the call fails and leaves the digest as it
    // was.
    EXPECT_EQ(TwTunDigestPassword(std::u16string(256, u'z'), salt.data(), untouched.data()), 1u);
    EXPECT_EQ(untouched, Digest{});
}

// The client's replies in the extended handshake of other device types,
// on a record put into those states directly.
TEST_F(TunnelTest, ExtendedHandshakeOnTheClientSide)
{
    StartTunnel();
    ASSERT_NE(Open(), kTwTunNoChannel);
    // Calls the handler without locking, so the guard below has to be held for each use.
    auto handle = [](TwTunConnection* c, Bytes message) {
        TwTunHandleMessage(c, message.data(), static_cast<uint32_t>(message.size()));
    };
    CritSectGuard guard(&g_twTunLock);
    TwTunConnection* c = TwTunAllocConnection(0, kInvalidSocket, channel_, kTwTunLevelAes, 0, 0);
    ASSERT_NE(c, nullptr);

    c->state = kTwTunStatePhoneHello;
    handle(c, {TT_MSG_TYPE_SYS_PASSWORD_REQ, 0x14, 0x20, 0});
    EXPECT_EQ(c->state, kTwTunStateSystemPassword) << "no system password is stored";
    EXPECT_EQ(recorder_->Codes(), std::vector<uint32_t>{kTwTunCodeSystemPasswordNeeded});

    // Put back by hand, since the message before moved the record on.
    c->state = kTwTunStatePhoneHello;
    handle(c, {TT_MSG_TYPE_DEVICE2_REQ, 0x14, 0x20, 0, 0});
    EXPECT_EQ(c->state, kTwTunStateDeviceList);

    c->state = kTwTunStatePhoneHello;
    // 3 + 20 + 20 + 4 bytes; the first value of 20 becomes the panel's own id.
    Bytes hello2{TT_MSG_TYPE_HELLO2_RESP, 0x14, 0x20};
    hello2.insert(hello2.end(), 20, 0x61); // client id
    hello2.insert(hello2.end(), 20, 0x62); // server value
    hello2.insert(hello2.end(), {0, 0, 0, 0});
    handle(c, hello2);
    EXPECT_EQ(c->state, kTwTunStateConnect);
    EXPECT_EQ(c->countdown, 6);
    EXPECT_EQ(Bytes(g_twTun.panelId, g_twTun.panelId + 20), Bytes(20, 0x61));

    handle(c, {kTwTunMsgSysPasswordStatus, 0x14, 0x20, 1});
    EXPECT_EQ(recorder_->Codes().back(), kTwTunCodeWrongSystemPassword);
    // A countdown of 1 ends the connection at the next run of the timer.
    EXPECT_EQ(c->countdown, 1);
    // The record was allocated by hand and is released by hand, while the lock is still held.
    TwTunResetRecord(c);
}

TEST_F(TunnelTest, InitIsRefusedTwice)
{
    StartTunnel();
    EXPECT_EQ(TwTunInit(nullptr, "h", 1, nullptr, 0, nullptr, nullptr, 0), 1u);
}

} // namespace
