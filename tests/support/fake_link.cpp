/*
 * Stands in for the network beneath the transaction layer, so that tests can watch and steer
 * frames without sockets. The layer's send callback leads through a file-wide pointer to the live
 * link, which logs the frame and then either reports it sent or holds it for ReleaseOne. The mutex
 * guards the log, the transport switches and the peer's sequence number, and is dropped before
 * calls into the layer. A FakeLink must exist before the layer sends, otherwise the callback drops
 * the frame without a status.
 */
#include "tests/support/fake_link.h"

#include "host/clock.h"

namespace quarro::test {

namespace {

FakeLink* g_link = nullptr;

// The callback receives just the message, so each transport gets its own instantiation to carry
// the id.
template <TwtTransportId Id>
void FakeSend(const TwtOutMsg* msg)
{
    if (g_link)
        g_link->OnSend(Id, msg);
}

TwtSendFn SendFor(TwtTransportId id)
{
    switch (id) {
    case 2: return FakeSend<2>;
    case 3: return FakeSend<3>;
    case 4: return FakeSend<4>;
    default: return nullptr;
    }
}

} // namespace

FakeLink::FakeLink()
{
    g_link = this;
}

FakeLink::~FakeLink()
{
    g_link = nullptr;
}

bool FakeLink::AddTransport(TwtTransportId id, uint16_t largestFrame, uint16_t retryMs)
{
    const TwtSendFn send = SendFor(id);
    if (!send)
        return false;
    const TwtTransportReg reg{id, largestFrame, retryMs, send};
    if (TwtRegisterTransport(&reg) != kTwtOk)
        return false;
    // Transport 4 starts with every node unreachable.
    if (id == kTwtTransportTcp)
        for (int node = 0; node < 255; ++node)
            TwtSetNodeState(id, static_cast<uint8_t>(node), 0);
    return true;
}

void FakeLink::SetAutoAcknowledge(TwtTransportId id, bool on)
{
    std::lock_guard lock(mutex_);
    transports_[id].autoAck = on;
}

void FakeLink::SetStuck(TwtTransportId id, bool on)
{
    std::lock_guard lock(mutex_);
    transports_[id].stuck = on;
}

bool FakeLink::ReleaseOne(TwtTransportId id)
{
    FakeFrame held;
    bool ack = false;
    {
        std::lock_guard lock(mutex_);
        if (!transports_[id].holding)
            return false;
        // The slot is emptied before the sent status goes out, so a frame sent from within that
        // call can be held in its turn.
        transports_[id].holding = false;
        held = transports_[id].held;
        ack = transports_[id].autoAck && held.frameType == kTwtFrameReliable;
    }
    // Called without the lock: a send from inside the layer comes back to OnSend, which would
    // deadlock on the non-recursive mutex.
    TwtTransportStatus(id, kTwtStatusSent);
    if (ack)
        Acknowledge(held);
    return true;
}

void FakeLink::Acknowledge(const FakeFrame& frame)
{
    const uint8_t ackFrame[2] = {kTwtFrameAck, frame.sequence};
    const TwtRxFrame rx{frame.transport, frame.node, ackFrame, 2};
    TwtReceiveFrame(&rx);
}

void FakeLink::OnSend(TwtTransportId id, const TwtOutMsg* msg)
{
    FakeFrame frame{id, msg->node, msg->header[0], msg->header[1], {}, host::TickCount()};
    if (msg->payload)
        frame.payload.assign(msg->payload, msg->payload + msg->payloadLength);
    bool stuck = false;
    bool ack = false;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        stuck = transports_[id].stuck;
        ack = transports_[id].autoAck && frame.frameType == kTwtFrameReliable;
        // There is one slot per transport, so a further send while stuck replaces the held frame;
        // the log still has both.
        if (stuck) {
            transports_[id].holding = true;
            transports_[id].held = frame;
        }
    }
    if (stuck)
        return;
    TwtTransportStatus(id, kTwtStatusSent);
    if (ack)
        Acknowledge(frame);
}

std::vector<FakeFrame> FakeLink::Frames() const
{
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<FakeFrame> FakeLink::Messages(uint8_t messageType) const
{
    std::lock_guard lock(mutex_);
    std::vector<FakeFrame> found;
    for (const FakeFrame& frame : frames_) {
        const bool data = frame.frameType == kTwtFrameReliable || frame.frameType == kTwtFrameDatagram;
        // The empty check must precede payload[0].
        if (data && !frame.payload.empty() && frame.payload[0] == messageType)
            found.push_back(frame);
    }
    return found;
}

void FakeLink::Clear()
{
    std::lock_guard lock(mutex_);
    frames_.clear();
}

void FakeLink::Deliver(TwtTransportId id, uint8_t node, const std::vector<uint8_t>& payload)
{
    // Two header bytes, type and sequence, precede the payload: 3 payload bytes give a 5-byte
    // frame. The sequence is shared by all transports and nodes and wraps from 255 to 0.
    std::vector<uint8_t> frame{kTwtFrameDatagram, 0};
    {
        std::lock_guard lock(mutex_);
        frame[1] = peerSequence_++;
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    const TwtRxFrame rx{id, node, frame.data(), static_cast<uint16_t>(frame.size())};
    TwtReceiveFrame(&rx);
}

} // namespace quarro::test
