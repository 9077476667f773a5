#include "host/files.h"
#include "host/registry.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

using host::RegistryRoot;
using host::RegistryStatus;

TEST(Registry, ValuesRoundTripWithTheirTypes)
{
    quarro::test::TempHome home;
    const auto root = RegistryRoot::LocalMachine;
    ASSERT_TRUE(host::RegistryWriteDword(root, u"SOFTWARE\\ZYL", u"ForceZYLAddr", 300));
    ASSERT_TRUE(host::RegistryWriteString(root, u"SOFTWARE\\ZYL", u"Platform", u"QM27 \"quoted\"\\\n\u00e9"));
    const uint8_t blob[] = {0, 1, 0xFF};
    ASSERT_TRUE(host::RegistryWriteBinary(root, u"SOFTWARE\\ZYL", u"Blob", blob, sizeof blob));
    ASSERT_TRUE(host::RegistryWriteString(root, u"SOFTWARE\\ZYL", u"Empty", u""));

    uint32_t number = 0;
    EXPECT_EQ(host::RegistryReadDword(root, u"software\\zyl", u"forcezyladdr", &number), RegistryStatus::Ok);
    EXPECT_EQ(number, 300u);
    std::u16string text;
    EXPECT_EQ(host::RegistryReadString(root, u"SOFTWARE\\ZYL", u"Platform", &text), RegistryStatus::Ok);
    EXPECT_EQ(text, u"QM27 \"quoted\"\\\n\u00e9");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host::RegistryReadBinary(root, u"SOFTWARE\\ZYL", u"Blob", &bytes), RegistryStatus::Ok);
    EXPECT_EQ(bytes, std::vector<uint8_t>(blob, blob + 3));

    // An empty value is not a missing one.
    text = u"x";
    EXPECT_EQ(host::RegistryReadString(root, u"SOFTWARE\\ZYL", u"Empty", &text), RegistryStatus::Ok);
    EXPECT_EQ(text, u"");
    EXPECT_EQ(host::RegistryReadString(root, u"SOFTWARE\\ZYL", u"Nothing", &text), RegistryStatus::Missing);
    EXPECT_EQ(host::RegistryReadDword(root, u"SOFTWARE\\ZYL", u"Platform", &number), RegistryStatus::WrongType);
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::CurrentUser, u"SOFTWARE\\ZYL", u"ForceZYLAddr", &number),
              RegistryStatus::Missing);
}

TEST(Registry, OverwriteKeepsOneValueAndDeleteRemovesIt)
{
    quarro::test::TempHome home;
    const auto root = RegistryRoot::CurrentUser;
    ASSERT_TRUE(host::RegistryWriteDword(root, u"Software\\Orvanta", u"Mode", 1));
    ASSERT_TRUE(host::RegistryWriteDword(root, u"Software\\Orvanta", u"MODE", 2));
    uint32_t number = 0;
    EXPECT_EQ(host::RegistryReadDword(root, u"Software\\Orvanta", u"mode", &number), RegistryStatus::Ok);
    EXPECT_EQ(number, 2u);
    EXPECT_TRUE(host::RegistryDeleteValue(root, u"Software\\Orvanta", u"Mode"));
    EXPECT_EQ(host::RegistryReadDword(root, u"Software\\Orvanta", u"Mode", &number), RegistryStatus::Missing);
    EXPECT_TRUE(host::RegistryKeyExists(root, u"Software\\Orvanta"));
    EXPECT_TRUE(host::RegistryDeleteKey(root, u"Software"));
    EXPECT_FALSE(host::RegistryKeyExists(root, u"Software\\Orvanta"));
}

TEST(Registry, KeyNamesCannotEscapeTheRegistryFolder)
{
    quarro::test::TempHome home;
    ASSERT_TRUE(host::RegistryWriteDword(RegistryRoot::LocalMachine, u"..\\..\\x/y", u"v", 5));
    uint32_t number = 0;
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::LocalMachine, u"..\\..\\x/y", u"v", &number),
              RegistryStatus::Ok);
    EXPECT_FALSE(host::FileExists(home.Path() + "/x"));
    EXPECT_TRUE(host::FileExists(home.Path() + "/registry/HKLM/%2E%2E/%2E%2E/x%2Fy/values.reg"));
}

TEST(DevicePath, MapsIntoTheDeviceFolderAndRefusesEscapes)
{
    quarro::test::TempHome home;
    const std::string device = home.Path() + "/device";
    EXPECT_EQ(host::DevicePath(u"\\RODA\\settings.dat"), device + "/RODA/settings.dat");
    EXPECT_EQ(host::DevicePath(u"D:\\RODA\\remotev2.dat"), device + "/D/RODA/remotev2.dat");
    EXPECT_EQ(host::DevicePath(u"d:/x//y"), device + "/D/x/y");
    for (const char16_t* bad : {u"\\RODA\\..\\..\\etc", u"..", u"\\.\\x", u"", u"\\", u"C:D:\\x", u"1:\\x"})
        EXPECT_FALSE(host::DevicePath(bad).has_value()) << host::DevicePath(bad).value_or("");
}

TEST(Files, AtomicWriteCreatesFoldersAndReplacesContents)
{
    quarro::test::TempHome home;
    const std::string path = home.Path() + "/a/b/file.bin";
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {9};
    ASSERT_TRUE(host::WriteFileAtomic(path, first));
    ASSERT_TRUE(host::WriteFileAtomic(path, second));
    std::vector<uint8_t> read;
    ASSERT_TRUE(host::ReadWholeFile(path, &read));
    EXPECT_EQ(read, std::vector<uint8_t>{9});
    std::string error;
    EXPECT_FALSE(host::ReadWholeFile(home.Path() + "/missing", &read, &error));
    EXPECT_FALSE(error.empty());
}

// What is not a regular file is refused without waiting for anything (a
// FIFO would otherwise hold the open until a writer comes), and a file
// larger than the caller's bound before any of it is read.
TEST(Files, ReadRefusesWhatIsNotARegularFileOrTooLarge)
{
    quarro::test::TempHome home;
    const std::string fifo = home.Path() + "/fifo";
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    const std::string sparse = home.Path() + "/sparse";
    { std::ofstream create(sparse); }
    std::filesystem::resize_file(sparse, uint64_t{64} << 30);
    const std::string ten = home.Path() + "/ten";
    const uint8_t tenBytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(host::WriteFileAtomic(ten, tenBytes));
    struct Row {
        const char* name;
        std::string path;
        uint64_t maxBytes;
        bool read;
        const char* error;
    };
    const Row rows[] = {
        {"FIFO", fifo, host::kNoFileSizeLimit, false, "not a regular file"},
        {"folder", home.Path(), host::kNoFileSizeLimit, false, "not a regular file"},
        {"64 GiB sparse file over the bound", sparse, uint64_t{1} << 32, false, "larger than 4294967296 bytes"},
        {"one byte over the bound", ten, 9, false, "larger than 9 bytes"},
        {"exactly the bound", ten, 10, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> bytes{0xEE};
        std::string error;
        auto reading = std::async(std::launch::async, [&] { return host::ReadWholeFile(row.path, &bytes, &error, row.maxBytes); });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::ofstream writer(row.path); // lets a waiting open of the FIFO go on
            reading.wait();
            ADD_FAILURE() << "the read waited";
            continue;
        }
        EXPECT_EQ(reading.get(), row.read);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(bytes.size(), row.read ? 10u : 0u);
    }
}

} // namespace
