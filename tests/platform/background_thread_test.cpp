/*
 * Exercises the start, stop and restart of CBackgroundThread through small subclasses, most
 * importantly a worker whose Run blocks on events. Tests wait for the worker's entered event
 * before they act, so that Run is known to be under way, and read its progress from atomics. The
 * time limit of Stop is tested with a virtual clock and a second thread that makes the blocking
 * call.
 */
#include "host/clock.h"
#include "host/sync.h"
#include "host/text.h"
#include "host/thread.h"
#include "platform/background_thread.h"
#include "platform/debug_trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Reads the name the Linux kernel holds for a thread of this process. An id with no such thread
// leaves the file unopened and the result empty.
std::string ThreadName(uint32_t threadId)
{
    std::ifstream file("/proc/self/task/" + std::to_string(threadId) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// A monitor-like worker: it waits for its stop event, unless told to ignore
// it, in which case it runs until released.
class Worker : public CBackgroundThread {
public:
    // Stop has to run here, while the events and flags that Run uses still exist; in the base
    // destructor this class's members would already be destroyed.
    ~Worker() override { Stop(); }

    uint32_t Run() override
    {
        ++runs;
        systemName = ThreadName(host::CurrentThreadId());
        // Set after systemName is written, so a test that has waited for entered can read the
        // name.
        entered.Set();
        if (ignoreStop)
            release.Wait(host::kInfinite);
        else if (!endAtOnce)
            stopEvent.Wait(host::kInfinite);
        returned = true;
        if (returnedOut)
            *returnedOut = true;
        return 42;
    }

    const char16_t* GetName() override { return u"Worker"; }

    bool StopRequested() const { return stopEvent.IsSet(); }

    std::atomic<int> runs{0};
    std::atomic<bool> returned{false};
    // Lets a test see the end of Run after the worker itself is deleted. It must be set before
    // Start, and its target must outlive the thread.
    std::atomic<bool>* returnedOut = nullptr;
    bool ignoreStop = false;
    bool endAtOnce = false;
    std::string systemName;
    host::Event entered = host::Event::Create(false, false);
    host::Event release = host::Event::Create(true, false);
};

TEST(CBackgroundThread, StopWithoutAThreadReturnsFalseAndChangesNothing)
{
    Worker worker;
    EXPECT_FALSE(worker.Stop());
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_EQ(worker.ThreadId(), 0u);
    EXPECT_EQ(worker.runs.load(), 0);
}

TEST(CBackgroundThread, SecondStartFailsWhileAThreadIsHeld)
{
    Worker worker;
    ASSERT_TRUE(worker.Start(0, -1));
    ASSERT_EQ(worker.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    EXPECT_FALSE(worker.Start(0, -1));
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(worker.runs.load(), 1);
    EXPECT_TRUE(worker.returned.load());
}

TEST(CBackgroundThread, ThreadThatEndedByItselfCountsUntilStopped)
{
    Worker worker;
    worker.endAtOnce = true;
    ASSERT_TRUE(worker.Start(-15, -1));
    ASSERT_EQ(worker.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    // Run may have returned by now, but the thread is held until Stop, so a new Start is still
    // refused.
    EXPECT_FALSE(worker.Start(-15, -1));
    EXPECT_TRUE(worker.Stop());
    EXPECT_TRUE(worker.Start(-15, -1));
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(worker.runs.load(), 2);
}

TEST(CBackgroundThread, StopThenStartRunsAgainWithTheStopEventClear)
{
    Worker worker;
    // The low-memory monitor's reservation of 4096 bytes is rounded up.
    ASSERT_TRUE(worker.Start(1, 4096));
    ASSERT_EQ(worker.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    const uint32_t firstId = worker.ThreadId();
    EXPECT_NE(firstId, 0u);
    EXPECT_TRUE(worker.Stop());
    EXPECT_FALSE(worker.StopRequested());
    EXPECT_EQ(worker.ThreadId(), firstId) << "Stop keeps the id";

    // The first run left this true; it is cleared so that the check below speaks of the second
    // run.
    worker.returned = false;
    ASSERT_TRUE(worker.Start(-1, -1));
    ASSERT_EQ(worker.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    // Blocked on its stop event, which a stale set would have ended at once.
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    EXPECT_FALSE(worker.returned.load());
    EXPECT_TRUE(worker.Stop());
    EXPECT_TRUE(worker.returned.load());
}

TEST(CBackgroundThread, SystemThreadIsNotNamedAfterGetNameAndSetThreadNameNamesItById)
{
    Worker worker;
    ASSERT_TRUE(worker.Start(0, -1));
    ASSERT_EQ(worker.entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    EXPECT_EQ(worker.systemName, ThreadName(host::CurrentThreadId())) << "inherits its creator's name";
    SetThreadName(worker.ThreadId(), "CommRx");
    EXPECT_EQ(ThreadName(worker.ThreadId()), "CommRx");
    SetThreadName(worker.ThreadId(), "A name longer than the system keeps");
    // Linux keeps 15 characters and a terminator, so the name is cut after the t of than.
    EXPECT_EQ(ThreadName(worker.ThreadId()), "A name longer t");
    // Ids that are not threads of this process, and no name, are ignored.
    SetThreadName(0, "nobody");
    SetThreadName(0x7FFFFFF0u, "nobody");
    SetThreadName(worker.ThreadId(), nullptr);
    EXPECT_EQ(ThreadName(worker.ThreadId()), "A name longer t");
    EXPECT_TRUE(worker.Stop());
}

class Unnamed : public CBackgroundThread {
public:
    ~Unnamed() override { Stop(); }
    uint32_t Run() override { return 0; }
};

TEST(CBackgroundThread, BaseNameIsUnknown)
{
    Unnamed unnamed;
    EXPECT_EQ(std::u16string(unnamed.GetName()), u"Unknown!");
}

struct TraceLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void Collect(std::u16string_view line, void* context)
    {
        auto* self = static_cast<TraceLines*>(context);
        std::lock_guard lock(self->mutex);
        self->lines.push_back(host::Utf16ToUtf8(line));
    }
};

TEST(CBackgroundThread, StopOfAThreadThatIgnoresItWaitsOnAndReportsFalse)
{
    // Time moves through Advance here, so the limit is reached exactly when the test says so.
    host::VirtualClock clock(5000);
    TraceLines trace;
    DebugSetTraceSink(&TraceLines::Collect, &trace);
    DebugSetTraceEnabled(true);
    {
        Worker worker;
        worker.ignoreStop = true;
        ASSERT_TRUE(worker.Start(0, -1));
        ASSERT_EQ(worker.entered.Wait(host::kInfinite), host::WaitResult::Signaled);

        std::atomic<int> stopResult{-1};
        // Stop blocks, so it runs on its own thread while this one moves the clock; -1 in
        // stopResult means it has not returned.
        host::Thread stopper;
        ASSERT_TRUE(stopper.Start([&] {
            stopResult = worker.Stop() ? 1 : 0;
            return 0u;
        }, "stopper"));
        // The worker waits for its release, the stopper for the worker.
        ASSERT_TRUE(host::WaitForWaitingThreads(2));
        clock.Advance(CBackgroundThread::kStopTimeoutMs - 1);
        ASSERT_TRUE(host::WaitForWaitingThreads(2));
        EXPECT_EQ(stopResult.load(), -1);
        EXPECT_TRUE(trace.lines.empty());

        clock.Advance(1);
        // Past the limit the stopper reports and goes on waiting: the object
        // is not given up while its thread runs.
        ASSERT_TRUE(host::WaitForWaitingThreads(2));
        EXPECT_EQ(stopResult.load(), -1);
        EXPECT_FALSE(worker.returned.load());
        {
            std::lock_guard lock(trace.mutex);
            ASSERT_EQ(trace.lines.size(), 1u);
            EXPECT_NE(trace.lines[0].find("Worker"), std::string::npos) << trace.lines[0];
            EXPECT_NE(trace.lines[0].find("did not stop"), std::string::npos) << trace.lines[0];
        }

        // Without this neither the pending Stop nor the one in ~Worker would return, as Run
        // ignores the stop event.
        worker.release.Set();
        // Joins use the virtual clock here, so wait without a limit.
        EXPECT_TRUE(stopper.Join(host::kInfinite));
        // The result is false although the thread did end, because the limit had passed first.
        EXPECT_EQ(stopResult.load(), 0);
        EXPECT_TRUE(worker.returned.load());
        EXPECT_FALSE(worker.StopRequested());
    }
    // The sink holds a pointer to the local trace, so it is removed before trace goes out of
    // scope.
    DebugSetTraceEnabled(false);
    DebugSetTraceSink(nullptr, nullptr);
}

TEST(CBackgroundThread, DeletingARunningWorkerEndsItsRunFirst)
{
    std::atomic<bool> ranToTheEnd{false};
    auto* worker = new Worker;
    worker->returnedOut = &ranToTheEnd;
    ASSERT_TRUE(worker->Start(0, -1));
    ASSERT_EQ(worker->entered.Wait(host::kInfinite), host::WaitResult::Signaled);
    // The destructor's Stop must wait for Run to return; one that merely signalled could finish
    // before the flag is set.
    delete worker;
    EXPECT_TRUE(ranToTheEnd.load());
}

#ifndef NDEBUG
// Has no destructor that calls Stop, so its thread is still held when the base destructor runs.
class Careless : public CBackgroundThread {
public:
    uint32_t Run() override
    {
        stopEvent.Wait(host::kInfinite);
        return 0;
    }
};

TEST(CBackgroundThreadDeathTest, SubclassThatDoesNotStopItsThreadIsCaught)
{
    // The threadsafe style runs the child as a fresh process instead of going on from a plain
    // fork, which copes better with other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Careless careless;
            careless.Start(0, -1);
        },
        "must call Stop");
}
#endif

} // namespace
