// The transaction layer: slots, sequence numbers, retries, segmentation,
// reassembly, the duplicate filter and the statistics. See twt.h for the
// contract with clients and transports.
//
// Three rules keep buffers and locks sound beyond the basic protocol:
// - A transport holds the payload of the frame it was last given until it
//   reports its status. A slot whose outcome is known before that (an
//   acknowledgement racing the status, a retry timer running out, an
//   unreachable node) is kept until the status arrives, so the client's
//   buffer is never returned while the transport may still read it.
// - The send function is called only when this thread holds "TWT CS" once.
//   When a callback of ours (running with the lock held) sends, the frame
//   goes out from the next completion run instead.
// - Acknowledgements are matched on (transport, node, sequence), and the
//   reassembly on the same key, so one peer cannot end or splice another's
//   messages.
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/clock.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// A record is free while serviceId is 255. FindService refuses to look up 255, so a free record is
// never returned as a match, and TwtRegisterService rejects it as an id.
struct ServiceRecord {
    void (*receive)(const TwtRxFrame*) = nullptr;
    void (*complete)(const TwtCompletion*) = nullptr;
    uint8_t serviceId = 255;
};

struct TransactionSlot;
struct SegmentSlot;

// A record is free while id is 0. busy starts at 1, so a record counts as idle only once
// TwtRegisterTransport has filled it in and cleared the flag.
struct TransportRecord {
    // Payload bytes that fit behind a 3-byte segment header. A frame with a 2-byte header can
    // carry one byte more, which QueueMessage takes into account.
    uint16_t largestPayload = 0;
    uint16_t retryPeriodMs = 0;
    uint32_t busy = 1;
    TwtSendFn send = nullptr;
    // Copy of the header sent last. TwtTransportStatus reads the frame type back from it, since a
    // status report names only the transport. It is all zero until the first send, which reads as
    // type 0, so a report arriving that early is counted as a bad frame and ignored.
    uint8_t header[3] = {};
    TwtTransportId id = 0;
    // The slot whose payload the transport holds until its status report.
    TransactionSlot* heldSlot = nullptr;
    SegmentSlot* heldSegment = nullptr;
};

// One unsegmented message or one acknowledgement. Slots in use are linked through next and prev in
// queueing order, which is also the order of sending per transport. Acknowledgements carry no
// service and no payload, so nobody is told when they are done.
struct TransactionSlot {
    TransactionSlot* next = nullptr;
    TransactionSlot* prev = nullptr;
    uint16_t length = 0;
    ServiceRecord* service = nullptr;
    TransportRecord* transport = nullptr;
    uint32_t state = kTwtSlotFree;
    uint8_t* payload = nullptr;
    uint8_t node = kTwtNoNode;
    uint16_t retryTimer = kTwtNoTimer;
    // Transmissions still allowed, counting the first one: 2 retries give 3 here, and
    // PrepareSlotFrame takes one off per frame.
    uint16_t triesLeft = 0;
    // What the client asked for, kept apart from triesLeft because TwtSend drops the retries on
    // the TCP transport. CompletionTimerCB uses it to decide which sequence number to report for a
    // datagram.
    uint8_t retriesRequested = 0;
    uint8_t tag = 0;
    uint8_t sequence = kTwtNoSequence;
    // Segment number a segment acknowledgement answers, fixed when it is
    // queued: the reassembly may have moved on by the time it goes out.
    uint8_t ackSegment = 0;
};

// One long message, sent a segment at a time. offset and segment describe the segment now being
// sent or awaiting its acknowledgement, and they move on only in ReceiveSegmentAck, so a retry
// repeats the same bytes. A null payload marks the slot as free for QueueMessage.
struct SegmentSlot {
    uint16_t totalLength = 0;
    uint16_t offset = 0;
    ServiceRecord* service = nullptr;
    TransportRecord* transport = nullptr;
    uint32_t state = kTwtSlotFree;
    uint8_t* payload = nullptr;
    uint8_t node = kTwtNoNode;
    uint16_t retryTimer = kTwtNoTimer;
    uint8_t sequence = kTwtNoSequence;
    uint8_t segment = 0;
    uint8_t retries = 0;
    uint16_t triesLeft = 0;
    uint8_t tag = 0;
    // Order of queueing, so a transport's long messages go one after another.
    uint32_t order = 0;
};

// The sequence numbers received most recently from one node. ring is the index written last, so
// the next number goes one place further and replaces the oldest.
struct DuplicateEntry {
    uint8_t node = kTwtNoNode;
    uint8_t last[kTwtDuplicateDepth] = {255, 255, 255, 255};
    uint8_t ring = 0;
};

struct MessageKey {
    TwtTransportId transport = 0;
    uint8_t node = kTwtNoNode;
    uint8_t sequence = kTwtNoSequence;
    bool operator==(const MessageKey&) const = default;
};

// There is a single reassembly buffer for all transports and peers, so only one long message can
// be collected at a time. It is active while key holds a real sequence number.
struct Reassembly {
    uint8_t buffer[kTwtReassemblyBytes];
    uint16_t length = 0;
    MessageKey key;
    uint8_t lastSegment = 255;
    // The long message delivered last: a repeat of its final segment, sent
    // because our acknowledgement was lost, is acknowledged again.
    MessageKey completed;
};

enum class Kind { Data, Ack, SegmentAck };

struct QueueRequest {
    Kind kind = Kind::Data;
    ServiceRecord* service = nullptr;
    TransportRecord* transport = nullptr;
    uint8_t node = kTwtNoNode;
    uint8_t* buffer = nullptr;
    uint16_t length = 0;
    uint8_t sequence = 0;
    uint8_t retries = 0;
    uint8_t retriesRequested = 0;
    uint8_t tag = 0;
    uint8_t ackSegment = 0;
};

struct TwtState {
    bool initialised = false;
    // How often the thread that owns "TWT CS" holds it; read only by that
    // thread, to know whether releasing once really releases.
    int lockDepth = 0;
    TransportRecord transports[kTwtTransportRecords];
    ServiceRecord services[kTwtServiceRecords];
    TransactionSlot slots[kTwtTransactionSlots];
    TransactionSlot* activeHead = nullptr;
    TransactionSlot* activeTail = nullptr;
    SegmentSlot segments[kTwtSegmentSlots];
    uint32_t segmentOrder = 0;
    DuplicateEntry duplicates[kTwtDuplicateEntries];
    uint32_t unreachable[kTwtReachabilityEntries] = {};
    Reassembly reassembly;
    uint16_t completionTimer = kTwtNoTimer;
    uint8_t sequenceCounter = 0;
    uint16_t stats[kTwtStatTransports][kTwtStatCount] = {};
};

CritSect g_lock;
TwtState g_twt;

void RetryTimerCB(uint32_t id);
void CompletionTimerCB(uint32_t id);

// The depth is changed only while the lock is held, so it describes the owning thread.
// CritSectGuard does not count here, so code under such a guard must not call TransmitNext, which
// relies on the count.
void Lock()
{
    CritSectEnter(&g_lock);
    ++g_twt.lockDepth;
}

void Unlock()
{
    --g_twt.lockDepth;
    CritSectLeave(&g_lock);
}

// Overwrites timer ids without cancelling the timers, so a caller with timers running must cancel
// them first, as TwtResetForTests does. lockDepth is left alone because the caller holds the lock:
// zeroing it would make the following Unlock take it to -1.
void ResetTables()
{
    TwtState& s = g_twt;
    for (auto& t : s.transports)
        t = TransportRecord{};
    for (auto& service : s.services)
        service = ServiceRecord{};
    for (auto& slot : s.slots)
        slot = TransactionSlot{};
    s.activeHead = s.activeTail = nullptr;
    for (auto& segment : s.segments)
        segment = SegmentSlot{};
    s.segmentOrder = 0;
    for (auto& entry : s.duplicates)
        entry = DuplicateEntry{};
    for (auto& flag : s.unreachable)
        flag = 0;
    s.reassembly.length = 0;
    s.reassembly.key = MessageKey{};
    s.reassembly.lastSegment = 255;
    s.reassembly.completed = MessageKey{};
    s.completionTimer = kTwtNoTimer;
    std::memset(s.stats, 0, sizeof(s.stats));
}

TransportRecord* FindTransport(TwtTransportId id)
{
    if (id == 0)
        return nullptr;
    for (auto& t : g_twt.transports)
        if (t.id == id)
            return &t;
    return nullptr;
}

ServiceRecord* FindService(uint8_t id)
{
    if (id == 255)
        return nullptr;
    for (auto& service : g_twt.services)
        if (service.serviceId == id)
            return &service;
    return nullptr;
}

// Only the TCP transport tracks reachability. A node number beyond the table counts as
// unreachable, which also keeps the array index in range.
bool IsUnreachable(const TransportRecord* t, uint8_t node)
{
    if (t->id != kTwtTransportTcp)
        return false;
    return node >= kTwtReachabilityEntries || g_twt.unreachable[node] != 0;
}

// One pending timer serves all finished slots, so a second request before it fires does nothing.
// The zero delay moves the callbacks to clients out of the current call and into
// CompletionTimerCB.
void ArmCompletionTimer()
{
    if (g_twt.completionTimer == kTwtNoTimer)
        g_twt.completionTimer = WinTimerStartOneShot(CompletionTimerCB, 0);
}

// True while the transport may still read this slot's payload. TwtTransportStatus ends the hold by
// clearing both heldSlot and busy. Until then the slot must not be completed, because completion
// hands the buffer back to the client.
bool IsHeld(const TransactionSlot* slot)
{
    return slot->transport && slot->transport->busy && slot->transport->heldSlot == slot;
}

bool IsHeld(const SegmentSlot* segment)
{
    return segment->transport && segment->transport->busy &&
           segment->transport->heldSegment == segment;
}

// ---- Slots ---------------------------------------------------------------

TransactionSlot* AllocateSlot()
{
    // Links the slot at the tail but leaves its state free. The caller has to set another state
    // before releasing the lock, otherwise the next allocation would pick the same slot and link
    // it twice.
    for (auto& slot : g_twt.slots) {
        if (slot.state != kTwtSlotFree)
            continue;
        slot.next = nullptr;
        slot.prev = g_twt.activeTail;
        if (g_twt.activeTail)
            g_twt.activeTail->next = &slot;
        else
            g_twt.activeHead = &slot;
        g_twt.activeTail = &slot;
        return &slot;
    }
    return nullptr;
}

// Cancels the timer and clears the transport's reference before the reset wipes both fields. A
// heldSlot left behind would point at a slot that may soon belong to another message.
void FreeSlot(TransactionSlot* slot)
{
    WinTimerCancelAndReset(&slot->retryTimer);
    if (slot->prev)
        slot->prev->next = slot->next;
    else
        g_twt.activeHead = slot->next;
    if (slot->next)
        slot->next->prev = slot->prev;
    else
        g_twt.activeTail = slot->prev;
    if (slot->transport && slot->transport->heldSlot == slot)
        slot->transport->heldSlot = nullptr;
    *slot = TransactionSlot{};
}

void ResetSegment(SegmentSlot* segment)
{
    WinTimerCancelAndReset(&segment->retryTimer);
    if (segment->transport && segment->transport->heldSegment == segment)
        segment->transport->heldSegment = nullptr;
    *segment = SegmentSlot{};
}

// Frees the slot first, then tells its service: the callback may send, and
// must find the tables consistent when it does.
void CompleteSlot(TransactionSlot* slot, uint8_t sequence, uint32_t status)
{
    // Service, tag and payload are copied out first because FreeSlot resets the whole slot. The
    // completion itself lives on this stack, so the pointer passed to the callback is good only
    // during the call.
    ServiceRecord* service = slot->service;
    TwtCompletion completion{sequence, slot->tag, slot->payload, status};
    FreeSlot(slot);
    if (service && service->complete)
        service->complete(&completion);
}

void CompleteSegment(SegmentSlot* segment, uint32_t status)
{
    ServiceRecord* service = segment->service;
    TwtCompletion completion{segment->sequence, segment->tag, segment->payload, status};
    ResetSegment(segment);
    if (service && service->complete)
        service->complete(&completion);
}

// Turns a request into a slot that is ready to send, but sends nothing itself. The lock must be
// held. The buffer is not copied, so it stays in use until the completion is reported.
int QueueMessage(const QueueRequest& q)
{
    // The extra byte is the difference between the 2-byte and the 3-byte header. With a largest
    // frame of 100, largestPayload is 97: 98 bytes still fit one plain frame, and 99 are split
    // into 97 and 2. A split message therefore has at least two segments, so segment 0 is never
    // also the last one, which JudgeSegment needs to recognise a start.
    if (q.kind == Kind::Data && q.length > q.transport->largestPayload + 1) {
        for (auto& segment : g_twt.segments) {
            if (segment.payload != nullptr)
                continue;
            segment.totalLength = q.length;
            segment.offset = 0;
            segment.service = q.service;
            segment.transport = q.transport;
            segment.payload = q.buffer;
            segment.node = q.node;
            segment.sequence = q.sequence;
            segment.segment = 0;
            segment.retries = q.retries;
            // One more than the retries, because the first transmission counts too. The 16-bit
            // field holds the largest case, 255 + 1 = 256.
            segment.triesLeft = static_cast<uint16_t>(q.retries + 1);
            segment.tag = q.tag;
            segment.order = ++g_twt.segmentOrder;
            segment.state = kTwtSlotSegmentReady;
            return kTwtOk;
        }
        return kTwtNoFreeSegmentSlot;
    }
    TransactionSlot* slot = AllocateSlot();
    if (!slot)
        return kTwtNoFreeSlot;
    slot->length = q.length;
    slot->service = q.service;
    slot->transport = q.transport;
    slot->payload = q.buffer;
    slot->node = q.node;
    slot->tag = q.tag;
    slot->sequence = q.sequence;
    slot->retriesRequested = q.retriesRequested;
    slot->ackSegment = q.ackSegment;
    if (q.kind == Kind::Ack) {
        slot->state = kTwtSlotAckReady;
    } else if (q.kind == Kind::SegmentAck) {
        // Acknowledgements get no tries and no timer. If one is lost, the peer repeats its frame
        // and that repeat is acknowledged again.
        slot->state = kTwtSlotSegmentAckReady;
    } else if (q.retries > 0) {
        slot->state = kTwtSlotReliableReady;
        slot->triesLeft = static_cast<uint16_t>(q.retries + 1);
    } else {
        // Without retries the message goes out once as a datagram, and its outcome comes from the
        // transport's status instead of from the peer.
        slot->state = kTwtSlotDatagram;
    }
    return kTwtOk;
}

// When no slot is free the acknowledgement is only counted as missing. The peer's retry then gives
// another chance to send it.
void QueueAck(TransportRecord* t, uint8_t node, Kind kind, uint8_t sequence, uint8_t segment)
{
    QueueRequest q;
    q.kind = kind;
    q.transport = t;
    q.node = node;
    q.sequence = sequence;
    q.ackSegment = segment;
    if (QueueMessage(q) != kTwtOk)
        TwtIncStat(t->id, kTwtStatNoSlot);
}

// ---- Transmit ------------------------------------------------------------

TransactionSlot* FirstReadySlot(const TransportRecord* t)
{
    // Walks the list from its head, so the message queued first goes first. Slots waiting for an
    // acknowledgement or for completion are passed over and do not block later ones.
    for (TransactionSlot* slot = g_twt.activeHead; slot; slot = slot->next)
        if (slot->transport == t && TwtIsReadyToSend(slot->state))
            return slot;
    return nullptr;
}

// The oldest long message of the transport goes first, and nothing else
// segmented goes out while its current segment waits for an acknowledgement.
SegmentSlot* NextSegment(const TransportRecord* t)
{
    SegmentSlot* oldest = nullptr;
    for (auto& segment : g_twt.segments) {
        if (segment.transport != t || segment.payload == nullptr)
            continue;
        if (segment.state != kTwtSlotSegmentReady && segment.state != kTwtSlotSegmentAwaitingAck)
            continue;
        if (!oldest || segment.order < oldest->order)
            oldest = &segment;
    }
    // The oldest message is chosen among ready and waiting ones alike, and only then is its state
    // checked. Testing for ready inside the loop would let a younger message overtake while the
    // older one waits.
    if (!oldest || oldest->state != kTwtSlotSegmentReady)
        return nullptr;
    return oldest;
}

// All retry timers share RetryTimerCB, which finds the owner by comparing ids. The old timer is
// cancelled before its id is overwritten, since it could not be cancelled afterwards.
void StartRetryTimer(uint16_t* timer, const TransportRecord* t)
{
    WinTimerCancelAndReset(timer);
    *timer = WinTimerStartOneShot(RetryTimerCB, t->retryPeriodMs);
}

// Fills msg and moves the slot to its next state in one step under the lock. The caller must mark
// the transport busy before unlocking, since IsHeld needs both busy and heldSlot to protect the
// payload.
void PrepareSlotFrame(TransportRecord* t, TransactionSlot* slot, uint8_t* header, TwtOutMsg* msg)
{
    msg->node = slot->node;
    msg->payload = slot->payload;
    msg->payloadLength = slot->length;
    switch (slot->state) {
    case kTwtSlotReliableReady:
        msg->headerLength = TwtWriteHeader(header, kTwtFrameReliable, slot->sequence, 0);
        TwtIncStat(t->id, kTwtStatDataSent);
        --slot->triesLeft;
        StartRetryTimer(&slot->retryTimer, t);
        slot->state = kTwtSlotAwaitingAck;
        t->heldSlot = slot;
        break;
    case kTwtSlotDatagram:
        msg->headerLength = TwtWriteHeader(header, kTwtFrameDatagram, slot->sequence, 0);
        TwtIncStat(t->id, kTwtStatDataSent);
        // A datagram to an unreachable node is still handed to the transport, but its result is
        // fixed as failed now. TwtTransportStatus changes only slots still in the plain datagram
        // state, so a good status cannot turn it into a success.
        if (IsUnreachable(t, slot->node)) {
            slot->state = kTwtSlotDatagramFailed;
            ArmCompletionTimer();
        }
        t->heldSlot = slot;
        break;
    case kTwtSlotAckReady:
        msg->headerLength = TwtWriteHeader(header, kTwtFrameAck, slot->sequence, 0);
        TwtIncStat(t->id, kTwtStatAckSent);
        // The slot can go at once, because the header is already written and an acknowledgement
        // has no payload for the transport to hold. slot must not be touched after this.
        FreeSlot(slot);
        break;
    case kTwtSlotSegmentAckReady:
        msg->headerLength = TwtWriteHeader(header, kTwtFrameSegmentAck, slot->sequence, slot->ackSegment);
        TwtIncStat(t->id, kTwtStatSegmentAckSent);
        FreeSlot(slot);
        break;
    default:
        assert(false && "slot not ready to send");
        break;
    }
}

// Sends the piece that starts at offset. With largestPayload 97, a message of 200 bytes goes out
// as segment 0 with 97 bytes, segment 1 with 97 and the last segment with 6.
void PrepareSegmentFrame(TransportRecord* t, SegmentSlot* segment, uint8_t* header, TwtOutMsg* msg)
{
    const uint16_t rest = static_cast<uint16_t>(segment->totalLength - segment->offset);
    uint16_t length = t->largestPayload;
    // A remainder that just fits is also the last segment: 194 bytes with largestPayload 97 make
    // two full segments and no empty third one. On a retry the offset is unchanged, so the same
    // number and length come out again.
    if (rest <= t->largestPayload) {
        length = rest;
        segment->segment = kTwtLastSegment;
    }
    msg->node = segment->node;
    msg->headerLength = TwtWriteHeader(header, kTwtFrameSegment, segment->sequence, segment->segment);
    msg->payload = segment->payload + segment->offset;
    msg->payloadLength = length;
    TwtIncStat(t->id, kTwtStatSegmentSent);
    --segment->triesLeft;
    StartRetryTimer(&segment->retryTimer, t);
    segment->state = kTwtSlotSegmentAwaitingAck;
    t->heldSegment = segment;
}

// Entered with the lock held; always leaves it released (once). Returns 0
// when a frame went to the transport, 1 when none did.
int TransmitNext(TransportRecord* t)
{
    if (g_twt.lockDepth > 1) {
        // Still locked further up this thread's stack: let the completion
        // run send it, so the send function never runs inside "TWT CS".
        ArmCompletionTimer();
        Unlock();
        return 1;
    }
    uint8_t header[3] = {};
    TwtOutMsg msg{};
    msg.header = header;
    // Plain messages and acknowledgements go before segments, so a long message cannot delay them
    // by more than the frame already under way.
    if (TransactionSlot* slot = FirstReadySlot(t)) {
        PrepareSlotFrame(t, slot, header, &msg);
    } else if (SegmentSlot* segment = NextSegment(t)) {
        PrepareSegmentFrame(t, segment, header, &msg);
    } else {
        Unlock();
        return 1;
    }
    TwtIncStat(t->id, kTwtStatHandedOverToo);
    TwtIncStat(t->id, kTwtStatHandedOver);
    // Set before the lock is released, so no other thread can start a second frame on this
    // transport while send runs.
    t->busy = 1;
    std::memcpy(t->header, header, sizeof(header));
    // Read while the lock is held. msg and the header it points to live on this stack, so the
    // transport can use them only until send returns; the payload alone stays valid until the
    // status report.
    const TwtSendFn send = t->send;
    Unlock();
    send(&msg);
    return 0;
}

// Entered and left with the lock held once. TransmitNext releases it, so it is taken again before
// the loop looks at the next transport, and other threads may change the tables in between.
void TransmitIdleTransports()
{
    for (auto& t : g_twt.transports) {
        if (t.id != 0 && t.busy == 0) {
            TransmitNext(&t);
            Lock();
        }
    }
}

// ---- Timers --------------------------------------------------------------

void RetryTimerCB(uint32_t id)
{
    Lock();
    for (TransactionSlot* slot = g_twt.activeHead; slot;) {
        // Read before CompleteSlot, which unlinks the slot and clears its links.
        TransactionSlot* next = slot->next;
        if (slot->retryTimer == id && slot->state == kTwtSlotAwaitingAck) {
            // The one-shot timer has fired, so its id is forgotten. Otherwise a later cancel could
            // hit another timer that was given the same id.
            slot->retryTimer = kTwtNoTimer;
            const TwtTransportId transportId = slot->transport->id;
            if (slot->triesLeft > 0) {
                // Only marks the slot for sending. If the transport is still busy with the
                // previous transmission, the repeat waits until its status has come in.
                slot->state = kTwtSlotReliableReady;
                TwtIncStat(transportId, kTwtStatRetry);
            } else if (IsHeld(slot)) {
                // The tries are used up but the transport still holds the payload. The slot keeps
                // its failed state until the status report arms the completion timer, and
                // CompletionTimerCB then reports it.
                slot->state = kTwtSlotFailed;
            } else {
                TwtIncStat(transportId, kTwtStatReliableFailed);
                CompleteSlot(slot, slot->sequence, 1);
            }
        }
        slot = next;
    }
    for (auto& segment : g_twt.segments) {
        if (segment.retryTimer != id || segment.state != kTwtSlotSegmentAwaitingAck)
            continue;
        segment.retryTimer = kTwtNoTimer;
        if (segment.triesLeft > 0) {
            segment.state = kTwtSlotSegmentReady;
        } else if (IsHeld(&segment)) {
            segment.state = kTwtSlotFailed;
        } else {
            TwtIncStat(segment.transport->id, kTwtStatLongFailed);
            CompleteSegment(&segment, 1);
        }
    }
    TransmitIdleTransports();
    Unlock();
}

// Reports every finished slot the transport no longer holds, then starts the next frame on idle
// transports. This is also where sending continues after a status report and where frames queued
// from inside callbacks go out.
void CompletionTimerCB(uint32_t id)
{
    Lock();
    // An expiry whose id is no longer the current one is ignored.
    if (id != g_twt.completionTimer) {
        Unlock();
        return;
    }
    g_twt.completionTimer = kTwtNoTimer;
    for (TransactionSlot* slot = g_twt.activeHead; slot;) {
        TransactionSlot* next = slot->next;
        const uint32_t state = slot->state;
        const bool failed = state == kTwtSlotFailed || state == kTwtSlotDatagramFailed;
        const bool done = state == kTwtSlotAcknowledged || state == kTwtSlotDatagramSent;
        // A finished slot that is still held is left for a later run, which TwtTransportStatus
        // requests when it ends the hold.
        if ((failed || done) && !IsHeld(slot)) {
            const bool datagram = state == kTwtSlotDatagramFailed || state == kTwtSlotDatagramSent;
            // A datagram sent without any retries requested is reported with 255 in place of its
            // number. When the client did ask for retries but the TCP transport dropped them, it
            // gets the real number, as for a reliable message.
            const uint8_t sequence = (datagram && slot->retriesRequested == 0) ? 255 : slot->sequence;
            if (failed)
                TwtIncStat(slot->transport->id, kTwtStatReliableFailed);
            CompleteSlot(slot, sequence, failed ? 1 : 0);
        }
        slot = next;
    }
    for (auto& segment : g_twt.segments) {
        const bool failed = segment.state == kTwtSlotFailed;
        if ((failed || segment.state == kTwtSlotAcknowledged) && !IsHeld(&segment)) {
            if (failed)
                TwtIncStat(segment.transport->id, kTwtStatLongFailed);
            CompleteSegment(&segment, failed ? 1 : 0);
        }
    }
    TransmitIdleTransports();
    Unlock();
}

// ---- Receive -------------------------------------------------------------

void DeliverToServices(const TwtRxFrame& frame)
{
    for (auto& service : g_twt.services)
        if (service.serviceId != 255 && service.receive)
            service.receive(&frame);
}

// Leaves completed alone, so a repeat of the last segment can still be recognised after the buffer
// has been emptied.
void ResetReassembly()
{
    Reassembly& r = g_twt.reassembly;
    r.length = 0;
    r.key = MessageKey{};
    r.lastSegment = 255;
}

// Whether segment n of the message keyed key may be stored now. A repeat of
// the segment stored last (our acknowledgement was lost) is acknowledged
// again without storing it. A stray segment empties the reassembly only
// when it comes from the peer whose message is being reassembled: that peer
// has moved on; another peer's stray segment says nothing about it.
enum class SegmentVerdict { Store, Reacknowledge, Drop };

SegmentVerdict JudgeSegment(TwtTransportId transportId, const MessageKey& key, uint8_t n)
{
    Reassembly& r = g_twt.reassembly;
    const bool active = r.key.sequence != kTwtNoSequence;
    if (active && r.key == key) {
        if (n == r.lastSegment)
            return SegmentVerdict::Reacknowledge;
        // The last segment has its own marker instead of a running number, so it may follow any
        // stored segment. Our sender gives out a segment only after the one before it was
        // acknowledged.
        if (n == TwtNextSegNum(r.lastSegment) || n == kTwtLastSegment)
            return SegmentVerdict::Store;
        TwtIncStat(transportId, kTwtStatSegmentOutOfOrder);
        return SegmentVerdict::Drop;
    }
    // Reached once delivery has emptied the reassembly. Without this check a repeated last segment
    // would count as stray and go unanswered, and the peer would report a delivered message as
    // failed. The initial completed key has transport 0, which no registered transport uses.
    if (n == kTwtLastSegment && r.completed == key)
        return SegmentVerdict::Reacknowledge;
    if (n == 0) {
        ResetReassembly();
        return SegmentVerdict::Store;
    }
    TwtIncStat(transportId, kTwtStatSegmentNotFirst);
    const bool samePeer = r.key.transport == key.transport && r.key.node == key.node;
    const bool successor = active && samePeer && n == TwtNextSegNum(r.lastSegment);
    if (!active || samePeer)
        ResetReassembly();
    if (!successor)
        TwtIncStat(transportId, kTwtStatSegmentOutOfOrder);
    return SegmentVerdict::Drop;
}

// Stores or answers one segment of a long message. DispatchFrame has already made sure that the
// 3-byte header is there, so the payload length cannot go below zero.
void ReceiveSegment(TransportRecord* t, const TwtRxFrame& frame, uint8_t sequence)
{
    Reassembly& r = g_twt.reassembly;
    const uint8_t n = TwtReadSegNum(frame.data);
    const MessageKey key{t->id, frame.sourceNode, sequence};
    const SegmentVerdict verdict = JudgeSegment(t->id, key, n);
    if (verdict == SegmentVerdict::Drop)
        return;
    if (verdict == SegmentVerdict::Reacknowledge) {
        TwtIncStat(t->id, kTwtStatDuplicate);
        QueueAck(t, frame.sourceNode, Kind::SegmentAck, sequence, n);
        return;
    }
    const uint16_t length = static_cast<uint16_t>(frame.length - 3);
    // Added in 32 bits, because in 16 bits 65000 + 1000 would wrap to 464 and pass. A segment
    // refused here gets no acknowledgement.
    if (uint32_t{r.length} + length > 65535)
        return;
    std::memcpy(r.buffer + r.length, frame.data + 3, length);
    r.length = static_cast<uint16_t>(r.length + length);
    if (n == kTwtLastSegment) {
        const TwtRxFrame message{t->id, frame.sourceNode, r.buffer, r.length};
        // Must come before the reset, since the message points into the reassembly buffer.
        // Services that need the data later have to copy it during the call.
        DeliverToServices(message);
        ResetReassembly();
        r.completed = key;
    } else {
        // The key is set only after the bytes are in the buffer, and for segment 0 this is what
        // makes the reassembly active.
        r.key = key;
        r.lastSegment = n;
    }
    TwtIncStat(t->id, kTwtStatSegmentStored);
    QueueAck(t, frame.sourceNode, Kind::SegmentAck, sequence, n);
}

// A duplicate is not delivered again but is still acknowledged, since the peer repeats a frame
// when our first acknowledgement was lost. The number is remembered before delivery, so a repeat
// arriving during the callbacks is already recognised.
void ReceiveReliable(TransportRecord* t, const TwtRxFrame& frame, uint8_t sequence)
{
    if (TwtIsDuplicate(frame.sourceNode, sequence) != 0) {
        TwtIncStat(t->id, kTwtStatDuplicate);
    } else if (TwtRememberSeq(frame.sourceNode, sequence)) {
        const TwtRxFrame payload{t->id, frame.sourceNode, frame.data + 2,
                                 static_cast<uint16_t>(frame.length - 2)};
        DeliverToServices(payload);
        TwtIncStat(t->id, kTwtStatDelivered);
    }
    QueueAck(t, frame.sourceNode, Kind::Ack, sequence, 0);
}

void ReceiveAck(TransportRecord* t, uint8_t node, uint8_t sequence)
{
    for (TransactionSlot* slot = g_twt.activeHead; slot; slot = slot->next) {
        if (slot->transport != t || slot->node != node || slot->sequence != sequence)
            continue;
        // A ready slot is accepted too: the retry timer may have put it back in the queue just
        // before the late acknowledgement arrived, and the match then spares the repeat.
        if (slot->state != kTwtSlotAwaitingAck && slot->state != kTwtSlotReliableReady &&
            slot->state != kTwtSlotDatagram)
            continue;
        WinTimerCancelAndReset(&slot->retryTimer);
        // The client is not told here. The transport may still hold the payload, so the slot waits
        // for CompletionTimerCB, which checks that.
        slot->state = kTwtSlotAcknowledged;
        ArmCompletionTimer();
        TwtIncStat(t->id, kTwtStatAckMatched);
        return;
    }
    TwtIncStat(t->id, kTwtStatAckUnmatched);
}

void ReceiveSegmentAck(TransportRecord* t, uint8_t node, uint8_t sequence, uint8_t n)
{
    for (auto& segment : g_twt.segments) {
        if (segment.transport != t || segment.node != node || segment.sequence != sequence)
            continue;
        if (segment.state != kTwtSlotSegmentAwaitingAck && segment.state != kTwtSlotSegmentReady)
            continue;
        // An acknowledgement for another segment than the current one is counted as unmatched. If
        // segment 0 is acknowledged twice, the second copy finds segment 1 current and does not
        // move the offset again.
        if (segment.segment != n)
            break;
        WinTimerCancelAndReset(&segment.retryTimer);
        if (n == kTwtLastSegment) {
            segment.state = kTwtSlotAcknowledged;
            ArmCompletionTimer();
        } else {
            const uint16_t rest = static_cast<uint16_t>(segment.totalLength - segment.offset);
            // Moves past the bytes just acknowledged, using the same length rule as
            // PrepareSegmentFrame; the two must agree or bytes would be skipped or repeated. Each
            // new segment starts with a full set of tries.
            segment.offset = static_cast<uint16_t>(
                segment.offset + (rest <= t->largestPayload ? rest : t->largestPayload));
            segment.segment = TwtNextSegNum(segment.segment);
            segment.triesLeft = static_cast<uint16_t>(segment.retries + 1);
            segment.state = kTwtSlotSegmentReady;
        }
        TwtIncStat(t->id, kTwtStatSegmentAckMatched);
        return;
    }
    TwtIncStat(t->id, kTwtStatSegmentAckUnmatched);
}

// Returns false for frames that are dropped before any reply is considered.
bool DispatchFrame(TransportRecord* t, const TwtRxFrame& frame)
{
    // Checked in two steps: two bytes must be there before the type can be read, and only the type
    // tells whether a third header byte is needed.
    if (frame.length < 2 || frame.data == nullptr) {
        TwtIncStat(t->id, kTwtStatBadFrame);
        return false;
    }
    uint8_t sequence = 0;
    const uint8_t type = TwtReadHeader(frame.data, &sequence);
    if (type == 0) {
        TwtIncStat(t->id, kTwtStatBadFrame);
        return false;
    }
    if (frame.length < TwtHeaderLength(type)) {
        TwtIncStat(t->id, kTwtStatBadFrame);
        return false;
    }
    switch (type) {
    case kTwtFrameReliable:
        ReceiveReliable(t, frame, sequence);
        break;
    case kTwtFrameDatagram: {
        const TwtRxFrame payload{t->id, frame.sourceNode, frame.data + 2,
                                 static_cast<uint16_t>(frame.length - 2)};
        DeliverToServices(payload);
        TwtIncStat(t->id, kTwtStatDelivered);
        break;
    }
    case kTwtFrameSegment:
        ReceiveSegment(t, frame, sequence);
        break;
    case kTwtFrameAck:
        ReceiveAck(t, frame.sourceNode, sequence);
        break;
    case kTwtFrameSegmentAck:
        ReceiveSegmentAck(t, frame.sourceNode, sequence, TwtReadSegNum(frame.data));
        break;
    case kTwtFrameUnused7:
        TwtIncStat(t->id, kTwtStatType7);
        break;
    default:
        break;
    }
    return true;
}

DuplicateEntry* FindDuplicateEntry(uint8_t node)
{
    for (auto& entry : g_twt.duplicates)
        if (entry.node == node)
            return &entry;
    return nullptr;
}

// Returns true, after a debug message, when the layer has not been set up. Callers hold the lock
// and must release it before returning the error.
bool NotInitialised(const char* function)
{
    if (g_twt.initialised)
        return false;
    DebugPrintf("\r\n%s() call when not initialized!\r\n\r\n", function);
    return true;
}

} // namespace

// ---- Public --------------------------------------------------------------

int TwtInit()
{
    Lock();
    if (g_twt.initialised) {
        Unlock();
        DebugPrintf("TwtInit() called twice!\r\n");
        return kTwtAlreadyInitialised;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "TWT CS");
    ResetTables();
    // Numbering starts at the low byte of the tick count. Should that be 255, the first TwtNextSeq
    // wraps to 0, so 255 is not handed out.
    g_twt.sequenceCounter = static_cast<uint8_t>(host::TickCount() & 0xFF);
    g_twt.initialised = true;
    Unlock();
    return kTwtOk;
}

void TwtResetForTests()
{
    // Timers are cancelled before ResetTables overwrites their ids. Clearing initialised lets
    // TwtInit run again.
    Lock();
    for (auto& slot : g_twt.slots)
        WinTimerCancelAndReset(&slot.retryTimer);
    for (auto& segment : g_twt.segments)
        WinTimerCancelAndReset(&segment.retryTimer);
    WinTimerCancelAndReset(&g_twt.completionTimer);
    ResetTables();
    g_twt.initialised = false;
    Unlock();
}

int TwtRegisterTransport(const TwtTransportReg* reg)
{
    if (!reg || !reg->send)
        return kTwtMissingCallback;
    // Below 4 bytes a segment could carry no payload at all.
    if (reg->largestFrame < 4)
        return kTwtBadLargestFrame;
    if (reg->transportId == 0)
        return kTwtNoSuchTransport;
    Lock();
    if (NotInitialised("TwtRegisterTransport")) {
        Unlock();
        return kTwtNotInitialised;
    }
    if (FindTransport(reg->transportId)) {
        Unlock();
        return kTwtTransportRegistered;
    }
    for (auto& t : g_twt.transports) {
        if (t.id != 0)
            continue;
        t = TransportRecord{};
        // Three bytes are reserved for the longest header, so the smallest accepted frame of 4
        // leaves a payload of 1.
        t.largestPayload = static_cast<uint16_t>(reg->largestFrame - 3);
        t.retryPeriodMs = reg->retryPeriodMs;
        t.send = reg->send;
        t.busy = 0;
        t.id = reg->transportId;
        // All nodes start as unreachable on the TCP transport. Datagrams to a node are reported as
        // failed until TwtSetNodeState clears its flag.
        if (t.id == kTwtTransportTcp)
            for (auto& flag : g_twt.unreachable)
                flag = 1;
        Unlock();
        return kTwtOk;
    }
    Unlock();
    return kTwtNoFreeTransportRecord;
}

int TwtRegisterService(const TwtServiceReg* reg)
{
    if (!reg || !reg->receive || !reg->complete)
        return kTwtMissingCallback;
    if (reg->serviceId == 255)
        return kTwtBadServiceId;
    Lock();
    if (NotInitialised("TwtRegisterService")) {
        Unlock();
        return kTwtNotInitialised;
    }
    if (FindService(reg->serviceId)) {
        Unlock();
        return kTwtServiceRegistered;
    }
    for (auto& service : g_twt.services) {
        if (service.serviceId != 255)
            continue;
        service.receive = reg->receive;
        service.complete = reg->complete;
        service.serviceId = reg->serviceId;
        Unlock();
        return kTwtOk;
    }
    Unlock();
    return kTwtNoFreeServiceRecord;
}

// Needs no check for initialisation, because without a registered transport the lookup fails
// first. After kTwtOk the buffer belongs to this layer until the completion callback; on an error
// no completion follows and the caller keeps it.
int TwtSend(TwtSendRequest* request)
{
    if (!request)
        return kTwtNoSuchTransport;
    Lock();
    TransportRecord* t = FindTransport(request->transportId);
    if (!t) {
        Unlock();
        return kTwtNoSuchTransport;
    }
    ServiceRecord* service = FindService(request->serviceId);
    if (!service) {
        Unlock();
        return kTwtNoSuchService;
    }
    const uint8_t sequence = TwtNextSeq();
    // Written before the message is queued, so the caller's variable is filled before any
    // completion for it can run. It is also written, and the number used up, when queueing then
    // fails.
    if (request->outSequence)
        *request->outSequence = sequence;
    QueueRequest q;
    q.service = service;
    q.transport = t;
    q.node = request->node;
    q.buffer = request->buffer;
    q.length = request->length;
    q.sequence = sequence;
    // The tunnel carries frames reliably itself: no retries there.
    q.retries = t->id == kTwtTransportTcp ? 0 : request->retries;
    q.retriesRequested = request->retries;
    q.tag = request->tag;
    const int result = QueueMessage(q);
    if (result != kTwtOk) {
        TwtIncStat(t->id, result == kTwtNoFreeSlot ? kTwtStatNoSlot : kTwtStatNoSegmentSlot);
        Unlock();
        return result;
    }
    // On a busy transport the message just stays queued, and the completion run after the next
    // status report picks it up. Either branch releases the lock once.
    if (t->busy == 0)
        TransmitNext(t);
    else
        Unlock();
    return kTwtOk;
}

// Handles the frame and then uses an idle transport at once, so an acknowledgement queued by
// DispatchFrame need not wait for a timer. Only one frame goes out here; further ones follow after
// its status report.
void TwtReceiveFrame(const TwtRxFrame* frame)
{
    if (!frame)
        return;
    Lock();
    TransportRecord* t = FindTransport(frame->transportId);
    if (!t || !DispatchFrame(t, *frame)) {
        Unlock();
        return;
    }
    if (t->busy == 0)
        TransmitNext(t);
    else
        Unlock();
}

// Ends the transport's hold on the payload and makes it idle. No client is called and nothing is
// sent from here: both are left to the completion timer, so a transport may report from within its
// own send function.
void TwtTransportStatus(TwtTransportId transportId, uint32_t status)
{
    Lock();
    TransportRecord* t = FindTransport(transportId);
    if (!t) {
        Unlock();
        return;
    }
    uint8_t sequence = 0;
    const uint8_t type = TwtReadHeader(t->header, &sequence);
    if (type == 0) {
        TwtIncStat(transportId, kTwtStatBadFrame);
        Unlock();
        return;
    }
    TwtIncStat(transportId, kTwtStatStatusReceived);
    TransactionSlot* slot = t->heldSlot;
    SegmentSlot* segment = t->heldSegment;
    // A failed status ends a reliable message only when no tries are left. Otherwise the slot is
    // unchanged and its running retry timer brings the next attempt; a good status changes nothing
    // either, since only the peer's acknowledgement counts.
    if (type == kTwtFrameReliable && slot && status == kTwtStatusFailed && slot->triesLeft == 0 &&
        (slot->state == kTwtSlotAwaitingAck || slot->state == kTwtSlotReliableReady)) {
        WinTimerCancelAndReset(&slot->retryTimer);
        slot->state = kTwtSlotFailed;
    } else if (type == kTwtFrameDatagram && slot && slot->state == kTwtSlotDatagram) {
        slot->state = status == kTwtStatusSent ? kTwtSlotDatagramSent : kTwtSlotDatagramFailed;
    } else if (type == kTwtFrameSegment && segment && status == kTwtStatusFailed &&
               segment->triesLeft == 0 && segment->state == kTwtSlotSegmentAwaitingAck) {
        WinTimerCancelAndReset(&segment->retryTimer);
        segment->state = kTwtSlotFailed;
    }
    TwtIncStat(transportId, kTwtStatStatusDone);
    // Cleared for each frame type. After an acknowledgement frame both are already null, and only
    // busy matters.
    t->heldSlot = nullptr;
    t->heldSegment = nullptr;
    t->busy = 0;
    ArmCompletionTimer();
    Unlock();
}

int TwtSetNodeState(TwtTransportId transportId, uint8_t node, uint32_t unreachable)
{
    CritSectGuard guard(&g_lock);
    if (!FindTransport(transportId))
        return kTwtNoSuchTransport;
    if (transportId != kTwtTransportTcp)
        return kTwtNotTcpTransport;
    if (node >= kTwtReachabilityEntries)
        return kTwtBadNode;
    g_twt.unreachable[node] = unreachable != 0 ? 1 : 0;
    return kTwtOk;
}

bool TwtNodeUnreachableForTests(uint8_t node)
{
    CritSectGuard guard(&g_lock);
    return node >= kTwtReachabilityEntries || g_twt.unreachable[node] != 0;
}

void TwtClearStats()
{
    CritSectGuard guard(&g_lock);
    std::memset(g_twt.stats, 0, sizeof(g_twt.stats));
}

uint16_t TwtGetStat(TwtTransportId transportId, uint32_t index)
{
    if (transportId < 1 || transportId > kTwtStatTransports || index >= kTwtStatCount)
        return 0;
    // Transport ids start at 1 and rows at 0, so id 1 uses row 0. The range check above keeps 0
    // from wrapping to a huge index.
    CritSectGuard guard(&g_lock);
    return g_twt.stats[transportId - 1][index];
}

void TwtIncStat(TwtTransportId transportId, uint32_t index)
{
    if (transportId < 1 || transportId > kTwtStatTransports || index >= kTwtStatCount)
        return;
    // Most callers already hold the lock, so this relies on the critical section letting its owner
    // enter again. The counters are 16 bits wide and go from 65535 back to 0.
    CritSectGuard guard(&g_lock);
    ++g_twt.stats[transportId - 1][index];
}

bool TwtIsReadyToSend(uint32_t state)
{
    return state == kTwtSlotReliableReady || state == kTwtSlotDatagram || state == kTwtSlotAckReady ||
           state == kTwtSlotSegmentReady || state == kTwtSlotSegmentAckReady;
}

uint8_t TwtNextSeq()
{
    CritSectGuard guard(&g_lock);
    // Yields 0 to 254 in a circle: after 254 the counter reaches 255 and is set to 0 at once.
    ++g_twt.sequenceCounter;
    if (g_twt.sequenceCounter == 255)
        g_twt.sequenceCounter = 0;
    return g_twt.sequenceCounter;
}

uint8_t TwtNextSegNum(uint8_t segment)
{
    const uint8_t next = static_cast<uint8_t>(segment + 1);
    // Skips 0 and 255 when wrapping, so 254 is followed by 1. Segment 0 therefore always means the
    // start of a message, which is how JudgeSegment recognises one.
    return (next == 0 || next == 255) ? 1 : next;
}

// Returns 0 for a new number, 1 for a remembered one and 2 for the invalid number 255. The free
// places in last also hold 255, so that value could not be told from an empty place.
int TwtIsDuplicate(uint8_t node, uint8_t sequence)
{
    if (sequence == 255)
        return 2;
    CritSectGuard guard(&g_lock);
    const DuplicateEntry* entry = node == kTwtNoNode ? nullptr : FindDuplicateEntry(node);
    if (!entry)
        return 0;
    for (uint8_t last : entry->last)
        if (last == sequence)
            return 1;
    return 0;
}

bool TwtRememberSeq(uint8_t node, uint8_t sequence)
{
    // 255 marks a free entry, so node 255 (none) cannot be remembered.
    if (sequence == 255 || node == kTwtNoNode)
        return false;
    CritSectGuard guard(&g_lock);
    if (DuplicateEntry* entry = FindDuplicateEntry(node)) {
        // Advances before writing, so ring stays on the newest number. With a depth of 4, the
        // numbers 10, 11, 12, 13 fill places 0 to 3, and 14 replaces 10.
        entry->ring = static_cast<uint8_t>((entry->ring + 1) % kTwtDuplicateDepth);
        entry->last[entry->ring] = sequence;
        return true;
    }
    // Looking up the none node finds a free entry. Its first number goes to place 0, where ring
    // already points.
    if (DuplicateEntry* entry = FindDuplicateEntry(kTwtNoNode)) {
        entry->node = node;
        entry->last[entry->ring] = sequence;
        return true;
    }
    return false;
}

// Reads two bytes, which the caller must know to be there. Types of 8 and above come back as 0,
// the same as an invalid type, so callers have one value to test.
uint8_t TwtReadHeader(const uint8_t* frame, uint8_t* sequence)
{
    *sequence = frame[1];
    return frame[0] >= 8 ? 0 : frame[0];
}

uint8_t TwtReadSegNum(const uint8_t* frame)
{
    return frame[2];
}

uint16_t TwtHeaderLength(uint8_t type)
{
    return (type == kTwtFrameSegment || type == kTwtFrameSegmentAck) ? 3 : 2;
}

// Returns the header length written, 2 or 3. The third byte is left untouched for types without a
// segment number, so out must have room for 3 bytes only for segment frames and their
// acknowledgements.
uint16_t TwtWriteHeader(uint8_t* out, uint8_t type, uint8_t sequence, uint8_t segment)
{
    out[0] = type;
    out[1] = sequence;
    if (TwtHeaderLength(type) == 3) {
        out[2] = segment;
        return 3;
    }
    return 2;
}

// Writes one line per used slot and returns the length without the final zero. Long messages are
// not listed, as they live in the segment slots.
size_t TwtDumpSlots(char* text, size_t size)
{
    if (!text || size == 0)
        return 0;
    text[0] = '\0';
    CritSectGuard guard(&g_lock);
    size_t used = 0;
    for (int i = 0; i < kTwtTransactionSlots; ++i) {
        const TransactionSlot& slot = g_twt.slots[i];
        if (slot.state == kTwtSlotFree)
            continue;
        // Stops while there is still some room left instead of starting a row that may be cut. A
        // buffer of 100 bytes therefore yields an empty text even when slots are in use.
        if (used + 100 >= size)
            break;
        int written;
        if (slot.transport)
            written = std::snprintf(text + used, size - used,
                                    "idx %d- state %d  org trycnt %d  trycnt %d  sndtmr %d  seq# %d  "
                                    "xprt id %d  xprt state %d\r\n",
                                    i, static_cast<int>(slot.state), slot.retriesRequested,
                                    slot.triesLeft, slot.retryTimer, slot.sequence,
                                    slot.transport->id, static_cast<int>(slot.transport->busy));
        else
            written = std::snprintf(text + used, size - used,
                                    "idx %d- state %d  org trycnt %d  trycnt %d  sndtmr %d  seq# %d\r\n",
                                    i, static_cast<int>(slot.state), slot.retriesRequested,
                                    slot.triesLeft, slot.retryTimer, slot.sequence);
        // used grows only by rows that fitted completely, so the returned length never runs past
        // the buffer.
        if (written < 0 || used + static_cast<size_t>(written) >= size)
            break;
        used += static_cast<size_t>(written);
    }
    return used;
}
