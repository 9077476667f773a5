/*
 * Counts threads by comparing the name the kernel keeps for each task of this process.
 */
#include "tests/support/process_threads.h"

#include <filesystem>
#include <fstream>

namespace quarro::test {

size_t ThreadsNamed(const std::string& name)
{
    size_t count = 0;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty loop and a count of 0.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        count += std::getline(comm, line) && line == name;
    }
    return count;
}

} // namespace quarro::test
