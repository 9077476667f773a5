/*
 * Builds settings files in memory, loads them into CDeviceSettings and compares single 32-bit
 * words by offset to tell which bytes came from the file and which kept their defaults.
 * SettingsFile makes the input, and ExpectDefaults is the common check after a load that must
 * change nothing. Constructing the object already reads the platform name from the registry and
 * the file that belongs to it, so a test prepares its temporary home first. Later loads go over
 * whatever the object holds, which is why some tests restore the defaults between loads and one
 * relies on leftovers.
 */
#include "shell/device_settings.h"

#include "host/files.h"
#include "host/registry.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Every whole word gets the fill, then the version and tail kind are laid over it. The tail kind
// is left out when the file ends before it; the version has no such check, so size must reach past
// that word. With size 175 the last three bytes stay zero, as 43 words cover 172.
std::vector<uint8_t> SettingsFile(uint32_t version, uint32_t tailKind, size_t size, uint32_t fill)
{
    std::vector<uint8_t> bytes(size);
    for (size_t offset = 0; offset + 4 <= size; offset += 4)
        std::memcpy(bytes.data() + offset, &fill, 4);
    std::memcpy(bytes.data() + kDeviceVersion, &version, 4);
    if (size >= kDeviceTailKind + 4)
        std::memcpy(bytes.data() + kDeviceTailKind, &tailKind, 4);
    return bytes;
}

// Walks the table of defaults and then a few words by offset. A failure in the table names the
// offset, since the values alone wouldn't tell which field was wrong.
void ExpectDefaults(const CDeviceSettings& settings)
{
    for (const DeviceSettingsDefault& field : kDeviceSettingsDefaults)
        EXPECT_EQ(settings.U32(field.offset), field.value) << "offset " << field.offset;
    EXPECT_EQ(settings.U32(kDeviceFlags), 0u);
    EXPECT_EQ(settings.U32(kDeviceIntercom), 0x28A0A002u);
    EXPECT_EQ(settings.U32(4692), 500u);
    EXPECT_EQ(settings.U32(4848), 10u);
    EXPECT_EQ(settings.U32(kDeviceIntercomWord4844), 6u);
    EXPECT_EQ(settings.TimeServer(), kDefaultTimeServer);
}

TEST(DeviceSettings, NoFileGivesDefaults)
{
    quarro::test::TempHome home;
    CDeviceSettings settings;
    // The constructor publishes the object through the global pointer.
    EXPECT_EQ(g_deviceSettings, &settings);
    EXPECT_EQ(settings.settingsPlatform, 0u);
    EXPECT_EQ(settings.U32(kDeviceVersion), 4u);
    EXPECT_EQ(settings.U32(kDeviceVolume), 80u);
    EXPECT_EQ(settings.U32(kDeviceBacklightMode), 1u);
    EXPECT_EQ(settings.U32(kDeviceOptionWord), 7u);
    ExpectDefaults(settings);
}

TEST(DeviceSettings, FilesByVersionAndTailKind)
{
    quarro::test::TempHome home;
    CDeviceSettings settings;
    // This pattern differs from the defaults checked below, so a word that equals it must have
    // come from the file.
    const uint32_t fill = 0x01010101;
    // In the loading cases the last word read is the file's last one: 2740 bytes end with the word
    // at 2736. The head is 176 bytes, so 4176 is a head with 4000 tail bytes, too few for kind 1,
    // which needs 4908 in all.
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool loads;
        uint32_t lastReadOffset; // the last u32 taken from the file
    } cases[] = {
        {"version 3 of 2740 bytes", SettingsFile(3, 0, 2740, fill), true, 2736},
        {"version 4 kind 0", SettingsFile(4, 0, 4668, fill), true, 4664},
        {"version 4 kind 1", SettingsFile(4, 1, 4908, fill), true, 4904},
        {"version 4 kind 2", SettingsFile(4, 2, 5428, fill), true, 5424},
        {"version 4 kind 1 with 4000 tail bytes", SettingsFile(4, 1, 4176, fill), false, 0},
        {"version 5", SettingsFile(5, 0, 5428, fill), false, 0},
        {"shorter than the head", SettingsFile(4, 0, 175, fill), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A load writes over the current contents, so without this a refused file would be judged
        // against the words of the case before it.
        settings.SetDefaults();
        EXPECT_EQ(settings.LoadBytes(c.file), c.loads);
        if (!c.loads) {
            ExpectDefaults(settings);
            continue;
        }
        EXPECT_EQ(settings.U32(kDeviceVolume), fill);
        EXPECT_EQ(settings.U32(c.lastReadOffset), fill);
        if (c.lastReadOffset + 4 < kDeviceIntercom) {
            // The intercom block keeps its defaults.
            EXPECT_EQ(settings.U32(kDeviceIntercom), 0x28A0A002u);
            EXPECT_EQ(settings.U32(4672), 100u);
        }
        // The word after the last one read must not hold the fill, which shows that the load
        // stopped in time. The check is skipped where that word would lie outside the settings.
        if (c.lastReadOffset + 4 < kDeviceSettingsSize) {
            EXPECT_NE(settings.U32(c.lastReadOffset + 4), fill);
        }
    }
}

TEST(DeviceSettings, IntercomDefaultsKeepTheirBitsAndAVersion2FileKeepsTheTail)
{
    quarro::test::TempHome home;
    CDeviceSettings settings;
    // Starting from all ones shows which bits the later defaults write and which they leave.
    ASSERT_TRUE(settings.LoadBytes(SettingsFile(4, 2, 5428, 0xFFFFFFFF)));
    EXPECT_EQ(settings.U32(kDeviceIntercom), 0xFFFFFFFFu);
    EXPECT_EQ(settings.U32(kDeviceBrowserOptions), 0xFFFFFFFFu);

    // Version 2 reads the head only: the tail of the first reading stays,
    // and the intercom defaults are laid over what the block held.
    ASSERT_TRUE(settings.LoadBytes(SettingsFile(2, 0, 176, 0x02020202)));
    EXPECT_EQ(settings.U32(kDeviceVolume), 0x02020202u);
    EXPECT_EQ(settings.U32(kDeviceBrowserOptions), 0xFFFFFFFFu);
    // The plain default is 0x28A0A002. Laid over all ones it gives 0xACA0A202, so the bits
    // 0x84000200 are not written and keep their old state.
    EXPECT_EQ(settings.U32(kDeviceIntercom), 0xACA0A202u);
    // Here the default replaces the low byte with 6 and leaves the upper three bytes as they were.
    EXPECT_EQ(settings.U32(kDeviceIntercomWord4844), 0xFFFFFF06u);
    EXPECT_EQ(settings.U32(4676), 45u);
}

TEST(DeviceSettings, RegistryPlatformChoosesTheFile)
{
    // The name must match exactly: lower case or a trailing space gives platform 0 and the path
    // without a drive. QM27 is the one case that reads from drive D.
    const struct {
        const char16_t* name;
        uint32_t platform;
        const char16_t* devicePath;
    } cases[] = {
        {u"QM27", 12, u"D:\\RODA\\settings.dat"},
        {u"QM25", 2, u"\\RODA\\settings.dat"},
        {u"QX2", 28, u"\\RODA\\settings.dat"},
        {u"qm27", 0, u"\\RODA\\settings.dat"},
        {u"QM27 ", 0, u"\\RODA\\settings.dat"},
    };
    for (const auto& c : cases) {
        quarro::test::TempHome home;
        // The platform name and the file must both exist before the object is constructed, because
        // the constructor reads them. Each case has its own home, so no file of an earlier case
        // can be picked up.
        ASSERT_TRUE(host::RegistryWriteString(host::RegistryRoot::LocalMachine, u"ZYL", u"Platform", c.name));
        const std::optional<std::string> path = host::DevicePath(c.devicePath);
        ASSERT_TRUE(path);
        ASSERT_TRUE(host::WriteFileAtomic(*path, SettingsFile(4, 0, 4668, 0x05050505)));
        CDeviceSettings settings;
        EXPECT_EQ(settings.settingsPlatform, c.platform);
        // The file's fill in the volume shows that the chosen path was the one read.
        EXPECT_EQ(settings.U32(kDeviceVolume), 0x05050505u);
    }
}

} // namespace
