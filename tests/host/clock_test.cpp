#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A thread that makes one host wait and then spins outside any host wait
// until told to go on, so the waiting count can be read at leisure.
struct OneWait {
    std::atomic<bool> woke{false};
    std::atomic<bool> proceed{false};
    host::Thread thread;

    template <typename Wait>
    explicit OneWait(Wait wait)
    {
        thread.Start([this, wait] {
            wait();
            woke = true;
            while (!proceed)
                std::this_thread::yield();
            return 0u;
        }, "one wait");
    }

    ~OneWait()
    {
        proceed = true;
        thread.Join();
    }
};

TEST(WaitingThreadCount, AWokenWaiterStopsCountingAtOnce)
{
    host::VirtualClock clock(0);
    host::Event event = host::Event::Create(false, false);
    {
        OneWait timed([&] { event.Wait(100); });
        ASSERT_TRUE(host::WaitForWaitingThreads(1));
        // Short of its deadline the waiter is left alone and still counts.
        clock.Advance(99);
        EXPECT_EQ(host::WaitingThreadCount(), 1);
        // Past it, the count drops before the waiter has even run.
        clock.Advance(1);
        EXPECT_EQ(host::WaitingThreadCount(), 0);
    }
    {
        OneWait signaled([&] { event.Wait(host::kInfinite); });
        ASSERT_TRUE(host::WaitForWaitingThreads(1));
        clock.Advance(1000000);
        EXPECT_EQ(host::WaitingThreadCount(), 1) << "time does not end an infinite wait";
        event.Set();
        EXPECT_EQ(host::WaitingThreadCount(), 0);
    }
}

TEST(WaitingThreadCount, RealTimeOutStillEndsTheWait)
{
    host::Event event = host::Event::Create(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(20), host::WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(host::WaitingThreadCount(), 0);
}

} // namespace
