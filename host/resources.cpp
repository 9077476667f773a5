#include "host/resources.h"

#include <atomic>

namespace host {
namespace {

struct Table {
    const ResourceEntry* entries = nullptr;
    size_t count = 0;
    const Table* previous = nullptr; // keeps replaced records reachable
};

std::atomic<Table*> g_table{nullptr};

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
    // Tables are swapped rarely (start, tests); the old record is kept so a
    // concurrent lookup never reads freed memory.
    auto* table = new Table{entries.data(), entries.size(), g_table.load()};
    g_table.store(table);
}

std::span<const uint8_t> FindResource(std::string_view type, uint32_t id)
{
    const Table* table = g_table.load();
    if (!table)
        return {};
    for (size_t i = 0; i < table->count; ++i) {
        const ResourceEntry& entry = table->entries[i];
        if (entry.id == id && SameType(type, entry.type))
            return {entry.data, entry.size};
    }
    return {};
}

} // namespace host
