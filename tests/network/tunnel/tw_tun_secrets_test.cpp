// No secret of the tunnel reaches a trace line: a whole handshake with a
// typed password and a password change run against the tunnel peer with
// every trace bit on, and the lines are searched for the key blocks, the
// session key, the digests and the passwords.
#include "network/tunnel/tw_tun.h"

#include "host/clock.h"
#include "host/text.h"
#include "network/tunnel/tun_frame.h"
#include "platform/debug_trace.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/openssl_tool.h"
#include "tests/support/trace_capture.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

using quarro::test::Bytes;
using quarro::test::Digest;
using quarro::test::SharedTunnelKeys;
using quarro::test::ToHex;
using quarro::test::TraceCapture;
using quarro::test::TunnelPeer;
using quarro::test::TunnelPeerScript;
using quarro::test::TunnelRecorder;

struct Secret {
    std::string name;
    Bytes bytes;
};

// Eight bytes are enough to call a piece of a secret leaked; windows of
// few distinct values (the zero padding of a public block) could match
// ordinary numbers and are not searched.
constexpr size_t kWindow = 8;

bool Distinctive(const uint8_t* window)
{
    return std::set<uint8_t>(window, window + kWindow).size() >= 6;
}

// The traces as hex digits only, lower case, with "0x" prefixes gone, so
// that a dump in either case and with any separators is found.
std::string HexDigitsOf(const std::string& text)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    }
    return digits;
}

// Names of the secrets found in the trace, with the form they were in.
std::vector<std::string> Leaks(const TraceCapture& traces, const std::vector<Secret>& secrets,
                               const std::vector<std::u16string>& passwords)
{
    const std::string all = traces.All();
    const std::string hexDigits = HexDigitsOf(all);
    std::vector<std::string> leaks;
    for (const Secret& secret : secrets) {
        for (size_t at = 0; at + kWindow <= secret.bytes.size(); ++at) {
            const uint8_t* window = secret.bytes.data() + at;
            if (!Distinctive(window))
                continue;
            const Bytes piece(window, window + kWindow);
            if (hexDigits.find(ToHex(piece)) != std::string::npos) {
                leaks.push_back(secret.name + " in hex at byte " + std::to_string(at));
                break;
            }
            if (all.find(std::string(piece.begin(), piece.end())) != std::string::npos) {
                leaks.push_back(secret.name + " raw at byte " + std::to_string(at));
                break;
            }
        }
    }
    for (const std::u16string& password : passwords) {
        const std::string text = host::Utf16ToUtf8(password);
        Bytes utf16le;
        for (char16_t unit : password) {
            utf16le.push_back(static_cast<uint8_t>(unit));
            utf16le.push_back(static_cast<uint8_t>(unit >> 8));
        }
        for (const auto& [form, found] : {
                 std::pair{"text", all.find(text) != std::string::npos},
                 std::pair{"UTF-8 hex", hexDigits.find(ToHex(Bytes(text.begin(), text.end()))) != std::string::npos},
                 std::pair{"UTF-16 hex", hexDigits.find(ToHex(utf16le)) != std::string::npos},
             }) {
            if (found)
                leaks.push_back("password \"" + text + "\" as " + form);
        }
    }
    return leaks;
}

Bytes BytesOf(const uint8_t* data, size_t size)
{
    return Bytes(data, data + size);
}

TEST(TunnelSecrets, HandshakeWithPasswordAndPasswordChangeTraceNoSecret)
{
    host::VirtualClock clock{1000};
    const auto& keys = SharedTunnelKeys();
    ASSERT_EQ(TunFrameInit(), 0u);
    ASSERT_TRUE(WinTimerInit());
    ASSERT_TRUE(WinSocketsInit());

    const std::u16string typed = u"Kw9#rtZ-first";
    const std::u16string changed = u"Qm4!vbX-second";
    Digest typedDigest{};
    Digest changedDigest{};
    std::vector<Secret> secrets;
    {
        TraceCapture traces;
        ASSERT_EQ(TwTunDigestPassword(typed, keys.salt.data(), typedDigest.data()), 0u);
        TunnelPeerScript script;
        script.password = typedDigest;
        TunnelPeer peer;
        ASSERT_TRUE(peer.Start(script));
        TunnelRecorder recorder;
        quarro::test::TunnelSetup setup;
        setup.primaryPort = peer.Port();
        ASSERT_TRUE(quarro::test::StartTunnel(setup, &recorder));
        TwTunSetTraceMask(0xFFFF);

        const uint16_t channel =
            TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortRouting, TunnelRecorder::ChannelCB, &recorder);
        ASSERT_NE(channel, kTwTunNoChannel);
        ASSERT_TRUE(recorder.WaitCode(kTwTunCodePasswordNeeded));
        ASSERT_EQ(TwTunSubmitPassword(typedDigest.data()), 0u);
        ASSERT_TRUE(recorder.WaitEvents(kTwTunEventOpened, 1));
        ASSERT_TRUE(peer.WaitOpen());

        ASSERT_EQ(TwTunDigestPassword(changed, keys.salt.data(), changedDigest.data()), 0u);
        ASSERT_EQ(TwTunChangePassword(typedDigest.data(), changedDigest.data()), 0u);
        ASSERT_TRUE(recorder.WaitCode(kTwTunCodePasswordChanged));
        ASSERT_EQ(peer.Password(), changedDigest);
        // Data after the change, so that the session key is used once more.
        const uint8_t data[] = {1, 2, 3};
        ASSERT_EQ(TwTunSendData(channel, recorder.Events(kTwTunEventOpened)[0].connection, sizeof data, data), 0u);
        ASSERT_TRUE(peer.WaitForType(TT_MSG_TYPE_DATA_IND));

        const auto sessionKey = peer.SessionKey();
        ASSERT_NE(sessionKey, (std::array<uint8_t, 16>{}));
        TwTunShutdown();
        peer.Stop();

        secrets = {
            {"hello public block", BytesOf(keys.hello.publicBlock.data(), 256)},
            {"hello-reply private block", BytesOf(keys.helloReply.privateBlock.data(), 256)},
            {"processor public block", BytesOf(keys.processor.publicBlock.data(), 256)},
            {"panel public block", BytesOf(keys.panel.publicBlock.data(), 256)},
            {"panel private block", BytesOf(keys.panel.privateBlock.data(), 256)},
            {"session key", BytesOf(sessionKey.data(), sessionKey.size())},
            {"typed digest", BytesOf(typedDigest.data(), typedDigest.size())},
            {"changed digest", BytesOf(changedDigest.data(), changedDigest.size())},
        };
        // The run was traced at all, receive and socket lines included.
        ASSERT_TRUE(traces.Contains("Received")) << traces.All();
        ASSERT_TRUE(traces.Contains("CONNECT event")) << traces.All();
        EXPECT_EQ(Leaks(traces, secrets, {typed, changed}), std::vector<std::string>{}) << traces.All();
    }

    // The search itself finds each form it claims to find.
    const std::string key = ToHex(secrets[5].bytes);
    std::string upperKey = key;
    for (char& c : upperKey)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string spacedDigest;
    for (uint8_t byte : secrets[7].bytes)
        spacedDigest += "0x" + ToHex({byte}) + " ";
    const Bytes& privateBlock = secrets[4].bytes;
    struct Planted {
        std::string line;
        std::string leak;
    };
    const Planted planted[] = {
        {"key " + key + "\r\n", "session key in hex"},
        {"KEY " + upperKey + "\r\n", "session key in hex"},
        {"digest " + spacedDigest + "\r\n", "changed digest in hex"},
        {"block " + ToHex(Bytes(privateBlock.begin() + 100, privateBlock.begin() + 120)), "panel private block"},
        {"typed Kw9#rtZ-first\r\n", "password \"Kw9#rtZ-first\" as text"},
        {"wide " + ToHex({'Q', 0, 'm', 0, '4', 0, '!', 0, 'v', 0, 'b', 0, 'X', 0, '-', 0, 's', 0, 'e', 0, 'c', 0,
                          'o', 0, 'n', 0, 'd', 0}),
         "password \"Qm4!vbX-second\" as UTF-16 hex"},
    };
    for (const Planted& p : planted) {
        SCOPED_TRACE(p.line);
        TraceCapture traces;
        DebugPrintf("%s", p.line.c_str());
        const auto leaks = Leaks(traces, secrets, {typed, changed});
        ASSERT_EQ(leaks.size(), 1u);
        EXPECT_EQ(leaks[0].rfind(p.leak, 0), 0u) << leaks[0];
    }

    WinSocketsShutdown();
    WinTimerShutdown();
    TunFrameShutdown();
}

} // namespace
