// Waiting for the "WinTimer" thread in tests.
//
// Under a virtual clock a test advances time and must then know that every
// callback that became due has run before it looks at the results.
#pragma once

#include <cstdint>
#include <functional>

namespace quarro::test {

// Returns once the timer thread has run every callback due now (including
// 0 ms timers those callbacks armed) and waits again, whatever other threads
// (monitors, readers) wait meanwhile. False after realTimeoutMs of real time.
bool SettleTimers(uint32_t realTimeoutMs = 5000);

// Polls condition in real time until it holds or realTimeoutMs passes.
bool WaitUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs = 5000);

// The same on the UI thread: its pending messages are handled before each
// look at condition.
bool PumpUntil(const std::function<bool()>& condition, uint32_t realTimeoutMs = 5000);

} // namespace quarro::test
