// Other programs that the panel starts and waits for (the device's control
// panel, programs named by keyword commands).
//
// A program is named by an absolute path and gets an argument vector; no
// shell ever sees either, so no text can change what runs. The wait keeps
// the window layer's messages flowing.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // waits for a started child that was not waited for
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts path (absolute) with arguments after argv[0]; false when the
    // path is not absolute or the program cannot be started.
    bool Start(const std::string& path, std::span<const std::string> arguments = {});
    bool HasEnded();
    // Runs the window layer's messages until the child ends; false when
    // WM_QUIT arrived first (it is posted again and the child keeps
    // running).
    bool WaitWhileDispatching();
    // The child's exit code once it ended; -1 for a child that a signal
    // ended.
    int ExitCode() const { return exitCode_; }

private:
    int pid_ = -1;
    int exitCode_ = -1;
};

} // namespace host
