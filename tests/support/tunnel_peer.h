// The far end of the tunnel for tests: plays the control processor, and the
// relay host on a second port, over loopback TCP.
//
// It speaks the tunnel's wire on its own (framing, RSA and AES through mbed
// TLS directly, not through the tunnel's code): it answers the hello,
// checks the connect request's panel identity, asks for and checks a
// password digest when one is set, hands out a session key and then carries
// data, pings and password changes. The relay port first expects the JSON
// hello in clear and then behaves like the processor. Faults are scripted
// (no hello answer, refused connect, wrong frames) or done on demand (close,
// reset, silence, raw bytes). Everything is read on one thread of its own;
// waits count real time.
#pragma once

#include "tests/support/openssl_tool.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarro::test {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 20>;

// The key pairs of one installation, made once per process with openssl.
struct TunnelKeys {
    RsaKeyPair hello;      // the panel encrypts its hello with the public half
    RsaKeyPair helloReply; // the processor encrypts its hello reply with the public half
    RsaKeyPair processor;  // the panel encrypts connect and password with the public half
    RsaKeyPair panel;      // the processor encrypts its replies with the public half
    Digest salt{};
};
const TunnelKeys& SharedTunnelKeys();

struct TunnelPeerScript {
    bool answerHello = true;
    uint8_t connectStatus = 0; // non-zero refuses the connect
    Digest password{};         // zero: no password asked
    // Sent in the same write as CONNECT_RESP (a DATA message, when not empty).
    Bytes dataWithConnectResp;
    bool byteByByte = false; // every write goes out one byte at a time
    bool relay = false;      // a second listener that wants the JSON hello first
    bool recordData = true;  // false: DATA messages are only counted
    // The far end of the TCP relay on port 5150: a connect command makes
    // the peer connect where it says, and bytes are relayed both ways.
    bool relayTcp = false;
    // Where the relay listens; port 0 takes a free one.
    uint8_t relayIp[4] = {127, 0, 0, 1};
    uint16_t relayPort = 0;
};

struct PeerMessage {
    int connection; // 0 for the first connection accepted, then 1, ...
    bool relay;
    Bytes bytes; // the whole message: type, port, body
    uint8_t Type() const { return bytes.empty() ? 0xFF : bytes[0]; }
};

class TunnelPeer {
public:
    TunnelPeer();
    ~TunnelPeer();
    TunnelPeer(const TunnelPeer&) = delete;
    TunnelPeer& operator=(const TunnelPeer&) = delete;

    bool Start(const TunnelPeerScript& script);
    void Stop();
    uint16_t Port() const;
    uint16_t RelayPort() const;
    void SetScript(const TunnelPeerScript& script);

    int ConnectionsAccepted() const;
    // Connections the relay service made to its targets.
    int RelayTargetsConnected() const;
    // DATA messages received on open connections, recorded or not.
    uint64_t DataReceived() const;
    bool WaitDataReceived(uint64_t count, uint32_t realTimeoutMs = 5000);
    std::vector<std::string> JsonHellos() const;
    std::vector<PeerMessage> Messages() const;
    // Waits for a message that no earlier wait returned.
    std::optional<PeerMessage> WaitForMessage(const std::function<bool(const PeerMessage&)>& match,
                                              uint32_t realTimeoutMs = 5000);
    std::optional<PeerMessage> WaitForType(uint8_t type, uint32_t realTimeoutMs = 5000);
    // Waits until the current connection is open (CONNECT_RESP 0 sent).
    bool WaitOpen(uint32_t realTimeoutMs = 5000);
    // Waits until the peer saw the current connection end.
    bool WaitClosed(uint32_t realTimeoutMs = 5000);

    // On the current open connection, by its level and key.
    bool SendData(const Bytes& payload, uint16_t port = 5152);
    bool SendDataDeclared(uint16_t declaredLength, const Bytes& payload, uint16_t port = 5152);
    bool SendMessage(const Bytes& message);
    bool SendPing(uint32_t tick, uint16_t port = 5152);
    // Encrypted bytes of messages as they would go out now, to send later.
    Bytes Encode(const Bytes& message);
    bool SendRaw(const Bytes& bytes);
    // Ends the current connection with a FIN or a reset.
    void CloseConnection();
    void ResetConnection();
    // The digest the peer now expects (changed by a password change).
    Digest Password() const;
    std::array<uint8_t, 16> SessionKey() const;

private:
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

// Message builders.
Bytes PeerDataMessage(uint16_t port, const Bytes& payload);
Bytes PeerSha1(const Bytes& a, const Bytes& b = {});

} // namespace quarro::test
