// The one clock of the program.
//
// Everything that measures or waits for time goes through here: tick counts,
// sleeps, the time-outs of event waits and, later, window timers. A test can
// replace the system clock with a VirtualClock that only moves when the test
// advances it, so a 30-second protocol time-out runs in microseconds.
#pragma once

#include <cstdint>

namespace host {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t TickCount();

// The same clock without the wrap, for code that must not care about it.
uint64_t MonotonicMs();

// A high-resolution counter and its ticks per second. Under a virtual clock
// it is derived from virtual milliseconds.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Blocks the calling thread for ms milliseconds of the current clock.
void Sleep(uint32_t ms);

// Installs itself as the process clock for its lifetime. Only one may exist;
// construct it before starting threads that wait on time and destroy it after
// they have stopped.
class VirtualClock {
public:
    explicit VirtualClock(uint32_t startTick = 0);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Moves time forward and wakes every wait whose deadline has passed.
    void Advance(uint32_t ms);
    uint32_t Now() const;
};

bool VirtualClockActive();

// Number of threads blocked right now in a host wait (event waits and
// sleeps) with no wake-up sent to them: a thread stops counting the moment
// an event it waits on is set or the virtual clock passes its deadline, and
// counts again once it blocks anew. Tests poll it to know that worker
// threads have gone idle after they advanced a virtual clock or set an event.
int WaitingThreadCount();

// Polls WaitingThreadCount in real time until it reaches at least count or
// realTimeoutMs passes; returns whether it got there.
bool WaitForWaitingThreads(int count, uint32_t realTimeoutMs = 5000);

// Whether that thread is blocked in a host wait with no wake-up sent to it,
// as WaitingThreadCount counts it: for a test that must know one particular
// thread went idle while others (monitors, readers) wait all along.
bool IsThreadBlocked(uint32_t threadId);

} // namespace host
