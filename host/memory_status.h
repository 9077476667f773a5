// How much of the machine's memory is in use.
//
// The page view flushes its picture caches at page changes when memory runs
// short; it asks for one figure, the share of physical memory in use, in
// whole percent (0 to 100). Linux gives it in /proc/meminfo. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// 100 x (MemTotal - MemAvailable) / MemTotal, rounded down, from the text
// of /proc/meminfo. Without a MemAvailable line (kernels before 3.14) the
// available memory is MemFree + Buffers + Cached. Nothing when MemTotal is
// missing or 0, or a line needed is missing or not a number.
std::optional<uint32_t> MemoryLoadFromMeminfo(std::string_view text);

// The current figure; 0 when it cannot be read, so that nothing is flushed
// on a guess.
uint32_t MemoryLoadPercent();

// The figures of the built-in memory variables: available physical memory
// (as MemAvailable gives it), available virtual memory (the commit limit
// less what is committed, else the physical figure) and the load.
struct MemoryFigures {
    uint64_t availablePhysicalKb = 0;
    uint64_t availableVirtualKb = 0;
    uint32_t loadPercent = 0;
};
// Nothing when the load cannot be had from text.
std::optional<MemoryFigures> MemoryFiguresFromMeminfo(std::string_view text);
std::optional<MemoryFigures> CurrentMemoryFigures();
// Tests: fixed figures in place of the machine's.
void SetMemoryFiguresOverride(std::optional<MemoryFigures> figures);
uint32_t MemoryPageSize();

// Tests: a fixed figure in place of the machine's; nothing goes back to it.
void SetMemoryLoadOverride(std::optional<uint32_t> percent);

} // namespace host
