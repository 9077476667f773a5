/*
 * Checks the registry that is kept as files below a home folder, the mapping of device paths into
 * that folder, and the whole-file reads and writes. Each test makes its own temporary home first
 * and works out the expected paths from it, so no stored value passes from one test to another.
 * One test starts this same program again as a child, told apart by an environment variable, and
 * has it killed part-way through a write to see what the next write cleans up. Reads that might
 * block run on a second thread, so that a hang becomes a failure.
 */
#include "host/files.h"
#include "host/registry.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using host::RegistryRoot;
using host::RegistryStatus;

// The test and its child processes share this key, so the children write into the very folder that
// the test inspects.
constexpr const char16_t* kWriterKey = u"Software\\Orvanta\\Killed";
constexpr const char* kWriterVariable = "QUARRO_TEST_REGISTRY_WRITER";

// This test program is also the writer that the killed-writer test starts:
// with the variable set it writes one large value, from before main, under
// a file size limit that kills it by SIGXFSZ in the middle of the write.
const bool g_isWriter = [] {
    // In a normal run the variable is not set and the tests go on as usual. In a child the write
    // happens here and the test runner never starts.
    if (!std::getenv(kWriterVariable))
        return false;
    // Well above the limit at either usual block size: 64 blocks are 32 KiB at 512 bytes each and
    // 64 KiB at 1024, against 256 KiB here.
    const std::vector<uint8_t> value(256 * 1024, 0x5A);
    host::RegistryWriteBinary(RegistryRoot::CurrentUser, kWriterKey, u"Blob", value.data(), value.size());
    // Reached only if the write was not cut short. Status 0 then makes the parent's check for a
    // killed writer fail.
    std::_Exit(0);
}();

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Counts the entries named values.reg.tmp, which is 14 characters, followed by exactly six letters
// or digits, 20 in all. It goes by the name alone, so links and folders of that form count too.
int CountTemporaries(const std::string& folder)
{
    int count = 0;
    for (const std::string& name : Entries(folder)) {
        // The length is compared first, so begin() + 14 is not formed for a shorter name.
        const bool unique = name.size() == 20 && std::all_of(name.begin() + 14, name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c));
        });
        count += name.starts_with("values.reg.tmp") && unique ? 1 : 0;
    }
    return count;
}


TEST(Registry, ValuesRoundTripWithTheirTypes)
{
    quarro::test::TempHome home;
    const auto root = RegistryRoot::LocalMachine;
    ASSERT_TRUE(host::RegistryWriteDword(root, u"SOFTWARE\\ZYL", u"ForceZYLAddr", 300));
    // A quote, a backslash, a line break and a non-ASCII letter are what a text file has to escape
    // or encode, so they must come back unchanged.
    ASSERT_TRUE(host::RegistryWriteString(root, u"SOFTWARE\\ZYL", u"Platform", u"QM27 \"quoted\"\\\n\u00e9"));
    const uint8_t blob[] = {0, 1, 0xFF};
    ASSERT_TRUE(host::RegistryWriteBinary(root, u"SOFTWARE\\ZYL", u"Blob", blob, sizeof blob));
    ASSERT_TRUE(host::RegistryWriteString(root, u"SOFTWARE\\ZYL", u"Empty", u""));

    uint32_t number = 0;
    // Keys and value names match whatever their case; the write used capitals.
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
    // A value of another type is told apart from an absent one, and the same path under the other
    // root holds nothing.
    EXPECT_EQ(host::RegistryReadDword(root, u"SOFTWARE\\ZYL", u"Platform", &number), RegistryStatus::WrongType);
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::CurrentUser, u"SOFTWARE\\ZYL", u"ForceZYLAddr", &number),
              RegistryStatus::Missing);
}

TEST(Registry, OverwriteKeepsOneValueAndDeleteRemovesIt)
{
    quarro::test::TempHome home;
    const auto root = RegistryRoot::CurrentUser;
    ASSERT_TRUE(host::RegistryWriteDword(root, u"Software\\Orvanta", u"Mode", 1));
    // The name differs only in case, so this replaces the first value: 2 is read back, and a
    // single delete leaves nothing.
    ASSERT_TRUE(host::RegistryWriteDword(root, u"Software\\Orvanta", u"MODE", 2));
    uint32_t number = 0;
    EXPECT_EQ(host::RegistryReadDword(root, u"Software\\Orvanta", u"mode", &number), RegistryStatus::Ok);
    EXPECT_EQ(number, 2u);
    EXPECT_TRUE(host::RegistryDeleteValue(root, u"Software\\Orvanta", u"Mode"));
    EXPECT_EQ(host::RegistryReadDword(root, u"Software\\Orvanta", u"Mode", &number), RegistryStatus::Missing);
    // Deleting the last value leaves the key in place, while deleting the parent key below takes
    // this one with it.
    EXPECT_TRUE(host::RegistryKeyExists(root, u"Software\\Orvanta"));
    EXPECT_TRUE(host::RegistryDeleteKey(root, u"Software"));
    EXPECT_FALSE(host::RegistryKeyExists(root, u"Software\\Orvanta"));
}

// A writer killed in the middle of a write leaves its temporary file; the
// next write of the key removes such files, so they never pile up, and
// nothing else of the folder.
TEST(Registry, NextWriteRemovesWhatAKilledWriterLeft)
{
    quarro::test::TempHome home;
    const std::string folder = home.Path() + "/registry/HKCU/software/orvanta/killed";
    const std::string self = host::ProgramPath();
    ASSERT_FALSE(self.empty());
    const std::vector<uint8_t> small{1, 2, 3};
    // A whole value from before the kills. It is read back at the end to show that an interrupted
    // write leaves the old contents as they were.
    ASSERT_TRUE(host::RegistryWriteBinary(RegistryRoot::CurrentUser, kWriterKey, u"Blob", small.data(), small.size()));
    constexpr int kKilledWriters = 3;
    for (int writer = 0; writer < kKilledWriters; ++writer) {
        // 64 blocks of the limit are far less than the value's text.
        const std::string command = "ulimit -f 64; QUARRO_HOME='" + home.Path() + "' " + kWriterVariable + "=1 exec '" +
                                    self + "' >/dev/null 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0) << "the writer was killed";
    }
    // Each write removed the files of the writers before it: only the last
    // one's is left.
    ASSERT_EQ(CountTemporaries(folder), 1) << "the temporary files of " << kKilledWriters << " killed writers";

    // Names a write of the key never uses, a link and a folder of its
    // pattern, and what the link points to, all stay.
    const std::string outside = home.Path() + "/outside";
    ASSERT_TRUE(host::WriteFileAtomic(outside, std::vector<uint8_t>{7}));
    // Each name misses the pattern in one way: five or seven characters in place of six, six that
    // are not letters or digits, another file's name, and an X where the dot before tmp belongs.
    const std::vector<std::string> kept = {"values.reg.tmp12345", "values.reg.tmp1234567", "values.reg.tmp-_.,;:",
                                           "other.reg.tmpABCDEF", "values.regXtmpABCDEF"};
    for (const std::string& name : kept)
        ASSERT_TRUE(host::WriteFileAtomic(folder + "/" + name, std::vector<uint8_t>{1}));
    // LINKED and FOLDER are six letters each, so these two names do fit the pattern and only their
    // file type can spare them.
    std::filesystem::create_symlink(outside, folder + "/values.reg.tmpLINKED");
    std::filesystem::create_directory(folder + "/values.reg.tmpFOLDER");

    // This write does the clean-up. Three entries match before it: the last killed writer's file,
    // the link and the folder. The file goes and two remain.
    ASSERT_TRUE(host::RegistryWriteDword(RegistryRoot::CurrentUser, kWriterKey, u"After", 1));
    EXPECT_EQ(CountTemporaries(folder), 2) << "the link and the folder";
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/values.reg.tmpLINKED"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/values.reg.tmpFOLDER"));
    std::vector<uint8_t> read;
    // The target still holds its byte, so the link was neither followed nor written through.
    ASSERT_TRUE(host::ReadWholeFile(outside, &read));
    EXPECT_EQ(read, std::vector<uint8_t>{7});
    std::vector<uint8_t> blob;
    EXPECT_EQ(host::RegistryReadBinary(RegistryRoot::CurrentUser, kWriterKey, u"Blob", &blob), RegistryStatus::Ok)
        << "the value written before the kills is whole";
    EXPECT_EQ(blob, small);
    uint32_t after = 0;
    EXPECT_EQ(host::RegistryReadDword(RegistryRoot::CurrentUser, kWriterKey, u"After", &after), RegistryStatus::Ok);
}

TEST(Registry, KeyNamesCannotEscapeTheRegistryFolder)
{
    quarro::test::TempHome home;
    // Only the backslash separates key levels. The dots and the slash in these names are
    // percent-encoded, so .. becomes the ordinary folder %2E%2E and x/y the single folder x%2Fy,
    // all below HKLM.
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
    // A path without a drive starts at the device folder, and a drive letter becomes a folder in
    // upper case. Forward slashes separate too, and doubled ones count as one.
    EXPECT_EQ(host::DevicePath(u"\\RODA\\settings.dat"), device + "/RODA/settings.dat");
    EXPECT_EQ(host::DevicePath(u"D:\\RODA\\remotev2.dat"), device + "/D/RODA/remotev2.dat");
    EXPECT_EQ(host::DevicePath(u"d:/x//y"), device + "/D/x/y");
    // Refused are a . or .. component, a path that names nothing, a second colon and a drive that
    // is not a letter.
    for (const char16_t* bad : {u"\\RODA\\..\\..\\etc", u"..", u"\\.\\x", u"", u"\\", u"C:D:\\x", u"1:\\x"})
        EXPECT_FALSE(host::DevicePath(bad).has_value()) << host::DevicePath(bad).value_or("");
}

TEST(Files, AtomicWriteCreatesFoldersAndReplacesContents)
{
    quarro::test::TempHome home;
    // Neither a nor b exists yet, so the first write has to create both. The second is shorter
    // than the first, so leftover bytes would show.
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
    // A length of 64 GiB without data blocks takes almost no disk space, yet it is far over the
    // bound of 1 << 32 = 4294967296 bytes that the message quotes.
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
        // Starts with one byte in it, so a size of 0 after a refusal shows that the read emptied
        // it.
        std::vector<uint8_t> bytes{0xEE};
        std::string error;
        auto reading = std::async(std::launch::async, [&] { return host::ReadWholeFile(row.path, &bytes, &error, row.maxBytes); });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::ofstream writer(row.path); // lets a waiting open of the FIFO go on
            // The reading thread writes to this round's bytes and error, so it has to end before
            // they go out of scope.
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
