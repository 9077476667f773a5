// Points XDG_RUNTIME_DIR at a fresh private directory for one test, so the
// instance locks and sockets of the test never meet a running program's.
#pragma once

#include <string>

namespace quarro::test {

class TempRuntime {
public:
    TempRuntime();
    ~TempRuntime();
    TempRuntime(const TempRuntime&) = delete;
    TempRuntime& operator=(const TempRuntime&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

} // namespace quarro::test
