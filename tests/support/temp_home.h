// Points QUARRO_HOME at a fresh temporary directory for one test, so the
// registry and device files of the test never touch the user's.
#pragma once

#include <string>

namespace quarro::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace quarro::test
