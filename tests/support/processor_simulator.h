// A control processor for network tests, on the loopback interface.
//
// It speaks the Ethernet transport's wire formats (discovery on the
// discovery port, plain frames on the plain port, routed frames [4][src][dst]
// on the discovery port) or the loopback transport's ([source] + frame on one
// port), with its own small transaction layer: it acknowledges reliable
// frames and segments, reassembles long messages, records every client
// message the panel sends, and sends messages of its own reliably with
// retries. Everything runs on one thread of its own; waits count real time.
//
// Typical use:
//   ProcessorSimulator sim;
//   ASSERT_TRUE(sim.Start(config));              // config.panel* = the panel's ports
//   ... start the panel's transport pointed at sim.PlainPort()/DiscoveryPort()
//   auto message = sim.WaitForMessageType(2);    // a command
//   EXPECT_TRUE(sim.SendCommandStatus(2, tag));  // acknowledged by the panel
#pragma once

#include "host/net.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quarro::test {

using Bytes = std::vector<uint8_t>;

enum class SimLink { Ethernet, Loopback };

struct SimulatorConfig {
    SimLink link = SimLink::Ethernet;
    uint8_t node = 1; // the processor's zylAddr
    uint8_t systemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
    uint8_t ip[4] = {127, 0, 0, 2}; // Ethernet: where it binds; loopback always uses 127.0.0.1
    uint16_t plainPort = 0;         // 0: a free port (the loopback link's one port)
    uint16_t discoveryPort = 0;     // Ethernet only
    uint8_t panelIp[4] = {127, 0, 0, 1};
    uint16_t panelPlainPort = 0;     // 0: learnt from the panel's first datagram there
    uint16_t panelDiscoveryPort = 0; // the same for discovery
    uint8_t panelNode = 255;         // 255: learnt from the panel's datagrams
    int32_t level = 1;               // 1: answers level-1 requests, sends routed frames
    bool answerDiscovery = true;
    bool acknowledge = true;
    uint32_t retryMs = 200;
    int retries = 3;
    uint16_t largestFrame = 250; // longer messages go as segments
};

// A datagram as it arrived.
struct SimDatagram {
    bool discoveryPort;
    host::NetAddress from;
    Bytes bytes;
};

// A client message from the panel.
struct SimMessage {
    uint8_t frameType; // 1 reliable, 2 datagram, 3 reassembled from segments
    uint8_t sequence;
    uint8_t source;
    uint8_t destination;
    bool routed;
    bool repeat; // a reliable frame whose number was seen already (a retry)
    Bytes payload;
};

struct SimValue {
    uint16_t id;
    uint8_t type;
    Bytes value; // big-endian for the integer types
};

struct SimListElement {
    uint16_t index;
    Bytes value;
};

// One item of a batch of values the panel sent (message 20).
struct SimBatchItem {
    uint8_t kind;
    Bytes value;
};

struct SimBatch {
    uint8_t a;
    uint16_t b;
    std::vector<SimBatchItem> items;
};

// Parses a batched-value message (type 20); nullopt when it is malformed.
std::optional<SimBatch> ParseSimBatch(const Bytes& payload);

class ProcessorSimulator {
public:
    ProcessorSimulator();
    ~ProcessorSimulator();
    ProcessorSimulator(const ProcessorSimulator&) = delete;
    ProcessorSimulator& operator=(const ProcessorSimulator&) = delete;

    bool Start(const SimulatorConfig& config);
    void Stop();

    uint16_t PlainPort() const;
    uint16_t DiscoveryPort() const;
    const SimulatorConfig& Config() const;

    void SetAcknowledge(bool on);
    void SetAnswerDiscovery(bool on);
    void SetLevel(int32_t level);

    // Every datagram received, in order.
    std::vector<SimDatagram> Datagrams() const;
    // Waits for a discovery packet of that type not returned before.
    std::optional<SimDatagram> WaitForDiscovery(uint8_t type, uint32_t realTimeoutMs = 5000);
    // Sends a discovery packet of that type (the processor's address and
    // system id) to the panel's discovery port.
    bool SendDiscovery(uint8_t type);

    std::vector<SimMessage> Messages() const;
    // Waits for a message that matches and that no earlier wait returned.
    std::optional<SimMessage> WaitForMessage(const std::function<bool(const SimMessage&)>& match,
                                             uint32_t realTimeoutMs = 5000);
    std::optional<SimMessage> WaitForMessageType(uint8_t messageType, uint32_t realTimeoutMs = 5000);
    // How many reliable frames and segments of the panel it acknowledged.
    int AcknowledgementsSent() const;

    // Sends a message reliably (segmented when long); true once the panel
    // acknowledged every frame, false after the retries ran out.
    bool SendReliable(const Bytes& payload);
    bool SendDatagram(const Bytes& payload);
    // A transaction frame (header included) as it stands, over the link.
    bool SendFrame(const Bytes& frame);
    // A datagram as it stands, to the panel's plain or discovery port.
    bool SendRawDatagram(bool discoveryPort, const Bytes& datagram);

    // Client messages, each sent reliably.
    bool SendValues(const std::vector<SimValue>& values);
    bool SendPageJump(uint16_t page, uint8_t layer, uint8_t flags);
    bool SendSound(uint8_t sound, uint8_t flags, uint8_t tag);
    bool SendCommandStatus(uint8_t status, uint8_t tag);
    bool SendListStatus(uint16_t listId, uint16_t size, uint8_t flags, uint16_t selection, uint16_t top,
                        const Bytes& records = {});
    bool SendListElements(uint16_t listId, uint8_t valueType, uint8_t generation,
                          const std::vector<SimListElement>& elements);
    bool SendBatchReply(uint8_t a, uint16_t b, uint8_t c);

    // Serves a list as a processor does, from a thread of its own: a
    // subscription is answered with the list's status (its size), each
    // element request with the elements asked for, in the request's
    // generation. SetListRows replaces the rows and sends the new status.
    void ServeList(uint16_t listId, uint8_t valueType, std::vector<Bytes> rows);
    void SetListRows(uint16_t listId, std::vector<Bytes> rows);
    // Every batch of values the panel sent, in order.
    std::vector<SimBatch> Batches() const;

private:
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

// Free UDP ports on an address, chosen at random below the system's range
// of ports handed out for port 0 and checked by binding them; the sockets
// are closed again. Ports of that range would soon be handed to any other
// socket bound to port 0 (other tests running beside this one, name
// lookups), which then holds the port when the test binds it.
std::vector<uint16_t> PickFreeUdpPorts(int count, const uint8_t ip[4]);

// Value encodings of the variable messages.
Bytes SimU16(uint16_t value);
Bytes SimU32(uint32_t value);

} // namespace quarro::test
