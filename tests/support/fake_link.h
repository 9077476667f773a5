// Fake transports under the real transaction layer, for the client tests.
//
// Each registered transport records every frame the layer hands it. By
// default it reports each frame sent at once and, when auto-acknowledge is
// on, answers reliable frames with the peer's acknowledgement from inside
// the send call. A stuck transport reports nothing until the test releases
// its frames, so buffers stay with the layer.
#pragma once

#include "network/twt/twt.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace quarro::test {

struct FakeFrame {
    TwtTransportId transport;
    uint8_t node;
    uint8_t frameType; // 1 reliable, 2 datagram, 5 acknowledgement, ...
    uint8_t sequence;
    std::vector<uint8_t> payload;
    uint32_t tick;
};

class FakeLink {
public:
    FakeLink();
    ~FakeLink();
    FakeLink(const FakeLink&) = delete;
    FakeLink& operator=(const FakeLink&) = delete;

    // Registers transport id (2, 3 or 4) with the layer.
    bool AddTransport(TwtTransportId id, uint16_t largestFrame = 1500, uint16_t retryMs = 500);
    void SetAutoAcknowledge(TwtTransportId id, bool on);
    void SetStuck(TwtTransportId id, bool on);
    // Reports the frame a stuck transport holds as sent (and acknowledges it
    // when auto-acknowledge is on); false when it holds none.
    bool ReleaseOne(TwtTransportId id);

    std::vector<FakeFrame> Frames() const;
    // Data frames (types 1 and 2) whose payload starts with messageType.
    std::vector<FakeFrame> Messages(uint8_t messageType) const;
    void Clear();

    // A payload from the peer as a datagram; the layer offers it to every
    // service on this thread.
    void Deliver(TwtTransportId id, uint8_t node, const std::vector<uint8_t>& payload);

    void OnSend(TwtTransportId id, const TwtOutMsg* msg);

private:
    static void Acknowledge(const FakeFrame& frame);

    struct Transport {
        bool autoAck = true;
        bool stuck = false;
        bool holding = false;
        FakeFrame held{};
    };
    mutable std::mutex mutex_;
    Transport transports_[8];
    std::vector<FakeFrame> frames_;
    uint8_t peerSequence_ = 0;
};

} // namespace quarro::test
