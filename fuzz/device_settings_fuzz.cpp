// Reads arbitrary bytes as the device settings file.
#include "shell/device_settings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One record for the whole run: a second reading must cope with what
    // the first one left, as a version 2 file does.
    static CDeviceSettings* settings = new CDeviceSettings;
    settings->LoadBytes({data, size});
    volatile uint32_t sink = settings->U32(kDeviceVolume) + static_cast<uint32_t>(settings->TimeServer().size());
    (void)sink;
    return 0;
}
