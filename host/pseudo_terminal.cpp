/*
 * Opens both ends of a raw pseudo-terminal and moves bytes through the controlling end. The
 * constructor sets the members that callers see only after each required step has worked, so a
 * failure leaves the object closed.
 */
#include "host/pseudo_terminal.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace host {

PseudoTerminal::PseudoTerminal()
{
    // O_NOCTTY keeps the pair from becoming this process's controlling terminal.
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0)
        return;
    char name[128];
    if (::grantpt(controller) != 0 || ::unlockpt(controller) != 0 || ::ptsname_r(controller, name, sizeof name) != 0) {
        ::close(controller);
        return;
    }
    terminal_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) {
        ::close(controller);
        return;
    }
    // Raw from the start: bytes pass unchanged before the code under test
    // configures the line itself.
    termios settings{};
    if (::tcgetattr(terminal_, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(terminal_, TCSANOW, &settings);
    }
    controller_ = controller;
    path_ = name;
}

PseudoTerminal::~PseudoTerminal()
{
    if (terminal_ >= 0)
        ::close(terminal_);
    if (controller_ >= 0)
        ::close(controller_);
}

bool PseudoTerminal::Write(const uint8_t* data, size_t size)
{
    size_t written = 0;
    // One write may accept only part of the data, so the rest is sent from where it stopped.
    while (written < size) {
        const ssize_t count = ::write(controller_, data + written, size - written);
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

std::vector<uint8_t> PseudoTerminal::Read(size_t count, uint32_t timeoutMs)
{
    std::vector<uint8_t> out;
    while (out.size() < count) {
        pollfd poll{controller_, POLLIN, 0};
        // The timeout starts anew for each wait: with 100 ms and a byte every 90 ms, reading goes
        // on until count is reached. On timeout the bytes so far are returned.
        if (::poll(&poll, 1, static_cast<int>(timeoutMs)) <= 0)
            break;
        uint8_t buffer[256];
        const ssize_t got = ::read(controller_, buffer, std::min(sizeof buffer, count - out.size()));
        if (got <= 0)
            break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

} // namespace host
