/*
 * Lets one process set an event inside another by writing a byte to a FIFO. SharedEventPath gives
 * both sides the same path for a name. SharedEventListener::Open makes the FIFO and starts a
 * thread in Listen, which turns arriving bytes into target.Set(), while SetSharedEvent opens the
 * same path and writes one byte. Close wakes the thread through an eventfd and joins it before
 * releasing what it uses.
 */
#include "host/shared_event.h"

#include "host/files.h"
#include "host/single_instance.h"
#include "host/thread.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

struct SharedEventListenerState {
    std::string path;
    int fifo = -1;
    int wake = -1;
    Event target;
    Thread thread;
};

namespace {

// A FIFO of this user's that nobody else may write.
bool IsPrivateFifo(int fd)
{
    // The check reads the open descriptor and not the path, so it holds for the very file in use.
    // Mode 0600 passes; 0620 fails because 077 covers every group and other bit.
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

// Opening it read-write keeps it from reporting the end of every writer.
int OpenFifo(const std::string& path)
{
    // A FIFO that exists already is reused, and IsPrivateFifo below decides whether it is
    // acceptable.
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (!IsPrivateFifo(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void Listen(SharedEventListenerState* state)
{
    pollfd polls[2] = {{state->fifo, POLLIN, 0}, {state->wake, POLLIN, 0}};
    for (;;) {
        if (::poll(polls, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the FIFO, so closing does not wait for pending bytes to be handled.
        if (polls[1].revents)
            return;
        uint8_t bytes[64];
        bool any = false;
        // The FIFO must be emptied, or poll would return at once again. Bytes that came together
        // make one Set: 100 bytes are read as 64 and 36, then the non-blocking read fails and ends
        // the loop.
        while (::read(state->fifo, bytes, sizeof bytes) > 0)
            any = true;
        if (any)
            state->target.Set();
    }
}

} // namespace

std::string SharedEventPath(std::u16string_view name)
{
    const std::string directory = PrivateRuntimeDirectory();
    return directory.empty() ? std::string() : JoinPath(directory, InstanceFileStem(name) + ".event");
}

SharedEventListener::SharedEventListener() = default;

SharedEventListener::~SharedEventListener()
{
    Close();
}

bool SharedEventListener::Open(std::u16string_view name, const Event& target)
{
    if (state_ || !target)
        return false;
    auto state = std::make_unique<SharedEventListenerState>();
    state->path = SharedEventPath(name);
    if (state->path.empty() || (state->fifo = OpenFifo(state->path)) < 0)
        return false;
    state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state->target = target;
    // The thread keeps this plain pointer; moving the unique_ptr into state_ later does not move
    // the object.
    SharedEventListenerState* raw = state.get();
    if (state->wake < 0 || !state->thread.Start(
                               [raw] {
                                   Listen(raw);
                                   return 0u;
                               },
                               "SharedEvent")) {
        if (state->wake >= 0)
            ::close(state->wake);
        ::close(state->fifo);
        return false;
    }
    state_ = std::move(state);
    return true;
}

void SharedEventListener::Close()
{
    if (!state_)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wake, &one, sizeof one);
    // The thread uses both descriptors and the state, so it has to end before they are closed and
    // freed.
    state_->thread.Join();
    ::close(state_->wake);
    ::close(state_->fifo);
    ::unlink(state_->path.c_str());
    state_.reset();
}

bool SharedEventListener::IsOpen() const
{
    return state_ != nullptr;
}

bool SetSharedEvent(std::u16string_view name)
{
    const std::string path = SharedEventPath(name);
    if (path.empty())
        return false;
    // Write-only and non-blocking fails at once when nobody listens.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const uint8_t byte = 1;
    // The byte's value carries no meaning; Listen only looks at whether something arrived.
    const bool done = IsPrivateFifo(fd) && ::write(fd, &byte, 1) == 1;
    ::close(fd);
    return done;
}

} // namespace host
