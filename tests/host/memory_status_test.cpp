/*
 * Checks how the memory load in percent is worked out from text in the form of /proc/meminfo, and
 * that an override replaces the machine's figure until it is cleared.
 */
#include "host/memory_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(MemoryStatus, LoadFromTheKernelsFigures)
{
    const struct {
        const char* name;
        std::string text;
        // The used share of the total, rounded down: 490 of 1000 available gives 51, and 2 of 3
        // gives 33. Without MemAvailable the free, buffer and cache figures are added: 100 + 50 +
        // 0 leaves 85. The two large totals lie one either side of 2 to the 56th, and only the
        // lower gives a load.
        std::optional<uint32_t> load;
    } cases[] = {
        {"available", "MemTotal:       1000 kB\nMemFree:   100 kB\nMemAvailable:    490 kB\n", 51},
        {"rounded down", "MemTotal: 3 kB\nMemAvailable: 2 kB\n", 33},
        {"old kernel", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 0 kB\n", 85},
        {"all free", "MemTotal: 1000 kB\nMemAvailable: 1000 kB\n", 0},
        {"more than all", "MemTotal: 1000 kB\nMemAvailable: 2000 kB\n", 0},
        {"none free", "MemTotal: 1000 kB\nMemAvailable: 0 kB\n", 100},
        {"huge", "MemTotal: 72057594037927935 kB\nMemAvailable: 0 kB\n", 100},
        {"too huge", "MemTotal: 72057594037927937 kB\nMemAvailable: 0 kB\n", std::nullopt},
        {"no total", "MemFree: 1 kB\nMemAvailable: 1 kB\n", std::nullopt},
        {"zero total", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
        {"not a number", "MemTotal: lots\nMemAvailable: 1 kB\n", std::nullopt},
        {"no free figures", "MemTotal: 1000 kB\nMemFree: 100 kB\n", std::nullopt},
        {"a longer key is another key", "MemTotalX: 5 kB\nMemTotal: 10 kB\nMemAvailable: 5 kB", 50},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::MemoryLoadFromMeminfo(c.text), c.load) << c.name;
}

TEST(MemoryStatus, TheMachinesFigureOrTheOverride)
{
    const uint32_t load = host::MemoryLoadPercent();
    EXPECT_LE(load, 100u);
    EXPECT_GT(load, 0u); // a running machine uses some of its memory
    host::SetMemoryLoadOverride(93);
    EXPECT_EQ(host::MemoryLoadPercent(), 93u);
    // The override belongs to no object, so it has to be cleared here or later reads would still
    // give 93.
    host::SetMemoryLoadOverride(std::nullopt);
    EXPECT_LE(host::MemoryLoadPercent(), 100u);
}

} // namespace
