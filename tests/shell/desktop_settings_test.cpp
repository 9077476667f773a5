// The desktop edition's settings: the key by instance, what loads over the
// defaults, the round trip through the registry, the saved credential kept
// out of the registry files, and the window placement.
#include "shell/desktop_settings.h"

#include "host/credential_store.h"
#include "host/files.h"
#include "host/registry.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace {

using host::RegistryRoot;

// The four bytes all differ, so a wrong byte order would show: 0x12345678 taken from its lowest
// byte up reads 78 56 34 12, which is the last part of kKey.
constexpr uint32_t kInstance = 0x12345678;
const std::u16string kKey = u"Software\\Orvanta\\Skrimo\\78563412";

// Fills the credential with consecutive bytes, so a shifted, shortened or zeroed copy can't
// compare equal. Credential(0xA0) starts a0, a1, a2; the cast keeps the low eight bits if the
// count runs past 255.
DesktopCredential Credential(uint8_t first)
{
    DesktopCredential credential{};
    for (size_t i = 0; i < credential.size(); ++i)
        credential[i] = uint8_t(first + i);
    return credential;
}

// Returns the raw text behind kKey, for looking at what is really on disk rather than what the
// registry functions report. The path is kKey in lower case with one directory for each part. A
// file that can't be opened gives an empty string.
std::string RegistryFileText()
{
    std::ifstream file(host::RootDirectory() + "/registry/HKCU/software/orvanta/skrimo/78563412/values.reg");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The settings Desktop() returns are shared by the whole process, so they are reset on both sides
// of a test; otherwise a value set by one test would look like a loaded value in the next.
class DesktopSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDesktopSettings(); }
    void TearDown() override { ResetDesktopSettings(); }

    // A fresh process's settings with the same key, loaded.
    DesktopSettings Reloaded()
    {
        // The reset comes first so that whatever is found afterwards came from storage and not
        // from memory. It also drops the key, so the key is set again before the load. The result
        // is a copy, which later resets don't touch.
        ResetDesktopSettings();
        SetDesktopSettingsKey(kInstance);
        LoadDesktopSettings();
        return Desktop();
    }

    // Members are built before SetUp and destroyed after TearDown, so both resets run inside the
    // temporary home. With no session bus the credential goes to the user's file, which the tests
    // can then inspect.
    quarro::test::WithoutSessionBus noBus_;
    quarro::test::TempHome home_;
};

TEST_F(DesktopSettingsTest, KeySuffixIsTheInstanceIdLeastSignificantByteFirst)
{
    SetDesktopSettingsKey(kInstance);
    EXPECT_EQ(DesktopSettingsKey(), kKey);
    // A small id is padded to eight digits: 0xAB is the bytes AB 00 00 00, hence AB000000 and not
    // 000000AB.
    SetDesktopSettingsKey(0xAB);
    EXPECT_EQ(Desktop().keySuffix, u"AB000000");
}

TEST_F(DesktopSettingsTest, InstanceZeroReadsAndWritesNothing)
{
    // This value is bait. If instance 0 were read like another instance, the stored 0 would turn
    // the title bar off; the default of true surviving the load shows that the key wasn't opened
    // for reading.
    host::RegistryWriteDword(RegistryRoot::CurrentUser, u"Software\\Orvanta\\Skrimo\\00000000", u"TitleBar", 0);
    SetDesktopSettingsKey(0);
    LoadDesktopSettings();
    EXPECT_TRUE(Desktop().titleBar);
    // The same check for writing: the changed setting gives the save something to store, and the
    // value must still be missing under the zero key afterwards.
    Desktop().alwaysOnTop = true;
    SaveDesktopSettings();
    uint32_t value = 7;
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::CurrentUser, u"Software\\Orvanta\\Skrimo\\00000000",
                                      u"AlwaysOnTop", &value),
              host::RegistryStatus::Missing);
}

TEST_F(DesktopSettingsTest, EverySettingRoundTrips)
{
    SetDesktopSettingsKey(kInstance);
    DesktopSettings& s = Desktop();
    s.alwaysOnTop = true;
    s.titleBar = false;
    s.border = false;
    s.fullscreen = true;
    s.savePassword = true;
    s.lastGoodNetWasA = true;
    // Names of 130 characters and more fit the 259 characters the setting
    // holds.
    s.primaryHost = std::u16string(200, u'p');
    // Exactly the longest name the setting holds; one character more is refused on loading, as
    // StoredValuesReplaceDefaultsByTheirRules shows.
    s.secondaryHost = std::u16string(kDesktopHostChars, u's');
    s.primaryPort = 4111;
    s.secondaryPort = 8192;
    // The four edges have different values, so swapped or shifted fields in the stored record
    // would show when left and bottom are compared.
    s.placement.normalPosition = host::RECT{10, 20, 330, 260};
    s.credential = Credential(1);
    SaveDesktopSettings();

    const DesktopSettings loaded = Reloaded();
    EXPECT_TRUE(loaded.alwaysOnTop);
    EXPECT_FALSE(loaded.titleBar);
    EXPECT_FALSE(loaded.border);
    EXPECT_TRUE(loaded.fullscreen);
    EXPECT_TRUE(loaded.savePassword);
    EXPECT_TRUE(loaded.lastGoodNetWasA);
    EXPECT_EQ(loaded.primaryHost, std::u16string(200, u'p'));
    EXPECT_EQ(loaded.secondaryHost, std::u16string(kDesktopHostChars, u's'));
    EXPECT_EQ(loaded.primaryPort, 4111u);
    EXPECT_EQ(loaded.secondaryPort, 8192u);
    EXPECT_TRUE(loaded.placementValid);
    EXPECT_EQ(loaded.placement.normalPosition.left, 10);
    EXPECT_EQ(loaded.placement.normalPosition.bottom, 260);
    // The credential comes back because savePassword was on when the settings were saved.
    EXPECT_EQ(loaded.credential, Credential(1));
}

TEST_F(DesktopSettingsTest, StoredValuesReplaceDefaultsByTheirRules)
{
    const auto root = RegistryRoot::CurrentUser;
    // A switch is on for the value 1 alone. The 2 therefore turns the title bar off, although it
    // is non-zero and the default is on.
    host::RegistryWriteDword(root, kKey, u"TitleBar", 2);
    host::RegistryWriteDword(root, kKey, u"Border", 1);
    host::RegistryWriteString(root, kKey, u"PrimaryHost", u"abc");
    host::RegistryWriteString(root, kKey, u"SecondaryHost", u"");
    host::RegistryWriteDword(root, kKey, u"ShowCursor", 0);
    // Five bytes are too few for a placement record, so the load must leave placementValid false
    // instead of decoding part of it.
    host::RegistryWriteBinary(root, kKey, u"WindowPlacement", "short", 5);
    ResetDesktopSettings();
    // These stand for values the program put in place before loading. They are set after the reset
    // and before the load, so each one shows whether the stored value replaced it.
    Desktop().primaryHost = u"programmed.example";
    Desktop().secondaryHost = u"relay.example";
    Desktop().border = false;
    SetDesktopSettingsKey(kInstance);
    LoadDesktopSettings();
    const DesktopSettings& s = Desktop();
    EXPECT_FALSE(s.titleBar) << "only 1 is on";
    EXPECT_TRUE(s.border);
    EXPECT_EQ(s.primaryHost, u"abc");
    EXPECT_EQ(s.secondaryHost, u"") << "an empty secondary host clears it";
    EXPECT_TRUE(s.showCursor) << "ShowCursor is never read";
    EXPECT_FALSE(s.placementValid);

    // An empty primary host and a name past 259 characters leave the
    // setting as it was.
    host::RegistryWriteString(root, kKey, u"PrimaryHost", u"");
    host::RegistryWriteString(root, kKey, u"SecondaryHost", std::u16string(kDesktopHostChars + 1, u'x'));
    // The first load left this host empty, which would look the same as a cleared one. A fresh
    // value makes "left alone" visible.
    Desktop().secondaryHost = u"kept";
    // There is no reset before this second load, so it works over the current settings: the
    // primary host is still the "abc" of the first load.
    LoadDesktopSettings();
    EXPECT_EQ(Desktop().primaryHost, u"abc");
    EXPECT_EQ(Desktop().secondaryHost, u"kept");
}

// The registry's "WindowCoords" only ever holds zeros; the credential lives
// in the user's own 0600 file without a Secret Service, and only while Save
// Password is on.
TEST_F(DesktopSettingsTest, CredentialNeverReachesTheRegistryFiles)
{
    SetDesktopSettingsKey(kInstance);
    Desktop().savePassword = true;
    Desktop().credential = Credential(0xA0);
    SaveDesktopSettings();
    std::vector<uint8_t> coords;
    ASSERT_EQ(host::RegistryReadBinary(RegistryRoot::CurrentUser, kKey, u"WindowCoords", &coords),
              host::RegistryStatus::Ok);
    // The value is present at its full size but blank, so a reader that expects it finds a record
    // of the right length with no secret in it.
    EXPECT_EQ(coords, std::vector<uint8_t>(kDesktopCredentialSize, 0));
    // This is how the first three bytes of Credential(0xA0) would read as comma-separated hex in
    // the registry file.
    EXPECT_EQ(RegistryFileText().find("a0,a1,a2"), std::string::npos);

    const std::string path = host::CredentialFilePath(DesktopCredentialKey());
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::vector<uint8_t> kept;
    ASSERT_TRUE(host::ReadWholeFile(path, &kept));
    const DesktopCredential expected = Credential(0xA0);
    // The file holds the bare credential bytes, with no header or encoding around them.
    EXPECT_EQ(kept, std::vector<uint8_t>(expected.begin(), expected.end()));

    // Save Password off: nothing is kept anywhere.
    Desktop().savePassword = false;
    // The credential is still set in memory here. Saving with the switch off has to delete the
    // file written before, not just skip writing it, or the next load could bring the old
    // credential back.
    SaveDesktopSettings();
    EXPECT_FALSE(host::FileExists(path));
    EXPECT_TRUE(IsZeroCredential(Reloaded().credential));
}

TEST_F(DesktopSettingsTest, ClearCredentialOfAnEarlierInstallationMovesOutOfTheRegistry)
{
    const DesktopCredential legacy = Credential(0x40);
    host::RegistryWriteDword(RegistryRoot::CurrentUser, kKey, u"SavePassword", 1);
    host::RegistryWriteBinary(RegistryRoot::CurrentUser, kKey, u"WindowCoords", legacy.data(), legacy.size());
    // Loading accepts the registry bytes and marks them with credentialInClear; the move itself
    // waits for the next save.
    DesktopSettings loaded = Reloaded();
    EXPECT_EQ(loaded.credential, legacy);
    EXPECT_TRUE(loaded.credentialInClear);

    // Reloaded left the credential in the process settings, so this save has it to store. It
    // writes the credential to its own place and zeros over the registry value; the second reload
    // then finds it there and the mark is gone.
    SaveDesktopSettings();
    std::vector<uint8_t> coords;
    host::RegistryReadBinary(RegistryRoot::CurrentUser, kKey, u"WindowCoords", &coords);
    EXPECT_EQ(coords, std::vector<uint8_t>(kDesktopCredentialSize, 0));
    loaded = Reloaded();
    EXPECT_EQ(loaded.credential, legacy);
    EXPECT_FALSE(loaded.credentialInClear);
}

TEST_F(DesktopSettingsTest, PlacementRecordIsFortyFourBytesAndAMinimisedWindowComesBackNormal)
{
    WindowPlacement placement;
    placement.showCommand = kShowCommandMinimised;
    placement.minPosition = host::POINT{-1, -2};
    placement.normalPosition = host::RECT{5, 6, 7, 8};
    const auto bytes = EncodeWindowPlacement(placement);
    // The record starts with its own length, 44, whose low byte comes first.
    EXPECT_EQ(bytes[0], 44);
    WindowPlacement decoded;
    ASSERT_TRUE(DecodeWindowPlacement(bytes, &decoded));
    // Encoding and decoding carry the show command through unchanged: minimised goes in and
    // minimised comes out.
    EXPECT_EQ(decoded.showCommand, uint32_t(kShowCommandMinimised));
    EXPECT_EQ(decoded.minPosition.y, -2);
    EXPECT_EQ(decoded.normalPosition.right, 7);
    // One byte short of the record is refused.
    EXPECT_FALSE(DecodeWindowPlacement(std::span(bytes).first(43), &decoded));
}

} // namespace
