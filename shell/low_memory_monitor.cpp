/*
 * Turns two signals, low memory and the named shutdown event, into messages posted to one window.
 * StartFor starts the thread, and Run waits on both signals and the stop event until stopped.
 * WaitListening reports whether Run has finished opening the shutdown event.
 */
#include "shell/low_memory_monitor.h"

#include "host/shared_event.h"
#include "platform/debug_trace.h"
#include "shell/main_window.h"

CLowMemoryMonitor::~CLowMemoryMonitor()
{
    // Run uses this class's events, so the thread must end before they are destroyed.
    Stop();
}

bool CLowMemoryMonitor::StartFor(host::HWND window)
{
    // Set before Start because the new thread reads it without a lock.
    window_ = window;
    return Start(kAboveNormalPriority, kLowMemoryStackBytes);
}

void CLowMemoryMonitor::SignalLowMemory()
{
    lowMemory_.Set();
}

bool CLowMemoryMonitor::WaitListening(uint32_t timeoutMs) const
{
    return listening_.Wait(timeoutMs) == host::WaitResult::Signaled;
}

uint32_t CLowMemoryMonitor::Run()
{
    const host::Event shutdown = host::Event::CreateNamed(kProcessShutdownEventName, true, false);
    host::SharedEventListener fromOtherProcesses;
    if (!fromOtherProcesses.Open(kProcessShutdownEventName, shutdown))
        DebugPrintf("CLowMemoryMonitor - other processes cannot reach the shutdown event\r\n");
    // Reached even when Open failed, so waiters are still released.
    listening_.Set();
    const host::UINT killMessage = host::RegisterWindowMessage(kKillMessageName);
    // Positions match the cases below; stopEvent, at 2, takes the default.
    const host::Event* events[] = {&lowMemory_, &shutdown, &stopEvent};
    for (;;) {
        switch (host::Event::WaitAny(events, host::kInfinite)) {
        case 0:
            host::PostMessage(window_, WM_MAIN_FLUSH_IMAGES, 1, 1);
            // Without this reset the next wait would return at once and post again.
            lowMemory_.Reset();
            break;
        case 1:
            host::PostMessage(window_, killMessage, 0, 0);
            shutdown.Reset();
            break;
        default:
            fromOtherProcesses.Close();
            listening_.Reset();
            return 0;
        }
    }
}
