/*
 * Checks events, the virtual clock and threads that block on them. Where one thread is enough,
 * waits have a time-out of 0, so they only poll, and a second poll shows whether the first
 * consumed the event. The clock tests start a thread, wait until it is blocked, and then advance
 * the time to just before and exactly to the end of its wait.
 */
#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(Event, AutoResetReleasesOneWaitAndClears)
{
    // The arguments are manual reset and the initial state: this event starts set and clears
    // itself on the first successful wait.
    host::Event event = host::Event::Create(false, true);
    EXPECT_EQ(event.Wait(0), host::WaitResult::Signaled);
    EXPECT_EQ(event.Wait(0), host::WaitResult::TimedOut);
    EXPECT_FALSE(event.IsSet());
}

TEST(Event, ManualResetStaysSetUntilReset)
{
    host::Event event = host::Event::Create(true, false);
    EXPECT_EQ(event.Wait(0), host::WaitResult::TimedOut);
    event.Set();
    EXPECT_EQ(event.Wait(0), host::WaitResult::Signaled);
    EXPECT_EQ(event.Wait(0), host::WaitResult::Signaled);
    event.Reset();
    EXPECT_EQ(event.Wait(0), host::WaitResult::TimedOut);
}

TEST(Event, WaitAnyReportsTheFirstSetEventAndConsumesOnlyIt)
{
    host::Event a = host::Event::Create(false, false);
    host::Event b = host::Event::Create(false, true);
    host::Event c = host::Event::Create(false, true);
    const host::Event* events[] = {&a, &b, &c};
    // Both b and c are set, and the lower index wins. Only b is cleared, so the next call reports
    // 2, and the one after it finds nothing and returns -1.
    EXPECT_EQ(host::Event::WaitAny(events, 0), 1);
    EXPECT_EQ(host::Event::WaitAny(events, 0), 2);
    EXPECT_EQ(host::Event::WaitAny(events, 0), -1);
}

TEST(Event, NamedEventLivesWhileAHandleIsOpen)
{
    bool existed = true;
    host::Event first = host::Event::CreateNamed(u"TestNamedEvent", true, false, &existed);
    EXPECT_FALSE(existed);
    // Asks for auto reset but gets the existing manual-reset event.
    host::Event second = host::Event::CreateNamed(u"TestNamedEvent", false, false, &existed);
    EXPECT_TRUE(existed);
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(host::Event::OpenNamed(u"TestNamedEvent").IsValid());
    first.Close();
    second.Close();
    // The name goes with its last handle, so both have to be closed first.
    EXPECT_FALSE(host::Event::OpenNamed(u"TestNamedEvent").IsValid());
}

TEST(Event, SetFromAnotherThreadWakesAWait)
{
    host::Event event = host::Event::Create(false, false);
    host::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        // Gives the main thread time to block. The order does not decide the result, since the
        // event stays set until a wait takes it.
        host::Sleep(20);
        event.Set();
        return 7u;
    }, "setter"));
    EXPECT_EQ(event.Wait(5000), host::WaitResult::Signaled);
    EXPECT_TRUE(thread.Join(5000));
    EXPECT_EQ(thread.ExitCode(), 7u);
}

TEST(VirtualClock, TimeOutsFollowTheVirtualClockOnly)
{
    // Starts 256 ticks before the 32-bit wrap, so the end of the 1000 ms wait lies beyond it.
    host::VirtualClock clock(0xFFFFFF00u);
    host::Event event = host::Event::Create(false, false);
    // Neither an index nor the -1 of a time-out, so it shows that the wait has not returned.
    std::atomic<int> result{-2};
    host::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        const host::Event* events[] = {&event};
        result = host::Event::WaitAny(events, 1000);
        return 0u;
    }, "waiter"));
    // Advancing before the wait has begun would move its end too, and the thread would still be
    // blocked after 1000 ms.
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    clock.Advance(999);
    EXPECT_TRUE(host::WaitForWaitingThreads(1));
    EXPECT_EQ(result.load(), -2);
    clock.Advance(1);
    ASSERT_TRUE(thread.Join(5000));
    EXPECT_EQ(result.load(), -1);
    // The tick count wraps like GetTickCount.
    EXPECT_EQ(host::TickCount(), 0xFFFFFF00u + 1000u);
    clock.Advance(0x100);
    // 0xFFFFFF00 + 1000 wraps to 744, and 256 more make 1000, which is 0x3E8.
    EXPECT_EQ(host::TickCount(), 0x3E8u);
}

TEST(VirtualClock, SleepReturnsWhenTheClockPassesItsEnd)
{
    host::VirtualClock clock(100);
    std::atomic<bool> woke{false};
    host::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        host::Sleep(30000);
        woke = true;
        return 0u;
    }, "sleeper"));
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    clock.Advance(29999);
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    EXPECT_FALSE(woke.load());
    clock.Advance(1);
    ASSERT_TRUE(thread.Join(5000));
    EXPECT_TRUE(woke.load());
}

TEST(Thread, SecondStartFailsAndStartAfterJoinWorks)
{
    host::Event release = host::Event::Create(true, false);
    host::Thread thread;
    ASSERT_TRUE(thread.Start([&] { release.Wait(host::kInfinite); return 1u; }, "worker", -1, 4096));
    EXPECT_FALSE(thread.Start([] { return 2u; }, "second"));
    // A join that times out leaves the thread running and joinable, so the later one succeeds.
    EXPECT_FALSE(thread.Join(10));
    release.Set();
    EXPECT_TRUE(thread.Join());
    EXPECT_TRUE(thread.Start([] { return 3u; }, "again"));
    EXPECT_TRUE(thread.Join());
    // The exit code is that of the latest run, not the 1 of the first.
    EXPECT_EQ(thread.ExitCode(), 3u);
}

} // namespace
