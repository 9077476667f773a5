#include "host/termination_signals.h"

#include "host/thread.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace host {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the open object's pipe, -1 when none is open; the
// handler reads it and nothing else.
std::atomic<int> g_signalPipe{-1};
// Written by Close after the signals' numbers, none of which is 0.
constexpr unsigned char kStopByte = 0;
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only use lock-free atomics");

void OnSignal(int number)
{
    const int savedErrno = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct TerminationSignalsState {
    int readEnd = -1;
    int writeEnd = -1;
    HWND window;
    UINT message = 0;
    struct sigaction previous[std::size(kSignals)] = {};
    Thread thread;

    uint32_t Run() const
    {
        for (;;) {
            pollfd entry{readEnd, POLLIN, 0};
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
                return 1;
            unsigned char numbers[16];
            const ssize_t count = ::read(readEnd, numbers, sizeof numbers);
            for (ssize_t i = 0; i < count; ++i) {
                if (numbers[i] == kStopByte)
                    return 0;
                PostMessage(window, message, 0, 0);
            }
        }
    }

    ~TerminationSignalsState()
    {
        ::close(readEnd);
        ::close(writeEnd);
    }
};

TerminationSignals::TerminationSignals() = default;

TerminationSignals::~TerminationSignals()
{
    Close();
}

bool TerminationSignals::IsOpen() const
{
    return state_ != nullptr;
}

bool TerminationSignals::Open(HWND window, UINT message)
{
    if (state_ || g_signalPipe.load() >= 0)
        return false;
    auto state = std::make_unique<TerminationSignalsState>();
    state->window = window;
    state->message = message;
    int ends[2];
    // The handler must never block: a full pipe drops the extra signals.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    state->readEnd = ends[0];
    state->writeEnd = ends[1];
    const TerminationSignalsState* serving = state.get();
    if (!state->thread.Start([serving] { return serving->Run(); }, "Signals"))
        return false;
    g_signalPipe.store(state->writeEnd);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        // A signal the program was started with ignored stays so, as nohup
        // and background jobs of a shell expect.
        ::sigaction(kSignals[i], nullptr, &state->previous[i]);
        if (state->previous[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &action, nullptr);
    }
    state_ = std::move(state);
    return true;
}

void TerminationSignals::Close()
{
    if (!state_)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &state_->previous[i], nullptr);
    g_signalPipe.store(-1);
    // The pipe holds a few bytes at most, far below its capacity.
    [[maybe_unused]] const ssize_t written = ::write(state_->writeEnd, &kStopByte, 1);
    state_->thread.Join();
    state_.reset();
}

} // namespace host
