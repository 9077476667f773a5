// Starting the panel's tunnel against a TunnelPeer in tests and benchmarks,
// and recording what the tunnel reports: channel events and state codes.
#pragma once

#include "tests/support/tunnel_peer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quarro::test {

struct ChannelEvent {
    uint32_t event;
    uint16_t channel;
    uint32_t connection;
    Bytes data;
};

// Callbacks run on the socket or timer thread with the tunnel's lock held;
// the recorder only takes its own lock.
class TunnelRecorder {
public:
    static void ChannelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                          uint32_t length);
    static void StateCB(void* context, uint32_t code);

    std::vector<ChannelEvent> Events() const;
    std::vector<ChannelEvent> Events(uint32_t event) const;
    std::vector<uint32_t> Codes() const;
    size_t Count(uint32_t event) const;
    // Waits in real time until count events of that kind have arrived.
    bool WaitEvents(uint32_t event, size_t count, uint32_t realTimeoutMs = 5000) const;
    bool WaitCode(uint32_t code, uint32_t realTimeoutMs = 5000) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ChannelEvent> events_;
    std::vector<uint32_t> codes_;
};

struct TunnelSetup {
    std::string primaryHost = "127.0.0.1";
    uint16_t primaryPort = 0;
    std::string relayHost;
    uint16_t relayPort = 0;
    std::string uid;
    bool jsonHello = false;
    Digest systemPassword{};
};

// TwTunInit with the shared keys (hello public, hello-reply private), the
// processor's public key and salt, the panel's key pair, and the recorder
// as state callback. The timer and socket services and the frame codec
// must be running.
bool StartTunnel(const TunnelSetup& setup, TunnelRecorder* recorder);

// The services a tunnel needs (frame codec, timers, sockets), a peer and the
// panel's tunnel connected to it (or to primaryPort, when given, where the
// peer does not listen), for tests of the tunnel's services. The
// destructor stops the tunnel before the peer, then the services.
class PeerTunnel {
public:
    PeerTunnel() = default;
    ~PeerTunnel();
    PeerTunnel(const PeerTunnel&) = delete;
    PeerTunnel& operator=(const PeerTunnel&) = delete;

    bool Start(const TunnelPeerScript& script = {}, uint16_t primaryPort = 0);
    TunnelPeer& Peer() { return peer_; }
    TunnelRecorder& Recorder() { return recorder_; }

private:
    bool servicesStarted_ = false;
    TunnelPeer peer_;
    TunnelRecorder recorder_;
};

} // namespace quarro::test
