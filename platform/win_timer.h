// The process-wide timer service of the C-style modules.
//
// One table of kWinTimerEntries timers and one thread, "WinTimer", that runs
// every callback one at a time with the table lock released, so a callback
// may add and remove timers, its own included. Ids run 0 to 65534 and then
// wrap; kWinTimerNone (65535) is what callers keep in their 16-bit fields
// when no timer is armed. An id still in use (by a timer in the table or by
// the callback running now) is never handed out again.
//
// Callers must know:
// - A plain cancel does not stop a callback already running or about to run,
//   and ids come round again, so a callback checks that the id it is given
//   is still the one its module armed.
// - WinTimerRemove with a done event waits for a running periodic callback of
//   that timer; never call it from a timer callback (it would wait for
//   itself) nor while holding a lock that a timer callback takes.
//
// Time comes from host::TickCount and waits go through host events, so a
// host::VirtualClock drives the service in tests.
#pragma once

#include "host/sync.h"

#include <cstdint>

using WinTimerFn = void (*)(uint32_t id);
using WinTimerCtxFn = void (*)(uint32_t id, void* ctx);

inline constexpr int kWinTimerEntries = 250;
inline constexpr uint32_t kWinTimerMaxId = 65534;
inline constexpr uint16_t kWinTimerNone = 65535;
inline constexpr uint32_t kWinTimerAddFailed = 0xFFFFFFFFu;

// Creates the table and starts the thread. Also true when the thread could
// not be created (timers are then kept but never fire); false only when the
// service is already initialised.
bool WinTimerInit();

// The common add; exactly one of fnA, fnB and fnC is set, and the thread
// calls fnA(id, ctx), fnB(id) or fnC(id, ctx). periodMs 0 fires on the next
// pass. Returns the id, or
// kWinTimerAddFailed when the table is full (the id is consumed all the same)
// or the service is not running.
uint32_t WinTimerAddEntry(WinTimerCtxFn fnA, void* ctx, WinTimerFn fnB, uint32_t periodMs, bool oneShot,
                          WinTimerCtxFn fnC);

// A periodic (oneShot false) or one-shot timer with context;
// kWinTimerAddFailed on failure.
uint32_t WinTimerAdd(WinTimerCtxFn fn, void* ctx, uint32_t periodMs, bool oneShot);
// One-shot forms; kWinTimerNone on failure.
uint32_t WinTimerAddOneShot(WinTimerFn fn, uint32_t ms);
uint32_t WinTimerAddOneShotCtx(WinTimerCtxFn fn, uint32_t ms, void* ctx);
uint16_t WinTimerStartOneShot(WinTimerFn fn, uint16_t ms);
uint16_t WinTimerStartOneShotCtx(WinTimerCtxFn fn, uint16_t ms, void* ctx);

// Frees the timer with that id; ids above kWinTimerMaxId are ignored. When
// its periodic callback is running and doneEvent is not null, waits until
// that callback has returned; otherwise returns at once. The caller owns
// doneEvent and may close it on return.
void WinTimerRemove(uint32_t id, const host::Event* doneEvent);
// WinTimerRemove with a fresh event, for shutdown paths.
void WinTimerCancelWait(uint32_t id, const host::Event* doneEvent);
void WinTimerCancel(uint16_t id);
// Cancels *id and sets it to kWinTimerNone.
void WinTimerCancelAndReset(uint16_t* id);

// The system id of the "WinTimer" thread; 0 when none runs.
uint32_t WinTimerThreadId();

// Ends the thread and keeps the table; later adds fail and nothing fires.
void WinTimerStop();
// Stops when still running, then frees the service; WinTimerInit may follow.
void WinTimerShutdown();
