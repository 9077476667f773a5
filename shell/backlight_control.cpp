/*
 * Tracks how many things are busy and turns that into reset signals from a worker thread. SetBusy
 * and ClearBusy change the count under the lock and set busyEvent; Run wakes, reads the count
 * under the same lock and picks its next timeout from it.
 */
#include "shell/backlight_control.h"

#include "platform/platform.h"

#include <algorithm>

CBacklightControl::CBacklightControl()
{
    busyEvent = host::Event::CreateNamed(kBacklightBusyEventName, false, false);
    dockEvent = host::Event::CreateNamed(kBacklightDockEventName, false, false);
    Start(kIdlePriority, -1);
}

CBacklightControl::~CBacklightControl()
{
    // Run waits on these events, so the thread is stopped before they are closed.
    Stop();
    busyEvent.Close();
    dockEvent.Close();
}

void CBacklightControl::SetBusy()
{
    std::lock_guard<std::mutex> guard(lock);
    ++busyCount;
    busyEvent.Set();
}

void CBacklightControl::ClearBusy()
{
    std::lock_guard<std::mutex> guard(lock);
    // An unmatched clear stays at 0, so the next SetBusy still brings the count to 1.
    busyCount = std::max(busyCount - 1, 0);
    busyEvent.Set();
}

int CBacklightControl::BusyCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return busyCount;
}

void CBacklightControl::SetLevel(int newLevel)
{
    level = std::clamp(newLevel, 0, 100);
}

void CBacklightControl::SignalReset()
{
    if (!g_platform || g_platform->platformCode != kPlatformQM27)
        return;
    host::Event::CreateNamed(kBacklightResetEventName, false, false).Set();
}

uint32_t CBacklightControl::Run()
{
    uint32_t timeout = host::kInfinite;
    const host::Event* events[] = {&busyEvent, &dockEvent, &stopEvent};
    for (;;) {
        // The result is the index in events, or -1 on a timeout; index 1, the dock event, just
        // starts the wait again.
        const int which = host::Event::WaitAny(events, timeout);
        if (which == 0) {
            bool busy;
            {
                std::lock_guard<std::mutex> guard(lock);
                busy = busyCount >= 1;
            }
            timeout = busy ? kBacklightResetPeriodMs : host::kInfinite;
            if (busy)
                SignalReset();
        } else if (which == -1) {
            SignalReset();
        } else if (which == 2) {
            return 0;
        }
    }
}
