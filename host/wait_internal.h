// Shared by the clock and the events: one process-wide wait mutex and the
// list of blocked waiters, so that advancing a virtual clock can wake every
// wait whose deadline has passed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace host::detail {

struct Waiter {
    std::condition_variable wake;
    Waiter* previous = nullptr;
    Waiter* next = nullptr;
    // True while the waiter is blocked with no wake-up sent to it yet; only
    // such waiters count in WaitingThreadCount, so a thread that has been
    // woken stops counting at once, not when it gets to run.
    bool blocked = false;
    uint32_t threadId = 0; // the waiting thread, for IsThreadBlocked
    bool virtualDeadline = false;
    uint64_t deadlineMs = 0;
};

std::mutex& WaitMutex();

// Wakes one blocked waiter; the caller holds WaitMutex.
void WakeWaiterLocked(Waiter& waiter);

// Blocks until ready() holds or timeoutMs passes on the process clock; the
// caller holds lock (on WaitMutex) and ready() is evaluated under it.
// Returns ready()'s last value.
bool WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint32_t timeoutMs,
                const std::function<bool()>& ready);

} // namespace host::detail
