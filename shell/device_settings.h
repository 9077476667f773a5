// The device's own settings as its settings application stores them in
// "\RODA\settings.dat": read only, and on a PC usually absent, so every
// field has a default.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr uint32_t kDeviceSettingsSize = 5428;
inline constexpr uint32_t kDeviceSettingsHeadSize = 176;

// Offsets of the fields that readers use.
inline constexpr uint32_t kDeviceMagic = 0;
inline constexpr uint32_t kDeviceVersion = 4;
inline constexpr uint32_t kDevicePowerTimeoutBase = 12;
inline constexpr uint32_t kDeviceOptionWord = 24;
inline constexpr uint32_t kDeviceVolume = 40;
inline constexpr uint32_t kDeviceBacklightMode = 60;
inline constexpr uint32_t kDeviceDisplayMode = 80;
inline constexpr uint32_t kDeviceTailKind = 88;
inline constexpr uint32_t kDeviceClearedWord = 92;
inline constexpr uint32_t kDeviceFlags = 176;
inline constexpr uint32_t kDeviceBrowserOptions = 664;
inline constexpr uint32_t kDeviceTimeServer = 1972;
inline constexpr uint32_t kDeviceIntercom = 4668;
inline constexpr uint32_t kDeviceIntercomWord4712 = 4712;
inline constexpr uint32_t kDeviceIntercomWord4844 = 4844;

inline constexpr uint32_t kDeviceDisplayModeDefault = 3;
inline constexpr uint32_t kDeviceOptionIO = 1u << 4;

struct DeviceSettingsDefault {
    uint32_t offset;
    uint32_t value;
};

// Every u32 field with a default other than 0.
inline constexpr DeviceSettingsDefault kDeviceSettingsDefaults[] = {
    {0, 0x976FACE1}, {4, 4},    {8, 10},    {12, 10},   {16, 100},  {24, 7},    {32, 100}, {36, 10},
    {40, 80},        {44, 2},   {60, 1},    {68, 20},   {72, 20},   {76, 20},   {80, kDeviceDisplayModeDefault},
    {84, 2},         {96, 480}, {100, 800}, {184, 1},   {304, 1},   {424, 1},   {544, 1},  {1964, 8},
    {1968, 3},
};

// The public time server the record names when the file gives none.
inline constexpr std::u16string_view kDefaultTimeServer = u"pool.ntp.org";

struct DeviceSettingsPlatformName {
    const char16_t* name;
    uint32_t number;
};

// HKLM "ZYL" "Platform" names and the settings platform number each gives.
inline constexpr DeviceSettingsPlatformName kDeviceSettingsPlatforms[] = {
    {u"QM25", 2},  {u"QM16", 18}, {u"QM8", 17},  {u"QM21", 1},  {u"QM15", 20}, {u"QM7", 24},
    {u"QM26", 3},  {u"QM14", 21}, {u"QM6", 25},  {u"QM28", 4},  {u"QM13", 15}, {u"QM5", 26},
    {u"QM20", 5},  {u"QM12", 6},  {u"QM4", 19},  {u"QM19", 8},  {u"QM11", 13}, {u"QM3", 10},
    {u"QM18", 14}, {u"QM10", 7},  {u"QM27", 12}, {u"QM17", 9},  {u"QM9", 16},  {u"QM2", 22},
    {u"QM1", 23},  {u"QX1", 27},  {u"QX2", 28},
};

// The settings platform number whose file lives on drive D.
inline constexpr uint32_t kDeviceSettingsPlatformDriveD = 12;

// Tail bytes read after the head, by version and tail kind.
uint32_t DeviceSettingsTailSize(uint32_t version, uint32_t tailKind);

uint32_t DeviceSettingsPlatformFromName(std::u16string_view name);

class CDeviceSettings {
public:
    // Takes the settings platform from the registry, then reads the file.
    // The first one built becomes g_deviceSettings until it is destroyed.
    CDeviceSettings();
    ~CDeviceSettings();
    CDeviceSettings(const CDeviceSettings&) = delete;
    CDeviceSettings& operator=(const CDeviceSettings&) = delete;

    // Reads the file again; false (with every field at its default) when it
    // is missing, short or of an unknown version.
    bool Load();
    // The same from the file's bytes.
    bool LoadBytes(std::span<const uint8_t> bytes);
    void SetDefaults();
    void SetIntercomDefaults();

    uint32_t U32(uint32_t offset) const;
    std::u16string TimeServer() const;
    std::span<const uint8_t, kDeviceSettingsSize> Record() const { return record_; }

    uint32_t settingsPlatform = 0;

private:
    // The file's bytes over the record: head first, then the tail of its
    // version when there is one.
    bool ApplyFile(std::span<const uint8_t> bytes);
    void SetU32(uint32_t offset, uint32_t value);

    std::array<uint8_t, kDeviceSettingsSize> record_{};
};

// The process's device settings; null until the program builds them.
extern CDeviceSettings* g_deviceSettings;
