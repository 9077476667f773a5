// Threads with names, best-effort priorities and joins with a time-out.
//
// Priorities take the Win32 scale the modules use (-15 idle, -2 lowest,
// -1 below normal, 0 normal, 1 above normal, 2 highest). Lowering maps to a
// higher nice value of the thread; raising needs privileges a user does not
// have, so anything above normal runs at normal. A thread cannot be ended
// safely from outside on Linux: owners ask their threads to stop.
#pragma once

#include "host/clock.h"
#include "host/sync.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace host {

struct ThreadState;

class Thread {
public:
    using Body = std::function<uint32_t()>;

    Thread();
    ~Thread(); // joins a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread named name (at most 15 characters are kept;
    // null or empty keeps the inherited name).
    // stackBytes 0 takes the default stack; a smaller reservation than
    // 64 KiB (or the system minimum, if larger) is rounded up to it. Fails
    // when a thread is already held.
    bool Start(Body body, const char* name, int priority = 0, size_t stackBytes = 0);

    // Waits up to timeoutMs for the thread to end; when it has, the thread is
    // released and Start may be called again. Returns whether it ended.
    bool Join(uint32_t timeoutMs = kInfinite);

    bool IsStarted() const;   // a thread is held (running or ended, not joined)
    bool HasEnded() const;    // the body has returned
    uint32_t Id() const;      // system thread id of the last thread started
    uint32_t ExitCode() const; // of the last thread joined

private:
    std::shared_ptr<ThreadState> state_;
    uint32_t id_ = 0;
    uint32_t exitCode_ = 0;
};

uint32_t CurrentThreadId();

// Names a thread of this process for debuggers and tools (ps, top, gdb).
void SetThreadName(uint32_t threadId, const char* name);

// Sets the calling thread's priority on the Win32 scale, best-effort.
void SetCurrentThreadPriority(int priority);

} // namespace host
