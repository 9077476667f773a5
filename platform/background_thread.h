// The worker-thread base class of the device monitors and the camera window,
// and the thread-naming call of the C-style services.
//
// A subclass implements Run, which must return soon after stopEvent is set.
// Owners call Start and Stop from one thread; they are not safe against each
// other.
//
// Destruction rule: every subclass calls Stop() first in its own destructor.
// The base destructor runs after the subclass's members are gone, so a
// thread still running then would be reading freed memory; the base
// destructor asserts that the thread has already been stopped and, in builds
// without assertions, stops it as a last resort.
#pragma once

#include "host/sync.h"
#include "host/thread.h"

#include <cstdint>

class CBackgroundThread {
public:
    // How long Stop waits before it reports that the thread did not stop.
    static constexpr uint32_t kStopTimeoutMs = 20000;

    CBackgroundThread();
    CBackgroundThread(const CBackgroundThread&) = delete;
    CBackgroundThread& operator=(const CBackgroundThread&) = delete;

    // The thread body; its result becomes the thread's exit code.
    virtual uint32_t Run() = 0;
    // A name for diagnostics; never used to name the system thread.
    virtual const char16_t* GetName();
    virtual ~CBackgroundThread();
    // priority on the Win32 scale (-15 idle ... 2 highest); stackSize -1 for
    // the default stack, else a reservation in bytes (small ones are rounded
    // up to what the system needs). Fails when a thread is held already,
    // also one that has ended by itself but was not stopped.
    virtual bool Start(int priority, int stackSize);
    // Sets stopEvent and waits for the thread. A thread that has not ended
    // after kStopTimeoutMs cannot be ended by force here: Stop traces it,
    // keeps waiting until the thread ends and then returns false, as a
    // forced end would. Returns false too when no thread is held. Afterwards
    // stopEvent is clear again, so the object can be started anew.
    virtual bool Stop();

    // Id of the last thread started; Stop does not clear it.
    uint32_t ThreadId() const { return threadId; }

protected:
    // Manual-reset; Run waits on it and returns once it is set.
    host::Event stopEvent;

private:
    host::Thread thread;
    uint32_t threadId = 0;
};

// Names a thread of this process for debuggers and system tools; never
// fails, and does nothing for an id that is not one of ours.
void SetThreadName(uint32_t threadId, const char* name);
