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
};

std::mutex& WaitMutex();

// Wakes every blocked waiter; the caller holds WaitMutex.
void WakeAllWaitersLocked();

// Blocks until ready() holds or timeoutMs passes on the process clock; the
// caller holds lock (on WaitMutex) and ready() is evaluated under it.
// Returns ready()'s last value.
bool WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& waiter, uint32_t timeoutMs,
                const std::function<bool()>& ready);

} // namespace host::detail
