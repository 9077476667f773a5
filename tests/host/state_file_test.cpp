// The state file: created private, never through a link, held by one
// owner at a time, and whole after a writer is killed in the middle of its
// writes.
#include "host/files.h"
#include "host/state_file.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr size_t kSize = 64;

class StateFiles : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return host::JoinPath(home_.Path(), name); }
    quarro::test::TempHome home_;
};

TEST_F(StateFiles, CreatedPrivateAndHeldByOneOwner)
{
    const std::string path = Path("device/RODA/state.dat");
    host::StateFile file;
    bool created = false;
    ASSERT_TRUE(file.Open(path, kSize, &created));
    EXPECT_TRUE(created);
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::array<uint8_t, kSize> data{};
    data[3] = 0x33;
    ASSERT_TRUE(file.Write(data));
    EXPECT_FALSE(file.Write(std::span<const uint8_t>(data.data(), 10))); // only whole contents
    host::StateFile other;
    EXPECT_FALSE(other.Open(path, kSize, &created));
    file.Close();
    ASSERT_TRUE(other.Open(path, kSize, &created));
    EXPECT_FALSE(created);
    std::array<uint8_t, kSize> read{};
    ASSERT_TRUE(other.Read(read));
    EXPECT_EQ(read, data);
}

TEST_F(StateFiles, ALinkIsRefusedAndAShortFileIsBroughtToSize)
{
    const std::string target = Path("elsewhere.dat"), link = Path("link.dat");
    std::array<uint8_t, 5> shortContents = {1, 2, 3, 4, 5};
    ASSERT_TRUE(host::WriteFileAtomic(target, shortContents));
    std::filesystem::create_symlink(target, link);
    host::StateFile file;
    bool created = false;
    EXPECT_FALSE(file.Open(link, kSize, &created));
    ASSERT_TRUE(file.Open(target, kSize, &created));
    std::array<uint8_t, kSize> read{};
    ASSERT_TRUE(file.Read(read));
    EXPECT_EQ(read[4], 5);
    EXPECT_EQ(read[5], 0);
    EXPECT_EQ(std::filesystem::file_size(target), kSize);
}

// A child writes patterns of one byte value each as fast as it can and is
// killed; the file then holds one whole pattern.
TEST_F(StateFiles, AKilledWriterLeavesAWholeFile)
{
    const std::string path = Path("device/RODA/killed.dat");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            host::StateFile file;
            bool created = false;
            if (!file.Open(path, kSize, &created))
                _exit(3);
            std::array<uint8_t, kSize> data{};
            for (uint32_t value = 0;; ++value) {
                data.fill(uint8_t(value));
                file.Write(data);
            }
        }
        // Once it writes, let it write a while; it is killed somewhere in a
        // write.
        ASSERT_TRUE(quarro::test::WaitUntil([&] {
            std::error_code error;
            return std::filesystem::file_size(path, error) == kSize && !error;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(host::ReadWholeFile(path, &bytes));
        ASSERT_EQ(bytes.size(), kSize);
        for (uint8_t byte : bytes)
            EXPECT_EQ(byte, bytes[0]);
    }
}

} // namespace
