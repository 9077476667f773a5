// Reads arbitrary bytes as the device's "\Windows\TimeStamp.txt".
#include "shell/main_window.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BuildStrings build;
    // Only a successful parse is checked: each string must then fit its own byte limit, or the
    // target traps.
    if (ParseTimeStamp({data, size}, &build) &&
        (build.first.size() > kBuildString1Bytes || build.second.size() > kBuildString2Bytes))
        __builtin_trap();
    return 0;
}
