// Points an environment variable that names one of the program's folders
// at a fresh temporary directory for one test, and puts it back afterwards.
#pragma once

#include <string>

namespace quarro::test {

class TempEnvDirectory {
public:
    TempEnvDirectory(const char* variable, const char* prefix);
    ~TempEnvDirectory();
    TempEnvDirectory(const TempEnvDirectory&) = delete;
    TempEnvDirectory& operator=(const TempEnvDirectory&) = delete;

    const std::string& Path() const { return path_; }

private:
    const char* variable_;
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// QUARRO_HOME: the registry and device files of the test never touch the
// user's.
class TempHome : public TempEnvDirectory {
public:
    TempHome() : TempEnvDirectory("QUARRO_HOME", "quarro-test") {}
};

} // namespace quarro::test
