#include "platform/win_timer.h"

#include "host/clock.h"
#include "host/thread.h"
#include "platform/background_thread.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"

#include <cassert>

namespace {

constexpr uint32_t kNoCallbackRunning = 0xFFFFFFFFu;

struct WinTimerEntry {
    uint32_t oneShot = 0;
    uint32_t id = 0;
    WinTimerCtxFn fnA = nullptr;
    WinTimerFn fnB = nullptr;
    WinTimerCtxFn fnC = nullptr;
    void* ctx = nullptr;
    uint32_t periodMs = 0;
    uint32_t lastTick = 0;
};

struct WinTimerTable {
    host::Thread thread;
    uint32_t threadId = 0;
    host::Event wakeEvent = host::Event::Create(false, false);
    uint32_t nextId = 0;
    bool running = true;
    WinTimerEntry entries[kWinTimerEntries];
    CritSect lock;
    // The callback being run and the done event a remover waits on are kept
    // here, not in the entry: a remove frees the entry while the callback
    // runs, and a new timer may take the entry before the callback returns.
    uint32_t runningId = kNoCallbackRunning;
    host::Event runningDoneEvent;
};

struct WinTimerState {
    WinTimerTable* table = nullptr;
};

WinTimerState g_winTimer;

bool InUse(const WinTimerEntry& entry)
{
    return entry.fnA || entry.fnB || entry.fnC;
}

uint32_t FollowingId(uint32_t id)
{
    return id >= kWinTimerMaxId ? 0 : id + 1;
}

// Milliseconds since lastTick; across a wrap of the tick counter the count
// comes out one less, as the service has always measured it.
uint32_t Elapsed(uint32_t now, uint32_t lastTick)
{
    uint32_t elapsed = now - lastTick;
    if (now < lastTick)
        --elapsed;
    return elapsed;
}

bool IdInUseLocked(const WinTimerTable& table, uint32_t id)
{
    if (table.runningId == id)
        return true;
    for (const WinTimerEntry& entry : table.entries) {
        if (InUse(entry) && entry.id == id)
            return true;
    }
    return false;
}

// Hands out nextId, skipping ids still in use: after a wrap a long-lived
// timer would otherwise share its id with a new one, and a cancel meant for
// one would hit the other. At most kWinTimerEntries + 1 ids are in use, so
// the skip ends quickly.
uint32_t TakeIdLocked(WinTimerTable& table)
{
    uint32_t id = table.nextId;
    while (IdInUseLocked(table, id))
        id = FollowingId(id);
    table.nextId = FollowingId(id);
    return id;
}

WinTimerEntry* FindFreeEntryLocked(WinTimerTable& table)
{
    for (WinTimerEntry& entry : table.entries) {
        if (!InUse(entry))
            return &entry;
    }
    return nullptr;
}

struct DueCall {
    WinTimerCtxFn fnA;
    WinTimerFn fnB;
    WinTimerCtxFn fnC;
    uint32_t id;
    void* ctx;
};

void Dispatch(const DueCall& call)
{
    if (call.fnA)
        call.fnA(call.id, call.ctx);
    else if (call.fnB)
        call.fnB(call.id);
    else
        call.fnC(call.id, call.ctx);
}

// Runs one due entry with the lock released. A one-shot entry is freed
// first, so its callback may add a timer that takes this very entry.
// Priorities above normal are not available to users on Linux, so the
// service's raise and drop around each callback would be a no-op and is
// left out.
void FireLocked(WinTimerTable& table, WinTimerEntry& entry, uint32_t now)
{
    const DueCall call{entry.fnA, entry.fnB, entry.fnC, entry.id, entry.ctx};
    if (entry.oneShot)
        entry = WinTimerEntry{};
    else
        entry.lastTick = now;
    table.runningId = call.id;
    CritSectLeave(&table.lock);
    Dispatch(call);
    CritSectEnter(&table.lock);
    table.runningId = kNoCallbackRunning;
    if (table.runningDoneEvent) {
        table.runningDoneEvent.Set();
        table.runningDoneEvent.Close();
    }
}

// One pass in index order; a timer added by a callback is seen in this pass
// only when it took a higher index.
void RunDueTimersLocked(WinTimerTable& table)
{
    for (WinTimerEntry& entry : table.entries) {
        if (!table.running)
            return;
        if (!InUse(entry))
            continue;
        const uint32_t now = host::TickCount();
        if (Elapsed(now, entry.lastTick) >= entry.periodMs)
            FireLocked(table, entry, now);
    }
}

uint32_t NextWaitLocked(const WinTimerTable& table)
{
    const uint32_t now = host::TickCount();
    uint32_t wait = host::kInfinite;
    bool anyInUse = false;
    for (const WinTimerEntry& entry : table.entries) {
        if (!InUse(entry))
            continue;
        anyInUse = true;
        const uint32_t elapsed = Elapsed(now, entry.lastTick);
        if (elapsed >= entry.periodMs)
            return 0;
        if (entry.periodMs - elapsed < wait)
            wait = entry.periodMs - elapsed;
    }
    // A period of 2^32 - 1 ms must not turn into an endless wait.
    if (anyInUse && wait == host::kInfinite)
        wait = host::kInfinite - 1;
    return wait;
}

uint32_t WinTimerThread(WinTimerTable* table)
{
    uint32_t wait = host::kInfinite;
    for (;;) {
        table->wakeEvent.Wait(wait);
        CritSectEnter(&table->lock);
        if (!table->running) {
            CritSectLeave(&table->lock);
            return 0;
        }
        RunDueTimersLocked(*table);
        wait = NextWaitLocked(*table);
        CritSectLeave(&table->lock);
    }
}

} // namespace

bool WinTimerInit()
{
    if (g_winTimer.table) {
        DebugPrintf("WinTimerInit: already initialised\r\n");
        return false;
    }
    auto* table = new WinTimerTable;
    CritSectInit(&table->lock);
    g_winTimer.table = table;
    if (table->thread.Start([table] { return WinTimerThread(table); }, nullptr, 1)) {
        table->threadId = table->thread.Id();
        SetThreadName(table->threadId, "WinTimer");
    }
    return true;
}

uint32_t WinTimerThreadId()
{
    const WinTimerTable* table = g_winTimer.table;
    return table && table->thread.IsStarted() ? table->threadId : 0;
}

uint32_t WinTimerAddEntry(WinTimerCtxFn fnA, void* ctx, WinTimerFn fnB, uint32_t periodMs, bool oneShot,
                          WinTimerCtxFn fnC)
{
    WinTimerTable* table = g_winTimer.table;
    if (!table)
        return kWinTimerAddFailed;
    uint32_t id = kWinTimerAddFailed;
    {
        CritSectGuard guard(&table->lock);
        if (!table->running)
            return kWinTimerAddFailed;
        WinTimerEntry* entry = FindFreeEntryLocked(*table);
        if (!entry) {
            table->nextId = FollowingId(table->nextId);
            return kWinTimerAddFailed;
        }
        id = TakeIdLocked(*table);
        *entry = WinTimerEntry{oneShot ? 1u : 0u, id, fnA, fnB, fnC, ctx, periodMs, 0};
        if (periodMs == 0)
            entry->periodMs = 1;
        else
            entry->lastTick = host::TickCount();
    }
    table->wakeEvent.Set();
    return id;
}

uint32_t WinTimerAdd(WinTimerCtxFn fn, void* ctx, uint32_t periodMs, bool oneShot)
{
    return WinTimerAddEntry(fn, ctx, nullptr, periodMs, oneShot, nullptr);
}

uint32_t WinTimerAddOneShot(WinTimerFn fn, uint32_t ms)
{
    const uint32_t id = WinTimerAddEntry(nullptr, nullptr, fn, ms, true, nullptr);
    return id == kWinTimerAddFailed ? kWinTimerNone : id;
}

uint32_t WinTimerAddOneShotCtx(WinTimerCtxFn fn, uint32_t ms, void* ctx)
{
    const uint32_t id = WinTimerAddEntry(nullptr, ctx, nullptr, ms, true, fn);
    return id == kWinTimerAddFailed ? kWinTimerNone : id;
}

uint16_t WinTimerStartOneShot(WinTimerFn fn, uint16_t ms)
{
    return static_cast<uint16_t>(WinTimerAddOneShot(fn, ms));
}

uint16_t WinTimerStartOneShotCtx(WinTimerCtxFn fn, uint16_t ms, void* ctx)
{
    return static_cast<uint16_t>(WinTimerAddOneShotCtx(fn, ms, ctx));
}

void WinTimerRemove(uint32_t id, const host::Event* doneEvent)
{
    WinTimerTable* table = g_winTimer.table;
    if (id > kWinTimerMaxId || !table)
        return;
    bool waitForCallback = false;
    {
        CritSectGuard guard(&table->lock);
        for (WinTimerEntry& entry : table->entries) {
            if (!InUse(entry) || entry.id != id)
                continue;
            entry = WinTimerEntry{};
            // Ids are unique among the table and the running callback, so
            // a match here is this timer's own periodic callback.
            if (doneEvent && *doneEvent && table->runningId == id) {
                assert(host::CurrentThreadId() != table->threadId &&
                       "WinTimerRemove with a done event from a timer callback waits for itself");
                table->runningDoneEvent = *doneEvent;
                waitForCallback = true;
            }
            break;
        }
    }
    table->wakeEvent.Set();
    if (waitForCallback)
        doneEvent->Wait(host::kInfinite);
}

void WinTimerCancelWait(uint32_t id, const host::Event* doneEvent)
{
    WinTimerRemove(id, doneEvent);
}

void WinTimerCancel(uint16_t id)
{
    WinTimerRemove(id, nullptr);
}

void WinTimerCancelAndReset(uint16_t* id)
{
    WinTimerCancel(*id);
    *id = kWinTimerNone;
}

void WinTimerStop()
{
    WinTimerTable* table = g_winTimer.table;
    if (!table)
        return;
    {
        CritSectGuard guard(&table->lock);
        table->running = false;
    }
    table->wakeEvent.Set();
    table->thread.Join(host::kInfinite);
}

void WinTimerShutdown()
{
    WinTimerTable* table = g_winTimer.table;
    if (!table) {
        DebugPrintf("WinTimerShutdown: not initialised\r\n");
        return;
    }
    WinTimerStop();
    CritSectDelete(&table->lock);
    delete table;
    g_winTimer.table = nullptr;
}
