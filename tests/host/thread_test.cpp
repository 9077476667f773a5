/*
 * Checks a thread's name, priority and stack by what Linux reports about it under /proc.
 * RunAndObserve starts a thread that reads its own entries while it runs, and returns them after
 * the join for the tests to compare.
 */
#include "host/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The entry exists only while the thread lives, so the thread reads it itself. A file that cannot
// be opened gives an empty string.
std::string ThreadFile(uint32_t threadId, const char* file)
{
    std::ifstream in("/proc/self/task/" + std::to_string(threadId) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ThreadName(uint32_t threadId)
{
    std::string name = ThreadFile(threadId, "comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// The nice value, field 19 of the thread's stat line; the command name in
// parentheses may hold blanks, so count from its closing parenthesis.
int ThreadNice(uint32_t threadId)
{
    const std::string stat = ThreadFile(threadId, "stat");
    // Skipping the parenthesis and the blank leaves field 3 first, so the count starts at 3 and
    // the last read is field 19.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i)
        fields >> field;
    return std::stoi(field);
}

struct Observed {
    std::string name;
    int nice = 0;
};

Observed RunAndObserve(const char* name, int priority, size_t stackBytes = 0)
{
    // Written by the thread and read only after the join, so it needs no lock.
    Observed observed;
    host::Thread thread;
    EXPECT_TRUE(thread.Start([&] {
        // Some stack use, more than the smallest reservation asked for.
        volatile char scratch[8192];
        // One write in every 512 bytes touches the whole array, and volatile keeps the writes from
        // being dropped.
        for (size_t i = 0; i < sizeof scratch; i += 512)
            scratch[i] = static_cast<char>(i);
        observed.name = ThreadName(host::CurrentThreadId());
        observed.nice = ThreadNice(host::CurrentThreadId());
        return static_cast<uint32_t>(scratch[512]);
    }, name, priority, stackBytes));
    EXPECT_TRUE(thread.Join());
    return observed;
}

TEST(Thread, IsNamedOrKeepsTheInheritedName)
{
    const std::string own = ThreadName(host::CurrentThreadId());
    EXPECT_EQ(RunAndObserve("WinSockets", 0).name, "WinSockets");
    // Linux keeps 15 characters of a thread name, so the longer one ends after "an".
    EXPECT_EQ(RunAndObserve("Client Proxy and more", 0).name, "Client Proxy an");
    EXPECT_EQ(RunAndObserve(nullptr, 0).name, own);
    EXPECT_EQ(RunAndObserve("", 0).name, own);
}

TEST(Thread, PrioritiesAboveNormalRunAtNormal)
{
    const int normal = RunAndObserve("p", 0).nice;
    EXPECT_EQ(RunAndObserve("p", 1).nice, normal);
    EXPECT_EQ(RunAndObserve("p", 2).nice, normal);
    // Without privileges a thread can raise its nice value but not lower it, so 5 is out of reach
    // when the process itself runs at more than 5.
    if (normal <= 5) {
        EXPECT_EQ(RunAndObserve("p", -1).nice, 5);
        EXPECT_EQ(RunAndObserve("p", -15).nice, 19);
    }
}

TEST(Thread, SmallStackReservationsAreRoundedUp)
{
    // None of these is a usable size as it stands; the thread must still start and get through its
    // 8 KiB of stack use.
    for (size_t bytes : {size_t{1}, size_t{4096}, size_t{16385}})
        EXPECT_EQ(RunAndObserve("stack", 0, bytes).name, "stack") << bytes;
}

} // namespace
