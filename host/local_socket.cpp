/*
 * Opens listening Unix sockets and moves bytes over them against a deadline, with a check on who
 * is at the other end. Deadlines are absolute values on the RealMs scale, so one deadline can span
 * many waits. SendAllBytes tries to send first and turns to WaitForSocket when the kernel's buffer
 * is full.
 */
#include "host/local_socket_internal.h"

#include "host/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

bool LocalSocketAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The test is >= because the terminating zero must fit too: with a 108-byte sun_path, the
    // longest path taken has 107 characters.
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int ListenLocal(const std::string& path, int backlog)
{
    sockaddr_un address;
    if (!LocalSocketAddress(path, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(path.c_str());
    // The folder is closed to others already; the mode is a second fence.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint64_t RealMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

bool WaitForSocket(int fd, short events, uint64_t deadlineMs)
{
    for (;;) {
        const uint64_t now = RealMs();
        if (now >= deadlineMs)
            return false;
        pollfd entry{fd, events, 0};
        // One poll lasts at most 60000 ms, which keeps the remainder within int; the loop then
        // measures the time left again, as it does after EINTR.
        const int ready = ::poll(&entry, 1, int(std::min<uint64_t>(deadlineMs - now, 60000)));
        if (ready > 0)
            return (entry.revents & (events | POLLHUP)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool SendAllBytes(int fd, std::string_view bytes, uint64_t deadlineMs)
{
    while (!bytes.empty()) {
        // MSG_DONTWAIT keeps a full buffer from blocking past the deadline even on a blocking
        // socket; MSG_NOSIGNAL makes a vanished peer an error instead of a SIGPIPE.
        const ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitForSocket(fd, POLLOUT, deadlineMs))
                return false;
            continue;
        }
        if (count <= 0)
            return false;
        bytes.remove_prefix(size_t(count));
    }
    return true;
}

bool PeerIsThisUser(int fd, int* pid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials; they are not the peer's own claim.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
        credentials.uid != ::getuid())
        return false;
    if (pid)
        *pid = credentials.pid;
    return true;
}

} // namespace host
