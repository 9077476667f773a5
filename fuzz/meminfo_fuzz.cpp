// Whatever the text of the kernel's memory figures, the load is a percent
// or nothing.
#include "host/memory_status.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto load = host::MemoryLoadFromMeminfo(text); load && *load > 100)
        std::abort();
    return 0;
}
