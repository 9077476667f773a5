// Reads arbitrary bytes as the desktop edition's instance record.
#include "shell/instance_record.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const InstanceRecord record = ParseInstanceRecord({data, size});
    if (record.mutexName.size() >= kInstanceRecordMutexUnits ||
        (record.title && record.title->size() >= kInstanceRecordTitleUnits))
        __builtin_trap();
    return 0;
}
