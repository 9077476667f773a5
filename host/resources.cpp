/*
 * Looks up embedded data by type and id in the table installed last. Installing publishes a new
 * record through an atomic pointer, so lookups take no lock and see either the old table or the
 * new one whole.
 */
#include "host/resources.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace host {
namespace {

struct Table {
    const ResourceEntry* entries = nullptr;
    size_t count = 0;
};

std::atomic<Table*> g_table{nullptr};

// ASCII letters compare without case. Both texts must end together, so PNG does not match PNGX.
bool SameType(std::string_view a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        const char left = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
        const char right = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
        if (left != right)
            return false;
    }
    return i == a.size() && b[i] == 0;
}

} // namespace

void SetResourceTable(std::span<const ResourceEntry> entries)
{
    // Tables are swapped rarely (start, tests); old records are kept so a
    // concurrent lookup never reads freed memory.
    static std::mutex mutex;
    static std::vector<std::unique_ptr<Table>> installed;
    std::lock_guard lock(mutex);
    // The record stores just a pointer and a count, so the caller's entries must stay alive after
    // the call.
    installed.push_back(std::make_unique<Table>(Table{entries.data(), entries.size()}));
    g_table.store(installed.back().get());
}

std::span<const uint8_t> FindResource(std::string_view type, uint32_t id)
{
    const Table* table = g_table.load();
    if (!table)
        return {};
    // The first match wins; no match gives an empty span.
    for (size_t i = 0; i < table->count; ++i) {
        const ResourceEntry& entry = table->entries[i];
        if (entry.id == id && SameType(type, entry.type))
            return {entry.data, entry.size};
    }
    return {};
}

} // namespace host
