// Inside the host layer: local sockets in the user's runtime folder, shared
// by the single-instance channel, the browser proxy channel and the display
// probe. Peers are
// always checked to run as this user before a byte of theirs is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>

namespace host {

// False when path does not fit a socket address.
bool LocalSocketAddress(const std::string& path, sockaddr_un* address);

// A listening socket bound at path (a file left there is replaced), mode
// 0600; -1 on failure.
int ListenLocal(const std::string& path, int backlog);

// Real milliseconds: exchanges with other processes do not follow the
// program's own clock, which a test may have stopped.
uint64_t RealMs();

// Waits for fd to become ready for events; false on time-out or error.
bool WaitForSocket(int fd, short events, uint64_t deadlineMs);

// Sends all of bytes, waiting until deadlineMs at most.
bool SendAllBytes(int fd, std::string_view bytes, uint64_t deadlineMs);

// Whether the peer runs as this user; its process id in *pid when asked.
bool PeerIsThisUser(int fd, int* pid = nullptr);

} // namespace host
