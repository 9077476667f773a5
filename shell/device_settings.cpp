/*
 * Keeps the device's settings as one flat 5428-byte record that is read by byte offset. The
 * constructor takes the platform number from the registry, and Load picks the file's path by it
 * and hands the bytes to LoadBytes. That lays down the intercom defaults and then copies the file
 * over them through ApplyFile, so a file whose tail stops before those fields leaves the defaults
 * in place. A missing or rejected file resets the whole record through SetDefaults.
 */
#include "shell/device_settings.h"

#include "host/files.h"
#include "host/registry.h"

#include <cassert>
#include <cstring>
#include <vector>

CDeviceSettings* g_deviceSettings = nullptr;

namespace {

std::u16string ReadSettingsPlatformName()
{
    std::u16string name;
    if (host::RegistryReadString(host::RegistryRoot::LocalMachine, u"ZYL", u"Platform", &name) !=
        host::RegistryStatus::Ok)
        return std::u16string();
    return name;
}

} // namespace

uint32_t DeviceSettingsTailSize(uint32_t version, uint32_t tailKind)
{
    if (version == 3)
        return 2564;
    // Kind 0 ends at 176 + 4492 = 4668, just where the intercom fields begin; kind 1 ends at 4908,
    // and the other kinds fill the record to 5428.
    if (version == 4)
        return tailKind == 0 ? 4492 : tailKind == 1 ? 4732 : 5252;
    return 0;
}

uint32_t DeviceSettingsPlatformFromName(std::u16string_view name)
{
    for (const DeviceSettingsPlatformName& entry : kDeviceSettingsPlatforms) {
        if (name == entry.name)
            return entry.number;
    }
    return 0;
}

CDeviceSettings::CDeviceSettings()
{
    // Load chooses its path by this number, so it has to be set first.
    settingsPlatform = DeviceSettingsPlatformFromName(ReadSettingsPlatformName());
    Load();
    assert(g_deviceSettings == nullptr && "only one CDeviceSettings may exist");
    if (!g_deviceSettings)
        g_deviceSettings = this;
}

CDeviceSettings::~CDeviceSettings()
{
    if (g_deviceSettings == this)
        g_deviceSettings = nullptr;
}

uint32_t CDeviceSettings::U32(uint32_t offset) const
{
    assert(offset + 4 <= kDeviceSettingsSize);
    uint32_t value;
    std::memcpy(&value, record_.data() + offset, sizeof value);
    return value;
}

void CDeviceSettings::SetU32(uint32_t offset, uint32_t value)
{
    std::memcpy(record_.data() + offset, &value, sizeof value);
}

std::u16string CDeviceSettings::TimeServer() const
{
    std::u16string text;
    // Stops at a zero unit or, without one, at the intercom fields, after (4668 - 1972) / 2 = 1348
    // units.
    for (uint32_t at = kDeviceTimeServer; at + 2 <= kDeviceIntercom; at += 2) {
        const char16_t unit = static_cast<char16_t>(record_[at] | (record_[at + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

void CDeviceSettings::SetDefaults()
{
    record_.fill(0);
    for (const DeviceSettingsDefault& field : kDeviceSettingsDefaults)
        SetU32(field.offset, field.value);
    for (size_t i = 0; i < kDefaultTimeServer.size(); ++i) {
        record_[kDeviceTimeServer + 2 * i] = static_cast<uint8_t>(kDefaultTimeServer[i]);
        record_[kDeviceTimeServer + 2 * i + 1] = static_cast<uint8_t>(kDefaultTimeServer[i] >> 8);
    }
    SetIntercomDefaults();
}

void CDeviceSettings::SetIntercomDefaults()
{
    // Bits 0x84000200 keep their earlier value, those in 0x28A0A002 become 1 and the rest 0, so a
    // zeroed word becomes 0x28A0A002.
    SetU32(kDeviceIntercom, (U32(kDeviceIntercom) & 0xACA0A202u) | 0x28A0A002u);
    constexpr DeviceSettingsDefault kIntercomDefaults[] = {
        {4672, 100}, {4676, 45},  {4680, 160}, {4684, 80}, {4688, 80},
        {4692, 500}, {4696, 400}, {4700, 400}, {4704, 400}, {4848, 10},
    };
    for (const DeviceSettingsDefault& field : kIntercomDefaults)
        SetU32(field.offset, field.value);
    // The low byte becomes 6 whatever it was; the upper 24 bits stay.
    SetU32(kDeviceIntercomWord4844, (U32(kDeviceIntercomWord4844) & ~0xF9u) | 0x6u);
}

bool CDeviceSettings::Load()
{
    const char16_t* devicePath = settingsPlatform == kDeviceSettingsPlatformDriveD ? u"D:\\RODA\\settings.dat"
                                                                                   : u"\\RODA\\settings.dat";
    const std::optional<std::string> path = host::DevicePath(devicePath);
    std::vector<uint8_t> bytes;
    if (!path || !host::ReadWholeFile(*path, &bytes)) {
        SetDefaults();
        return false;
    }
    return LoadBytes(bytes);
}

bool CDeviceSettings::LoadBytes(std::span<const uint8_t> bytes)
{
    SetU32(kDeviceClearedWord, 0);
    SetIntercomDefaults();
    if (!ApplyFile(bytes)) {
        SetDefaults();
        return false;
    }
    return true;
}

bool CDeviceSettings::ApplyFile(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kDeviceSettingsHeadSize)
        return false;
    // The head is copied before its version is checked, so after a false result the record may be
    // half changed and the caller has to reset it, as LoadBytes does.
    std::memcpy(record_.data(), bytes.data(), kDeviceSettingsHeadSize);
    const uint32_t version = U32(kDeviceVersion);
    if (version == 2)
        return true;
    const uint32_t tail = DeviceSettingsTailSize(version, U32(kDeviceTailKind));
    // The head size check above keeps this subtraction from wrapping.
    if (tail == 0 || bytes.size() - kDeviceSettingsHeadSize < tail)
        return false;
    std::memcpy(record_.data() + kDeviceSettingsHeadSize, bytes.data() + kDeviceSettingsHeadSize, tail);
    return true;
}
