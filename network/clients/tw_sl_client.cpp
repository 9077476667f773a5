// The list client. See tw_sl_client.h.
//
// Every send is entered and left with the lock held and releases it around
// TwtSend; afterwards the record is looked up again by its key, since the
// list may have been dropped meanwhile. Completions are matched to lists by
// their tag: bit 7 set for a subscribe, renew or unsubscribe (the request
// counter), clear for an element request (the element counter).
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sl_client_internal.h"

#include "network/clients/tw_sv_db.h"
#include "platform/buff_pool.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <algorithm>
#include <cstring>

namespace {

// Keeps a fixed table of subscribed lists and fetches their elements into the TwSvDb store batch
// by batch. SubscribeEx creates records, a completion turns them from new to subscribed, and two
// repeating timers renew them and count down those no longer wanted. A status with a new size
// restarts the fetch; FetchNext asks for what is missing, and a one-shot timer per list brings it
// back until the limits around the window are reached. The state in g_sl is shared under g_lock,
// which is released for sends and events, so a record may have changed hands after either.
constexpr uint8_t kNoTag = 255;
constexpr uint8_t kNoNode = 255;
// A countdown with this value is not running; Sweep counts only smaller ones.
constexpr uint8_t kOff = 255;
// Counters run from 0 to 126, so with kRequestTagBit the largest tag is 126 + 128 = 254 and never
// equals kNoTag.
constexpr uint8_t kCounterLast = 126;
constexpr uint8_t kRequestTagBit = 0x80;
constexpr uint8_t kNoSequence = 255;
constexpr uint32_t kOptionPositionReports = 1u << 0;

// One list, identified by listId, transport and node together. The default values describe a free
// record, but freeing one goes through ResetList, since its element timer may still be running.
struct TwSlList {
    uint32_t transport = 0;
    uint8_t node = kNoNode;
    uint16_t listId = kTwSlAllLists;
    // Raised by each RestartFetch and sent with element requests; ProcessListElement stores only
    // elements that carry the current value.
    uint8_t generation = 0;
    uint8_t requestTag = kNoTag;
    uint8_t elementTag = kNoTag;
    uint32_t state = kTwSlFree;
    uint16_t elementTimer = kWinTimerNone;
    uint32_t fetchState = kTwSlFetchIdle;
    uint16_t size = 0;
    uint16_t start = 0;
    uint16_t count = 0;
    uint16_t elementTimeout = 0;
    uint16_t limitBehind = 0;
    // Fetching ahead stops once fetchedAhead reaches this; 0 turns the side off. limitBehind works
    // the same way.
    uint16_t limitAhead = 0;
    uint8_t batch = 0;
    // How far the walk has got on each side of start, counting elements that were already stored
    // as well.
    uint16_t fetchedBehind = 0;
    uint16_t fetchedAhead = 0;
    uint8_t direction = 1;
    // Sweeps left until a list missing from the last SubscribeEx is dropped.
    uint8_t unrequestedCountdown = kOff;
    // Sweeps left until a list whose request failed is reported as emptied.
    uint8_t failureCountdown = kOff;
    uint32_t options = 0;
    uint8_t requested = 0;
    uint8_t received = 0;
};

struct ListKey {
    uint16_t listId;
    uint32_t transport;
    uint8_t node;
};

enum TrackedState : uint32_t {
    kTrackedNone = 0,
    kTrackedPending = 1,
    kTrackedDone = 2,
    // A completion that overtook its tracked send's return from TwtSend.
    kTrackedEarly = 3,
};

struct Tracked {
    uint32_t state = kTrackedNone;
    uint32_t status = 0;
    uint8_t tag = 0;
};

struct TwSlClientState {
    bool initialised = false;
    TwSlList lists[kTwSlLists];
    uint8_t mode = 0;
    uint8_t requestCounter = 0;
    uint8_t elementCounter = 0;
    TwSlEventFn callback = nullptr;
    void* context = nullptr;
    uint16_t stats[kTwSlStatCount] = {};
    Tracked tracked[kNoSequence];
    // Tracked sends now inside TwtSend. While this is above 0, SendComplete keeps completions it
    // cannot place yet as kTrackedEarly.
    int trackedSending = 0;
    uint16_t renewalTimer = kWinTimerNone;
    uint16_t expiryTimer = kWinTimerNone;
    uint8_t poolArea[kBuffPoolListClient.totalSize] = {};
    BuffPool pool{};
};

CritSect g_lock;
TwSlClientState g_sl;

void Count(uint32_t index)
{
    ++g_sl.stats[index];
}

uint8_t NextCounter(uint8_t* counter)
{
    const uint8_t value = *counter;
    *counter = value >= kCounterLast ? 0 : uint8_t(value + 1);
    return value;
}

void PutU16(uint8_t* out, uint16_t value)
{
    out[0] = uint8_t(value >> 8);
    out[1] = uint8_t(value);
}

uint16_t ReadU16(const uint8_t* bytes)
{
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

bool Used(const TwSlList& list)
{
    return list.state != kTwSlFree;
}

bool Linear()
{
    return (g_sl.mode & kTwSlModeLinear) != 0;
}

// A copy, so it still names the list after the record has been reset or reused.
ListKey KeyOf(const TwSlList& list)
{
    return {list.listId, list.transport, list.node};
}

TwSlList* FindById(uint16_t listId)
{
    for (TwSlList& list : g_sl.lists) {
        if (Used(list) && list.listId == listId)
            return &list;
    }
    return nullptr;
}

TwSlList* FindByKey(const ListKey& key)
{
    for (TwSlList& list : g_sl.lists) {
        if (Used(list) && list.listId == key.listId && list.transport == key.transport && list.node == key.node)
            return &list;
    }
    return nullptr;
}

// The list a processor's message may act on: one this panel subscribed (or
// is subscribing) from the sender's transport and node.
TwSlList* FindForSender(uint16_t listId, const TwtRxFrame& frame)
{
    TwSlList* list = FindByKey({listId, frame.transportId, frame.sourceNode});
    return list && (list->state == kTwSlNew || list->state == kTwSlSubscribed) ? list : nullptr;
}

void ResetList(TwSlList& list)
{
    WinTimerCancelAndReset(&list.elementTimer);
    list = TwSlList{};
}

void ElementTimerCB(uint32_t id);

void ArmElementTimer(TwSlList& list, uint32_t ms)
{
    // Replaces a running timer, so a list has at most one. The delay is cut to fit 16 bits: 70000
    // becomes 65534, where the plain cast would give 4464.
    WinTimerCancelAndReset(&list.elementTimer);
    list.elementTimer = WinTimerStartOneShot(ElementTimerCB, uint16_t(std::min<uint32_t>(ms, 65534)));
    list.fetchState = kTwSlFetchTimerArmed;
    if (list.elementTimer == kWinTimerNone)
        DebugPrintf("TwSLClient - no element timer for list %d\r\n", list.listId);
}

// Calls the event callback with the lock released; entered and left with it
// held.
void PostEvent(TwSlEvent* event)
{
    // Both are read before the lock is released, as SetCallback may replace them meanwhile; the
    // context then belongs to the callback being called.
    const TwSlEventFn callback = g_sl.callback;
    event->context = g_sl.context;
    if (!callback)
        return;
    CritSectLeave(&g_lock);
    callback(event);
    CritSectEnter(&g_lock);
}

// Hands one message to the transaction layer; entered and left with the
// lock held. False when it did not go out.
// The three traces of a message that did not go out.
enum class SendTrace { Request, Renew, Element };

bool Send(const ListKey& key, const uint8_t* bytes, uint16_t length, uint8_t retries, uint8_t tag, bool track,
          uint32_t failureCounter, SendTrace trace)
{
    auto* buffer = static_cast<uint8_t*>(BuffPoolGetBuffer(&g_sl.pool));
    if (!buffer) {
        Count(kTwSlStatNoBuffer);
        return false;
    }
    std::memcpy(buffer, bytes, length);
    uint8_t sequence = kNoSequence;
    TwtSendRequest request{kTwSlServiceId, TwtTransportId(key.transport), key.node, buffer, length, retries,
                           &sequence, tag};
    // Counted before the lock is released, so a completion that runs before TwtSend returns finds
    // it above 0.
    if (track)
        ++g_sl.trackedSending;
    CritSectLeave(&g_lock);
    const int result = TwtSend(&request);
    CritSectEnter(&g_lock);
    if (track) {
        // The sequence is known only now. If its completion was already here, the entry keeps that
        // status and is done; otherwise SendComplete will finish it.
        if (result == kTwtOk && sequence < kNoSequence) {
            Tracked& entry = g_sl.tracked[sequence];
            entry.state = entry.state == kTrackedEarly ? kTrackedDone : kTrackedPending;
        }
        // While a tracked send is open, an early entry may be its own. After the last one the
        // leftovers belong to no tracked send and are cleared.
        if (--g_sl.trackedSending == 0) {
            for (Tracked& entry : g_sl.tracked) {
                if (entry.state == kTrackedEarly)
                    entry = Tracked{};
            }
        }
    }
    if (result == kTwtOk)
        return true;
    // After a success the buffer stays with the transaction layer until SendComplete frees it;
    // only a refused one is freed here.
    BuffPoolFreeBuffer(&g_sl.pool, buffer);
    Count(failureCounter);
    switch (trace) {
    case SendTrace::Request: DebugPrintf("--------- TwSlClient twt send failed  %x\r\n", result); break;
    case SendTrace::Renew:
        DebugPrintf("TwSLClient::SendRenew() --------- TwSlClient twt send failed  %x\r\n", result);
        break;
    case SendTrace::Element: DebugPrintf("--------- TwSlClient twt send failed %x\r\n", result); break;
    }
    return false;
}

// SUBSCRIBE, RENEW or UNSUBSCRIBE of one list; entered with the lock held.
void SendRequest(TwSlList& list, uint8_t type, bool track)
{
    // Byte 0 is the type, bytes 1 and 2 the list id and byte 3 a constant 1, which an unsubscribe
    // leaves out by sending 3 bytes.
    uint8_t message[4] = {type, 0, 0, 1};
    PutU16(message + 1, list.listId);
    const uint16_t length = type == kTwMsgSlUnsubscribe ? 3 : 4;
    // Stored before the send because the completion can arrive while the lock is released. Counter
    // 5 goes out as tag 133, and SendComplete strips it back to 5.
    list.requestTag = NextCounter(&g_sl.requestCounter);
    const ListKey key = KeyOf(list);
    const SendTrace trace = type == kTwMsgSlRenew ? SendTrace::Renew : SendTrace::Request;
    if (Send(key, message, length, kTwSlRetries, uint8_t(list.requestTag | kRequestTagBit), track,
             kTwSlStatRequestSendFailed, trace))
        return;
    if (TwSlList* again = FindByKey(key))
        again->requestTag = kNoTag;
}

// Sends the message of type for every list in state. The lock is released
// during each send, so each record's state is read anew.
void SendForState(uint32_t state, uint8_t type, bool track)
{
    for (TwSlList& list : g_sl.lists) {
        if (list.state == state)
            SendRequest(list, type, track);
    }
}

// A linear list ends at size: start 95 with 5 fetched leaves no room in a list of 100. Otherwise
// the list is a ring, and fetchedAhead < size stops after one full turn. The sum is 32 bits wide,
// so it cannot wrap at 65536.
bool HasRoomAhead(const TwSlList& list)
{
    if (list.limitAhead == 0)
        return false;
    if (Linear())
        return list.fetchedAhead < list.limitAhead && uint32_t{list.start} + list.fetchedAhead < list.size;
    return list.fetchedAhead < list.limitAhead && list.fetchedAhead < list.size;
}

bool HasRoomBehind(const TwSlList& list)
{
    if (list.limitBehind == 0)
        return false;
    // Room lasts until the walk has passed element 0: with start 12 and batch 5 it fetches at 0, 5
    // and 10 and stops at 15.
    if (Linear())
        return list.fetchedBehind < list.limitBehind && list.fetchedBehind <= list.start;
    return list.fetchedBehind < list.limitBehind && list.fetchedBehind < list.size;
}

// An element counts as missing when the store has no length for it, and also when it is stored but
// set to expire.
bool Missing(uint16_t listId, uint16_t index)
{
    uint16_t length = 0, expiry = kTwSvDbNoExpiry;
    if (TwSvDbGetLength(listId, index, &length) != 0)
        return true;
    return TwSvDbGetExpiry(listId, index, &expiry) == 0 && expiry != kTwSvDbNoExpiry;
}

// Asks for the missing or expiring elements of one batch from first.
void RequestMissing(TwSlList& list, uint32_t first)
{
    // The batch is narrowed to the span from the first to the last missing element, so stored ones
    // in between are asked for again. With first 20, batch 10 and elements 22, 23 and 27 missing,
    // it asks for 6 from 22. With none missing nothing is sent and fetchState stays idle, which
    // tells FetchNext to move on.
    int32_t firstMissing = -1, lastMissing = -1;
    for (uint32_t index = first; index < first + list.batch && index < list.size; ++index) {
        if (!Missing(list.listId, uint16_t(index)))
            continue;
        if (firstMissing < 0)
            firstMissing = int32_t(index);
        lastMissing = int32_t(index);
    }
    if (firstMissing < 0)
        return;
    const uint8_t count = uint8_t(lastMissing - firstMissing + 1);
    uint8_t message[7] = {kTwMsgSlGetElements};
    PutU16(message + 1, list.listId);
    PutU16(message + 3, uint16_t(firstMissing));
    message[5] = count;
    message[6] = list.generation;
    list.requested = count;
    list.received = 0;
    list.fetchState = kTwSlFetchWaiting;
    list.elementTag = NextCounter(&g_sl.elementCounter);
    const ListKey key = KeyOf(list);
    if (Send(key, message, sizeof message, kTwSlRetries, list.elementTag, false, kTwSlStatElementSendFailed,
             SendTrace::Element))
        return;
    if (TwSlList* again = FindByKey(key)) {
        again->elementTag = kNoTag;
        again->fetchState = kTwSlFetchSendFailed;
    }
}

// Counts a batch found complete and picks the side for the next one. Ahead goes first: a ring
// turns behind only after count plus one batch, so at fetchedAhead 15 with count 10 and batch 5,
// while a linear list may turn after each batch. A step behind turns ahead again if room is left
// there.
void AdvanceWindow(TwSlList& list)
{
    if (list.direction == 1) {
        if (!HasRoomAhead(list))
            return;
        list.fetchedAhead = uint16_t(std::min<uint32_t>(list.fetchedAhead + list.batch, 0xFFFF));
        const bool ringDone = Linear() || list.fetchedAhead >= uint32_t{list.count} + list.batch;
        if (HasRoomBehind(list) && ringDone)
            list.direction = 0;
        return;
    }
    if (!HasRoomBehind(list))
        return;
    list.fetchedBehind = uint16_t(std::min<uint32_t>(list.fetchedBehind + list.batch, 0xFFFF));
    if (HasRoomAhead(list))
        list.direction = 1;
}

// Index at which the batch before the walked part starts. Linear: start 20, behind 5 and batch 5
// give 10, and the result is cut at 0. Ring: p is the lower edge of the walked part, taken round
// the end; start 3, behind 0, batch 5 and size 100 give p 3 and then 3 + 100 - 5 = 98.
uint32_t FirstBehind(const TwSlList& list)
{
    const int32_t start = list.start, behind = list.fetchedBehind, batch = list.batch, size = list.size;
    if (Linear()) {
        if (start < behind)
            DebugPrintf("++++  ASSERT, shouldn't happen 2\r\n");
        return uint32_t(std::max(0, start - batch - behind));
    }
    const int32_t p = start < behind ? start + size - behind : start - behind;
    if (p >= batch)
        return uint32_t(p - batch);
    return batch < size ? uint32_t(p + size - batch) : uint32_t(p);
}

// Entered with the lock held; the record may be gone after a send, so the
// rest runs on the record found again by its key.
void FetchNext(TwSlList& list)
{
    const ListKey key = KeyOf(list);
    // Idle here means that no request is out. The window moves only when RequestMissing leaves it
    // idle, and a 0 ms timer then takes the next batch. After a request the state is waiting: the
    // elements or the completion arm the timer, and the same batch is checked again, so elements
    // that did not come are asked for once more.
    list.fetchState = kTwSlFetchIdle;
    bool room = false;
    if (list.direction == 1 && HasRoomAhead(list)) {
        room = true;
        uint32_t first = uint32_t{list.start} + list.fetchedAhead;
        if (!Linear() && first >= list.size)
            first -= list.size;
        else if (Linear() && first >= list.size)
            DebugPrintf("++++  ASSERT, shouldn't happen 1  start %d  workingcount %d  listsize %d\r\n", list.start,
                        list.fetchedAhead, list.size);
        RequestMissing(list, first);
    } else if (list.direction == 0 && HasRoomBehind(list)) {
        room = true;
        RequestMissing(list, FirstBehind(list));
    }
    TwSlList* again = FindByKey(key);
    if (!room || !again)
        return;
    if (again->fetchState == kTwSlFetchIdle) {
        AdvanceWindow(*again);
        ArmElementTimer(*again, 0);
    } else if (again->fetchState == kTwSlFetchSendFailed) {
        ArmElementTimer(*again, kTwSlRetryMs);
    }
}

// Begins the walk again at start. It fetches at once only from idle; with a request out or an
// armed timer kept, the later timer runs FetchNext on the reset counts. The new generation keeps
// elements of the earlier request from being stored.
void RestartFetch(TwSlList& list, bool keepTimer)
{
    list.generation = uint8_t(list.generation + 1);
    list.fetchedAhead = list.fetchedBehind = 0;
    list.direction = 1;
    if (!keepTimer && list.fetchState == kTwSlFetchTimerArmed) {
        WinTimerCancelAndReset(&list.elementTimer);
        list.fetchState = kTwSlFetchIdle;
    }
    if (list.fetchState == kTwSlFetchIdle)
        FetchNext(list);
}

void ElementTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    for (TwSlList& list : g_sl.lists) {
        if (Used(list) && list.elementTimer == id) {
            // The one-shot timer is spent, so its id is cleared before FetchNext arms another and
            // tries to cancel this one.
            list.elementTimer = kWinTimerNone;
            FetchNext(list);
            return;
        }
    }
}

void RenewalTimerCB(uint32_t id);
void ExpiryTimerCB(uint32_t id);

void Renew()
{
    SendForState(kTwSlNew, kTwMsgSlSubscribe, false);
    SendForState(kTwSlSubscribed, kTwMsgSlRenew, false);
}

void RenewalTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    if (g_sl.renewalTimer == kWinTimerNone || id != g_sl.renewalTimer)
        return;
    g_sl.renewalTimer = kWinTimerNone;
    Renew();
    // Shutdown may have run while the sends had the lock released, and the timer must not start
    // again after it.
    if (g_sl.initialised)
        g_sl.renewalTimer = WinTimerStartOneShot(RenewalTimerCB, kTwSlTimerMs);
}

TwSlEvent EmptiedEvent(uint16_t listId)
{
    TwSlEvent event{};
    event.listId = listId;
    event.statusFlags = kTwSlStatusEmptied;
    return event;
}

void Sweep()
{
    for (TwSlList& list : g_sl.lists) {
        if (list.state == kTwSlSubscribed && list.unrequestedCountdown < kOff) {
            if (--list.unrequestedCountdown != 0)
                continue;
            const uint16_t listId = list.listId;
            TwSvDbDeleteId(listId);
            // Reset before the event, since the callback runs unlocked and may subscribe a new
            // list into this record.
            ResetList(list);
            TwSlEvent event = EmptiedEvent(listId);
            PostEvent(&event);
        } else if (list.state == kTwSlNew && list.failureCountdown < kOff) {
            // The record stays, so Renew keeps trying to subscribe. The sweep after 0 wraps to
            // 255, which is kOff, so the event is not repeated.
            if (--list.failureCountdown != 0)
                continue;
            list.count = 0;
            TwSlEvent event = EmptiedEvent(list.listId);
            PostEvent(&event);
        }
    }
}

void ExpiryTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    if (g_sl.expiryTimer == kWinTimerNone || id != g_sl.expiryTimer)
        return;
    g_sl.expiryTimer = kWinTimerNone;
    Sweep();
    if (g_sl.initialised)
        g_sl.expiryTimer = WinTimerStartOneShot(ExpiryTimerCB, kTwSlTimerMs);
}

// Both ends count: start 10 and count 5 take in 10 to 15. Linear mode widens a small count to
// kTwSlLinearWindowMin.
bool InsideWindow(const TwSlList& list, uint16_t index)
{
    const uint32_t count = Linear() ? std::max(list.count, kTwSlLinearWindowMin) : list.count;
    return list.start <= index && index <= uint32_t{list.start} + count;
}

void ProcessListElement(const TwtRxFrame& frame)
{
    const uint8_t* data = frame.data;
    if (frame.length < kTwSlElementsMinLength) {
        DebugPrintf("ProcessListElement - rx bad len id %d\r\n", frame.length >= 3 ? ReadU16(data + 1) : 0);
        CritSectGuard guard(&g_lock);
        Count(kTwSlStatMalformed);
        return;
    }
    const uint16_t listId = ReadU16(data + 1);
    const uint8_t valueType = data[3], generation = data[4];
    CritSectGuard guard(&g_lock);
    TwSlList* list = FindForSender(listId, frame);
    if (!list)
        return;
    // Each element is an index and a length of 2 bytes each, then the value, so a 4-byte value
    // takes 8 bytes. A truncated element ends the loop; those before it stay stored.
    for (uint32_t offset = kTwSlElementsMinLength; offset + 4 <= frame.length;) {
        const uint16_t index = ReadU16(data + offset), length = ReadU16(data + offset + 2);
        const uint32_t next = offset + 4 + length;
        if (next > frame.length)
            break;
        // The last element asked for arms the timer, so FetchNext comes back after elementTimeout
        // without waiting for the completion.
        if (++list->received == list->requested)
            ArmElementTimer(*list, list->elementTimeout);
        uint8_t host[4] = {};
        const uint8_t* value = nullptr;
        // Elements of an old request, values of an unknown type and
        // integers of the wrong length are not written.
        if (generation == list->generation &&
            TwSvDbDecodeWireValue(valueType, data + offset + 4, length, host, &value)) {
            const TwSvDbValue stored{listId, valueType, length, value};
            const TwSvDbWriteOpt options{1, InsideWindow(*list, index) ? kTwSlFlagInWindow : kTwSlFlagOutsideWindow,
                                         index};
            TwSvDbWriteValueOpt(&stored, &options);
        }
        offset = next;
    }
}

// The records of a status: ranges, changed elements and options.
struct StatusRecords {
    uint16_t first = 0;
    uint16_t last = 0;
    bool hasOptions = false;
    uint32_t options = 0;
};

// Each record is a kind, a length that includes these 2 bytes, and a body, so unknown kinds are
// stepped over. A length of 0 would never move offset on, hence the lower bound. A later range or
// options record replaces an earlier one; changed indexes past kTwSlChangedMax are dropped, though
// the event bit is still set.
void ReadStatusRecords(const TwtRxFrame& frame, StatusRecords* records, TwSlEvent* event)
{
    const uint8_t* data = frame.data;
    for (uint32_t offset = kTwSlStatusPositionLength; offset + 2 <= frame.length;) {
        const uint8_t kind = data[offset], length = data[offset + 1];
        if (length < 2 || offset + length > frame.length)
            break;
        const uint8_t* body = data + offset + 2;
        if (kind == 0 && length >= 6) {
            records->first = ReadU16(body);
            records->last = ReadU16(body + 2);
        } else if (kind == 1 && length >= 5) {
            event->eventBits |= kTwSlEventChangedListed;
            if (body[0] & 1)
                event->eventBits |= kTwSlEventChangedUnlisted;
            else if (event->changedCount < kTwSlChangedMax)
                event->changed[event->changedCount++] = ReadU16(body + 1);
        } else if (kind == 2 && length >= 6) {
            records->hasOptions = true;
            // The low half comes first, each half big-endian: body 00 01 00 00 gives 1, the bit
            // ReportPosition tests.
            records->options = uint32_t{ReadU16(body + 2)} << 16 | ReadU16(body);
        }
        offset += length;
    }
}

void ProcessListStatus(const TwtRxFrame& frame)
{
    const uint8_t* data = frame.data;
    if (frame.length < kTwSlStatusMinLength) {
        DebugPrintf("TwSLClient::ProcessListStatus() - rx bad len id %d\r\n",
                    frame.length >= 3 ? ReadU16(data + 1) : 0);
        CritSectGuard guard(&g_lock);
        Count(kTwSlStatMalformed);
        return;
    }
    TwSlEvent event{};
    event.listId = ReadU16(data + 1);
    event.size = ReadU16(data + 3);
    const uint8_t flags = data[5];
    event.statusFlags = flags;
    if ((flags & kTwSlStatusPosition) && frame.length >= kTwSlStatusPositionLength) {
        event.selection = ReadU16(data + 6);
        event.top = ReadU16(data + 8);
    }
    StatusRecords records;
    ReadStatusRecords(frame, &records, &event);
    event.first = records.first;
    event.last = records.last;

    CritSectGuard guard(&g_lock);
    TwSlList* list = FindForSender(event.listId, frame);
    if (!list)
        return;
    const ListKey key = KeyOf(*list);
    const uint16_t oldSize = list->size;
    bool applied = false;
    if (flags & kTwSlStatusCleared)
        TwSvDbDeleteId(event.listId);
    if (flags & kTwSlStatusExpire) {
        for (uint32_t index = records.first; index <= records.last; ++index)
            TwSvDbSetExpiryAt(event.listId, uint16_t(index), kTwSvDbExpiryMs);
        applied = true;
    }
    if (records.hasOptions)
        list->options = records.options;
    if ((flags & kTwSlStatusDropLast) && oldSize > 0) {
        TwSvDbDeleteIndexed(event.listId, uint16_t(oldSize - 1));
        applied = true;
    }
    // Makes a cleared list count as resized even if its new size equals the old: for 50 and 50 the
    // test compares 0 with 50 and the fetch restarts.
    if (flags & kTwSlStatusCleared)
        list->size = 0;
    const bool resized = list->size != event.size;
    list->size = event.size;
    if ((resized || applied) && event.size != 0) {
        if (oldSize == 0)
            list->start = event.top;
        // A ring restarts at each change but keeps an armed timer. A linear fetch under way goes
        // on with the new size; it restarts only from idle or when its values were cleared.
        if (!Linear())
            RestartFetch(*list, true);
        else if (list->fetchState == kTwSlFetchIdle || (flags & kTwSlStatusCleared))
            RestartFetch(*list, false);
    }
    // RestartFetch may have released the lock; a list dropped meanwhile gets no event.
    if (FindByKey(key))
        PostEvent(&event);
}

} // namespace

namespace TwSLClient {

int Init()
{
    CritSectEnter(&g_lock);
    if (g_sl.initialised) {
        CritSectLeave(&g_lock);
        DebugPrintf("TwSLClient::Init - already initialised\r\n");
        return 1;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "TWSL Client CS");
    for (TwSlList& list : g_sl.lists)
        ResetList(list);
    for (Tracked& entry : g_sl.tracked)
        entry = Tracked{};
    g_sl.pool.base = g_sl.poolArea;
    g_sl.pool.totalSize = kBuffPoolListClient.totalSize;
    g_sl.pool.blockSize = kBuffPoolListClient.blockSize;
    BuffPoolInit(&g_sl.pool);
    g_sl.mode = 0;
    CritSectLeave(&g_lock);
    // Registered without the client lock: "TWT CS" comes first.
    // After a Shutdown the service is still registered with these callbacks.
    const TwtServiceReg service{kTwSlServiceId, Receive, SendComplete};
    const int registered = TwtRegisterService(&service);
    if (registered != kTwtOk && registered != kTwtServiceRegistered)
        return 1;
    CritSectGuard guard(&g_lock);
    // The timer callbacks take the lock first, so they find both ids stored and initialised set.
    g_sl.renewalTimer = WinTimerStartOneShot(RenewalTimerCB, kTwSlTimerMs);
    g_sl.expiryTimer = WinTimerStartOneShot(ExpiryTimerCB, kTwSlTimerMs);
    g_sl.initialised = true;
    return 0;
}

// Sends no unsubscribe and leaves the stored values in place. With the records free, messages that
// still arrive find no list in FindForSender and are dropped.
void Shutdown()
{
    CritSectGuard guard(&g_lock);
    WinTimerCancelAndReset(&g_sl.renewalTimer);
    WinTimerCancelAndReset(&g_sl.expiryTimer);
    for (TwSlList& list : g_sl.lists)
        ResetList(list);
    g_sl.callback = nullptr;
    g_sl.context = nullptr;
    g_sl.initialised = false;
}

void SetMode(uint8_t mode)
{
    CritSectGuard guard(&g_lock);
    g_sl.mode = mode;
}

void SetCallback(TwSlEventFn callback, void* context)
{
    CritSectGuard guard(&g_lock);
    g_sl.callback = callback;
    g_sl.context = context;
}

uint16_t GetStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    return index < kTwSlStatCount ? g_sl.stats[index] : 0;
}

int Subscribe(const TwSubscribeItem* items, uint16_t count)
{
    return SubscribeEx(items, count, 0);
}

int SubscribeEx(const TwSubscribeItem* items, uint16_t count, uint8_t track)
{
    CritSectGuard guard(&g_lock);
    if (!g_sl.initialised)
        return kTwSvNotInitialised;
    if (!items)
        count = 0;
    // kTwSlRemoving serves as a passing mark here: subscribed lists get it, those named in items
    // lose it, and the rest return to subscribed with a countdown. The lock is not released until
    // the marks are gone.
    for (TwSlList& list : g_sl.lists) {
        if (list.state == kTwSlSubscribed)
            list.state = kTwSlRemoving;
    }
    for (uint16_t i = 0; i < count; ++i) {
        const TwSubscribeItem& item = items[i];
        if (TwSlList* known = FindByKey({item.id, item.transport, item.node})) {
            if (known->state == kTwSlRemoving)
                known->state = kTwSlSubscribed;
            known->unrequestedCountdown = kOff;
            if (known->state != kTwSlNew)
                known->failureCountdown = kOff;
            continue;
        }
        auto free = std::find_if(std::begin(g_sl.lists), std::end(g_sl.lists),
                                 [](const TwSlList& list) { return !Used(list); });
        if (free == std::end(g_sl.lists)) {
            DebugPrintf("TwSLClient::Subscribe - no free list record for id %d\r\n", item.id);
            continue;
        }
        ResetList(*free);
        free->state = kTwSlNew;
        free->listId = item.id;
        free->transport = item.transport;
        free->node = item.node;
    }
    for (TwSlList& list : g_sl.lists) {
        if (list.state != kTwSlRemoving)
            continue;
        list.state = kTwSlSubscribed;
        list.unrequestedCountdown = kTwSlUnrequestedSweeps;
        list.failureCountdown = kOff;
    }
    // This also repeats the subscribe for earlier lists that are still not acknowledged.
    SendForState(kTwSlNew, kTwMsgSlSubscribe, track != 0);
    return 0;
}

int Unsubscribe(uint16_t listId, uint8_t track)
{
    CritSectGuard guard(&g_lock);
    bool found = false;
    for (TwSlList& list : g_sl.lists) {
        if (Used(list) && (listId == kTwSlAllLists || list.listId == listId)) {
            // Marked before the sends, so that FindForSender refuses the processor's messages for
            // the list while the lock is released.
            list.state = kTwSlRemoving;
            found = true;
        }
    }
    if (!found)
        return 1;
    SendForState(kTwSlRemoving, kTwMsgSlUnsubscribe, track != 0);
    for (TwSlList& list : g_sl.lists) {
        if (list.state != kTwSlRemoving)
            continue;
        TwSvDbDeleteId(list.listId);
        ResetList(list);
    }
    return 0;
}

int ConfigureList(uint16_t listId, uint16_t limitBehind, uint16_t limitAhead, uint8_t batch,
                  uint16_t elementTimeout)
{
    CritSectGuard guard(&g_lock);
    TwSlList* list = FindById(listId);
    if (!list)
        return 1;
    list->limitBehind = limitBehind;
    // Kept at no less than count, so the limit covers the whole window.
    list->limitAhead = std::max(limitAhead, list->count);
    list->batch = batch;
    list->elementTimeout = elementTimeout;
    // A quick processor's status can come before the subscription's
    // acknowledgement and before this: it found no room to fetch into, so
    // the fetch starts here.
    if (list->state == kTwSlSubscribed || (list->state == kTwSlNew && list->size != 0))
        RestartFetch(*list, true);
    return 0;
}

int SetWindow(uint16_t listId, uint16_t start, uint16_t count)
{
    CritSectGuard guard(&g_lock);
    TwSlList* list = FindById(listId);
    if (!list)
        return 1;
    const bool changed = list->start != start || list->count != count;
    list->start = start;
    list->count = count;
    list->limitAhead = std::max(list->limitAhead, count);
    // With a batch of 0 the walk would step by 0 and never get on.
    if (list->batch == 0)
        list->batch = 1;
    // There is nothing to fetch until a status brings a size, and that status also sets start from
    // its top position.
    if (list->size == 0)
        return 0;
    const ListKey key = KeyOf(*list);
    if (changed || list->fetchState == kTwSlFetchIdle)
        RestartFetch(*list, false);
    TwSlList* again = FindByKey(key);
    if (!again)
        return 0;
    TwSlEvent event{};
    event.listId = listId;
    event.size = again->size;
    event.eventBits = kTwSlEventWindowSet;
    PostEvent(&event);
    return 0;
}

int ReportPosition(uint16_t listId, uint16_t selection, uint16_t top)
{
    CritSectGuard guard(&g_lock);
    TwSlList* list = FindById(listId);
    if (!list)
        return 1;
    // The processor turns the reports on through bit 0 of a status's options record; without it
    // the call succeeds and sends nothing.
    if (!(list->options & kOptionPositionReports))
        return 0;
    uint8_t message[7] = {kTwMsgSlPosition};
    PutU16(message + 1, listId);
    PutU16(message + 3, selection);
    PutU16(message + 5, top);
    Send(KeyOf(*list), message, sizeof message, 0, 0, false, kTwSlStatElementSendFailed, SendTrace::Element);
    return 0;
}

uint32_t TrackedRequests(uint32_t op)
{
    CritSectGuard guard(&g_lock);
    uint32_t pending = 0;
    // op 0 counts the tracked sends still without a completion, op 1 clears the table, and other
    // values change nothing and return 0.
    for (Tracked& entry : g_sl.tracked) {
        if (op == 0)
            pending += entry.state == kTrackedPending ? 1 : 0;
        else if (op == 1)
            entry = Tracked{};
    }
    return op == 0 ? pending : 0;
}

void Receive(const TwtRxFrame* frame)
{
    if (!frame || frame->length < 1)
        return;
    if (frame->data[0] == kTwMsgSlStatus)
        ProcessListStatus(*frame);
    else if (frame->data[0] == kTwMsgSlElements)
        ProcessListElement(*frame);
}

void SendComplete(const TwtCompletion* completion)
{
    if (!completion)
        return;
    // Done first, so that a completion without a sequence gives its buffer back too.
    BuffPoolFreeBuffer(&g_sl.pool, completion->buffer);
    if (completion->sequence == kNoSequence)
        return;
    CritSectGuard guard(&g_lock);
    Tracked& entry = g_sl.tracked[completion->sequence];
    if (entry.state == kTrackedPending)
        entry = {kTrackedDone, completion->status, completion->tag};
    else if (g_sl.trackedSending > 0)
        entry = {kTrackedEarly, completion->status, completion->tag};
    const bool request = (completion->tag & kRequestTagBit) != 0;
    const uint8_t tag = uint8_t(completion->tag & ~kRequestTagBit);
    for (TwSlList& list : g_sl.lists) {
        if (!Used(list))
            continue;
        if (request && tag == list.requestTag) {
            if (completion->status == 0) {
                if (list.state == kTwSlNew)
                    list.state = kTwSlSubscribed;
                list.failureCountdown = kOff;
            } else {
                Count(kTwSlStatRequestFailed);
                // Back to new, so the next Renew subscribes the list instead of renewing it. The
                // countdown starts only on this change; further failures while new do not restart
                // it.
                if (list.state == kTwSlSubscribed) {
                    list.state = kTwSlNew;
                    list.failureCountdown = kTwSlFailureSweeps;
                }
            }
        } else if (!request && completion->tag == list.elementTag) {
            if (completion->status != 0)
                Count(kTwSlStatElementFailed);
            // Whatever the status, the batch is checked again after kTwSlRetryMs. If the requested
            // elements came first, the timer is already armed and is left alone.
            if (list.fetchState == kTwSlFetchWaiting)
                ArmElementTimer(list, kTwSlRetryMs);
            list.elementTag = kNoTag;
        }
    }
}

void ResetForTests()
{
    CritSectGuard guard(&g_lock);
    // Shutdown leaves the statistics, counters and tracked table as they are, so they are cleared
    // below.
    Shutdown();
    for (Tracked& entry : g_sl.tracked)
        entry = Tracked{};
    for (uint16_t& stat : g_sl.stats)
        stat = 0;
    g_sl.mode = 0;
    g_sl.requestCounter = 0;
    g_sl.elementCounter = 0;
    g_sl.trackedSending = 0;
}

bool ListForTests(uint16_t listId, uint32_t transport, uint8_t node, TwSlListView* out)
{
    CritSectGuard guard(&g_lock);
    const TwSlList* list = FindByKey({listId, transport, node});
    if (!list)
        return false;
    *out = {list->state,         list->fetchState, list->size,       list->start,
            list->count,         list->limitAhead, list->batch,      list->generation,
            list->requestTag,    list->unrequestedCountdown,         list->failureCountdown,
            list->options};
    return true;
}

void SetRequestCounterForTests(uint8_t value)
{
    CritSectGuard guard(&g_lock);
    g_sl.requestCounter = value;
}

void RunExpirySweepForTests()
{
    CritSectGuard guard(&g_lock);
    Sweep();
}

void RunRenewalForTests()
{
    CritSectGuard guard(&g_lock);
    Renew();
}

} // namespace TwSLClient
