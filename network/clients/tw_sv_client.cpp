// The system-variable client. See tw_sv_client.h.
//
// Outgoing messages are built per processor address: the entries of one
// (transport, node) in the wanted state, at most kTwSvIdsPerMessage ids a
// message. Every entry remembers the tag of the last message that carried
// it, so a completion can find the entries it concerns. Tracked messages
// (the suspend path waits for their answers) are also kept by tag: the tag
// is known before the send, so a completion can never overtake the record.
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_client_internal.h"
#include "network/clients/tw_sv_db.h"

#include "platform/buff_pool.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <cstring>
#include <unordered_map>

namespace {

// Keeps the set of variables the panel wants from its processors and turns it into subscribe,
// renew and unsubscribe messages. An entry starts as New, becomes Subscribed when a value for it
// arrives, and is Removing on its way out. ClientSubscribe changes the set, the renewal timer
// repeats messages for New and Subscribed entries, TwSvClientReceive writes arriving values to the
// store, and TwSvClientSendComplete puts failed entries back to New. They share g_sv, whose tables
// g_lock guards; Flush releases it around TwtSend, so the tables can change during a send.
// TwSvClientInit must succeed before a subscribe is accepted.
constexpr uint8_t kNoTag = 255;
// Marks an unused slot of the address table, and SendEntries stops at the first one.
constexpr uint8_t kNoNode = 255;
// RebuildAddresses lists the processors in this order; an entry on a transport not named here gets
// no address and so is never sent.
constexpr uint32_t kTransportOrder[] = {1, 2, 3, 4, 5};
constexpr uint32_t kRs485 = 3;

// One wanted variable at one processor. The tag is that of the last message built with this entry,
// or kNoTag once its completion has been handled.
struct TwSvSubscription {
    uint32_t transport = 0;
    uint8_t node = kNoNode;
    uint16_t id = kTwSvWildcard;
    uint32_t state = kTwSvFree;
    uint8_t tag = kNoTag;
};

struct Address {
    uint32_t transport = 0;
    uint8_t node = kNoNode;
};

enum TrackedState : uint32_t { kTrackedNone = 0, kTrackedPending = 1, kTrackedCompleted = 2 };

// What became of one tracked message. Only the pending state counts as outstanding, so a failed
// message ends the wait just as a delivered one does.
struct Tracked {
    uint32_t state = kTrackedNone;
    uint32_t status = 0;
};

struct TwSvClientState {
    bool initialised = false;
    TwSvSubscription entries[kTwSvSubscriptions];
    Address addresses[kTwSvAddresses];
    Tracked tracked[kNoTag]; // by message tag, 0 to 254
    uint8_t poolArea[kBuffPoolVariableClient.totalSize] = {};
    BuffPool pool{};
    uint8_t tagCounter = 0;
    uint8_t renewalTicks = 0;
    uint16_t renewalTimer = kWinTimerNone;
    // (transport, node, id) to entry index, for the entries in use: values
    // arrive by the hundred per message.
    std::unordered_map<uint64_t, int> index;
};

CritSect g_lock;
TwSvClientState g_sv;

bool InUse(const TwSvSubscription& entry)
{
    return entry.state != kTwSvFree;
}

// Packs the three parts into separate bit fields so that no two addresses collide: transport 3,
// node 5, id 258 gives 0x03050102.
constexpr uint64_t Key(uint32_t transport, uint8_t node, uint16_t id)
{
    return static_cast<uint64_t>(transport) << 24 | static_cast<uint64_t>(node) << 16 | id;
}

void FreeEntry(TwSvSubscription& entry)
{
    // The index entry must go first, because its key is computed from the fields that the reset
    // below wipes.
    if (InUse(entry))
        g_sv.index.erase(Key(entry.transport, entry.node, entry.id));
    entry = TwSvSubscription{};
}

void UseEntry(TwSvSubscription& entry, const TwSubscribeItem& item)
{
    // The entry must be an element of g_sv.entries, as its position there is what the index
    // stores.
    entry = {item.transport, item.node, item.id, kTwSvNew, kNoTag};
    g_sv.index[Key(item.transport, item.node, item.id)] = static_cast<int>(&entry - g_sv.entries);
}

TwSvSubscription* FindEntry(uint32_t transport, uint8_t node, uint16_t id)
{
    const auto found = g_sv.index.find(Key(transport, node, id));
    return found == g_sv.index.end() ? nullptr : &g_sv.entries[found->second];
}

// The sender's entry for id, else its wildcard entry.
TwSvSubscription* FindEntryOrWildcard(uint32_t transport, uint8_t node, uint16_t id)
{
    TwSvSubscription* entry = FindEntry(transport, node, id);
    return entry ? entry : FindEntry(transport, node, kTwSvWildcard);
}

// Collects each distinct (transport, node) of the entries in use, filling the slots from the front
// without gaps. When the table is full, further processors are logged and left out, so their
// entries are not sent until a later rebuild finds room.
void RebuildAddresses()
{
    for (Address& address : g_sv.addresses)
        address = Address{};
    int used = 0;
    for (const uint32_t transport : kTransportOrder) {
        for (const TwSvSubscription& entry : g_sv.entries) {
            if (!InUse(entry) || entry.transport != transport)
                continue;
            bool known = false;
            for (int i = 0; i < used && !known; ++i)
                known = g_sv.addresses[i].transport == transport && g_sv.addresses[i].node == entry.node;
            if (known)
                continue;
            if (used == kTwSvAddresses) {
                DebugPrintf("TwSvClient:  Unable to add to addr table\r\n");
                continue;
            }
            g_sv.addresses[used++] = {transport, entry.node};
        }
    }
}

// Sends one filled buffer; entered and left with the lock held, which is
// released around TwtSend.
void Flush(const Address& address, uint8_t* buffer, int ids, uint8_t type, bool track)
{
    const uint8_t tag = g_sv.tagCounter;
    // Tags run from 0 to 254 and then start again at 0; 255 is kNoTag and has no slot in the
    // tracked table.
    g_sv.tagCounter = g_sv.tagCounter == kNoTag - 1 ? 0 : g_sv.tagCounter + 1;
    if (track)
        g_sv.tracked[tag] = {kTrackedPending, 0};
    buffer[0] = type;
    // The length is the type byte plus two bytes per id, so three ids make seven bytes. The tag
    // travels with the request and comes back in the completion.
    TwtSendRequest request{kTwSvServiceId, static_cast<TwtTransportId>(address.transport), address.node, buffer,
                           static_cast<uint16_t>(1 + 2 * ids), kTwSvRetries, nullptr, tag};
    CritSectLeave(&g_lock);
    const int result = TwtSend(&request);
    CritSectEnter(&g_lock);
    if (result == kTwtOk)
        return;
    DebugPrintf("--------- TWSVClient twt send failed status %d xport=%d\r\n", result, address.transport);
    // A refused send gets its buffer back here; after an accepted one, TwSvClientSendComplete
    // frees it. The tracked record is cleared too, or the count of pending requests would never
    // reach zero.
    BuffPoolFreeBuffer(&g_sv.pool, buffer);
    if (track)
        g_sv.tracked[tag] = Tracked{};
}

// Sends the entries of one address that are in state.
void SendAddress(const Address address, uint32_t state, uint8_t type, bool track, bool includeRs485)
{
    // The address is taken by value because Flush lets go of the lock, and another thread may
    // rebuild the address table meanwhile.
    uint8_t* buffer = nullptr;
    int ids = 0;
    for (TwSvSubscription& entry : g_sv.entries) {
        if (entry.state != state || entry.transport != address.transport || entry.node != address.node)
            continue;
        // Most renewal runs leave out RS-485 entries; subscribes and unsubscribes made through
        // ClientSubscribe always include them.
        if (entry.transport == kRs485 && !includeRs485)
            continue;
        if (!buffer) {
            buffer = static_cast<uint8_t*>(BuffPoolGetBuffer(&g_sv.pool));
            if (!buffer) {
                DebugPrintf("!!!!!!!!! TwSvClient - NO BUFFER!!!\r\n");
                // New and subscribed entries not yet sent keep their state, so a later renewal run
                // can pick them up.
                return;
            }
        }
        // Ids go out high byte first, after the type byte that Flush writes at offset 0: id 258
        // becomes the bytes 1, 2.
        buffer[1 + 2 * ids] = static_cast<uint8_t>(entry.id >> 8);
        buffer[2 + 2 * ids] = static_cast<uint8_t>(entry.id);
        // Flush takes its tag from the same counter before releasing the lock, so every id in this
        // buffer carries the tag its message is sent with.
        entry.tag = g_sv.tagCounter;
        if (++ids == kTwSvIdsPerMessage) {
            Flush(address, buffer, ids, type, track);
            buffer = nullptr;
            ids = 0;
        }
    }
    if (buffer)
        Flush(address, buffer, ids, type, track);
}

void SendEntries(uint32_t state, uint8_t type, bool track, bool includeRs485)
{
    CritSectGuard guard(&g_lock);
    for (int i = 0; i < kTwSvAddresses && g_sv.addresses[i].node != kNoNode; ++i)
        SendAddress(g_sv.addresses[i], state, type, track, includeRs485);
}

void ExpireAndFreeRemoved()
{
    for (TwSvSubscription& entry : g_sv.entries) {
        if (entry.state != kTwSvRemoving)
            continue;
        // The expiry needs the entry's id, so it is started before the entry is freed. The stored
        // value is left to lapse rather than being removed here.
        TwSvDbSetExpiry(entry.id, kTwSvDbExpiryMs);
        FreeEntry(entry);
    }
}

// Subscribed entries start leaving, new ones are forgotten.
void MarkAllForRemoval()
{
    for (TwSvSubscription& entry : g_sv.entries) {
        if (entry.state == kTwSvSubscribed)
            entry.state = kTwSvRemoving;
        else if (entry.state == kTwSvNew)
            FreeEntry(entry);
    }
}

void AddNewEntries(const TwSubscribeItem* items, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        const TwSubscribeItem& item = items[i];
        // Skips what the table already holds, including entries ClientSubscribe has just restored
        // and duplicates within items, since UseEntry indexes each one at once.
        if (FindEntry(item.transport, item.node, item.id))
            continue;
        TwSvSubscription* free = nullptr;
        for (TwSvSubscription& entry : g_sv.entries) {
            if (!InUse(entry)) {
                free = &entry;
                break;
            }
        }
        if (!free) {
            DebugPrintf("!!!!!!!!! TwSvClientSubscribe - could not find entry for id %d\r\n", item.id);
            continue;
        }
        UseEntry(*free, item);
    }
}

void RenewalTimerCB(uint32_t id)
{
    bool includeRs485 = false;
    {
        CritSectGuard guard(&g_lock);
        // A call from a timer that was cancelled or replaced carries an id that no longer matches
        // and is ignored.
        if (g_sv.renewalTimer == kWinTimerNone || id != g_sv.renewalTimer)
            return;
        g_sv.renewalTimer = kWinTimerNone;
        // RS-485 takes part only in every kTwSvRs485RenewalRuns-th run, counted from the last run
        // that included it.
        if (++g_sv.renewalTicks >= kTwSvRs485RenewalRuns) {
            g_sv.renewalTicks = 0;
            includeRs485 = true;
        }
    }
    // The lock is not held here: SendEntries takes it itself, and an outer hold would defeat the
    // release around TwtSend. New entries get their subscribe again until a value arrives.
    SendEntries(kTwSvNew, kTwMsgSvSubscribe, false, includeRs485);
    SendEntries(kTwSvSubscribed, kTwMsgSvRenew, false, includeRs485);
    CritSectGuard guard(&g_lock);
    // Checked again because the lock was free during the sends. The timer is one-shot and
    // restarted only now, so a slow run delays the next one instead of overlapping it.
    if (!g_sv.initialised)
        return;
    g_sv.renewalTimer = WinTimerStartOneShot(RenewalTimerCB, kTwSvRenewalMs);
    if (g_sv.renewalTimer == kWinTimerNone)
        DebugPrintf("!!!!!!!!!!!!! RenewalTimerCB - start timer failed\r\n");
}

uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Stores one record when the sender holds a subscription for it; called
// with the client lock held. False ends the parse: the sender has no entry
// for this id.
bool TakeRecord(const TwtRxFrame& frame, uint16_t id, uint32_t type, const uint8_t* data, uint16_t length)
{
    // With a wildcard match it is the wildcard entry that becomes subscribed, while the value is
    // stored under the record's own id.
    TwSvSubscription* entry = FindEntryOrWildcard(frame.transportId, frame.sourceNode, id);
    if (!entry)
        return false;
    // An entry on its way out keeps leaving; its value may still be shown.
    if (entry->state == kTwSvNew)
        entry->state = kTwSvSubscribed;
    // Written with the client lock held, so a subscription dropped at this
    // moment starts its expiry after this write, not before it.
    const TwSvDbValue value{id, type, length, data};
    const TwSvDbWriteOpt options{1, 0, 0};
    TwSvDbWriteValueOpt(&value, &options);
    return true;
}

bool Initialised()
{
    CritSectGuard guard(&g_lock);
    return g_sv.initialised;
}

} // namespace

int TwSvClientInit()
{
    CritSectEnter(&g_lock);
    if (g_sv.initialised) {
        CritSectLeave(&g_lock);
        DebugPrintf("TwSvClientInit - already initialised\r\n");
        return 1;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "TWSV Client CS");
    for (TwSvSubscription& entry : g_sv.entries)
        FreeEntry(entry);
    for (Tracked& tracked : g_sv.tracked)
        tracked = Tracked{};
    RebuildAddresses();
    g_sv.pool.base = g_sv.poolArea;
    g_sv.pool.totalSize = kBuffPoolVariableClient.totalSize;
    g_sv.pool.blockSize = kBuffPoolVariableClient.blockSize;
    BuffPoolInit(&g_sv.pool);
    CritSectLeave(&g_lock);
    // Registered without the client lock: "TWT CS" comes first.
    const TwtServiceReg service{kTwSvServiceId, TwSvClientReceive, TwSvClientSendComplete};
    // On failure the client stays uninitialised, and the subscribe calls keep returning
    // kTwSvNotInitialised.
    if (TwtRegisterService(&service) != kTwtOk)
        return 1;
    CritSectGuard guard(&g_lock);
    g_sv.renewalTicks = 0;
    // Started with the lock held, so a callback on another thread cannot compare its id before
    // renewalTimer is stored.
    g_sv.renewalTimer = WinTimerStartOneShot(RenewalTimerCB, kTwSvRenewalMs);
    g_sv.initialised = true;
    return 0;
}

int TwSvClientSubscribe(const TwSubscribeItem* items, uint16_t count)
{
    if (!Initialised()) {
        DebugPrintf("\r\nTwSvClientSubscribe() call when not initialized!\r\n\r\n");
        return kTwSvNotInitialised;
    }
    return ClientSubscribe(items, count, 0);
}

int TwSvClientSubscribeWithFlags(const TwSubscribeItem* items, uint16_t count, uint8_t flags)
{
    if (!Initialised()) {
        DebugPrintf("\r\nTwSvClientSubscribeWithFlags() call when not initialized!\r\n\r\n");
        return kTwSvNotInitialised;
    }
    return ClientSubscribe(items, count, flags);
}

// Replaces or extends the set. With A and B subscribed and a new set of B and C, A and B are
// marked Removing, B is put back without any message, A is unsubscribed, expired and freed, and C
// is added as New and subscribed.
int ClientSubscribe(const TwSubscribeItem* items, uint16_t count, uint8_t flags)
{
    CritSectEnter(&g_lock);
    if (!g_sv.initialised) {
        CritSectLeave(&g_lock);
        DebugPrintf("\r\nClientSubscribe() call when not initialized!\r\n\r\n");
        return kTwSvNotInitialised;
    }
    // A null list counts as an empty one, which in replace mode drops everything.
    if (!items)
        count = 0;
    const bool replace = (flags & kTwSvAddToSet) == 0;
    const bool track = (flags & kTwSvTrack) != 0;
    if (replace)
        MarkAllForRemoval();
    for (uint16_t i = 0; i < count; ++i) {
        TwSvSubscription* entry = FindEntry(items[i].transport, items[i].node, items[i].id);
        if (entry && entry->state == kTwSvRemoving)
            entry->state = kTwSvSubscribed;
    }
    // The unsubscribes go out before the entries are freed, since SendAddress collects them by
    // state. They also rely on the address table not being rebuilt yet, as it still lists
    // processors that only the old set used.
    if (replace) {
        CritSectLeave(&g_lock);
        SendEntries(kTwSvRemoving, kTwMsgSvUnsubscribe, track, true);
        CritSectEnter(&g_lock);
        ExpireAndFreeRemoved();
    }
    AddNewEntries(items, count);
    CritSectLeave(&g_lock);
    // With kTwSvDoNotSend the new entries wait as New, and a later call that adds to the set
    // without this flag sends them along with its own.
    if ((flags & kTwSvDoNotSend) == 0) {
        {
            CritSectGuard guard(&g_lock);
            RebuildAddresses();
        }
        SendEntries(kTwSvNew, kTwMsgSvSubscribe, track, true);
    }
    return 0;
}

int TwSvClientUnsubscribe()
{
    CritSectGuard guard(&g_lock);
    if (!g_sv.initialised) {
        DebugPrintf("\r\nTwSvClientUnsubscribe() call when not initialized!\r\n\r\n");
        return kTwSvNotInitialised;
    }
    // No message is sent, unlike replacing the set with an empty one: the entries are freed at
    // once, and values that still arrive find no entry and are not stored.
    MarkAllForRemoval();
    ExpireAndFreeRemoved();
    RebuildAddresses();
    return 0;
}

uint32_t TwSvClientTrackedRequests(uint32_t op)
{
    CritSectGuard guard(&g_lock);
    uint32_t pending = 0;
    // Op 1 also makes completions still to come harmless to the count, because only a pending
    // record is ever marked completed. Any other op changes nothing and returns 0.
    for (Tracked& tracked : g_sv.tracked) {
        if (op == 0)
            pending += tracked.state == kTrackedPending ? 1 : 0;
        else if (op == 1)
            tracked = Tracked{};
    }
    return op == 0 ? pending : 0;
}

void TwSvClientReceive(const TwtRxFrame* frame)
{
    if (!frame || frame->length < 1 || frame->data[0] != kTwMsgSvValues)
        return;
    const uint8_t* data = frame->data;
    uint32_t offset = 1;
    // One hold of the lock for the whole message: values come by the
    // hundred, and each is written with the lock held anyway.
    CritSectGuard guard(&g_lock);
    while (offset + kTwSvRecordHeader <= frame->length) {
        const uint16_t id = ReadU16(data + offset);
        const uint8_t type = data[offset + 2];
        const uint16_t length = ReadU16(data + offset + 3);
        const uint32_t next = offset + kTwSvRecordHeader + length;
        // A record that claims more bytes than the frame has ends the parse; the records before it
        // are already stored.
        if (next > frame->length)
            break;
        uint8_t host[4] = {};
        const uint8_t* value = nullptr;
        // Unknown types, malformed integers and ids the panel owns are
        // skipped by their length.
        if (TwSvDbDecodeWireValue(type, data + offset + kTwSvRecordHeader, length, host, &value) &&
            TwSvIdHeldByProcessor(id) && !TakeRecord(*frame, id, type, value, length))
            break;
        offset = next;
    }
}

void TwSvClientSendComplete(const TwtCompletion* completion)
{
    BuffPoolFreeBuffer(&g_sv.pool, completion->buffer);
    CritSectGuard guard(&g_lock);
    // Untracked messages have no pending record under their tag, so they leave the table as it is.
    if (completion->tag < kNoTag && g_sv.tracked[completion->tag].state == kTrackedPending)
        g_sv.tracked[completion->tag] = {kTrackedCompleted, completion->status};
    for (TwSvSubscription& entry : g_sv.entries) {
        // An entry sent again since then carries a newer tag, so this older result does not touch
        // it.
        if (!InUse(entry) || entry.tag != completion->tag)
            continue;
        entry.tag = kNoTag;
        // After a failed message a subscribed entry falls back to New, so the next renewal run
        // that covers it sends a full subscribe instead of a renew. Its stored value starts to
        // expire, and an entry already New just stays so.
        if (completion->status != 0 && entry.state == kTwSvSubscribed) {
            TwSvDbSetExpiry(entry.id, kTwSvDbExpiryMs);
            entry.state = kTwSvNew;
        }
    }
}

void TwSvClientResetForTests()
{
    CritSectGuard guard(&g_lock);
    // The timer is cancelled along with the tables, so no renewal run starts on the emptied state.
    // The service registration is left in place.
    WinTimerCancelAndReset(&g_sv.renewalTimer);
    for (TwSvSubscription& entry : g_sv.entries)
        FreeEntry(entry);
    for (Tracked& tracked : g_sv.tracked)
        tracked = Tracked{};
    RebuildAddresses();
    g_sv.tagCounter = 0;
    g_sv.renewalTicks = 0;
    g_sv.initialised = false;
}

uint32_t TwSvClientStateForTests(uint32_t transport, uint8_t node, uint16_t id)
{
    CritSectGuard guard(&g_lock);
    // Looks for the exact id without falling back to a wildcard entry; kTwSvFree also stands for
    // an entry that does not exist.
    const TwSvSubscription* entry = FindEntry(transport, node, id);
    return entry ? entry->state : kTwSvFree;
}

void TwSvClientSetTagCounterForTests(uint8_t tag)
{
    CritSectGuard guard(&g_lock);
    // The tag must be below kNoTag, because Flush uses it as an index into the tracked table.
    g_sv.tagCounter = tag;
}
