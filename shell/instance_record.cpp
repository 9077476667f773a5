#include "shell/instance_record.h"

#include "host/resources.h"
#include "platform/debug_trace.h"

namespace {

uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

// A NUL-terminated UTF-16LE text of at most units - 1 units.
std::u16string ReadText(std::span<const uint8_t> bytes, size_t offset, size_t units)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < units; ++i) {
        const char16_t unit = char16_t(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8);
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

} // namespace

InstanceRecord ParseInstanceRecord(std::span<const uint8_t> bytes)
{
    InstanceRecord record;
    if (bytes.size() <= kInstanceRecordMinimumSize || ReadU32(bytes, 0) != kInstanceRecordVersion)
        return record;
    // A record that says it is one but ends before its fields is damaged;
    // nothing of it is trusted.
    if (bytes.size() < kInstanceRecordFieldsEnd) {
        DebugPrintf("Instance record: %zu bytes are too few for its fields\r\n", bytes.size());
        return record;
    }
    record.mutexName = ReadText(bytes, kInstanceRecordMutexName, kInstanceRecordMutexUnits);
    record.title = ReadText(bytes, kInstanceRecordTitle, kInstanceRecordTitleUnits);
    record.instanceId = ReadU32(bytes, kInstanceRecordInstanceId);
    return record;
}

InstanceRecord ReadInstanceRecord()
{
    return ParseInstanceRecord(host::FindResource("DATA", kInstanceRecordResourceId));
}
