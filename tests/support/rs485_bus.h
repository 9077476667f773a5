// A simulated RS-485 bus for transport tests: one pseudo-terminal per node.
//
// Code under test opens a node's terminal end as its serial port; the bus
// holds the other ends. Every frame a node writes is put on the bus and
// then written to every node, its sender included (the echo), as a real
// half-duplex bus does. A simulated node opens its terminal end itself,
// decodes what it hears on a thread of its own and transmits what the test
// or its responder gives it. Every node must be held by code under test or
// simulated: frames for a terminal nobody reads fill it up. The bus can
// drop, delay and corrupt frames, make frames that start close together
// collide (both arrive garbled), and hold each frame for its time on the
// line at a baud rate.
//
// Time for delays and the line comes from the process clock, so a virtual
// clock holds delayed frames until the test advances it; the bus's own
// thread polls in real time.
#pragma once

#include "tests/support/serial_wire.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarro::test {

// One frame as the bus carried it.
struct BusFrame {
    int from;       // the node that transmitted it
    Bytes message;  // empty when garbled or dropped
    bool garbled;   // corrupted or collided: no node could decode it
    bool dropped;   // reached no node
    uint32_t tick;  // when it was delivered (or dropped)
};

class Rs485Bus {
public:
    explicit Rs485Bus(int nodes);
    ~Rs485Bus();
    Rs485Bus(const Rs485Bus&) = delete;
    Rs485Bus& operator=(const Rs485Bus&) = delete;

    // False when a pseudo-terminal or the thread could not be made.
    bool Start();
    void Stop();

    int NodeCount() const;
    const std::string& TerminalPath(int node) const;

    // 0 (the default) gives frames no time on the line.
    void SetBaud(uint32_t baud);
    void DropNext(int count = 1);
    void CorruptNext(int count = 1);
    void DelayNext(uint32_t ms, int count = 1);
    // Frames whose transmissions start within ms of each other collide.
    void SetCollisionWindow(uint32_t ms);

    // Called on the simulated node's thread for every message it hears
    // (its own echoes too); what it returns the node transmits at once.
    using Responder = std::function<std::optional<Bytes>(const Bytes& message)>;
    // Opens the node's terminal end and starts its reader; false when it
    // cannot. The responder may be empty.
    bool Simulate(int node, Responder responder = {});
    // A simulated node writes the message as a frame on its terminal end.
    bool Transmit(int node, const Bytes& message);
    // Every message a simulated node heard, in order.
    std::vector<Bytes> Heard(int node) const;

    std::vector<BusFrame> Frames() const;
    // Frames on the bus not yet delivered (held for their line time, a
    // delay or the collision window).
    size_t PendingCount() const;
    // Waits for a carried frame that matches and that no earlier wait
    // returned.
    std::optional<BusFrame> WaitForFrame(const std::function<bool(const BusFrame&)>& match,
                                         uint32_t realTimeoutMs = 5000);

private:
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

} // namespace quarro::test
