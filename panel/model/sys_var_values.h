// How the button model reads system-variable values.
//
// The values live in the system-variable store. Until the store is part of
// the program, the reader in place knows no value and every read fails, so
// labels show what they show for a variable without a value. Tests install
// a reader of their own.
#pragma once

#include <cstdint>
#include <vector>

// Value types as the store keeps them.
inline constexpr uint32_t kSysVarTypeText = 4;
inline constexpr uint32_t kSysVarTypeBytes = 5;
inline constexpr uint32_t kSysVarTypeBool = 6;

struct SysVarReader {
    // The value as a 32-bit integer; 0 on success, 1 when the variable has
    // no value or it is not an integer.
    int (*getInt)(uint16_t id, int32_t* out);
    // The whole value with its type; 0 on success, 1 when there is none.
    int (*readValue)(uint16_t id, uint32_t* type, std::vector<uint8_t>* bytes);
};

// The reader in use; never null.
const SysVarReader& SysVarValues();
// Installs a reader (null brings back the default). UI thread.
void SetSysVarReader(const SysVarReader* reader);
