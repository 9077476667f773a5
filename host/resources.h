// The program's resources: files under resources/ compiled into the program
// and found at run time by (type, id), as "DATA" 2112 or "WAVE" 112.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace host {

struct ResourceEntry {
    const char* type; // "DATA", "WAVE", "BITMAP", "STRING", "FONT", ...
    uint32_t id;
    const uint8_t* data;
    size_t size;
};

// Installs the table that FindResource searches. The program installs its
// generated table at start; tests install their own. The entries must live
// as long as they are installed.
void SetResourceTable(std::span<const ResourceEntry> entries);

// The bytes of a resource; empty when there is none. Types compare
// case-insensitively.
std::span<const uint8_t> FindResource(std::string_view type, uint32_t id);

} // namespace host
