// The tunnel's accepted side. Clients connect over real loopback sockets so
// that accepts and closes are real; their messages are handed to the
// message handler directly, as the receive path would after decrypting.
#include "network/tunnel/tw_tun.h"

#include "host/net.h"
#include "host/text.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_tun_internal.h"
#include "platform/debug_trace.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/free_ports.h"
#include "tests/support/timer_settle.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using quarro::test::TraceCapture;

using quarro::test::Bytes;
using quarro::test::SharedTunnelKeys;
using quarro::test::TunnelRecorder;
using quarro::test::WaitUntil;

// Drives accepted connections from hello through connect and password to the open state, and
// checks which messages move a record on and which leave it where it stands. The builder functions
// assemble raw messages; the fixture starts a tunnel on a free loopback port, connects clients to
// it and passes it messages for a chosen record. A test names a record by its index in the
// tunnel's connection table, which the tunnel changes while the test runs, so reads and handler
// calls take g_twTunLock. A peer must be added before the connect that is to succeed with its id.
constexpr uint16_t kPort = kTwTunPortHttpProxy;

// The port follows the type with its high byte first.
Bytes Header(uint8_t type)
{
    return {type, static_cast<uint8_t>(kPort >> 8), static_cast<uint8_t>(kPort)};
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Filled(size_t n, uint8_t value)
{
    return Bytes(n, value);
}

Bytes Connect(uint8_t level, const Bytes& id)
{
    return Concat(Concat(Header(TT_MSG_TYPE_CONNECT_CMD), {level, 2}), id);
}

// Carries the password digest along with the claim, so a match can open the connection without a
// password exchange. 3 + 2 + 20 + 20 + 20 bytes and two zeros make 67.
Bytes Connect2(const Bytes& id, const Bytes& instance, const Bytes& hash)
{
    Bytes m = Concat(Concat(Concat(Concat(Header(TT_MSG_TYPE_CONNECT2_CMD), {kTwTunLevelAes, 2}), id), instance), hash);
    m.push_back(0);
    m.push_back(0);
    return m;
}

class AcceptedSideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frame, timer and socket layers come up before TwTunInit; ASSERT stops at the first
        // one that fails.
        ASSERT_EQ(TunFrameInit(), 0u);
        ASSERT_TRUE(WinTimerInit());
        ASSERT_TRUE(WinSocketsInit());
        const auto& keys = SharedTunnelKeys();
        port_ = quarro::test::FreeTcpPort();
        TwTunHelloKeys hello{};
        hello.helloDecryptKey = keys.hello.privateBlock.data();
        hello.helloReplyEncryptKey = keys.helloReply.publicBlock.data();
        ASSERT_EQ(TwTunInit(&hello, "127.0.0.1", port_, nullptr, 0, nullptr, nullptr, 0), 0u);
        TwTunSetServerInfo(nullptr, keys.processor.privateBlock.data(), nullptr, nullptr, nullptr, 0,
                           keys.salt.data());
        TwTunSetStateCB(TunnelRecorder::StateCB, &recorder_);
        server_ = TwTunOpenServerChannel(kPort, TunnelRecorder::ChannelCB, &recorder_);
        ASSERT_NE(server_, kTwTunNoChannel);
    }

    void TearDown() override
    {
        // The tunnel goes first, while the layers it uses are still up, and those then follow in
        // the reverse order of SetUp. The client sockets belong to the fixture and are closed
        // before the socket layer shuts down.
        TwTunShutdown();
        for (host::NetSocket socket : clients_)
            host::NetClose(socket);
        WinSocketsShutdown();
        WinTimerShutdown();
        TunFrameShutdown();
    }

    // The default hash of 20 zero bytes marks a client without a password, which opens straight
    // from its connect. Both id and hash must hold at least 20 bytes, because the copies take that
    // many whatever the size.
    void AddPeer(const Bytes& id, const Bytes& hash = Bytes(20, 0), uint32_t deviceType = 1)
    {
        TwTunPeer peer;
        std::memcpy(peer.id, id.data(), 20);
        std::memcpy(peer.passwordHash, hash.data(), 20);
        std::memcpy(peer.key, SharedTunnelKeys().panel.publicBlock.data(), 256);
        peer.deviceType = deviceType;
        ASSERT_TRUE(TwTunAddPeer(peer));
    }

    // A client connects for real; returns the index of its record.
    int Accept()
    {
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Tcp);
        EXPECT_EQ(host::NetConnect(socket, host::NetLoopbackAddress(port_)), 0);
        clients_.push_back(socket);
        int index = -1;
        // EXPECT is used because ASSERT needs a function that returns void. The wait is needed
        // because the tunnel may fill in its record only after NetConnect has returned.
        EXPECT_TRUE(WaitUntil([&] {
            // Taken anew at each poll, so the lock is free in between and the tunnel can fill in
            // the record.
            CritSectGuard guard(&g_twTunLock);
            for (int i = 0; i < kTwTunConnectionCount; ++i) {
                const TwTunConnection& c = g_twTun.connections[i];
                // Records already handed out are skipped, so a second client gets its own index
                // while the first is still connected. An index stays in taken_ for the whole test.
                if (c.inUse && c.role == 1 && std::find(taken_.begin(), taken_.end(), i) == taken_.end()) {
                    index = i;
                    return true;
                }
            }
            return false;
        }));
        taken_.push_back(index);
        return index;
    }

    void Handle(int index, Bytes message)
    {
        CritSectGuard guard(&g_twTunLock);
        TwTunHandleMessage(&g_twTun.connections[index], message.data(), static_cast<uint32_t>(message.size()));
    }

    uint32_t State(int index)
    {
        CritSectGuard guard(&g_twTunLock);
        return g_twTun.connections[index].state;
    }

    bool InUse(int index)
    {
        CritSectGuard guard(&g_twTunLock);
        return g_twTun.connections[index].inUse != 0;
    }

    // A client that said hello and now stands before its connect.
    int Hello()
    {
        const int index = Accept();
        EXPECT_EQ(State(index), kTwTunStateHello);
        Handle(index, Concat(Header(TT_MSG_TYPE_HELLO_IND), {0}));
        EXPECT_EQ(State(index), kTwTunStateConnect);
        return index;
    }

    uint16_t port_ = 0;
    uint16_t server_ = kTwTunNoChannel;
    TunnelRecorder recorder_;
    std::vector<host::NetSocket> clients_;
    std::vector<int> taken_;
};

const Bytes kClientId = Filled(20, 0x42);

TEST_F(AcceptedSideTest, KnownClientWithoutPasswordIsAuthenticated)
{
    AddPeer(kClientId);
    const int index = Hello();
    Handle(index, Connect(kTwTunLevelAes, kClientId));
    EXPECT_EQ(State(index), kTwTunStateOpen);
    // Checked right after Handle, with no wait: the opened event is reported from inside the
    // message handler.
    ASSERT_EQ(recorder_.Count(kTwTunEventOpened), 1u);
    const auto opened = recorder_.Events(kTwTunEventOpened)[0];
    EXPECT_EQ(opened.channel, server_);
    CritSectGuard guard(&g_twTunLock);
    const TwTunConnection& c = g_twTun.connections[index];
    EXPECT_EQ(opened.connection, static_cast<uint32_t>(c.socket));
    EXPECT_EQ(c.channel, server_);
    EXPECT_FALSE(TwTunIsZero(c.sessionKey, 16)) << "a fresh key from the DRBG";
    EXPECT_EQ(c.peerType, kTwTunPanelDeviceType);
}

TEST_F(AcceptedSideTest, ConnectChecksClientAndLevel)
{
    TraceCapture traces;
    const int unknown = Hello();
    Handle(unknown, Connect(kTwTunLevelAes, kClientId));
    // An unknown client is turned down without leaving the connect state, so the same connection
    // can try again once the peer has been added.
    EXPECT_EQ(State(unknown), kTwTunStateConnect);
    EXPECT_TRUE(traces.Contains("Unknown client on socket"));

    AddPeer(kClientId);
    // The RSA levels would use the 16-byte session key as a key block; clear
    // text only where the channel asked for it (server channels ask none).
    for (uint8_t level : {kTwTunLevelNone, kTwTunLevelRsa, kTwTunLevelClear, kTwTunLevelPhoneRsa}) {
        SCOPED_TRACE(level);
        Handle(unknown, Connect(level, kClientId));
        EXPECT_EQ(State(unknown), kTwTunStateConnect);
    }
    EXPECT_TRUE(traces.Contains("Refused CONNECT level"));
    EXPECT_EQ(recorder_.Count(kTwTunEventOpened), 0u);
    Handle(unknown, Connect(kTwTunLevelAes, kClientId));
    EXPECT_EQ(State(unknown), kTwTunStateOpen);
}

TEST_F(AcceptedSideTest, PasswordIsCheckedAndTheThirdFailureCloses)
{
    const Bytes right = Filled(20, 0x11);
    const Bytes wrong = Filled(20, 0x12);
    AddPeer(kClientId, right);
    const int patient = Hello();
    Handle(patient, Connect(kTwTunLevelAes, kClientId));
    EXPECT_EQ(State(patient), kTwTunStatePassword);
    // Two wrong answers stay below the limit of three, so the third answer can still open the
    // connection.
    Handle(patient, Concat(Header(TT_MSG_TYPE_PASSWORD_RESP), wrong));
    Handle(patient, Concat(Header(TT_MSG_TYPE_PASSWORD_RESP), wrong));
    EXPECT_EQ(State(patient), kTwTunStatePassword) << "may answer again";
    Handle(patient, Concat(Header(TT_MSG_TYPE_PASSWORD_RESP), right));
    EXPECT_EQ(State(patient), kTwTunStateOpen);

    const int guesser = Hello();
    Handle(guesser, Connect(kTwTunLevelAes, kClientId));
    for (int i = 0; i < 3; ++i)
        Handle(guesser, Concat(Header(TT_MSG_TYPE_PASSWORD_RESP), wrong));
    EXPECT_TRUE(WaitUntil([&] { return !InUse(guesser); })) << "closed after three failures";
    // Both connections name the same client, yet the guesser's failures count only against its own
    // record.
    EXPECT_EQ(State(patient), kTwTunStateOpen);
}

TEST_F(AcceptedSideTest, Connect2SupersedesOnlyOnceAuthenticated)
{
    const Bytes hash = Filled(20, 0x33);
    const Bytes instance = Filled(20, 0x77);
    AddPeer(kClientId, hash);
    TraceCapture traces;
    const int first = Hello();
    Handle(first, Connect2(kClientId, instance, hash));
    EXPECT_EQ(State(first), kTwTunStateOpen) << "a matching digest needs no exchange";

    // Same client and same instance as the first connection, but its digest differs from the
    // stored one (0x34 against 0x33), so it falls back to the password exchange.
    const int second = Hello();
    Handle(second, Connect2(kClientId, instance, Filled(20, 0x34)));
    EXPECT_TRUE(traces.Contains("Password check from CONNECT2 failed."));
    EXPECT_EQ(State(second), kTwTunStatePassword);
    EXPECT_EQ(State(first), kTwTunStateOpen) << "an unproven claim supersedes nothing";
    EXPECT_EQ(recorder_.Count(kTwTunEventTerminated), 0u);

    Handle(second, Concat(Header(TT_MSG_TYPE_PASSWORD_RESP), hash));
    EXPECT_EQ(State(second), kTwTunStateOpen);
    // The terminated event is reported from within Handle, while the first connection's record is
    // released later, hence the wait below.
    ASSERT_EQ(recorder_.Count(kTwTunEventTerminated), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !InUse(first); })) << "the timer ran at once and closed it";
}

TEST_F(AcceptedSideTest, PasswordChangeNeedsTheOldDigest)
{
    const Bytes oldHash = Filled(20, 0x51);
    const Bytes newHash = Filled(20, 0x52);
    AddPeer(kClientId, oldHash);
    const int index = Hello();
    Handle(index, Connect2(kClientId, Filled(20, 1), oldHash));
    ASSERT_EQ(State(index), kTwTunStateOpen);
    // Entry 0 is the peer added above, since the test adds just one.
    auto entryHash = [] {
        CritSectGuard guard(&g_twTunLock);
        return Bytes(g_twTun.peers[0].passwordHash, g_twTun.peers[0].passwordHash + 20);
    };
    // The request carries the old digest and then the new one. Zeros do not match the stored 0x51
    // bytes, so the entry stays as it is.
    Handle(index, Concat(Concat(Header(TT_MSG_TYPE_PASSWORD_CHANGE_REQ), Filled(20, 0)), newHash));
    EXPECT_EQ(entryHash(), oldHash) << "a zero old digest only for an entry without one";
    Handle(index, Concat(Concat(Header(TT_MSG_TYPE_PASSWORD_CHANGE_REQ), oldHash), newHash));
    EXPECT_EQ(entryHash(), newHash);
}

TEST_F(AcceptedSideTest, PreamblesSwitchTheHandshake)
{
    struct Row {
        uint8_t first;
        bool matches;
        uint32_t state;
        uint32_t level;
        uint8_t phoneMode;
    };
    // The first byte of the block picks the path: 0 leads to the phone hello, 1 straight to the
    // connect state in phone mode, 2 there as well but at the RSA level, and 3 is no preamble and
    // leaves the record waiting for a hello.
    const Row rows[] = {
        {0, true, kTwTunStatePhoneHello, kTwTunLevelPhoneRsa, 1},
        {1, true, kTwTunStateConnect, kTwTunLevelPhoneRsa, 1},
        {2, true, kTwTunStateConnect, kTwTunLevelRsa, 0},
        {3, false, kTwTunStateHello, kTwTunLevelRsa, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.first));
        // A match changes the record, so each row takes a new connection. The guard below ends
        // with the loop body, so this wait never runs with the lock held.
        const int index = Accept();
        Bytes block(128, 0);
        block[0] = row.first;
        CritSectGuard guard(&g_twTunLock);
        TwTunConnection& c = g_twTun.connections[index];
        EXPECT_EQ(TwTunCheckPreamble(&c, block.data(), 128), row.matches);
        EXPECT_EQ(c.state, row.state);
        EXPECT_EQ(c.level, row.level);
        EXPECT_EQ(c.phoneMode, row.phoneMode);
    }
}

TEST_F(AcceptedSideTest, ZeroFirstBlockOnTheWireIsThePhoneHello)
{
    const int index = Accept();
    const Bytes zeros(128, 0);
    // Goes through the real receive path, where the test above calls TwTunCheckPreamble directly.
    // clients_.back() is the socket behind the index just returned.
    ASSERT_EQ(host::NetSend(clients_.back(), zeros.data(), zeros.size()), 128);
    EXPECT_TRUE(WaitUntil([&] { return State(index) == kTwTunStatePhoneHello; }));
}

TEST_F(AcceptedSideTest, DeviceListMessagesAreBoundsChecked)
{
    TraceCapture traces;
    const int index = Accept();
    {
        CritSectGuard guard(&g_twTunLock);
        g_twTun.connections[index].state = kTwTunStateDeviceList;
    }
    // The length is two bytes, high byte first: 0x01, 0x01 is 257, over the limit for a name.
    Handle(index, Concat(Header(TT_MSG_TYPE_DEVICE_RESP), {0x01, 0x01}));
    EXPECT_TRUE(traces.Contains("Device response name length too long at 257"));
    // Claims nine bytes of name where one follows, so it is the message size that catches it and
    // not the name limit.
    Handle(index, Concat(Header(TT_MSG_TYPE_DEVICE_RESP), {0x00, 0x09, 'a'}));
    EXPECT_TRUE(traces.Contains("for TT_MSG_TYPE_DEVICE_RESP"));
    Handle(index, Concat(Header(TT_MSG_TYPE_DEVICE_RESP), {0x00, 0x02, 'n', 'o'}));
    EXPECT_TRUE(traces.Contains("No devices match name no length 2"));
    EXPECT_EQ(State(index), kTwTunStateDeviceList);
}

} // namespace
