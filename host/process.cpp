#include "host/process.h"

#include "host/window.h"
#include "host/window_internal.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace host {

namespace {

struct WaitState {
    std::atomic<bool> ended{false};
    int status = 0;
    // Set when the wait gave up (WM_QUIT): from then on the waiter touches
    // nothing but this state, which it shares, so it may outlive the loop
    // and even the program's statics.
    std::mutex lock;
    bool abandoned = false;
};

bool KeepWaiting(void* context)
{
    return !static_cast<WaitState*>(context)->ended.load();
}

int ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::Start(const std::string& path, std::span<const std::string> arguments)
{
    if (pid_ > 0 || path.empty() || path[0] != '/')
        return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    pid_ = pid;
    exitCode_ = -1;
    return true;
}

bool ChildProcess::HasEnded()
{
    if (pid_ <= 0)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return false;
    exitCode_ = ExitCodeOf(status);
    pid_ = -1;
    return true;
}

bool ChildProcess::WaitWhileDispatching()
{
    if (pid_ <= 0)
        return true;
    // The waiter reaps the child and wakes the loop, which otherwise sleeps
    // until a message comes. It may outlive this call (WM_QUIT first), so
    // what it shares is its own as much as ours.
    auto state = std::make_shared<WaitState>();
    const int pid = pid_;
    pid_ = -1;
    std::thread([state, pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard guard(state->lock);
        state->status = status;
        state->ended = true;
        if (!state->abandoned)
            WakeMessageLoop();
    }).detach();
    if (!RunMessageLoopWhile(KeepWaiting, state.get())) {
        std::lock_guard guard(state->lock);
        state->abandoned = true;
        return false;
    }
    std::lock_guard guard(state->lock);
    exitCode_ = ExitCodeOf(state->status);
    return true;
}

} // namespace host
