/*
 * Changes an environment variable in the constructor and restores it in the destructor, either to
 * a new temporary directory or to unset. The environment belongs to the whole process, so objects
 * for the same variable must end in reverse order.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quarro::test {

TempEnvDirectory::TempEnvDirectory(const char* variable, const char* prefix) : variable_(variable)
{
    // The value is copied because setenv may invalidate getenv's pointer; the flag tells an empty
    // value from an unset one.
    if (const char* previous = std::getenv(variable)) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    setenv(variable, path_.c_str(), 1);
}

TempEnvDirectory::~TempEnvDirectory()
{
    std::error_code ignored;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
    if (hadPrevious_)
        setenv(variable_, previous_.c_str(), 1);
    else
        unsetenv(variable_);
}

UnsetEnv::UnsetEnv(const char* variable) : variable_(variable)
{
    if (const char* previous = std::getenv(variable)) {
        previous_ = previous;
        hadPrevious_ = true;
    }
    unsetenv(variable);
}

UnsetEnv::~UnsetEnv()
{
    if (hadPrevious_)
        setenv(variable_, previous_.c_str(), 1);
    else
        unsetenv(variable_);
}

} // namespace quarro::test
