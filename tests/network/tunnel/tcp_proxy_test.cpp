// The TCP relay against the tunnel peer's relay service, which connects to
// loopback servers of the test; and its message handling fed directly.
#include "network/tunnel/tcp_proxy.h"

#include "host/net.h"
#include "host/thread.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "network/tunnel/tw_tun_internal.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/timer_settle.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"
#include "tests/support/web_server.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using quarro::test::Bytes;
using quarro::test::PeerMessage;
using quarro::test::TcpSink;
using quarro::test::TunnelPeer;
using quarro::test::TunnelPeerScript;
using quarro::test::TunnelRecorder;
using quarro::test::TunnelSetup;
using quarro::test::WaitUntil;

using Status = std::array<uint32_t, kTcpProxyStatusWords>;

// Waits on the relay's event until the wanted bits have been reported,
// gathering every report; the codes are those of the last report that had
// each bit.
Status WaitFor(TCPProxy& proxy, uint32_t bits, uint32_t realTimeoutMs = 5000)
{
    Status gathered{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while ((gathered[0] & bits) != bits && std::chrono::steady_clock::now() < deadline) {
        proxy.StatusEvent().Wait(50);
        Status now{};
        proxy.GetStatus(now.data());
        gathered[0] |= now[0];
        for (uint32_t i = 1; i < kTcpProxyStatusWords; ++i) {
            if (now[0] & (1u << (i - 1)))
                gathered[i] = now[i];
        }
    }
    return gathered;
}

Bytes Message(uint8_t type, const std::string& body = "")
{
    Bytes m(1 + body.size());
    m[0] = type;
    std::copy(body.begin(), body.end(), m.begin() + 1);
    return m;
}

// A loopback server that accepts one connection, sends what it is given and
// closes, and records what it received before that.
class OneShotServer {
public:
    explicit OneShotServer(std::string reply) : reply_(std::move(reply))
    {
        listener_ = host::NetCreate(host::NetProtocol::Tcp);
        host::NetAddress address = host::NetLoopbackAddress(0);
        host::NetBind(listener_, address);
        host::NetListen(listener_, 4);
        host::NetGetLocalAddress(listener_, &address);
        port_ = address.port;
        thread_.Start([this] {
            const host::NetSocket socket = host::NetAccept(listener_, nullptr);
            if (socket == host::kNoSocket)
                return 1u;
            char buffer[64];
            const int count = host::NetRecv(socket, buffer, sizeof buffer);
            if (count > 0)
                received_.assign(buffer, size_t(count));
            host::NetSend(socket, reply_.data(), reply_.size());
            host::NetShutdown(socket);
            host::NetClose(socket);
            return 0u;
        }, "OneShot");
    }
    ~OneShotServer()
    {
        host::NetClose(listener_);
        thread_.Join();
    }
    uint16_t Port() const { return port_; }
    std::string Received()
    {
        thread_.Join();
        return received_;
    }

private:
    std::string reply_;
    std::string received_;
    host::NetSocket listener_;
    uint16_t port_ = 0;
    host::Thread thread_;
};


TEST(TcpProxyMessages, EventsCodesAndTheReceiveQueue)
{
    TCPProxy proxy(kTwTunLevelAes);
    Status status{};
    EXPECT_EQ(proxy.Receive(reinterpret_cast<uint8_t*>(status.data()), 4), -1) << "empty queue";

    struct Row {
        uint8_t indicationStatus;
        uint32_t code;
    };
    for (const Row& row : {Row{0, 0}, Row{61, 61}, Row{77, 77}}) {
        const Bytes indication{TP_MSG_TYPE_CONNECT_IND, row.indicationStatus};
        proxy.ProcessRXData(1, 2, indication.data(), 2);
        ASSERT_TRUE(proxy.GetStatus(status.data()));
        EXPECT_EQ(status[0], kTcpProxyEventConnect);
        EXPECT_EQ(status[1 + kTcpProxyConnectCode], row.code);
        ASSERT_TRUE(proxy.GetStatus(status.data()));
        EXPECT_EQ(status[0], 0u) << "the second status has nothing";
    }

    const Bytes ignored[] = {Message(2, "xyz"), Message(9, "abc"), Bytes{TP_MSG_TYPE_CONNECT_IND}, Bytes{},
                             Message(TP_MSG_TYPE_CONNECT_CMD, "\x01\x02host")};
    for (const Bytes& m : ignored)
        proxy.ProcessRXData(1, 2, m.data(), uint32_t(m.size()));
    proxy.GetStatus(status.data());
    EXPECT_EQ(status[0], 0u);
    EXPECT_EQ(proxy.QueuedBytes(), 0u);

    const std::string hundred(100, 'x');
    const Bytes data = Message(TP_MSG_TYPE_DATA_IND, hundred);
    proxy.ProcessRXData(1, 2, data.data(), uint32_t(data.size()));
    proxy.GetStatus(status.data());
    EXPECT_EQ(status[0], kTcpProxyEventRead);
    uint8_t buffer[200];
    EXPECT_EQ(proxy.Receive(buffer, 0), 0);
    EXPECT_EQ(proxy.Receive(buffer, 30), 30);
    EXPECT_EQ(proxy.QueuedBytes(), 70u);
    EXPECT_EQ(proxy.StatusEvent().Wait(0), host::WaitResult::Signaled) << "bytes left wake the reader again";
    proxy.GetStatus(status.data());
    EXPECT_EQ(status[0], kTcpProxyEventRead);

    // A close keeps what was not read yet; the reader sees both.
    const Bytes close{TP_MSG_TYPE_CLOSE_IND};
    proxy.ProcessRXData(1, 2, close.data(), 1);
    proxy.GetStatus(status.data());
    EXPECT_EQ(status[0], kTcpProxyEventClose);
    EXPECT_EQ(proxy.Receive(buffer, sizeof buffer), 70);
    EXPECT_EQ(proxy.Receive(buffer, sizeof buffer), -1);
    proxy.Close();
}

TEST(TcpProxyMessages, QueueOverrunClosesAndKeepsWhatFits)
{
    TCPProxy proxy(kTwTunLevelAes);
    const Bytes piece = Message(TP_MSG_TYPE_DATA_IND, std::string(kTcpProxyQueueLimit / 4, 'q'));
    for (int i = 0; i < 4; ++i)
        proxy.ProcessRXData(1, 2, piece.data(), uint32_t(piece.size()));
    Status status{};
    proxy.GetStatus(status.data());
    EXPECT_EQ(status[0], kTcpProxyEventRead);
    proxy.ProcessRXData(1, 2, piece.data(), uint32_t(piece.size()));
    proxy.GetStatus(status.data());
    EXPECT_EQ(status[0], kTcpProxyEventClose);
    EXPECT_EQ(status[1 + kTcpProxyCloseCode], kTcpProxyErrorNoBuffers);
    EXPECT_EQ(proxy.QueuedBytes(), kTcpProxyQueueLimit);
    proxy.Close();
    EXPECT_EQ(proxy.QueuedBytes(), 0u);
}

class TcpProxyTest : public ::testing::Test {
protected:
    void StartTunnel(uint16_t primaryPort = 0)
    {
        TunnelPeerScript script;
        script.relayTcp = true;
        ASSERT_TRUE(tunnel_.Start(script, primaryPort));
    }

    quarro::test::PeerTunnel tunnel_;
};

TEST_F(TcpProxyTest, RelaysBothWaysAndKeepsBytesPastTheClose)
{
    StartTunnel();
    const std::string reply(100, 'r');
    for (uint32_t level : {kTwTunLevelAes, kTwTunLevelClear}) {
        SCOPED_TRACE(level);
        OneShotServer target(reply);
        TCPProxy proxy(level);
        ASSERT_TRUE(proxy.Connect(target.Port(), "127.0.0.1"));
        Status status = WaitFor(proxy, kTcpProxyEventConnect);
        ASSERT_TRUE(status[0] & kTcpProxyEventConnect);
        EXPECT_EQ(status[1 + kTcpProxyConnectCode], 0u);
        const auto open = tunnel_.Peer().WaitForMessage([](const PeerMessage& m) {
            return m.Type() == 6 && (m.bytes[1] << 8 | m.bytes[2]) == kTwTunPortTcpRelay;
        });
        ASSERT_TRUE(open);
        EXPECT_EQ(open->bytes[3], level);

        const std::string hello = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_TRUE(proxy.Send(reinterpret_cast<const uint8_t*>(hello.data()), uint32_t(hello.size())));
        EXPECT_EQ(target.Received(), hello);
        status = WaitFor(proxy, kTcpProxyEventClose);
        EXPECT_TRUE(status[0] & kTcpProxyEventClose);
        std::string got;
        uint8_t buffer[30];
        for (int32_t count; (count = proxy.Receive(buffer, sizeof buffer)) > 0;)
            got.append(reinterpret_cast<char*>(buffer), size_t(count));
        EXPECT_EQ(got, reply);
        EXPECT_EQ(proxy.Channel(), kTwTunNoChannel);
        proxy.Close();
    }
}

TEST_F(TcpProxyTest, ConnectFailuresReachTheUser)
{
    StartTunnel();
    TCPProxy proxy(kTwTunLevelAes);
    ASSERT_TRUE(proxy.Connect(quarro::test::FreeTcpPort(), "127.0.0.1"));
    Status status = WaitFor(proxy, kTcpProxyEventConnect);
    EXPECT_EQ(status[1 + kTcpProxyConnectCode], 10061u & 0xFF) << "connection refused, as the far end reports it";
    proxy.Close();

    ASSERT_TRUE(proxy.Connect(80, "no-such-host.invalid"));
    status = WaitFor(proxy, kTcpProxyEventConnect);
    EXPECT_NE(status[1 + kTcpProxyConnectCode], 0u);
    proxy.Close();
}

TEST_F(TcpProxyTest, TunnelThatCannotOpenReportsCode1)
{
    StartTunnel(quarro::test::FreeTcpPort());
    TCPProxy proxy(kTwTunLevelAes);
    ASSERT_TRUE(proxy.Connect(80, "127.0.0.1"));
    const Status status = WaitFor(proxy, kTcpProxyEventConnect);
    EXPECT_TRUE(status[0] & kTcpProxyEventConnect);
    EXPECT_EQ(status[1 + kTcpProxyConnectCode], kTcpProxyOpenFailedCode);
    EXPECT_EQ(proxy.Channel(), kTwTunNoChannel);
    // The failure may come before the open call returns; either way the
    // tunnel keeps no channel that would call the relay later.
    EXPECT_TRUE(WaitUntil([] {
        CritSectGuard guard(&g_twTunLock);
        return TwTunFindChannelByPort(kTwTunPortTcpRelay) == nullptr;
    }));
    proxy.Close();
}

TEST_F(TcpProxyTest, OneRelayAtATimeOwnsThePort)
{
    TCPProxy early(kTwTunLevelAes);
    EXPECT_FALSE(early.Connect(80, "127.0.0.1")) << "no tunnel";
    StartTunnel();
    OneShotServer target("");
    TCPProxy first(kTwTunLevelAes);
    TCPProxy second(kTwTunLevelAes);
    ASSERT_TRUE(first.Connect(target.Port(), "127.0.0.1"));
    EXPECT_FALSE(first.Connect(target.Port(), "127.0.0.1")) << "already connected";
    EXPECT_FALSE(second.Connect(target.Port(), "127.0.0.1")) << "the port's channel is the first relay's";
    first.Close();
    EXPECT_TRUE(second.Connect(target.Port(), "127.0.0.1"));
    EXPECT_TRUE(WaitFor(second, kTcpProxyEventConnect)[0] & kTcpProxyEventConnect);
    second.Close();
}

} // namespace
