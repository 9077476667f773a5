// The system-variable store. See tw_sv_db.h for the contract.
//
// Entries live in one static table; a key map finds an entry by
// index << 16 | id, an id map lists an id's entries in the order they were
// added, and a first-in first-out ring hands out free entries. Pending
// expiries sit in one ordered queue of (deadline, entry); a single one-shot
// timer is armed for the earliest deadline and re-armed after each run.
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"

#include "host/clock.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <cstring>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Marks an entry without a pending expiry. Being the largest value, it can also stand in
// expiryTimerDeadline while no timer is armed.
constexpr uint64_t kNoDeadline = UINT64_MAX;

// One slot of the static table. A slot's number is its position in TwSvDbState::entries, and the
// key map, id map, free ring and deadline queue all refer to entries by that number, so entries
// are not moved.
struct Entry {
    uint16_t id = kTwSvDbNoId;
    uint16_t index = 0;
    uint32_t type = 0;
    uint16_t length = 0;
    // Owned, allocated with new[] at exactly length bytes, and null while length is 0. Assigning
    // Entry{} over an entry does not release it, so the buffer has to be deleted first.
    uint8_t* data = nullptr;
    uint64_t deadline = kNoDeadline; // pending expiry on the process clock
};

// Copy of a deleted value's key, kept so that the change can be reported after the entry is reset
// and the lock released.
struct Notice {
    uint16_t id;
    uint16_t index;
};

// Everything here is guarded by g_lock. A slot in use is in keyMap and in its id's idMap list;
// otherwise it waits in freeRing. Changes have to keep the three in step.
struct TwSvDbState {
    bool initialised = false;
    Entry entries[kTwSvDbEntries];
    std::unordered_map<uint32_t, uint32_t> keyMap;
    std::unordered_map<uint16_t, std::vector<uint32_t>> idMap;
    uint32_t freeRing[kTwSvDbEntries] = {};
    uint32_t freeHead = 0;
    uint32_t freeCount = 0;
    // Ordered by deadline, then slot, so begin() is the next expiry and two entries due in the
    // same millisecond still get separate items.
    std::set<std::pair<uint64_t, uint32_t>> deadlines;
    uint32_t expiryTimer = kWinTimerNone;
    // The deadline expiryTimer was armed for. It may lie before the earliest queued deadline,
    // because cancelling an expiry leaves the timer running.
    uint64_t expiryTimerDeadline = kNoDeadline;
    TwSvDbChangeFn callback = nullptr;
    void* callbackCtx = nullptr;
};

CritSect g_lock;
TwSvDbState g_db;

// The index fills the high half and the id the low half: id 0x0102 at index 3 gives 0x00030102.
// Widening before the shift keeps an index of 0x8000 or more out of the sign bit of an int.
constexpr uint32_t Key(uint16_t id, uint16_t index)
{
    return static_cast<uint32_t>(index) << 16 | id;
}

void ExpiryTimerCB(uint32_t timerId, void* ctx);

// Arms the shared timer for the earliest deadline unless it already is.
bool ArmExpiryTimer()
{
    TwSvDbState& s = g_db;
    if (s.deadlines.empty()) {
        WinTimerCancel(static_cast<uint16_t>(s.expiryTimer));
        s.expiryTimer = kWinTimerNone;
        s.expiryTimerDeadline = kNoDeadline;
        return true;
    }
    const uint64_t earliest = s.deadlines.begin()->first;
    // A timer that fires too early is good enough: its callback finds nothing due and arms again.
    // With a timer set for 5000, an earliest deadline of 8000 keeps it, while one of 3000 replaces
    // it.
    if (s.expiryTimer != kWinTimerNone && s.expiryTimerDeadline <= earliest)
        return true;
    if (s.expiryTimer != kWinTimerNone)
        WinTimerCancel(static_cast<uint16_t>(s.expiryTimer));
    const uint64_t now = host::MonotonicMs();
    // A deadline that has already passed gives a wait of 0 instead of wrapping the unsigned
    // subtraction.
    const uint32_t wait = earliest > now ? static_cast<uint32_t>(earliest - now) : 0;
    s.expiryTimer = WinTimerAddOneShotCtx(ExpiryTimerCB, wait, nullptr);
    // After a failed start both fields say that no timer is armed, so the next call tries again.
    s.expiryTimerDeadline = s.expiryTimer == kWinTimerNone ? kNoDeadline : earliest;
    return s.expiryTimer != kWinTimerNone;
}

// Takes the entry out of the queue only. The shared timer stays as it is, which costs at most one
// run with nothing to delete.
void CancelExpiry(uint32_t slot)
{
    Entry& entry = g_db.entries[slot];
    if (entry.deadline == kNoDeadline)
        return;
    // The queue item is found by the deadline stored in the entry, so it must be erased before
    // that field is cleared.
    g_db.deadlines.erase({entry.deadline, slot});
    entry.deadline = kNoDeadline;
}

// A timer that cannot be started leaves the value without expiry.
void StartExpiry(uint32_t slot, uint16_t ms)
{
    // Drops the old deadline first, so an entry has at most one item in the queue and a new expiry
    // replaces the earlier one. With kTwSvDbNoExpiry this is all that happens, and the value stays
    // until it is deleted.
    CancelExpiry(slot);
    if (ms == kTwSvDbNoExpiry)
        return;
    Entry& entry = g_db.entries[slot];
    entry.deadline = host::MonotonicMs() + ms;
    g_db.deadlines.insert({entry.deadline, slot});
    if (!ArmExpiryTimer()) {
        DebugPrintf("TwSvDb - no timer for the expiry of id %d\r\n", entry.id);
        CancelExpiry(slot);
    }
}

Entry* Find(uint16_t id, uint16_t index, uint32_t* slot = nullptr)
{
    const auto found = g_db.keyMap.find(Key(id, index));
    if (found == g_db.keyMap.end())
        return nullptr;
    if (slot)
        *slot = found->second;
    return &g_db.entries[found->second];
}

// The expiry goes first because the reset wipes the deadline needed to find its queue item.
// Otherwise a stale item would later delete whatever value had reused the slot.
void MakeFree(uint32_t slot)
{
    Entry& entry = g_db.entries[slot];
    CancelExpiry(slot);
    delete[] entry.data;
    entry = Entry{};
}

// Takes the entry out of both maps and puts it at the end of the free ring;
// erasing the id map's node is left to callers that drop a whole id.
void RemoveKey(uint32_t slot, bool eraseFromIdMap)
{
    TwSvDbState& s = g_db;
    const Entry& entry = s.entries[slot];
    // Doubles as a guard: a slot whose key is no longer mapped is not put into the free ring a
    // second time.
    if (s.keyMap.erase(Key(entry.id, entry.index)) == 0)
        return;
    // The tail is head plus count, modulo the table size. A freed slot joins behind those already
    // waiting, so it is reused last.
    s.freeRing[(s.freeHead + s.freeCount) % kTwSvDbEntries] = slot;
    ++s.freeCount;
    if (!eraseFromIdMap)
        return;
    const auto node = s.idMap.find(entry.id);
    if (node == s.idMap.end())
        return;
    std::vector<uint32_t>& slots = node->second;
    for (auto it = slots.begin(); it != slots.end(); ++it) {
        if (*it == slot) {
            slots.erase(it);
            break;
        }
    }
    if (slots.empty())
        s.idMap.erase(node);
}

// RemoveKey reads id and index from the entry, so it must run before MakeFree resets them. The
// caller holds the lock and sends any notification itself.
void DeleteEntry(uint32_t slot, bool eraseFromIdMap)
{
    RemoveKey(slot, eraseFromIdMap);
    MakeFree(slot);
}

// Takes the slot at the head of the free ring and enters it in both maps. The caller must have
// checked with Find that the key is absent: emplace would keep an existing mapping while the id
// list still gained the new slot.
bool AddKey(uint16_t id, uint16_t index, uint32_t* slot)
{
    TwSvDbState& s = g_db;
    if (s.freeCount == 0)
        return false;
    *slot = s.freeRing[s.freeHead];
    s.freeHead = (s.freeHead + 1) % kTwSvDbEntries;
    --s.freeCount;
    s.keyMap.emplace(Key(id, index), *slot);
    s.idMap[id].push_back(*slot);
    s.entries[*slot].id = id;
    s.entries[*slot].index = index;
    return true;
}

void FillFreeRing()
{
    TwSvDbState& s = g_db;
    for (uint32_t i = 0; i < kTwSvDbEntries; ++i)
        s.freeRing[i] = i;
    s.freeHead = 0;
    s.freeCount = kTwSvDbEntries;
}

// Called with the lock released and with copies of the callback and its context taken under the
// lock, so the callback can use the store again without holding up other threads.
void Notify(TwSvDbChangeFn callback, void* ctx, uint16_t id, uint16_t index, uint8_t flag)
{
    if (!callback)
        return;
    TwSvDbChange change{id, index, ctx, flag};
    callback(&change);
}

// Runs on the timer thread: deletes every value whose deadline has passed,
// re-arms for the next one, then reports the deletions with the lock
// released.
void ExpiryTimerCB(uint32_t timerId, void*)
{
    std::vector<Notice> gone;
    CritSectEnter(&g_lock);
    TwSvDbState& s = g_db;
    // A run may already be waiting for the lock when its timer is cancelled or replaced; the id
    // tells it apart from the current one. The id is stored under the same lock, so even a timer
    // with a wait of 0 is compared with the finished assignment.
    if (timerId != s.expiryTimer) {
        CritSectLeave(&g_lock);
        return;
    }
    s.expiryTimer = kWinTimerNone;
    s.expiryTimerDeadline = kNoDeadline;
    const uint64_t now = host::MonotonicMs();
    while (!s.deadlines.empty() && s.deadlines.begin()->first <= now) {
        const uint32_t slot = s.deadlines.begin()->second;
        // The key is saved before DeleteEntry resets the entry. Deleting also removes the item at
        // the front of the queue, which is what moves the loop on.
        gone.push_back({s.entries[slot].id, s.entries[slot].index});
        DeleteEntry(slot, true);
    }
    if (!ArmExpiryTimer())
        DebugPrintf("TwSvDb - expiry timer could not be re-armed\r\n");
    const TwSvDbChangeFn callback = s.callback;
    void* const ctx = s.callbackCtx;
    CritSectLeave(&g_lock);
    for (const Notice& notice : gone)
        Notify(callback, ctx, notice.id, notice.index, 0);
}

bool SameValue(const Entry& entry, const TwSvDbValue& value)
{
    if (entry.type != value.type || entry.length != value.length)
        return false;
    // An empty value may have null data on either side, so memcmp is skipped for it.
    return value.length == 0 || std::memcmp(entry.data, value.data, value.length) == 0;
}

// Stores the new value in a found or new entry; false when the data buffer
// cannot be had (the entry is then deleted rather than left readable
// without data).
bool StoreValue(uint32_t slot, const TwSvDbValue& value)
{
    Entry& entry = g_db.entries[slot];
    // A buffer of the right size is reused; any other length releases it. A new entry has length 0
    // and no buffer, so its first non-empty value takes the allocation below.
    if (entry.length != value.length) {
        delete[] entry.data;
        entry.data = nullptr;
    }
    entry.type = value.type;
    entry.length = value.length;
    if (value.length == 0)
        return true;
    if (!entry.data)
        entry.data = new (std::nothrow) uint8_t[value.length];
    if (!entry.data) {
        DeleteEntry(slot, true);
        return false;
    }
    std::memcpy(entry.data, value.data, value.length);
    return true;
}

// On entry *request->length is the buffer's capacity, on success the value's length. A missing
// value or a buffer that is too small leaves the request's type, length and buffer unchanged. The
// caller holds the lock.
int ReadLocked(TwSvDbReadReq* request, uint16_t index)
{
    const Entry* entry = Find(request->id, index);
    if (!entry)
        return 1;
    if (*request->length < entry->length) {
        DebugPrintf("TwSvDbRead - buff too small %d %d\r\n", *request->length, entry->length);
        return 1;
    }
    *request->type = entry->type;
    *request->length = entry->length;
    if (entry->length != 0)
        std::memcpy(request->buffer, entry->data, entry->length);
    return 0;
}

// The typed accessors' read: the type is checked before the length, so a
// value of another kind fails quietly, and both under one hold of the lock.
int ReadTyped(uint16_t id, uint16_t index, bool (*typeOk)(uint32_t), uint8_t bytes[4], uint32_t* type,
              uint16_t capacity = 4)
{
    CritSectGuard guard(&g_lock);
    const Entry* entry = g_db.initialised ? Find(id, index) : nullptr;
    if (!entry || !typeOk(entry->type))
        return 1;
    if (entry->length > capacity) {
        DebugPrintf("TwSvDbRead - buff too small %d %d\r\n", capacity, entry->length);
        return 1;
    }
    *type = entry->type;
    if (entry->length != 0)
        std::memcpy(bytes, entry->data, entry->length);
    return 0;
}

// Reinterprets stored host-order bytes as the given type: byte 0xFB is -5 as kTwSvTypeInt8 and 251
// as kTwSvTypeUInt8. Types not listed use all four bytes, so an unsigned 4000000000 comes out as
// -294967296. Callers zero the array first, which keeps unused bytes defined.
int32_t Widen(uint32_t type, const uint8_t bytes[4])
{
    uint16_t half = 0;
    uint32_t whole = 0;
    std::memcpy(&half, bytes, 2);
    std::memcpy(&whole, bytes, 4);
    switch (type) {
    case kTwSvTypeInt8: return static_cast<int8_t>(bytes[0]);
    case kTwSvTypeUInt8: return bytes[0];
    case kTwSvTypeInt16: return static_cast<int16_t>(half);
    case kTwSvTypeUInt16: return half;
    default: return static_cast<int32_t>(whole);
    }
}

} // namespace

// Turns a value in network byte order into host order. Types with a fixed length must arrive with
// exactly that length and are written to host; for the others *data points into the caller's own
// buffer, which must stay valid while it is used.
bool TwSvDbDecodeWireValue(uint32_t type, const uint8_t* value, uint16_t length, uint8_t host[4], const uint8_t** data)
{
    if (type >= kTwSvTypeCount)
        return false;
    const uint16_t fixed = kTwSvTypeLength[type];
    if (fixed == 0) {
        *data = value;
        return true;
    }
    if (length != fixed)
        return false;
    uint32_t word = 0;
    // The first byte is the most significant: 01 2C gives 0x01, then 0x012C, which is 300. Copying
    // from a variable of the matching width then yields the host's byte order.
    for (uint16_t i = 0; i < length; ++i)
        word = word << 8 | value[i];
    const uint16_t half = static_cast<uint16_t>(word);
    const uint8_t byte = static_cast<uint8_t>(word);
    if (length == 4)
        std::memcpy(host, &word, 4);
    else if (length == 2)
        std::memcpy(host, &half, 2);
    else
        host[0] = byte;
    *data = host;
    return true;
}

int TwSvDbInit()
{
    CritSectGuard guard(&g_lock);
    if (g_db.initialised) {
        DebugPrintf("TwSvDbInit - already initialised\r\n");
        return 1;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "TWSvDb CS");
    for (Entry& entry : g_db.entries)
        entry = Entry{};
    g_db.keyMap.reserve(1024);
    FillFreeRing();
    g_db.initialised = true;
    return 0;
}

// Replaces function and context together under the lock. A write or expiry that copied the old
// pair just before can still call it afterwards, so the old context must outlive such a call.
int TwSvDbSetChangeCallback(TwSvDbChangeFn fn, void* ctx)
{
    CritSectGuard guard(&g_lock);
    g_db.callback = fn;
    g_db.callbackCtx = ctx;
    return 0;
}

// Finds or creates the entry, stores the value if it differs, restarts the expiry and notifies
// after unlocking. An equal value causes no notification unless notifyAlways is set. The
// notification carries the key and not the value, so a callback that reads may already see a later
// write.
int TwSvDbWrite(const TwSvDbWriteReq* request)
{
    if (!request || !request->value)
        return 1;
    const TwSvDbValue& value = *request->value;
    const TwSvDbWriteOpt* options = request->options;
    const uint16_t index = options ? options->index : 0;
    const uint8_t flag = options ? options->flag : 0;
    // Id 65535 marks free entries, so it can never be a value.
    if (value.id == kTwSvDbNoId || (value.length != 0 && !value.data))
        return 1;
    CritSectEnter(&g_lock);
    if (!g_db.initialised) {
        CritSectLeave(&g_lock);
        return 1;
    }
    uint32_t slot = 0;
    bool changed = true;
    if (Entry* entry = Find(value.id, index, &slot)) {
        // Each write sets the expiry anew, even when the value is unchanged: repeating a value
        // extends its life, and writing it with kTwSvDbNoExpiry makes it permanent.
        CancelExpiry(slot);
        changed = !SameValue(*entry, value);
    } else if (!AddKey(value.id, index, &slot)) {
        DebugPrintf("TwSvDbWrite - could not find empty entry id %d!!!\r\n", value.id);
        CritSectLeave(&g_lock);
        return 1;
    }
    if (changed && !StoreValue(slot, value)) {
        DebugPrintf("TwSvDbWrite - NO BUFFER!!!\r\n");
        CritSectLeave(&g_lock);
        return 1;
    }
    StartExpiry(slot, request->expiryMs);
    const TwSvDbChangeFn callback = g_db.callback;
    void* const ctx = g_db.callbackCtx;
    CritSectLeave(&g_lock);
    if (changed || (options && options->notifyAlways))
        Notify(callback, ctx, value.id, index, flag);
    return 0;
}

int TwSvDbWriteValue(const TwSvDbValue* value)
{
    const TwSvDbWriteReq request{value, nullptr, kTwSvDbNoExpiry};
    return TwSvDbWrite(&request);
}

int TwSvDbWriteValueOpt(const TwSvDbValue* value, const TwSvDbWriteOpt* options)
{
    const TwSvDbWriteReq request{value, options, kTwSvDbNoExpiry};
    return TwSvDbWrite(&request);
}

// A null index means index 0. A null buffer is accepted with a capacity of 0, which can only
// succeed for an empty value.
int TwSvDbRead(TwSvDbReadReq* request, const uint16_t* index)
{
    if (!request || !request->type || !request->length || (*request->length != 0 && !request->buffer))
        return 1;
    CritSectGuard guard(&g_lock);
    if (!g_db.initialised)
        return 1;
    return ReadLocked(request, index ? *index : 0);
}

int TwSvDbReadValue(TwSvDbReadReq* request)
{
    return TwSvDbRead(request, nullptr);
}

int TwSvDbReadValueAt(TwSvDbReadReq* request, const uint16_t* index)
{
    return TwSvDbRead(request, index);
}

int TwSvDbGetType(uint16_t id, uint32_t* type)
{
    CritSectGuard guard(&g_lock);
    const Entry* entry = g_db.initialised ? Find(id, 0) : nullptr;
    if (!entry || !type)
        return 1;
    *type = entry->type;
    return 0;
}

int TwSvDbGetLength(uint16_t id, uint16_t index, uint16_t* length)
{
    CritSectGuard guard(&g_lock);
    const Entry* entry = g_db.initialised ? Find(id, index) : nullptr;
    if (!entry || !length)
        return 1;
    *length = entry->length;
    return 0;
}

int TwSvDbSetExpiry(uint16_t id, uint16_t ms)
{
    return TwSvDbSetExpiryAt(id, 0, ms);
}

// The time counts from this call, not from the last write, and replaces any pending expiry;
// kTwSvDbNoExpiry removes it.
int TwSvDbSetExpiryAt(uint16_t id, uint16_t index, uint16_t ms)
{
    CritSectGuard guard(&g_lock);
    uint32_t slot = 0;
    if (!Find(id, index, &slot))
        return 1;
    StartExpiry(slot, ms);
    return 0;
}

// Tells whether an expiry is pending, not how much time is left: a pending one reads as
// kTwSvDbExpiryMs whatever period it was started with.
int TwSvDbGetExpiry(uint16_t id, uint16_t index, uint16_t* ms)
{
    CritSectGuard guard(&g_lock);
    const Entry* entry = Find(id, index);
    if (!entry || !ms)
        return 1;
    *ms = entry->deadline == kNoDeadline ? kTwSvDbNoExpiry : kTwSvDbExpiryMs;
    return 0;
}

// Deletes the values at every index of the id, without notifying.
int TwSvDbDeleteId(uint16_t id)
{
    CritSectGuard guard(&g_lock);
    const auto node = g_db.idMap.find(id);
    if (node == g_db.idMap.end())
        return 1;
    // The list is moved out and its node erased before the loop, so DeleteEntry is told to leave
    // the id map alone; it would otherwise search for a node that is gone.
    const std::vector<uint32_t> matches = std::move(node->second);
    g_db.idMap.erase(node);
    for (const uint32_t slot : matches)
        DeleteEntry(slot, false);
    if (!ArmExpiryTimer())
        DebugPrintf("TwSvDb - expiry timer could not be re-armed\r\n");
    return matches.empty() ? 1 : 0;
}

// Leaves the timer armed even if this was the entry it was set for; the run then finds nothing due
// and arms for the next deadline.
int TwSvDbDeleteIndexed(uint16_t id, uint16_t index)
{
    CritSectGuard guard(&g_lock);
    uint32_t slot = 0;
    if (!Find(id, index, &slot))
        return 1;
    DeleteEntry(slot, true);
    return 0;
}

// Empties the store without notifying; the callback and the initialised state remain. The entries
// are reset directly, so queue, maps and ring are rebuilt as a whole instead of slot by slot.
int TwSvDbClear()
{
    CritSectGuard guard(&g_lock);
    if (!g_db.initialised)
        return 1;
    TwSvDbState& s = g_db;
    s.deadlines.clear();
    for (Entry& entry : s.entries) {
        delete[] entry.data;
        entry = Entry{};
    }
    s.keyMap.clear();
    s.idMap.clear();
    FillFreeRing();
    // With the queue now empty this cancels the timer.
    ArmExpiryTimer();
    return 0;
}

// *out is set to 0 before the lookup, so it reads 0 after any failure: no such value, a type that
// is not an integer, or a length above four bytes.
int TwSvDbGetIntIndexed(uint16_t id, int32_t* out, uint16_t index)
{
    if (!out)
        return 1;
    *out = 0;
    // The value at the index decides, not the variable's own (id, 0): list
    // elements need not have a plain value beside them.
    uint8_t bytes[4] = {};
    uint32_t type = 0;
    if (ReadTyped(id, index, TwSvTypeIsInteger, bytes, &type) != 0)
        return 1;
    *out = Widen(type, bytes);
    return 0;
}

int TwSvDbGetElementInt(uint16_t id, int32_t* out, uint16_t index)
{
    return TwSvDbGetIntIndexed(id, out, index);
}

int TwSvDbGetInt(uint16_t id, int32_t* out)
{
    return TwSvDbGetIntIndexed(id, out, 0);
}

// Picks the narrowest type that holds the value, unsigned from 0 upwards: 300 is stored as
// kTwSvTypeUInt16, -5 as kTwSvTypeInt8. The ranges do not overlap, so a number maps to one type
// and setting it again counts as unchanged. Crossing a limit, such as 255 to 256, changes the
// stored type too.
int TwSvDbSetInt(uint16_t id, int32_t value)
{
    uint32_t type = kTwSvTypeInt32;
    if (value >= 0)
        type = value <= 255 ? kTwSvTypeUInt8 : value <= 65535 ? kTwSvTypeUInt16 : kTwSvTypeUInt32;
    else
        type = value >= -128 ? kTwSvTypeInt8 : value >= -32768 ? kTwSvTypeInt16 : kTwSvTypeInt32;
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof bytes); // host order: the low bytes come first
    const TwSvDbValue stored{id, type, kTwSvTypeLength[type], bytes};
    return TwSvDbWriteValue(&stored);
}

// Accepts only kTwSvTypeBool; an integer of 0 or 1 fails. The capacity of 1 also rejects a longer
// value stored under that type.
int TwSvDbGetBool(uint16_t id, uint8_t* out)
{
    if (!out)
        return 1;
    *out = 0;
    uint8_t byte[4] = {};
    uint32_t type = 0;
    constexpr auto isBool = [](uint32_t t) { return t == kTwSvTypeBool; };
    if (ReadTyped(id, 0, isBool, byte, &type, 1) != 0)
        return 1;
    *out = byte[0];
    return 0;
}

// The byte is stored as given, so 1 and 2 count as different values and going from one to the
// other notifies.
int TwSvDbSetBool(uint16_t id, uint8_t value)
{
    const TwSvDbValue stored{id, kTwSvTypeBool, 1, &value};
    return TwSvDbWriteValue(&stored);
}

void TwSvDbResetForTests()
{
    CritSectGuard guard(&g_lock);
    // Takes the lock again on the same thread, so this depends on a lock that its owner can
    // re-enter. It must run before initialised is cleared, since TwSvDbClear does nothing on an
    // uninitialised store.
    TwSvDbClear();
    WinTimerCancel(static_cast<uint16_t>(g_db.expiryTimer));
    g_db.expiryTimer = kWinTimerNone;
    g_db.expiryTimerDeadline = kNoDeadline;
    g_db.callback = nullptr;
    g_db.callbackCtx = nullptr;
    g_db.initialised = false;
}

uint32_t TwSvDbCountForTests()
{
    CritSectGuard guard(&g_lock);
    return static_cast<uint32_t>(g_db.keyMap.size());
}
