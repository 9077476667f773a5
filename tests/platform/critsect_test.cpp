#include "host/thread.h"
#include "platform/critsect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Constant-initialised, never passed to CritSectInit: the state of a module
// that was never started but is still called.
constinit CritSect g_neverInitialised;

TEST(CritSect, IsRecursiveAndExcludesOtherThreadsWithoutInit)
{
    CritSectEnter(&g_neverInitialised);
    CritSectEnter(&g_neverInitialised);
    std::atomic<bool> otherInside{false};
    host::Thread other;
    ASSERT_TRUE(other.Start([&] {
        CritSectGuard guard(&g_neverInitialised);
        otherInside = true;
        return 0u;
    }, "contender"));
    CritSectLeave(&g_neverInitialised);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherInside.load()) << "entered while still held once";
    CritSectLeave(&g_neverInitialised);
    ASSERT_TRUE(other.Join());
    EXPECT_TRUE(otherInside.load());
}

} // namespace
