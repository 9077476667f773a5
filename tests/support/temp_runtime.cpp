/*
 * Points XDG_RUNTIME_DIR at a new temporary directory, then deletes that directory with its
 * contents and restores the variable.
 */
#include "tests/support/temp_runtime.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quarro::test {

TempRuntime::TempRuntime()
{
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "quarro-runtime-XXXXXX").string();
    // mkdtemp makes the directory accessible to its owner only, as a runtime directory is expected
    // to be.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

TempRuntime::~TempRuntime()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    if (hadPrevious_)
        setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace quarro::test
