// The desktop edition's instance record: the program resource DATA 2113
// that an installation adds per instance. It names the single-instance
// mutex, the window title and the instance id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr uint32_t kInstanceRecordResourceId = 2113;
inline constexpr uint32_t kInstanceRecordVersion = 1;
// A record must be larger than this to be read at all.
inline constexpr size_t kInstanceRecordMinimumSize = 20;

// Offsets and field sizes in UTF-16 units.
inline constexpr size_t kInstanceRecordMutexName = 28;
inline constexpr size_t kInstanceRecordMutexUnits = 64;
inline constexpr size_t kInstanceRecordTitle = 156;
inline constexpr size_t kInstanceRecordTitleUnits = 200;
inline constexpr size_t kInstanceRecordInstanceId = 556;
// The bytes a record needs to hold every field it is read for.
inline constexpr size_t kInstanceRecordFieldsEnd = kInstanceRecordInstanceId + 4;

inline constexpr const char16_t* kDefaultMutexName = u"QuarroAppSingleInstanceMutex";

struct InstanceRecord {
    std::u16string mutexName = kDefaultMutexName;
    std::optional<std::u16string> title;
    uint32_t instanceId = 0;
};

// The record's fields, or the defaults when there is no valid record: none,
// 20 bytes or fewer, a version other than 1, or too short for its fields.
// Texts without a NUL in their field are cut one unit short of it.
InstanceRecord ParseInstanceRecord(std::span<const uint8_t> bytes);

// The program's own record (its DATA 2113 resource), parsed.
InstanceRecord ReadInstanceRecord();
