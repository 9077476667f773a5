// HTTP GET commands, direct to a loopback server and through the tunnel to
// the tunnel peer, and the proxy's handling of requests from the tunnel.
#include "network/tunnel/http_cmd_proxy.h"

#include "host/net.h"
#include "network/clients/url.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/timer_settle.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"

#include <gtest/gtest.h>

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

constexpr char kAcceptLine[] = "Accept: text/xml,application/xml,application/xhtml+xml,text/html,text/plain,"
                               "image/jpeg,image/pjpeg,image/gif,image/png,*/*\r\n";

std::string Request(const std::string& path, const std::string& host, const std::string& extra = "")
{
    return "GET " + path + " HTTP/1.0\r\nUser-Agent: Tamsel 1.0\r\nHost: " + host + "\r\n" + kAcceptLine + extra +
           "\r\n";
}

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

TEST(HttpGet, RequestCarriesPathHostAndBasicCredentials)
{
    struct Row {
        const char* url;
        std::string expected;
    };
    const Row rows[] = {
        {"http://relay.local:8080/on?x=1", Request("/on?x=1", "relay.local")},
        {"http://dev/a b", Request("/a%20b", "dev")},
        // base64 of "admin:pass word" and of "admin:" and ":secret".
        {"http://admin:pass word@dev/x", Request("/x", "dev", "Authorization: Basic YWRtaW46cGFzcyB3b3Jk\r\n")},
        {"http://admin@dev/x", Request("/x", "dev", "Authorization: Basic YWRtaW46\r\n")},
        {"http://:secret@dev/x", Request("/x", "dev", "Authorization: Basic OnNlY3JldA==\r\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        CUrl url(row.url);
        char out[kHttpRequestBytes];
        uint32_t length = 0;
        ASSERT_TRUE(BuildHttpGetRequest(url, out, sizeof out, &length));
        EXPECT_EQ(std::string(out, length), row.expected);
    }
    CUrl longest(("http://" + std::string(127, 'u') + ":" + std::string(127, 'p') + "@dev/").c_str());
    char out[kHttpRequestBytes];
    uint32_t length = 0;
    ASSERT_TRUE(BuildHttpGetRequest(longest, out, sizeof out, &length));
    const std::string text(out, length);
    const size_t start = text.find("Basic ") + 6;
    EXPECT_EQ(text.find("\r\n", start) - start, 340u) << "255 bytes of credentials in full";
}

TEST(HttpGet, DirectSendReachesTheServerOnceAndReadsNothing)
{
    TcpSink sink;
    ASSERT_TRUE(sink.Start());
    const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(sink.Port()) + "/relay/1?state=on";
    EXPECT_TRUE(SendHttpGet(Wide(url).c_str(), false, nullptr));
    ASSERT_TRUE(sink.WaitFinished(1));
    EXPECT_EQ(sink.Finished()[0], Request("/relay/1?state=on", "127.0.0.1", "Authorization: Basic dXNlcjpwdw==\r\n"));
}

TEST(HttpGet, RefusedUrlsSendNothing)
{
    TcpSink sink;
    ASSERT_TRUE(sink.Start());
    const std::string port = std::to_string(sink.Port());
    const std::string refused[] = {
        "https://127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x", "http:/x",
        "http://127.0.0.1:" + port + "x/", "http://127.0.0.1:" + port + "/" + std::string(5000, 'a'),
        "http://no-such-host.invalid/x",
    };
    for (const std::string& url : refused) {
        SCOPED_TRACE(url.substr(0, 60));
        EXPECT_FALSE(SendHttpGet(Wide(url).c_str(), false, nullptr));
    }
    EXPECT_FALSE(SendHttpGet(nullptr, false, nullptr));
    // A closed port fails the connect.
    TcpSink closed;
    ASSERT_TRUE(closed.Start());
    const uint16_t closedPort = closed.Port();
    closed.Stop();
    EXPECT_FALSE(SendHttpGet(Wide("http://127.0.0.1:" + std::to_string(closedPort) + "/").c_str(), false, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.Accepted(), 0u);
}

class HttpProxyTest : public ::testing::Test {
protected:
    void StartTunnel(uint16_t primaryPort = 0) { ASSERT_TRUE(tunnel_.Start({}, primaryPort)); }
    bool WaitProxyOpen(const HTTPCmdProxy& proxy)
    {
        return WaitUntil([&] { return proxy.Connection() != kTwTunNoConnection; });
    }
    TunnelPeer& Peer() { return tunnel_.Peer(); }

    quarro::test::PeerTunnel tunnel_;
};

TEST_F(HttpProxyTest, RegistersOnlyWithARunningTunnel)
{
    HTTPCmdProxy proxy;
    EXPECT_FALSE(SendHttpGet(u"http://dev/x", true, &proxy)) << "no channel before registration";
    EXPECT_TRUE(proxy.Register(kHttpCmdProxyModeClient));
    EXPECT_FALSE(proxy.IsRegistered()) << "the tunnel is not running";
    StartTunnel();
    proxy.Register(kHttpCmdProxyModeClient);
    EXPECT_TRUE(proxy.IsRegistered());
    ASSERT_TRUE(WaitProxyOpen(proxy));
    const auto connect = Peer().WaitForType(6);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->bytes[1] << 8 | connect->bytes[2], kTwTunPortHttpProxy);
    EXPECT_EQ(connect->bytes[3], kTwTunLevelAes);
    proxy.Shutdown();
}

TEST_F(HttpProxyTest, TunnelRequestReachesTheFarEndAndTheChannelComesBack)
{
    StartTunnel();
    HTTPCmdProxy proxy;
    proxy.Register(kHttpCmdProxyModeClient);
    ASSERT_TRUE(WaitProxyOpen(proxy));
    ASSERT_TRUE(SendHttpGet(u"http://admin:pw@lamp.lan:8081/switch?on=1", true, &proxy));
    const auto data = Peer().WaitForMessage([](const PeerMessage& m) {
        return m.Type() == 13 && (m.bytes[1] << 8 | m.bytes[2]) == kTwTunPortHttpProxy;
    });
    ASSERT_TRUE(data);
    const Bytes payload(data->bytes.begin() + 5, data->bytes.end());
    const std::string request = Request("/switch?on=1", "lamp.lan", "Authorization: Basic YWRtaW46cHc=\r\n");
    ASSERT_EQ(payload.size(), 5 + request.size() + 8);
    EXPECT_EQ(payload[0], HTTPCP_MSG_TYPE_REQUEST_CMD);
    EXPECT_EQ(payload[1] << 8 | payload[2], 8081);
    EXPECT_EQ(size_t(payload[3] << 8 | payload[4]), request.size());
    EXPECT_EQ(std::string(payload.begin() + 5, payload.begin() + 5 + long(request.size())), request);
    EXPECT_EQ(std::string(payload.end() - 8, payload.end()), "lamp.lan");

    Peer().CloseConnection();
    ASSERT_TRUE(WaitUntil([&] { return Peer().ConnectionsAccepted() == 2; })) << "the channel is asked for again";
    ASSERT_TRUE(WaitProxyOpen(proxy));
    EXPECT_TRUE(SendHttpGet(u"http://lamp.lan/x", true, &proxy));
    proxy.Shutdown();
    EXPECT_FALSE(SendHttpGet(u"http://lamp.lan/x", true, &proxy));
}

Bytes RequestMessage(uint16_t port, const std::string& request, const std::string& host, int declaredExtra = 0)
{
    Bytes m{HTTPCP_MSG_TYPE_REQUEST_CMD, uint8_t(port >> 8), uint8_t(port)};
    const size_t declared = request.size() + size_t(declaredExtra);
    m.push_back(uint8_t(declared >> 8));
    m.push_back(uint8_t(declared));
    m.insert(m.end(), request.begin(), request.end());
    m.insert(m.end(), host.begin(), host.end());
    return m;
}

TEST_F(HttpProxyTest, RequestsFromTheTunnelRunOnlyOnAServer)
{
    TcpSink sink;
    ASSERT_TRUE(sink.Start());
    TcpSink spare;
    ASSERT_TRUE(spare.Start());
    const uint16_t listenPort = spare.Port();
    spare.Stop();
    StartTunnel(listenPort);

    const Bytes request = RequestMessage(sink.Port(), "GET / HTTP/1.0\r\n\r\n", "127.0.0.1");
    HTTPCmdProxy client;
    client.Register(kHttpCmdProxyModeClient);
    client.ProcessRXData(1, 2, request.data(), uint32_t(request.size()));

    HTTPCmdProxy server;
    server.Register(kHttpCmdProxyModeServer);
    ASSERT_TRUE(server.IsRegistered());
    const Bytes overlong = RequestMessage(sink.Port(), "GET / HTTP/1.0\r\n\r\n", "", 1);
    const Bytes longHost = RequestMessage(sink.Port(), "GET / HTTP/1.0\r\n\r\n", std::string(256, 'h'));
    const Bytes shortMessage{0, 1, 2, 3};
    for (const Bytes& dropped : {overlong, longHost, shortMessage, Bytes{}})
        server.ProcessRXData(1, 2, dropped.data(), uint32_t(dropped.size()));
    server.ProcessRXData(1, 2, request.data(), uint32_t(request.size()));
    ASSERT_TRUE(sink.WaitFinished(1));
    EXPECT_EQ(sink.Finished()[0], "GET / HTTP/1.0\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink.Accepted(), 1u) << "only the server's well-formed request connected";
    client.Shutdown();
    server.Shutdown();
}

} // namespace
