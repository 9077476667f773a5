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

// Removes an environment variable for one test and puts it back afterwards.
class UnsetEnv {
public:
    explicit UnsetEnv(const char* variable);
    ~UnsetEnv();
    UnsetEnv(const UnsetEnv&) = delete;
    UnsetEnv& operator=(const UnsetEnv&) = delete;

private:
    const char* variable_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// No session bus: the user's credentials go to the private file, whatever
// the machine's session offers.
class WithoutSessionBus : public UnsetEnv {
public:
    WithoutSessionBus() : UnsetEnv("DBUS_SESSION_BUS_ADDRESS") {}
};

// QUARRO_HOME: the registry and device files of the test never touch the
// user's.
class TempHome : public TempEnvDirectory {
public:
    TempHome() : TempEnvDirectory("QUARRO_HOME", "quarro-test") {}
};

} // namespace quarro::test
