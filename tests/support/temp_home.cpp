#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quarro::test {

TempHome::TempHome()
{
    if (const char* previous = std::getenv("QUARRO_HOME")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "quarro-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    setenv("QUARRO_HOME", path_.c_str(), 1);
}

TempHome::~TempHome()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (hadPrevious_)
        setenv("QUARRO_HOME", previous_.c_str(), 1);
    else
        unsetenv("QUARRO_HOME");
}

} // namespace quarro::test
