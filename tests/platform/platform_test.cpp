/*
 * Checks CPlatform: how the registry and a display program's settings block fill its fields, how
 * option words turn into switches, and which services run for as long as it lives. Registry values
 * come from a TempHome, so a home is made, and any value written, before the platform is
 * constructed. The constructor picks the platform code; tests overwrite it afterwards where
 * SetOptions or CopySettingsBlock depends on it. g_platform points to the live object and is null
 * once that is destroyed.
 */
#include "platform/platform.h"

#include "host/registry.h"
#include "host/sync.h"
#include "platform/win_sockets.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using host::RegistryRoot;

// Without a name the value is left out of the registry, which is a different case from an empty
// string.
void WritePlatformName(const std::optional<std::u16string>& name)
{
    if (name) {
        ASSERT_TRUE(host::RegistryWriteString(RegistryRoot::LocalMachine, kZylKey, u"Platform", *name));
    }
}

TEST(Platform, RegistryNamesThePlatformCode)
{
    // The match is exact: lower case, a trailing space or another name gives 11 and 0x18, the same
    // as no value.
    const struct {
        std::optional<std::u16string> name;
        uint32_t code;
        uint32_t flags;
    } cases[] = {
        {std::nullopt, 11, 0x18}, {u"QM27", 13, 0x10}, {u"qm27", 11, 0x18},
        {u"QM27 ", 11, 0x18},     {u"QM25", 11, 0x18}, {u"", 11, 0x18},
    };
    for (const auto& c : cases) {
        quarro::test::TempHome home;
        WritePlatformName(c.name);
        CPlatform platform;
        EXPECT_EQ(g_platform, &platform);
        EXPECT_EQ(platform.platformCode, c.code);
        EXPECT_EQ(platform.capabilityFlags, c.flags);
        EXPECT_EQ(platform.ethernetSwitch, 1);
        EXPECT_EQ(platform.mainAppPresent, 0);
        EXPECT_STREQ(platform.uid, "");
    }
    EXPECT_EQ(g_platform, nullptr);
}

TEST(Platform, RunsTheTimerAndSocketServicesForItsLife)
{
    quarro::test::TempHome home;
    {
        CPlatform platform;
        // Already running: a second start is refused.
        EXPECT_FALSE(WinTimerInit());
        host::Event fired = host::Event::Create(true, false);
        const uint32_t id = WinTimerAdd([](uint32_t, void* event) { static_cast<host::Event*>(event)->Set(); },
                                        &fired, 0, true);
        EXPECT_NE(id, kWinTimerAddFailed);
        // The callback holds the address of fired, so the wait also keeps the event in scope until
        // it has been set.
        EXPECT_EQ(fired.Wait(5000), host::WaitResult::Signaled);

        const SOCKET socket = WinSocketsCreate(true, [](SOCKET, uint32_t, void*, uint32_t, void*) {}, nullptr);
        EXPECT_NE(socket, kInvalidSocket);
        EXPECT_EQ(WinSocketsClose(socket), 0);
    }
    // With the platform gone both services refuse work, and WinTimerInit succeeds where it failed
    // inside the block. The test then has to stop the timer service it started itself.
    EXPECT_EQ(WinTimerAdd([](uint32_t, void*) {}, nullptr, 0, true), kWinTimerAddFailed);
    EXPECT_EQ(WinSocketsCreate(true, [](SOCKET, uint32_t, void*, uint32_t, void*) {}, nullptr), kInvalidSocket);
    EXPECT_TRUE(WinTimerInit());
    WinTimerShutdown();
}

TEST(Platform, SetOptions)
{
    quarro::test::TempHome home;
    CPlatform platform;
    // In "word 2 valid" word 1 is 0xFF, yet radio is 0 and rs485 is 1, the reverse of what 0x1A in
    // word 1 alone gives: word 2 decides. Codes 17 and 27 still take rs485 from word 1, where 2
    // gives 0 and 0 gives 1.
    const struct {
        const char* name;
        uint32_t code, word1, word2;
        uint8_t radio, rs485, ethernet, radioMode, suspend, bit6, listScroll;
    } cases[] = {
        {"no display program", 11, 1, 0, 0, 1, 1, 1, 0, 0, 0},
        {"word 2 valid", 11, 0xFF, 0x13, 0, 1, 0, 1, 0, 0, 0},
        {"word 2 with bits 2, 3, 6, 7", 11, 0, 0xCD, 1, 0, 1, 0, 1, 1, 1},
        {"word 1 only", 11, 0x1A, 0, 1, 0, 1, 1, 1, 1, 1},
        {"rs485 from word 1 on code 17", 17, 2, 0x09, 1, 0, 1, 1, 1, 0, 0},
        {"rs485 from word 1 on code 27", 27, 0, 0x09, 1, 1, 1, 1, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One platform serves all cases, so a switch must not keep its last value: ethernet goes
        // from 1 to 0 and back to 1 in the first three.
        platform.platformCode = c.code;
        platform.SetOptions(c.word1, c.word2);
        EXPECT_EQ(platform.optionWord1, c.word1);
        EXPECT_EQ(platform.optionWord2, c.word2);
        EXPECT_EQ(platform.radioSwitch, c.radio);
        EXPECT_EQ(platform.rs485Switch, c.rs485);
        EXPECT_EQ(platform.ethernetSwitch, c.ethernet);
        EXPECT_EQ(platform.radioModeSwitch, c.radioMode);
        EXPECT_EQ(platform.suspendNetworkSwitch, c.suspend);
        EXPECT_EQ(platform.optionBit6, c.bit6);
        EXPECT_EQ(platform.listScrollOption, c.listScroll);
    }
}

TEST(Platform, UidAndTitle)
{
    quarro::test::TempHome home;
    CPlatform platform;
    // 259 characters still fit. One more clears the uid instead of cutting it, and the longest
    // call follows "short" so that an old value left in place would be noticed.
    const std::string fits(259, 'u');
    platform.SetUid(fits.c_str());
    EXPECT_EQ(std::string(platform.uid), fits);
    platform.SetUid(std::string(260, 'v').c_str());
    EXPECT_STREQ(platform.uid, "");
    platform.SetUid("short");
    platform.SetUid(std::string(5000, 'w').c_str());
    EXPECT_STREQ(platform.uid, "");

    platform.SetTitle(u"Kitchen panel");
    EXPECT_EQ(*platform.title, u"Kitchen panel");
    // The argument points into the title being replaced, so SetTitle must copy the text before it
    // lets go of the old one.
    platform.SetTitle(platform.title->c_str());
    EXPECT_EQ(*platform.title, u"Kitchen panel");
    platform.SetTitle(nullptr);
    EXPECT_FALSE(platform.title.has_value());
}

TEST(Platform, SettingsBlockCopy)
{
    quarro::test::DisplayProgramWriter writer;
    quarro::test::SettingsFields& settings = writer.Settings();
    settings.deviceId = 0x21;
    settings.zylAddr = 0x1234; // only the low byte counts
    settings.processorTransport = 4;
    settings.optionWord1 = 1;
    settings.optionWord2 = 0;
    settings.variableA = 500;
    settings.variableB = 600;
    settings.nodeA = 3;
    settings.nodeB = 4;
    settings.slowPollTimeout = 7200;
    writer.AddPage({});
    const std::vector<uint8_t> program = writer.Bytes();
    // The block is a view into program, and systemId ends up pointing into the block, so program
    // has to outlive the platforms that read it.
    const std::span<const uint8_t> block(program.data() + writer.Layout().settings, 164);

    // 300 is 0x12C, whose low byte 0x2C is 44. In the same way 0x1234 from the settings gives 0x34
    // where no forced address applies.
    const struct {
        const char* name;
        uint32_t code;
        std::optional<uint32_t> forced;
        uint8_t address;
    } cases[] = {
        {"no forced address", 11, std::nullopt, 0x34},
        {"forced 300 gives its low byte", 11, 300, 44},
        {"forced 255 means none", 11, 255, 0x34},
        {"forced on QM27", 13, 9, 9},
        {"desktop edition never reads the registry", 12, 5, 0x34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quarro::test::TempHome home;
        if (c.forced) {
            ASSERT_TRUE(host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, u"ForceZYLAddr", *c.forced));
        }
        CPlatform platform;
        platform.platformCode = c.code;
        ASSERT_TRUE(platform.CopySettingsBlock(block));
        EXPECT_EQ(platform.ownZylAddr, c.address);
        EXPECT_EQ(platform.deviceId, 0x21);
        EXPECT_EQ(platform.systemId, block.data() + 36);
        EXPECT_EQ(platform.systemId[7], 8);
        EXPECT_EQ(platform.processorTransport, 4u);
        EXPECT_EQ(platform.slowPollTimeout, 7200u);
        EXPECT_EQ(platform.optionWord1, 1u);
        EXPECT_EQ(platform.radioSwitch, 0);
        EXPECT_EQ(platform.backlightVarA, 500);
        EXPECT_EQ(platform.backlightVarB, 600);
        EXPECT_EQ(platform.backlightVarNodeA, 3);
        EXPECT_EQ(platform.backlightVarNodeB, 4);
    }

    quarro::test::TempHome home;
    CPlatform platform;
    // 67 bytes are too few: the call fails and leaves systemId null and deviceId 0.
    EXPECT_FALSE(platform.CopySettingsBlock(block.first(67)));
    EXPECT_EQ(platform.systemId, nullptr);
    EXPECT_EQ(platform.deviceId, 0);
}

TEST(Platform, TestModeSetting)
{
    const struct {
        std::optional<uint32_t> value;
        bool on;
    } cases[] = {{std::nullopt, false}, {1, true}, {0, false}, {2, false}};
    for (const auto& c : cases) {
        quarro::test::TempHome home;
        if (c.value) {
            ASSERT_TRUE(host::RegistryWriteDword(RegistryRoot::LocalMachine, kZylKey, u"TestMode", *c.value));
        }
        EXPECT_EQ(ReadTestModeSetting(), c.on);
    }
    quarro::test::TempHome home;
    // The value has to be a DWORD of exactly 1; the same digit stored as a string does not count.
    ASSERT_TRUE(host::RegistryWriteString(RegistryRoot::LocalMachine, kZylKey, u"TestMode", u"1"));
    EXPECT_FALSE(ReadTestModeSetting());
}

} // namespace
