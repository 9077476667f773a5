// Which arguments of an intercom engine code are texts (NUL-terminated
// bytes); the others point at 32-bit numbers. Shared by the test engine
// and the fuzz target's engine, which read every argument they are handed.
#pragma once

#include <cstdint>

namespace quarro::test {

inline bool IsIntercomTextArgument(uint32_t code, int index)
{
    switch (code) {
    case 1: return true;                 // registration: three texts
    case 3: case 9: case 27: case 81:    // address, extension, file, digits
    case 121: case 122: return index == 0;
    case 123: return index < 2;
    default: return false;
    }
}

} // namespace quarro::test
