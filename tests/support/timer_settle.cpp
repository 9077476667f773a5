#include "tests/support/timer_settle.h"

#include "host/clock.h"
#include "host/window.h"
#include "platform/win_timer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quarro::test {

namespace {

std::atomic<uint32_t> g_markersFired{0};

void MarkerCB(uint32_t)
{
    g_markersFired.fetch_add(1);
}

} // namespace

bool WaitUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool PumpUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs)
{
    return WaitUntil([&] {
        host::DispatchPendingMessages();
        return condition();
    }, realTimeoutMs);
}

bool SettleTimers(uint32_t realTimeoutMs)
{
    // A 0 ms marker runs in the thread's next pass; once it has run, the
    // thread blocks again only when nothing else is due. Counting every
    // blocked thread would not do: the platform's monitors wait all along.
    const uint32_t timerThread = WinTimerThreadId();
    const uint32_t before = g_markersFired.load();
    if (timerThread == 0 || WinTimerStartOneShot(MarkerCB, 0) == kWinTimerNone)
        return false;
    if (!WaitUntil([&] { return g_markersFired.load() != before; }, realTimeoutMs))
        return false;
    return WaitUntil([&] { return host::IsThreadBlocked(timerThread); }, realTimeoutMs);
}

} // namespace quarro::test
