/*
 * Works out memory use from the text of /proc/meminfo. The parsing functions take the text as an
 * argument and so do not depend on the machine; MemoryLoadPercent and CurrentMemoryFigures feed
 * them the live file unless an override is set. The two overrides are separate: fixing the load
 * percentage does not change the figures, nor the other way round.
 */
#include "host/memory_status.h"

#include <atomic>
#include <mutex>
#include <unistd.h>
#include <cstdio>
#include <string>

namespace host {

namespace {

struct MemoryStatusState {
    // overridden tells whether overridePercent counts. The pair is atomic so that
    // MemoryLoadPercent needs no lock, while the larger figuresOverride is guarded by figuresLock.
    std::atomic<bool> overridden{false};
    std::atomic<uint32_t> overridePercent{0};
    std::mutex figuresLock;
    std::optional<MemoryFigures> figuresOverride;
};

MemoryStatusState g_memory;

// Far beyond any machine, and small enough that x 100 fits 64 bits.
constexpr uint64_t kMaxKilobytes = uint64_t(1) << 56;

// The number of the line that starts with key (which includes the colon),
// in kB as /proc/meminfo gives it.
std::optional<uint64_t> FieldOf(std::string_view text, std::string_view key)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The key must stand at the start of the line, so "Cached:" does not match the
        // "SwapCached:" line.
        if (line.substr(0, key.size()) != key)
            continue;
        size_t pos = key.size();
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] < '0' || line[pos] > '9')
            return std::nullopt;
        uint64_t value = 0;
        for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
            value = value * 10 + uint64_t(line[pos] - '0');
            // Tested after each digit: value is at most 2^56 before the next step, so value * 10 +
            // 9 cannot overflow.
            if (value > kMaxKilobytes)
                return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<uint64_t> AvailableOf(std::string_view text)
{
    // The sum below is used when MemAvailable is absent or unreadable, and needs its three parts
    // complete.
    if (std::optional<uint64_t> available = FieldOf(text, "MemAvailable:"))
        return available;
    const std::optional<uint64_t> free = FieldOf(text, "MemFree:");
    const std::optional<uint64_t> buffers = FieldOf(text, "Buffers:");
    const std::optional<uint64_t> cached = FieldOf(text, "Cached:");
    if (!free || !buffers || !cached)
        return std::nullopt;
    return *free + *buffers + *cached;
}

} // namespace

std::optional<uint32_t> MemoryLoadFromMeminfo(std::string_view text)
{
    const std::optional<uint64_t> total = FieldOf(text, "MemTotal:");
    if (!total || *total == 0)
        return std::nullopt;
    const std::optional<uint64_t> available = AvailableOf(text);
    if (!available)
        return std::nullopt;
    // The fallback sum could reach the total; without this test the unsigned subtraction below
    // would wrap.
    if (*available >= *total)
        return 0;
    // With 16000 kB in total and 6000 available, 10000 * 100 / 16000 gives 62.
    return uint32_t((*total - *available) * 100 / *total);
}

namespace {

// A file that cannot be opened gives an empty text, in which no field is found. Reading stops once
// about 1 MiB is held.
std::string ReadMeminfo()
{
    std::string text;
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20))
        text.append(buffer, got);
    std::fclose(file);
    return text;
}

} // namespace

uint32_t MemoryLoadPercent()
{
    if (g_memory.overridden.load())
        return g_memory.overridePercent.load();
    return MemoryLoadFromMeminfo(ReadMeminfo()).value_or(0);
}

std::optional<MemoryFigures> MemoryFiguresFromMeminfo(std::string_view text)
{
    const std::optional<uint32_t> load = MemoryLoadFromMeminfo(text);
    const std::optional<uint64_t> available = AvailableOf(text);
    if (!load || !available)
        return std::nullopt;
    MemoryFigures figures{.availablePhysicalKb = *available, .availableVirtualKb = *available, .loadPercent = *load};
    const std::optional<uint64_t> limit = FieldOf(text, "CommitLimit:");
    const std::optional<uint64_t> committed = FieldOf(text, "Committed_AS:");
    // When more is committed than the limit, the figure is 0 instead of a wrapped difference.
    if (limit && committed)
        figures.availableVirtualKb = *limit > *committed ? *limit - *committed : 0;
    return figures;
}

std::optional<MemoryFigures> CurrentMemoryFigures()
{
    {
        // Held just for the look at the override; the file is read after the lock is released.
        std::lock_guard lock(g_memory.figuresLock);
        if (g_memory.figuresOverride)
            return g_memory.figuresOverride;
    }
    return MemoryFiguresFromMeminfo(ReadMeminfo());
}

void SetMemoryFiguresOverride(std::optional<MemoryFigures> figures)
{
    std::lock_guard lock(g_memory.figuresLock);
    g_memory.figuresOverride = figures;
}

uint32_t MemoryPageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? uint32_t(size) : 4096;
}

void SetMemoryLoadOverride(std::optional<uint32_t> percent)
{
    // The percentage goes in before the flag, so a reader that sees a newly set flag also finds
    // its percentage.
    g_memory.overridePercent.store(percent.value_or(0));
    g_memory.overridden.store(percent.has_value());
}

} // namespace host
