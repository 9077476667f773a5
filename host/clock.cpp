/*
 * Serves time from the steady clock or from a virtual counter moved by hand, and blocks threads
 * against whichever is in force. A wait that has to block links its Waiter into one list under
 * WaitMutex and loops in WaitLocked: test the condition, test the deadline, block. Advance and the
 * virtual clock's destructor walk that list to send wake-ups. The count of blocked threads drops
 * when a wake-up is sent, not when the thread gets to run, so a woken thread is not mistaken for
 * an idle one.
 */
#include "host/clock.h"

#include "host/thread.h"
#include "host/wait_internal.h"

#include <atomic>
#include <cassert>
#include <chrono>
#include <thread>

namespace host {
namespace {

// The atomics are read without the mutex by the plain queries, but the virtual clock changes them
// with it held, so a waiter cannot miss a change between its test and its block.
struct ClockState {
    std::atomic<bool> virtualActive{false};
    std::atomic<uint64_t> virtualNowMs{0};
    std::atomic<int> waitingThreads{0};
    detail::Waiter* firstWaiter = nullptr; // guarded by WaitMutex
};

ClockState& State()
{
    static ClockState state;
    return state;
}

uint64_t RealMonotonicMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The list does not own its entries: Sleep's Waiter is on the stack, so it must be unlinked before
// its function returns.
void LinkWaiterLocked(detail::Waiter& waiter)
{
    ClockState& state = State();
    waiter.previous = nullptr;
    waiter.next = state.firstWaiter;
    if (state.firstWaiter)
        state.firstWaiter->previous = &waiter;
    state.firstWaiter = &waiter;
}

void UnlinkWaiterLocked(detail::Waiter& waiter)
{
    ClockState& state = State();
    if (waiter.previous)
        waiter.previous->next = waiter.next;
    else
        state.firstWaiter = waiter.next;
    if (waiter.next)
        waiter.next->previous = waiter.previous;
    waiter.previous = waiter.next = nullptr;
}

} // namespace

namespace detail {

std::mutex& WaitMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

void MarkBlockedLocked(Waiter& waiter)
{
    if (!waiter.blocked) {
        waiter.blocked = true;
        State().waitingThreads.fetch_add(1);
    }
}

void MarkAwakeLocked(Waiter& waiter)
{
    // The flag makes this harmless to repeat: the waker lowers the count first, and the woken
    // thread's own call then does nothing. After a real time-out or a spurious wake-up the
    // thread's own call lowers it.
    if (waiter.blocked) {
        waiter.blocked = false;
        State().waitingThreads.fetch_sub(1);
    }
}

// Wakes the virtual waits whose deadline has passed, or every wait when
// the virtual clock goes away; the others stay blocked and counted.
void WakeVirtualWaitersLocked(bool all)
{
    const uint64_t now = State().virtualNowMs.load();
    for (Waiter* waiter = State().firstWaiter; waiter; waiter = waiter->next) {
        if (all || (waiter->virtualDeadline && waiter->deadlineMs <= now))
            WakeWaiterLocked(*waiter);
    }
}

} // namespace

void WakeWaiterLocked(Waiter& waiter)
{
    MarkAwakeLocked(waiter);
    waiter.wake.notify_one();
}

// Called with the lock held, and ready runs under it. The condition is tested before the time-out,
// so a time-out of 0 is a poll that never blocks. False means the deadline passed or the virtual
// clock went away.
bool WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint32_t timeoutMs,
                const std::function<bool()>& ready)
{
    if (ready())
        return true;
    if (timeoutMs == 0)
        return false;

    ClockState& state = State();
    const bool infinite = timeoutMs == kInfinite;
    waiter.virtualDeadline = !infinite && state.virtualActive.load();
    // In 64 bits, so it does not wrap with the tick count. At virtual time 1000 a time-out of
    // 30000 gives 31000, and the wait ends once Advance reaches exactly that.
    waiter.deadlineMs = state.virtualNowMs.load() + timeoutMs;
    waiter.threadId = CurrentThreadId();
    const auto realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    LinkWaiterLocked(waiter);
    bool result = false;
    for (;;) {
        if ((result = ready()))
            break;
        // A virtual wait must also end when its clock is gone, since nothing would move the time
        // to its deadline any more.
        if (waiter.virtualDeadline &&
            (!state.virtualActive.load() || state.virtualNowMs.load() >= waiter.deadlineMs))
            break;
        if (!infinite && !waiter.virtualDeadline && std::chrono::steady_clock::now() >= realDeadline)
            break;
        MarkBlockedLocked(waiter);
        if (infinite || waiter.virtualDeadline)
            waiter.wake.wait(lock);
        else
            waiter.wake.wait_until(lock, realDeadline);
        MarkAwakeLocked(waiter);
    }
    UnlinkWaiterLocked(waiter);
    return result;
}

} // namespace detail

uint64_t MonotonicMs()
{
    ClockState& state = State();
    if (state.virtualActive.load())
        return state.virtualNowMs.load();
    return RealMonotonicMs();
}

uint32_t TickCount()
{
    // Keeps the low 32 bits: 4294967297 ms reads as 1.
    return static_cast<uint32_t>(MonotonicMs());
}

int64_t PerformanceFrequency()
{
    return 1000000000;
}

int64_t PerformanceCounter()
{
    ClockState& state = State();
    if (state.virtualActive.load())
        return static_cast<int64_t>(state.virtualNowMs.load()) * 1000000;
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void Sleep(uint32_t ms)
{
    detail::Waiter waiter;
    std::unique_lock lock(detail::WaitMutex());
    // The condition is never true, so only the deadline or the end of the virtual clock ends the
    // sleep.
    detail::WaitLocked(lock, waiter, ms, [] { return false; });
}

VirtualClock::VirtualClock(uint32_t startTick)
{
    ClockState& state = State();
    assert(!state.virtualActive.load() && "only one virtual clock at a time");
    std::lock_guard lock(detail::WaitMutex());
    state.virtualNowMs.store(startTick);
    state.virtualActive.store(true);
}

VirtualClock::~VirtualClock()
{
    std::lock_guard lock(detail::WaitMutex());
    State().virtualActive.store(false);
    // Waits without a virtual deadline are woken too; they find nothing changed and block again.
    detail::WakeVirtualWaitersLocked(true);
}

void VirtualClock::Advance(uint32_t ms)
{
    std::lock_guard lock(detail::WaitMutex());
    State().virtualNowMs.fetch_add(ms);
    detail::WakeVirtualWaitersLocked(false);
}

uint32_t VirtualClock::Now() const
{
    return static_cast<uint32_t>(State().virtualNowMs.load());
}

bool VirtualClockActive()
{
    return State().virtualActive.load();
}

int WaitingThreadCount()
{
    return State().waitingThreads.load();
}

bool IsThreadBlocked(uint32_t threadId)
{
    std::lock_guard lock(detail::WaitMutex());
    for (const detail::Waiter* waiter = State().firstWaiter; waiter; waiter = waiter->next) {
        if (waiter->threadId == threadId && waiter->blocked)
            return true;
    }
    return false;
}

bool WaitForWaitingThreads(int count, uint32_t realTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (WaitingThreadCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace host
