/*
 * Plays the processor's end of the link over UDP. A receiver thread records each datagram, strips
 * the link header, and passes the frame on to be recorded as a message, acknowledged, or queued as
 * an acknowledgement of something sent from here. Test threads send through the same sockets and
 * wait on one condition variable for what the receiver recorded. A reliable send blocks until its
 * acknowledgement has come in through the receiver thread, so that thread must not make such a
 * send itself. Lists are served by a second thread for this reason.
 */
#include "tests/support/processor_simulator.h"

#include "host/clock.h"
#include "host/thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>

namespace quarro::test {

namespace {

// First byte of a frame; the second is the sequence number, and a segment or its acknowledgement
// carries the segment number third.
constexpr uint8_t kReliable = 1, kDatagram = 2, kSegment = 3, kAck = 5, kSegmentAck = 6;
// Not a frame type: it opens a datagram on the discovery port that carries a frame behind a source
// and a destination node.
constexpr uint8_t kRouted = 4;
constexpr uint8_t kLastSegment = 255;

host::NetAddress MakeAddress(const uint8_t ip[4], uint16_t port)
{
    host::NetAddress address;
    std::memcpy(address.ip, ip, 4);
    address.port = port;
    return address;
}

void PutU16(Bytes& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// [type][node][system id], and the trailing 0 of a level-1 announce.
Bytes DiscoveryPacket(uint8_t type, uint8_t node, const uint8_t systemId[8])
{
    Bytes packet(type == 3 ? 11 : 10, 0);
    packet[0] = type;
    packet[1] = node;
    std::memcpy(packet.data() + 2, systemId, 8);
    return packet;
}

// Numbers run 0, 1, ... 254 and then 1 again. 0 is kept for the first segment, which makes the
// receiver start over, and 255 for the last.
uint8_t NextSegment(uint8_t n)
{
    const uint8_t next = static_cast<uint8_t>(n + 1);
    return (next == 0 || next == 255) ? 1 : next;
}

} // namespace

struct ProcessorSimulator::Inner {
    SimulatorConfig config;
    host::NetSocket plain = host::kNoSocket;
    host::NetSocket discovery = host::kNoSocket;
    host::Thread thread;

    // Guards the recorded lists, the queues and the config fields that change while the threads
    // run. It is not recursive, so it has to be released before SendTo, SendOnLink or NextSequence
    // is called. When sendMutex is needed too, that one is taken first.
    mutable std::mutex mutex;
    // Shared by waiters for different things, hence notify_all everywhere; each waiter checks its
    // own condition again.
    std::condition_variable changed;
    bool stopping = false;
    std::vector<SimDatagram> datagrams;
    // Runs parallel to datagrams: entry i is true once a wait has handed out datagram i. Both grow
    // under the same lock, as do messages and messageTaken.
    std::vector<bool> datagramTaken;
    std::vector<SimMessage> messages;
    std::vector<bool> messageTaken;
    int acknowledgementsSent = 0;
    // Acknowledgements of our own frames: (type, sequence, segment).
    std::deque<std::array<uint8_t, 3>> acks;
    std::deque<std::array<uint8_t, 5>> recentSequences; // per source: last few numbers
    Bytes reassembly;
    // -1 means that no message is being assembled; being an int, it can't equal a sequence byte.
    int reassemblySequence = -1;
    uint8_t sendSequence = 0;
    std::mutex sendMutex; // one reliable exchange at a time
    // The lists it serves and the list requests waiting for an answer.
    struct ServedList {
        uint16_t id;
        uint8_t valueType;
        std::vector<Bytes> rows;
    };
    std::vector<ServedList> servedLists;
    std::deque<Bytes> listRequests;
    host::Thread listThread;

    bool SendOnLink(const Bytes& frame);
    bool SendTo(bool discoveryPort, const Bytes& datagram);
    void Run();
    void HandleDatagram(bool discoveryPort, const host::NetAddress& from, const uint8_t* data, int length);
    void HandleDiscovery(const uint8_t* data, int length);
    void HandleFrame(uint8_t source, uint8_t destination, bool routed, const uint8_t* frame, int length);
    bool IsRepeat(uint8_t source, uint8_t sequence);
    bool Exchange(const Bytes& frame, uint8_t ackType, uint8_t sequence, uint8_t segment);
    uint8_t NextSequence();
};

ProcessorSimulator::ProcessorSimulator() : inner_(std::make_unique<Inner>()) {}

ProcessorSimulator::~ProcessorSimulator()
{
    Stop();
}

bool ProcessorSimulator::Start(const SimulatorConfig& config)
{
    Inner& in = *inner_;
    in.config = config;
    const bool ethernet = config.link == SimLink::Ethernet;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    const uint8_t* ip = ethernet ? config.ip : loopback;
    // Binds a UDP socket and reports the port it really got. With port 0 the system chooses one,
    // and the config then holds the chosen number for PlainPort and DiscoveryPort.
    auto open = [&](uint16_t port, uint16_t* bound) {
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Udp);
        host::NetAddress local;
        if (socket == host::kNoSocket || host::NetBind(socket, MakeAddress(ip, port)) != 0 ||
            host::NetGetLocalAddress(socket, &local) != 0) {
            if (socket != host::kNoSocket)
                host::NetClose(socket);
            return host::kNoSocket;
        }
        *bound = local.port;
        return socket;
    };
    in.plain = open(config.plainPort, &in.config.plainPort);
    if (ethernet)
        in.discovery = open(config.discoveryPort, &in.config.discoveryPort);
    if (in.plain == host::kNoSocket || (ethernet && in.discovery == host::kNoSocket)) {
        // One of the two sockets may be open already; Stop closes whichever is.
        Stop();
        return false;
    }
    if (ethernet)
        host::NetSetOption(in.discovery, host::NetOption::Broadcast, 1);
    return in.thread.Start([&in] {
        in.Run();
        return uint32_t{0};
    }, "simulator");
}

void ProcessorSimulator::Stop()
{
    Inner& in = *inner_;
    {
        std::lock_guard lock(in.mutex);
        // The flag comes first: it ends the waits in Exchange and in the list thread, without
        // which the join below could last through all the retries.
        in.stopping = true;
        in.changed.notify_all();
    }
    // The list thread sends, so it is joined while the sockets are still open.
    if (in.listThread.IsStarted())
        in.listThread.Join();
    // Closing ends the thread's wait.
    if (in.plain != host::kNoSocket)
        host::NetClose(in.plain);
    if (in.discovery != host::kNoSocket)
        host::NetClose(in.discovery);
    if (in.thread.IsStarted())
        in.thread.Join();
    // Cleared only after the join, because the receiver reads both handles in its loop. A second
    // Stop, such as the destructor's, then has nothing to close.
    in.plain = in.discovery = host::kNoSocket;
}

uint16_t ProcessorSimulator::PlainPort() const { return inner_->config.plainPort; }
uint16_t ProcessorSimulator::DiscoveryPort() const { return inner_->config.discoveryPort; }
const SimulatorConfig& ProcessorSimulator::Config() const { return inner_->config; }

void ProcessorSimulator::SetAcknowledge(bool on)
{
    // The receiver thread reads this setting for each frame, so a test can change it in the middle
    // of a run.
    std::lock_guard lock(inner_->mutex);
    inner_->config.acknowledge = on;
}

void ProcessorSimulator::SetAnswerDiscovery(bool on)
{
    std::lock_guard lock(inner_->mutex);
    inner_->config.answerDiscovery = on;
}

void ProcessorSimulator::SetLevel(int32_t level)
{
    std::lock_guard lock(inner_->mutex);
    inner_->config.level = level;
}

void ProcessorSimulator::Inner::Run()
{
    // Larger than the biggest UDP payload, so no datagram is cut short.
    Bytes buffer(65536);
    for (;;) {
        const host::NetSocket sockets[2] = {plain, discovery};
        // The loopback link has no discovery socket, so only the first entry is waited on.
        const size_t count = discovery == host::kNoSocket ? 1 : 2;
        bool readable[2] = {false, false};
        // The wait has no timeout; a negative result, as after the sockets were closed, ends the
        // thread.
        if (host::NetWaitReadable(std::span(sockets, count), std::span(readable, count), host::kInfinite) < 0)
            return;
        for (size_t i = 0; i < count; ++i) {
            if (!readable[i])
                continue;
            host::NetAddress from;
            const int length = host::NetRecvFrom(sockets[i], buffer.data(), buffer.size(), &from);
            if (length < 0)
                continue;
            HandleDatagram(i == 1, from, buffer.data(), length);
        }
        std::lock_guard lock(mutex);
        if (stopping)
            return;
    }
}

void ProcessorSimulator::Inner::HandleDatagram(bool discoveryPort, const host::NetAddress& from,
                                               const uint8_t* data, int length)
{
    {
        // Recorded before any parsing, so a test also sees empty and malformed datagrams.
        std::lock_guard lock(mutex);
        datagrams.push_back({discoveryPort, from, Bytes(data, data + length)});
        datagramTaken.push_back(false);
        changed.notify_all();
    }
    // The code below reads data[0], which an empty datagram does not have.
    if (length <= 0)
        return;
    uint8_t panelNode;
    {
        std::lock_guard lock(mutex);
        // A panel port configured as 0 is learned from the first datagram that arrives on the
        // matching socket; later senders do not change it. Until then SendTo has no destination
        // and returns false.
        if (config.link == SimLink::Loopback) {
            if (config.panelPlainPort == 0)
                config.panelPlainPort = from.port;
        } else if (discoveryPort && config.panelDiscoveryPort == 0) {
            config.panelDiscoveryPort = from.port;
        } else if (!discoveryPort && config.panelPlainPort == 0) {
            config.panelPlainPort = from.port;
        }
        panelNode = config.panelNode;
    }
    if (config.link == SimLink::Loopback) {
        // On loopback the first byte is the sender's node and the frame follows.
        if (length >= 1)
            HandleFrame(data[0], config.node, false, data + 1, length - 1);
        return;
    }
    if (!discoveryPort) {
        // The plain port carries a bare frame without nodes, so the source is taken to be the
        // configured or discovered panel.
        HandleFrame(panelNode, config.node, false, data, length);
    } else if (data[0] == kRouted) {
        // Layout [4][source][destination][frame]; anything shorter than the three header bytes is
        // dropped.
        if (length >= 3)
            HandleFrame(data[1], data[2], true, data + 3, length - 3);
    } else {
        HandleDiscovery(data, length);
    }
}

void ProcessorSimulator::Inner::HandleDiscovery(const uint8_t* data, int length)
{
    // The system id fills bytes 2 to 9, so ten bytes are the least that can be compared. Packets
    // for another system get no answer.
    if (length < 10 || std::memcmp(data + 2, config.systemId, 8) != 0)
        return;
    bool answer;
    int32_t level;
    {
        std::lock_guard lock(mutex);
        // 255 stands for a panel node not known yet; the first matching packet supplies it, and
        // later ones leave it alone.
        if (config.panelNode == 255)
            config.panelNode = data[1];
        answer = config.answerDiscovery;
        level = config.level;
    }
    if (!answer)
        return;
    // Type 0 is answered with 1, and type 2 with 3 provided the level is at least 1. Other types
    // get no reply.
    if (data[0] == 0)
        SendTo(true, DiscoveryPacket(1, config.node, config.systemId));
    else if (data[0] == 2 && level >= 1)
        SendTo(true, DiscoveryPacket(3, config.node, config.systemId));
}

// Tells whether one of the last four new numbers from this source equals sequence, and remembers
// it if not. The caller holds the mutex.
bool ProcessorSimulator::Inner::IsRepeat(uint8_t source, uint8_t sequence)
{
    for (const auto& entry : recentSequences) {
        if (entry[0] != source)
            continue;
        for (int i = 1; i < 5; ++i)
            if (entry[i] == sequence)
                return true;
    }
    for (auto& entry : recentSequences) {
        if (entry[0] == source) {
            // Shifts the three newest numbers back by one and drops the oldest: 10, 9, 8, 7 with a
            // new 11 becomes 11, 10, 9, 8.
            std::memmove(&entry[2], &entry[1], 3);
            entry[1] = sequence;
            return false;
        }
    }
    // 255 fills the slots not used yet; NextSequence skips that number as well.
    recentSequences.push_back({source, sequence, 255, 255, 255});
    return false;
}

void ProcessorSimulator::Inner::HandleFrame(uint8_t source, uint8_t destination, bool routed,
                                            const uint8_t* frame, int length)
{
    if (length < 2)
        return;
    const uint8_t type = frame[0], sequence = frame[1];
    // A unique_lock because it has to be released before SendOnLink, which takes the same mutex;
    // holding it there would deadlock.
    std::unique_lock lock(mutex);
    const bool acknowledge = config.acknowledge;
    auto record = [&](uint8_t frameType, Bytes payload, bool repeat) {
        // Payloads that start with 12 or 15 are list requests. They are copied for the list thread
        // before the move below empties the payload, and are queued only when a list is served.
        if (!payload.empty() && (payload[0] == 12 || payload[0] == 15) && !servedLists.empty())
            listRequests.push_back(payload);
        messages.push_back({frameType, sequence, source, destination, routed, repeat, std::move(payload)});
        messageTaken.push_back(false);
        changed.notify_all();
    };
    switch (type) {
    case kReliable: {
        // A repeat is recorded too, with its flag set, and acknowledged again, since the sender
        // repeats when an acknowledgement did not reach it. With acknowledging off the message is
        // still recorded.
        record(kReliable, Bytes(frame + 2, frame + length), IsRepeat(source, sequence));
        if (!acknowledge)
            return;
        ++acknowledgementsSent;
        lock.unlock();
        SendOnLink({kAck, sequence});
        return;
    }
    case kDatagram:
        record(kDatagram, Bytes(frame + 2, frame + length), false);
        return;
    case kSegment: {
        if (length < 3)
            return;
        const uint8_t n = frame[2];
        // Segment 0 or a different sequence number starts a new message and drops an unfinished
        // one.
        if (n == 0 || reassemblySequence != sequence) {
            reassembly.clear();
            reassemblySequence = sequence;
        }
        reassembly.insert(reassembly.end(), frame + 3, frame + length);
        // Segments 0, 1 and 255 become a single recorded message here. Resetting the sequence lets
        // a later message reuse the number from a clean start.
        if (n == kLastSegment) {
            record(kSegment, reassembly, false);
            reassembly.clear();
            reassemblySequence = -1;
        }
        if (!acknowledge)
            return;
        ++acknowledgementsSent;
        lock.unlock();
        SendOnLink({kSegmentAck, sequence, n});
        return;
    }
    case kAck:
    case kSegmentAck:
        // A plain acknowledgement may have only two bytes, so its segment is stored as 0. The
        // entry waits here until an Exchange claims it.
        acks.push_back({type, sequence, length >= 3 ? frame[2] : uint8_t{0}});
        changed.notify_all();
        return;
    default:
        return;
    }
}

bool ProcessorSimulator::Inner::SendTo(bool discoveryPort, const Bytes& datagram)
{
    host::NetSocket socket;
    host::NetAddress to;
    {
        std::lock_guard lock(mutex);
        // Loopback has just the plain socket, so there the request for the discovery port is
        // ignored.
        const bool useDiscovery = discoveryPort && config.link == SimLink::Ethernet;
        socket = useDiscovery ? discovery : plain;
        const uint8_t loopback[4] = {127, 0, 0, 1};
        const uint8_t* ip = config.link == SimLink::Loopback ? loopback : config.panelIp;
        to = MakeAddress(ip, useDiscovery ? config.panelDiscoveryPort : config.panelPlainPort);
    }
    // Port 0 means that the panel's port was neither configured nor learned.
    if (socket == host::kNoSocket || to.port == 0)
        return false;
    return host::NetSendTo(socket, datagram.data(), datagram.size(), to) == static_cast<int>(datagram.size());
}

// Puts the link's header before a frame. With node 7, panel node 20 and the acknowledgement 05 09,
// loopback sends 07 05 09; Ethernet at level 0 sends 05 09 on the plain port, and from level 1 on
// it sends 04 07 14 05 09 on the discovery port.
bool ProcessorSimulator::Inner::SendOnLink(const Bytes& frame)
{
    Bytes datagram;
    bool routed;
    uint8_t panelNode;
    {
        std::lock_guard lock(mutex);
        routed = config.link == SimLink::Ethernet && config.level >= 1;
        panelNode = config.panelNode;
    }
    if (config.link == SimLink::Loopback)
        datagram.push_back(config.node);
    else if (routed)
        datagram = {kRouted, config.node, panelNode};
    datagram.insert(datagram.end(), frame.begin(), frame.end());
    return SendTo(routed, datagram);
}

// Reliable messages and datagrams draw on the same counter. The first number is 1, and 254 is
// followed by 0 because 255 is left out.
uint8_t ProcessorSimulator::Inner::NextSequence()
{
    std::lock_guard lock(mutex);
    sendSequence = static_cast<uint8_t>(sendSequence + 1);
    if (sendSequence == 255)
        sendSequence = 0;
    return sendSequence;
}

// Sends a frame and waits for its acknowledgement, retrying.
bool ProcessorSimulator::Inner::Exchange(const Bytes& frame, uint8_t ackType, uint8_t sequence, uint8_t segment)
{
    // The first attempt is not a retry: with retries at 2 and retryMs at 500 the frame goes out up
    // to three times over about 1.5 seconds.
    for (int attempt = 0; attempt <= config.retries; ++attempt) {
        if (!SendOnLink(frame))
            return false;
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so an acknowledgement that arrived right after
        // the send is not missed. Only the matching entry is removed, and for a plain one the
        // segment number does not matter.
        const bool acked = changed.wait_for(lock, std::chrono::milliseconds(config.retryMs), [&] {
            for (auto it = acks.begin(); it != acks.end(); ++it) {
                if ((*it)[0] == ackType && (*it)[1] == sequence && (ackType == kAck || (*it)[2] == segment)) {
                    acks.erase(it);
                    return true;
                }
            }
            return stopping;
        });
        // Has to come before the check of acked, because the condition also returns true when the
        // simulator is stopping.
        if (stopping)
            return false;
        if (acked)
            return true;
    }
    return false;
}

bool ProcessorSimulator::SendReliable(const Bytes& payload)
{
    Inner& in = *inner_;
    // Held for the whole message, so the segments of two senders can't mix.
    std::lock_guard exchange(in.sendMutex);
    const uint8_t sequence = in.NextSequence();
    // A whole frame has two header bytes and a segment has three. With largestFrame at 100, 98
    // payload bytes go out as one frame, while 200 are split into 97, 97 and 6 with the segment
    // numbers 0, 1 and 255.
    if (payload.size() + 2 <= in.config.largestFrame) {
        Bytes frame = {kReliable, sequence};
        frame.insert(frame.end(), payload.begin(), payload.end());
        return in.Exchange(frame, kAck, sequence, 0);
    }
    const size_t chunk = in.config.largestFrame - 3u;
    uint8_t n = 0;
    for (size_t offset = 0; offset < payload.size();) {
        const size_t length = std::min(chunk, payload.size() - offset);
        if (offset + length == payload.size())
            n = kLastSegment;
        Bytes frame = {kSegment, sequence, n};
        frame.insert(frame.end(), payload.begin() + offset, payload.begin() + offset + length);
        // The next segment waits for this one's acknowledgement; if it never comes, the rest of
        // the message is not sent.
        if (!in.Exchange(frame, kSegmentAck, sequence, n))
            return false;
        offset += length;
        n = NextSegment(n);
    }
    return true;
}

// Not acknowledged: true says only that the socket took the datagram.
bool ProcessorSimulator::SendDatagram(const Bytes& payload)
{
    Bytes frame = {kDatagram, inner_->NextSequence()};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return inner_->SendOnLink(frame);
}

bool ProcessorSimulator::SendFrame(const Bytes& frame)
{
    // The caller supplies type and sequence number, so odd or repeated frames can be sent; only
    // the link header is added.
    return inner_->SendOnLink(frame);
}

bool ProcessorSimulator::SendRawDatagram(bool discoveryPort, const Bytes& datagram)
{
    // The bytes go out as they are, without a link header.
    return inner_->SendTo(discoveryPort, datagram);
}

bool ProcessorSimulator::SendDiscovery(uint8_t type)
{
    const SimulatorConfig& config = inner_->config;
    return inner_->SendTo(true, DiscoveryPacket(type, config.node, config.systemId));
}

std::vector<SimDatagram> ProcessorSimulator::Datagrams() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->datagrams;
}

std::optional<SimDatagram> ProcessorSimulator::WaitForDiscovery(uint8_t type, uint32_t realTimeoutMs)
{
    Inner& in = *inner_;
    std::unique_lock lock(in.mutex);
    std::optional<SimDatagram> found;
    // The search starts from the beginning of the record, so a packet that came before the call
    // counts. Marking it taken makes the next wait return a later one; a timeout or a stop gives
    // nullopt.
    in.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (size_t i = 0; i < in.datagrams.size(); ++i) {
            const SimDatagram& d = in.datagrams[i];
            if (!in.datagramTaken[i] && d.discoveryPort && !d.bytes.empty() && d.bytes[0] == type) {
                in.datagramTaken[i] = true;
                found = d;
                return true;
            }
        }
        return in.stopping;
    });
    return found;
}

std::vector<SimMessage> ProcessorSimulator::Messages() const
{
    std::lock_guard lock(inner_->mutex);
    // A copy of the whole record, including the messages that a wait has already taken.
    return inner_->messages;
}

std::optional<SimMessage> ProcessorSimulator::WaitForMessage(const std::function<bool(const SimMessage&)>& match,
                                                             uint32_t realTimeoutMs)
{
    Inner& in = *inner_;
    std::unique_lock lock(in.mutex);
    std::optional<SimMessage> found;
    in.changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (size_t i = 0; i < in.messages.size(); ++i) {
            // match runs with the mutex held, so it must not call simulator methods that lock it,
            // such as Messages.
            if (!in.messageTaken[i] && match(in.messages[i])) {
                in.messageTaken[i] = true;
                found = in.messages[i];
                return true;
            }
        }
        return in.stopping;
    });
    return found;
}

std::optional<SimMessage> ProcessorSimulator::WaitForMessageType(uint8_t messageType, uint32_t realTimeoutMs)
{
    return WaitForMessage([messageType](const SimMessage& m) { return !m.payload.empty() && m.payload[0] == messageType; },
                          realTimeoutMs);
}

int ProcessorSimulator::AcknowledgementsSent() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->acknowledgementsSent;
}

// After the leading 9, each value is [id][type][length][bytes] with two-byte id and length, high
// byte first. Id 5, type 1 and the value 00 2a give 09 00 05 01 00 02 00 2a. A value has to fit
// the 16-bit length.
bool ProcessorSimulator::SendValues(const std::vector<SimValue>& values)
{
    Bytes message = {9};
    for (const SimValue& v : values) {
        PutU16(message, v.id);
        message.push_back(v.type);
        PutU16(message, static_cast<uint16_t>(v.value.size()));
        message.insert(message.end(), v.value.begin(), v.value.end());
    }
    return SendReliable(message);
}

// Page 258 with layer 0 and flags 0 is sent as 0b 01 02 00 00.
bool ProcessorSimulator::SendPageJump(uint16_t page, uint8_t layer, uint8_t flags)
{
    Bytes message = {11};
    PutU16(message, page);
    message.push_back(layer);
    message.push_back(flags);
    return SendReliable(message);
}

bool ProcessorSimulator::SendSound(uint8_t sound, uint8_t flags, uint8_t tag)
{
    return SendReliable({23, sound, flags, tag});
}

bool ProcessorSimulator::SendCommandStatus(uint8_t status, uint8_t tag)
{
    return SendReliable({5, status, tag});
}

bool ProcessorSimulator::SendListStatus(uint16_t listId, uint16_t size, uint8_t flags, uint16_t selection,
                                        uint16_t top, const Bytes& records)
{
    Bytes message = {16};
    PutU16(message, listId);
    PutU16(message, size);
    message.push_back(flags);
    PutU16(message, selection);
    PutU16(message, top);
    message.insert(message.end(), records.begin(), records.end());
    return SendReliable(message);
}

// Behind the five-byte head each element is [index][length][bytes], so elements need not be
// consecutive or equally long.
bool ProcessorSimulator::SendListElements(uint16_t listId, uint8_t valueType, uint8_t generation,
                                          const std::vector<SimListElement>& elements)
{
    Bytes message = {17};
    PutU16(message, listId);
    message.push_back(valueType);
    message.push_back(generation);
    for (const SimListElement& e : elements) {
        PutU16(message, e.index);
        PutU16(message, static_cast<uint16_t>(e.value.size()));
        message.insert(message.end(), e.value.begin(), e.value.end());
    }
    return SendReliable(message);
}

bool ProcessorSimulator::SendBatchReply(uint8_t a, uint16_t b, uint8_t c)
{
    Bytes message = {19, a};
    PutU16(message, b);
    message.push_back(c);
    return SendReliable(message);
}

void ProcessorSimulator::ServeList(uint16_t listId, uint8_t valueType, std::vector<Bytes> rows)
{
    Inner& in = *inner_;
    {
        std::lock_guard lock(in.mutex);
        in.servedLists.push_back({listId, valueType, std::move(rows)});
    }
    // One thread serves all the lists; later calls only add an entry, which the thread picks up
    // with its next request.
    if (in.listThread.IsStarted())
        return;
    in.listThread.Start([this, &in] {
        for (;;) {
            Bytes request;
            std::vector<Inner::ServedList> lists;
            {
                std::unique_lock lock(in.mutex);
                in.changed.wait(lock, [&] { return in.stopping || !in.listRequests.empty(); });
                if (in.stopping)
                    return uint32_t{0};
                request = in.listRequests.front();
                in.listRequests.pop_front();
                // Working on a copy lets the replies go out without the mutex, which the send
                // methods need.
                lists = in.servedLists;
            }
            // The list id takes the two bytes after the type.
            if (request.size() < 3)
                continue;
            const uint16_t id = static_cast<uint16_t>(request[1] << 8 | request[2]);
            for (const Inner::ServedList& list : lists) {
                if (list.id != id)
                    continue;
                // 12 asks for the size and gets a status with the row count. The other queued
                // type, 15, asks for rows as [15][id][first][count][generation].
                if (request[0] == 12) {
                    SendListStatus(id, static_cast<uint16_t>(list.rows.size()), 0, 0, 0);
                } else if (request.size() >= 7) {
                    const uint16_t first = static_cast<uint16_t>(request[3] << 8 | request[4]);
                    std::vector<SimListElement> elements;
                    // The range stops at the end of the list: of 10 rows, a request for 5 from row
                    // 8 gets rows 8 and 9. A start beyond the end still gets a reply, with no
                    // elements. The sum is made in size_t, so it can't wrap at 65535.
                    for (size_t i = first; i < first + size_t{request[5]} && i < list.rows.size(); ++i)
                        elements.push_back({static_cast<uint16_t>(i), list.rows[i]});
                    // The generation byte of the request goes back unchanged.
                    SendListElements(id, list.valueType, request[6], elements);
                }
            }
        }
    }, "simulator lists");
}

void ProcessorSimulator::SetListRows(uint16_t listId, std::vector<Bytes> rows)
{
    uint16_t size = 0;
    {
        std::lock_guard lock(inner_->mutex);
        for (Inner::ServedList& list : inner_->servedLists) {
            if (list.id == listId) {
                list.rows = std::move(rows);
                size = static_cast<uint16_t>(list.rows.size());
            }
        }
    }
    // Sent after the rows were replaced and the lock released, so a request that this status
    // triggers finds the new rows. An id that is not served is reported with size 0.
    SendListStatus(listId, size, 0, 0, 0);
}

std::vector<SimBatch> ProcessorSimulator::Batches() const
{
    std::vector<SimBatch> batches;
    for (const SimMessage& message : Messages()) {
        // Messages that do not parse as a batch are passed over, while repeated batches appear
        // again.
        if (auto batch = ParseSimBatch(message.payload))
            batches.push_back(*batch);
    }
    return batches;
}

std::optional<SimBatch> ParseSimBatch(const Bytes& payload)
{
    // Byte 4 counts the item bytes and has to match the rest exactly. The payload 20, 1, 0, 2, 3,
    // 7, 1, 9 has 5 + 3 bytes and holds one item, 7 with the single byte 9.
    if (payload.size() < 5 || payload[0] != 20 || payload.size() != 5u + payload[4])
        return std::nullopt;
    SimBatch batch{payload[1], static_cast<uint16_t>(payload[2] << 8 | payload[3]), {}};
    for (size_t at = 5; at < payload.size();) {
        // The two item header bytes are checked before the length among them is read. One item
        // that runs past the end rejects the whole batch.
        if (at + 2 > payload.size() || at + 2 + payload[at + 1] > payload.size())
            return std::nullopt;
        batch.items.push_back({payload[at], Bytes(payload.begin() + long(at + 2),
                                                  payload.begin() + long(at + 2 + payload[at + 1]))});
        at += 2 + payload[at + 1];
    }
    return batch;
}

std::vector<uint16_t> PickFreeUdpPorts(int count, const uint8_t ip[4])
{
    constexpr uint16_t kFirst = 10000, kLast = 32767; // below Linux's 32768-60999
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kFirst, kLast);
    std::vector<host::NetSocket> sockets;
    std::vector<uint16_t> ports;
    // The limit on tries keeps a crowded range from looping forever, so the result can hold fewer
    // ports than count.
    for (int tries = 0; int(ports.size()) < count && tries < 1000; ++tries) {
        const uint16_t port = uint16_t(pick(random));
        if (std::find(ports.begin(), ports.end(), port) != ports.end())
            continue;
        const host::NetSocket socket = host::NetCreate(host::NetProtocol::Udp);
        if (socket == host::kNoSocket)
            break;
        // Binding is the test for a free port; one that is in use is skipped.
        if (host::NetBind(socket, MakeAddress(ip, port)) != 0) {
            host::NetClose(socket);
            continue;
        }
        sockets.push_back(socket);
        ports.push_back(port);
    }
    // Closed only now, so that each port found stays reserved while the others are being picked.
    for (host::NetSocket socket : sockets)
        host::NetClose(socket);
    return ports;
}

Bytes SimU16(uint16_t value)
{
    Bytes out;
    PutU16(out, value);
    return out;
}

Bytes SimU32(uint32_t value)
{
    // High byte first: 0x01020304 becomes 01 02 03 04.
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

} // namespace quarro::test
