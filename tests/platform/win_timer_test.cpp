/*
 * Checks the timer service mostly on a virtual clock, so that a timer can be shown to fire at one
 * exact tick and not one before. Callbacks run on the service's thread and write into g_shared;
 * the test moves the clock, waits until that thread is blocked again and then reads the firings.
 * Where a callback is meant to block, the test moves the clock without that wait and synchronises
 * through the two events in g_shared. A last group runs on the real clock, where just lower bounds
 * on times can be checked.
 */
#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"
#include "platform/win_timer.h"

#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using quarro::test::WaitUntil;

struct Firing {
    uint32_t id;
    uint32_t tick;
    void* ctx;
};

// Callbacks are plain functions, so what they see and do lives here.
struct Shared {
    // Guards the firings. The other fields are atomics or events, or are set while no callback
    // runs.
    std::mutex mutex;
    std::vector<Firing> firings;
    // Lets a callback move the time itself; null outside the tests that use the virtual clock.
    host::VirtualClock* clock = nullptr;
    host::Event entered;
    host::Event release;
    std::atomic<uint32_t> addedFromCallback{kWinTimerNone};
    std::atomic<int> slowCalls{0};
};
Shared g_shared;

void Record(uint32_t id, void* ctx)
{
    std::lock_guard lock(g_shared.mutex);
    g_shared.firings.push_back({id, host::TickCount(), ctx});
}

// For the timer forms whose callback gets no context; the null recorded here stands for that.
void RecordId(uint32_t id)
{
    Record(id, nullptr);
}

// Returns a copy, so that a test can look through it while the timer thread goes on recording.
std::vector<Firing> Firings()
{
    std::lock_guard lock(g_shared.mutex);
    return g_shared.firings;
}

size_t FiringCount()
{
    return Firings().size();
}


// The service counts one millisecond less when the tick counter has wrapped
// since a timer's period started, so such a timer is due one tick later.
uint32_t DueAfter(uint32_t lastTick, uint32_t periodMs)
{
    // The sum is made in 64 bits, because in 32 bits it would wrap and the comparison could not
    // see it. From 0xFFFFFFD7 a period of 40 ends at 0xFFFFFFFF and stays 40, while 120 crosses
    // the wrap and becomes 121.
    return uint64_t{lastTick} + periodMs > 0xFFFFFFFFu ? periodMs + 1 : periodMs;
}

// Replaces both events, so no signal is left over from an earlier test. No thread may be waiting
// on them at this point.
void ResetShared()
{
    std::lock_guard lock(g_shared.mutex);
    g_shared.firings.clear();
    g_shared.entered = host::Event::Create(false, false);
    g_shared.release = host::Event::Create(true, false);
    g_shared.addedFromCallback = kWinTimerNone;
    g_shared.slowCalls = 0;
}

// Every timing case runs twice: at an ordinary tick and just before the
// 32-bit tick counter wraps, so the timers' periods cross the wrap.
class WinTimerVirtual : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        ResetShared();
        // The clock has to exist before the service starts, so that its thread reads virtual ticks
        // from the beginning.
        clock_ = std::make_unique<host::VirtualClock>(GetParam());
        g_shared.clock = clock_.get();
        ASSERT_TRUE(WinTimerInit());
        Settle();
    }

    void TearDown() override
    {
        // The service stops first, since a callback still running could use the clock. The pointer
        // is cleared before the clock it points to is destroyed.
        WinTimerShutdown();
        g_shared.clock = nullptr;
        clock_.reset();
    }

    // Waits until the timer thread is blocked again with nothing pending.
    static void Settle() { ASSERT_TRUE(host::WaitForWaitingThreads(1)); }

    // On return the callbacks that became due have finished. Do not use it when a callback will
    // block on release; such tests move the clock directly and wait for entered.
    void Advance(uint32_t ms)
    {
        clock_->Advance(ms);
        Settle();
    }

    // Checks that a timer whose period started at lastTick fires exactly
    // when it is due and not a tick before.
    void ExpectFiresWhenDue(uint32_t lastTick, uint32_t periodMs, uint32_t id)
    {
        // The due tick may wrap as well: 0xFFFFFFD7 + 121 is 80.
        const uint32_t due = lastTick + DueAfter(lastTick, periodMs);
        const size_t before = FiringCount();
        // Unsigned arithmetic carries this across the wrap: with 80 due and the clock at
        // 0xFFFFFFD7, it advances 120 ticks and the last one follows below. The clock must not be
        // past the due tick yet, or the difference becomes huge.
        Advance(due - 1 - clock_->Now());
        EXPECT_EQ(FiringCount(), before) << "fired early";
        Advance(1);
        const std::vector<Firing> firings = Firings();
        ASSERT_EQ(firings.size(), before + 1) << "did not fire when due";
        EXPECT_EQ(firings.back().id, id);
        EXPECT_EQ(firings.back().tick, due);
    }

    uint32_t Now() const { return clock_->Now(); }

    std::unique_ptr<host::VirtualClock> clock_;
};

// The second value lies 41 ticks before the counter returns to 0, so periods up to 40 end before
// the wrap and longer ones cross it.
INSTANTIATE_TEST_SUITE_P(Ticks, WinTimerVirtual, ::testing::Values(1000u, 0xFFFFFFFFu - 40u));

TEST_P(WinTimerVirtual, EachOneShotFormFiresOnceWithItsIdAndContext)
{
    int context = 0;
    struct Form {
        const char* name;
        uint32_t (*add)(void* ctx);
        bool passesContext;
    };
    // The lambdas capture nothing, so that they convert to plain function pointers. The written
    // return type gives the first two the signature that the others have already.
    const Form forms[] = {
        {"WinTimerStartOneShot", [](void*) -> uint32_t { return WinTimerStartOneShot(RecordId, 120); }, false},
        {"WinTimerStartOneShotCtx",
         [](void* ctx) -> uint32_t { return WinTimerStartOneShotCtx(Record, 120, ctx); }, true},
        {"WinTimerAddOneShot", [](void*) { return WinTimerAddOneShot(RecordId, 120); }, false},
        {"WinTimerAddOneShotCtx", [](void* ctx) { return WinTimerAddOneShotCtx(Record, 120, ctx); }, true},
        {"WinTimerAdd one-shot", [](void* ctx) { return WinTimerAdd(Record, ctx, 120, true); }, true},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        // Read anew for each form, because the clock has moved on. In the run near the wrap just
        // the first form crosses it.
        const uint32_t start = Now();
        const uint32_t id = form.add(&context);
        ASSERT_LE(id, kWinTimerMaxId);
        Settle();
        // A fatal failure inside the helper leaves the helper alone; this macro makes it end the
        // test too.
        ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(start, 120, id));
        EXPECT_EQ(Firings().back().ctx, form.passesContext ? &context : nullptr);
        Advance(1000);
        EXPECT_EQ(Firings().back().id, id);
        ResetShared();
    }
}

TEST_P(WinTimerVirtual, PeriodicTimerRestartsItsPeriodAtEachFiring)
{
    const uint32_t id = WinTimerAdd(Record, nullptr, 100, false);
    ASSERT_LE(id, kWinTimerMaxId);
    Settle();
    // The clock has not moved since the start, so the period began at the parameter's tick.
    ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(GetParam(), 100, id));
    // Fired late, the next period counts from the late firing.
    Advance(150);
    ASSERT_EQ(FiringCount(), 2u);
    const uint32_t late = Firings().back().tick;
    // From tick 1000 the timer fires at 1100 and, after the jump of 150, at 1250. The next firing
    // is due at 1350, not at 1300 as a fixed grid would have it.
    ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(late, 100, id));
    ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(Firings().back().tick, 100, id));
}

TEST_P(WinTimerVirtual, DelayZeroFiresOnTheNextPass)
{
    const uint16_t id = WinTimerStartOneShot(RecordId, 0);
    Settle();
    ASSERT_EQ(FiringCount(), 1u);
    EXPECT_EQ(Firings()[0].id, id);
    // Fired with the clock still at its first tick, so no time had to pass.
    EXPECT_EQ(Firings()[0].tick, GetParam());
}

void SlowPeriodic(uint32_t id, void* ctx)
{
    Record(id, ctx);
    // Done in the first call alone, or the timer would be overdue after each firing and would not
    // come to rest. The clock is moved directly, since the fixture's Advance would wait for this
    // very thread.
    if (g_shared.slowCalls++ == 0)
        g_shared.clock->Advance(150); // the callback takes longer than its period
}

TEST_P(WinTimerVirtual, PeriodicCallbackSlowerThanItsPeriodFiresAgainRightAfterThePass)
{
    const uint32_t id = WinTimerAdd(SlowPeriodic, nullptr, 100, false);
    Settle();
    // One step gives both firings. From 1000 the first comes at 1100, the callback moves the clock
    // to 1250, and the period of 100 is then over already.
    Advance(DueAfter(GetParam(), 100));
    const std::vector<Firing> firings = Firings();
    ASSERT_EQ(firings.size(), 2u);
    EXPECT_EQ(firings[1].id, id);
    EXPECT_EQ(firings[1].tick, firings[0].tick + 150);
}

void RecordAndAddOneShot(uint32_t id)
{
    RecordId(id);
    // Runs on the timer thread, so the service must accept a new timer from inside a callback.
    g_shared.addedFromCallback = WinTimerStartOneShot(RecordId, 50);
}

TEST_P(WinTimerVirtual, OneShotCallbackCanAddTheNextOneShot)
{
    const uint16_t first = WinTimerStartOneShot(RecordAndAddOneShot, 50);
    Settle();
    ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(GetParam(), 50, first));
    // Read after the helper has waited for the thread to come to rest, so the callback has stored
    // the id by now.
    const uint32_t second = g_shared.addedFromCallback;
    // The freed entry is taken again under the next id, and it waits for
    // its own delay rather than firing in the same pass.
    EXPECT_EQ(second, first + 1u);
    ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(Firings().back().tick, 50, second));
}

void CancelItself(uint32_t id, void* ctx)
{
    Record(id, ctx);
    WinTimerCancel(static_cast<uint16_t>(id));
}

TEST_P(WinTimerVirtual, PeriodicCallbackCanCancelItself)
{
    WinTimerAdd(CancelItself, nullptr, 10, false);
    Settle();
    // A period of 10 does not reach the wrap from either start, so 11 ticks are enough for one
    // firing. The 100 after it would show a timer that had survived its cancel.
    Advance(11);
    Advance(100);
    EXPECT_EQ(FiringCount(), 1u);
}

TEST_P(WinTimerVirtual, CancelAndResetCancelsAndLeavesNoTimer)
{
    uint16_t field = WinTimerStartOneShot(RecordId, 100);
    // A second timer with the same delay shows that the cancel affects the one id and not its
    // neighbour.
    const uint16_t other = WinTimerStartOneShot(RecordId, 100);
    // Takes the field's address, because it also writes the marker for no timer into it.
    WinTimerCancelAndReset(&field);
    EXPECT_EQ(field, kWinTimerNone);
    // On a field that holds no timer it only writes the marker again.
    WinTimerCancelAndReset(&field);
    EXPECT_EQ(field, kWinTimerNone);
    Settle();
    Advance(1000);
    ASSERT_EQ(FiringCount(), 1u);
    EXPECT_EQ(Firings()[0].id, other);
}

TEST_P(WinTimerVirtual, TableHoldsTwoHundredFiftyTimersAndAFailedAddConsumesAnId)
{
    std::vector<uint16_t> ids;
    for (int i = 0; i < kWinTimerEntries; ++i)
        ids.push_back(WinTimerStartOneShot(RecordId, 1000));
    for (int i = 0; i < kWinTimerEntries; ++i)
        ASSERT_EQ(ids[i], i);
    // Both adds fail on the full table, each with the failure value of its own function, and they
    // use up the ids 250 and 251.
    EXPECT_EQ(WinTimerStartOneShot(RecordId, 1000), kWinTimerNone);
    EXPECT_EQ(WinTimerAdd(Record, nullptr, 1000, false), kWinTimerAddFailed);
    WinTimerCancel(ids[17]);
    // The cancelled timer freed one entry. The id is 252, not 250, because of the two failed adds.
    EXPECT_EQ(WinTimerStartOneShot(RecordId, 1000), kWinTimerEntries + 2);
    Settle();
    Advance(DueAfter(GetParam(), 1000));
    // These are the 249 timers left of the first batch and the one added later. The clock stood
    // still meanwhile, so they are all due at the same tick.
    EXPECT_EQ(FiringCount(), static_cast<size_t>(kWinTimerEntries));
}

TEST_P(WinTimerVirtual, IdStillInUseIsSkippedAfterTheWrap)
{
    const uint32_t longLived = WinTimerAdd(Record, nullptr, 5000, false);
    ASSERT_EQ(longLived, 0u);
    // Uses up the ids from 1 to the highest. Each timer is cancelled at once, so the table does
    // not fill.
    for (uint32_t i = 1; i <= kWinTimerMaxId; ++i)
        WinTimerCancel(WinTimerStartOneShot(RecordId, 1000));
    const uint16_t fresh = WinTimerStartOneShot(RecordId, 1000);
    // The count has wrapped to 0, but the long-lived timer still has that id, so the next one is
    // given.
    EXPECT_EQ(fresh, 1);
    // Cancelling the new timer leaves the long-lived one alone.
    WinTimerCancel(fresh);
    Settle();
    ASSERT_NO_FATAL_FAILURE(ExpectFiresWhenDue(GetParam(), 5000, longLived));
}

void BlockingCallback(uint32_t id, void* ctx)
{
    Record(id, ctx);
    // Set after the recording, so a test woken by it finds the firing in the list. The timer
    // thread then stays here until release is set, and no other timer can fire.
    g_shared.entered.Set();
    g_shared.release.Wait(host::kInfinite);
}

void BlockingOneShot(uint32_t id)
{
    BlockingCallback(id, nullptr);
}

// Runs WinTimerCancelWait on its own thread and tells when it returned.
struct Remover {
    host::Event done = host::Event::Create(false, false);
    std::atomic<bool> returned{false};
    host::Thread thread;

    // The thread uses this object, so the object must stay where it is until the thread has been
    // joined.
    explicit Remover(uint32_t id)
    {
        thread.Start([this, id] {
            WinTimerCancelWait(id, &done);
            // Stays false for as long as the call above blocks, which is what the tests look at.
            returned = true;
            return 0u;
        }, "remover");
    }
};

TEST_P(WinTimerVirtual, RemoveWithEventWaitsForTheRunningPeriodicCallbackEvenWhenItsEntryIsTaken)
{
    const uint32_t periodic = WinTimerAdd(BlockingCallback, nullptr, 100, false);
    Settle();
    // Moves the clock without settling, because the callback will block; the wait for entered
    // takes its place.
    clock_->Advance(DueAfter(GetParam(), 100));
    ASSERT_EQ(g_shared.entered.Wait(host::kInfinite), host::WaitResult::Signaled);

    Remover remover(periodic);
    // Blocked: the timer thread in the callback and the remover on its event.
    ASSERT_TRUE(host::WaitForWaitingThreads(2));
    EXPECT_FALSE(remover.returned.load());
    // A new timer takes the freed entry while the old callback still runs.
    const uint16_t successor = WinTimerStartOneShot(RecordId, 10);
    ASSERT_NE(successor, kWinTimerNone);
    // The entry is reused but the id is new, and that is how the service can still tell whose
    // callback is running.
    EXPECT_NE(successor, periodic);
    EXPECT_FALSE(remover.returned.load());

    g_shared.release.Set();
    if (!WaitUntil([&] { return remover.returned.load(); })) {
        ADD_FAILURE() << "the remover was not released when the callback returned";
        // Releases the remover by hand after a failure, so that the join below does not hang the
        // whole run.
        remover.done.Set();
    }
    EXPECT_TRUE(remover.thread.Join());
    Settle();
    Advance(500);
    const std::vector<Firing> firings = Firings();
    // The periodic timer fired once and not again in the 500 ticks, while its successor fired in
    // the reused entry.
    ASSERT_EQ(firings.size(), 2u);
    EXPECT_EQ(firings[0].id, periodic);
    EXPECT_EQ(firings[1].id, successor);
}

TEST_P(WinTimerVirtual, RemoveReturnsAtOnceForARunningOneShotAndWithoutEvent)
{
    const uint16_t oneShot = WinTimerStartOneShot(BlockingOneShot, 10);
    const uint32_t periodic = WinTimerAdd(Record, nullptr, 1000, false);
    Settle();
    clock_->Advance(DueAfter(GetParam(), 10));
    ASSERT_EQ(g_shared.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    {
        // The callback is still blocked on release here, so a remover that waited for it would not
        // return, although it passes an event.
        Remover remover(oneShot);
        EXPECT_TRUE(WaitUntil([&] { return remover.returned.load(); }));
        EXPECT_TRUE(remover.thread.Join());
    }
    g_shared.release.Set();
    Settle();

    // A periodic callback removed without an event: the remover does not wait.
    g_shared.release.Reset();
    const uint32_t blocking = WinTimerAdd(BlockingCallback, nullptr, 20, false);
    Settle();
    clock_->Advance(DueAfter(Now(), 20));
    ASSERT_EQ(g_shared.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    // Called on the test's own thread, which sets release two lines further on; if this waited for
    // the callback, the test would hang.
    WinTimerRemove(blocking, nullptr);
    WinTimerRemove(periodic, nullptr);
    g_shared.release.Set();
    Settle();
    // Longer than both periods, so a timer that was still in the table would add a third firing.
    Advance(5000);
    const std::vector<Firing> firings = Firings();
    ASSERT_EQ(firings.size(), 2u);
    EXPECT_EQ(firings[0].id, oneShot);
    EXPECT_EQ(firings[1].id, blocking);
}

TEST_P(WinTimerVirtual, AfterStopAddsFailAndNothingFires)
{
    WinTimerAdd(Record, nullptr, 10, false);
    WinTimerStartOneShot(RecordId, 10);
    Settle();
    WinTimerStop();
    // The clock is moved without settling, since the stopped service has no thread that could come
    // to rest.
    clock_->Advance(1000);
    EXPECT_EQ(WinTimerAdd(Record, nullptr, 10, false), kWinTimerAddFailed);
    EXPECT_EQ(WinTimerAddOneShot(RecordId, 10), kWinTimerNone);
    EXPECT_EQ(WinTimerAddOneShotCtx(Record, 10, nullptr), kWinTimerNone);
    EXPECT_EQ(WinTimerStartOneShot(RecordId, 10), kWinTimerNone);
    EXPECT_EQ(WinTimerStartOneShotCtx(Record, 10, nullptr), kWinTimerNone);
    // The thread has ended, so no time is needed to see that nothing fired.
    EXPECT_EQ(FiringCount(), 0u);
    EXPECT_EQ(host::WaitingThreadCount(), 0);
}

TEST(WinTimer, IdsRunUpTo65534AndWrapToZero)
{
    ASSERT_TRUE(WinTimerInit());
    for (uint32_t expected = 0; expected <= kWinTimerMaxId; ++expected) {
        const uint16_t id = WinTimerStartOneShot(RecordId, 1000);
        WinTimerCancel(id);
        // Stops at the first wrong id; the tens of thousands after it would most likely be wrong
        // too.
        if (id != expected) {
            ADD_FAILURE() << "got id " << id << " where " << expected << " was due";
            break;
        }
    }
    // Here 0 is free again, as each timer was cancelled, so the count simply starts over.
    EXPECT_EQ(WinTimerStartOneShot(RecordId, 1000), 0);
    WinTimerShutdown();
}

TEST(WinTimer, InitTwiceIsRefusedAndShutdownAllowsANewInit)
{
    ASSERT_TRUE(WinTimerInit());
    EXPECT_FALSE(WinTimerInit());
    WinTimerShutdown();
    WinTimerShutdown(); // refused, harmlessly
    EXPECT_EQ(WinTimerStartOneShot(RecordId, 10), kWinTimerNone);
    ASSERT_TRUE(WinTimerInit());
    EXPECT_EQ(WinTimerStartOneShot(RecordId, 10), 0) << "a new service starts its ids afresh";
    WinTimerShutdown();
}

TEST(WinTimer, RunsOnTheRealClockOnAThreadNamedWinTimer)
{
    ResetShared();
    ASSERT_TRUE(WinTimerInit());
    const uint32_t start = host::TickCount();
    const uint16_t oneShot = WinTimerStartOneShot(RecordId, 30);
    const uint32_t periodic = WinTimerAdd(Record, nullptr, 10, false);
    // At most one of the six firings is the one-shot's, which leaves at least five for the
    // periodic timer.
    ASSERT_TRUE(WaitUntil([] { return FiringCount() >= 6; }));
    WinTimerCancelWait(periodic, nullptr);
    const std::vector<Firing> firings = Firings();
    uint32_t periodicFirings = 0;
    for (const Firing& firing : firings) {
        if (firing.id == oneShot) {
            // The start was read before the timer was added, so the full delay must lie between
            // them. There is no upper bound, because a busy machine may run the thread late.
            EXPECT_GE(firing.tick - start, 30u);
            continue;
        }
        ASSERT_EQ(firing.id, periodic);
        // Each period starts when the previous one fired, so the n-th firing
        // comes at least n periods after the start.
        ++periodicFirings;
        // The third firing, for example, may not come before 30 ms. Late firings push the
        // following ones back, so the bound holds for them as well.
        EXPECT_GE(firing.tick - start, 10u * periodicFirings);
    }
    EXPECT_GE(periodicFirings, 5u);
    WinTimerShutdown();
}

void SleepingCallback(uint32_t id, void* ctx)
{
    // Counted on entry, while the firing is recorded at the end. The two numbers differ exactly
    // while a call is under way.
    ++g_shared.slowCalls;
    g_shared.entered.Set();
    host::Sleep(50);
    Record(id, ctx);
}

TEST(WinTimer, RemoveWithEventOnTheRealClockReturnsOnlyAfterTheCallback)
{
    ResetShared();
    ASSERT_TRUE(WinTimerInit());
    // The callback outlasts its period, so it is nearly always running.
    const uint32_t id = WinTimerAdd(SleepingCallback, nullptr, 5, false);
    // Waits until the first call has begun, so that the removal meets a running callback.
    ASSERT_EQ(g_shared.entered.Wait(5000), host::WaitResult::Signaled);
    const host::Event done = host::Event::Create(false, false);
    WinTimerCancelWait(id, &done);
    // Read straight after the return, when no call may be half done; equal counts on the next
    // lines prove it.
    const size_t finished = FiringCount();
    EXPECT_GE(finished, 1u);
    EXPECT_EQ(static_cast<size_t>(g_shared.slowCalls.load()), finished) << "returned while a callback ran";
    // Longer than a period and a callback together, 5 + 50 ms, so a timer that was still alive
    // would add a firing.
    host::Sleep(80);
    EXPECT_EQ(FiringCount(), finished);
    WinTimerShutdown();
}

} // namespace
