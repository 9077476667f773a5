// The registry, kept in files.
//
// Keys live under <root>/registry/HKLM and <root>/registry/HKCU, one folder
// per key and one "values.reg" file per key holding its values in a text form
// a person can read and edit:
//     "EnableSimControl"=dword:00000001
//     "Platform"="QM27"
//     "Blob"=hex:01,ff
// Key and value names compare case-insensitively (ASCII), as Windows does.
// Every write replaces the key's file atomically, so a crash never leaves a
// torn value. Callers keep their built-in defaults and use them whenever a
// read does not return Ok.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class RegistryRoot { LocalMachine, CurrentUser };

enum class RegistryStatus {
    Ok,
    Missing,   // no such key or no such value
    WrongType, // the value exists with another type
    Failed,    // the file could not be read or written
};

RegistryStatus RegistryReadDword(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                 uint32_t* value);
RegistryStatus RegistryReadString(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                  std::u16string* value);
RegistryStatus RegistryReadBinary(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                                  std::vector<uint8_t>* value);

bool RegistryWriteDword(RegistryRoot root, std::u16string_view key, std::u16string_view name, uint32_t value);
bool RegistryWriteString(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                         std::u16string_view value);
bool RegistryWriteBinary(RegistryRoot root, std::u16string_view key, std::u16string_view name,
                         const void* data, size_t size);

// Several values of one key written with one replacement of the key's
// file, so that a settings save costs one synced write, not one per value.
enum class RegistryValueType { Dword, String, Binary };
struct RegistryValue {
    std::u16string name;
    RegistryValueType type = RegistryValueType::Dword;
    uint32_t dword = 0;
    std::u16string text;
    std::vector<uint8_t> bytes;

    static RegistryValue Dword(std::u16string_view name, uint32_t value);
    static RegistryValue String(std::u16string_view name, std::u16string_view value);
    static RegistryValue Binary(std::u16string_view name, const void* data, size_t size);
};
bool RegistryWriteValues(RegistryRoot root, std::u16string_view key, std::vector<RegistryValue> values);

bool RegistryDeleteValue(RegistryRoot root, std::u16string_view key, std::u16string_view name);
bool RegistryKeyExists(RegistryRoot root, std::u16string_view key);
bool RegistryCreateKey(RegistryRoot root, std::u16string_view key);
// Deletes the key with its values and subkeys.
bool RegistryDeleteKey(RegistryRoot root, std::u16string_view key);

} // namespace host
