/*
 * Opens tty devices for serial traffic, sets their character format and moves raw bytes with waits
 * that can be cut short. Open claims the device and creates an eventfd beside it; Read sleeps on
 * both descriptors, so WakeReader can end the wait from another thread by making the eventfd
 * readable. Configure and the transfers need the descriptor that Open stores. Close releases both
 * descriptors and may be repeated.
 */
#include "host/serial.h"

#include "host/registry.h"
#include "host/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

struct BaudRate {
    uint32_t baud;
    speed_t speed;
};

// The B constants are termios codes and need not equal the rate itself, so a rate is usable only
// when it has a row here: 9600 is found, 9601 is not.
constexpr BaudRate kBaudRates[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

const BaudRate* FindBaud(uint32_t baud)
{
    for (const BaudRate& rate : kBaudRates) {
        if (rate.baud == baud)
            return &rate;
    }
    return nullptr;
}

int Remaining(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline in the past gives a negative count, which poll would take as waiting for ever, so
    // it becomes 0. A wait of 4294967295 ms is cut to INT_MAX, 2147483647.
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

} // namespace

std::string SerialDevicePath(int portNumber)
{
    const std::u16string name = u"COM" + Utf8ToUtf16(std::to_string(portNumber));
    std::u16string configured;
    // A value that is present but empty counts as not set and falls through to the ttyS name.
    if (RegistryReadString(RegistryRoot::LocalMachine, kSerialPortsKey, name, &configured) == RegistryStatus::Ok &&
        !configured.empty())
        return Utf16ToUtf8(configured);
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

bool SerialBaudSupported(uint32_t baud)
{
    return FindBaud(baud) != nullptr;
}

SerialPort::~SerialPort()
{
    Close();
}

bool SerialPort::Open(const std::string& path, int* error)
{
    Close();
    // Non-blocking so that opening never waits for a carrier and reads and
    // writes can wait with a wake-up and a time-out.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // TIOCEXCL keeps other users out, flock also other opens by privileged
    // processes (and this one).
    if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    // A fresh eventfd starts at zero, so a WakeReader call from before this Open no longer ends
    // reads. fd_ is stored last, which keeps IsOpen false on every failing path.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        *error = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool SerialPort::Configure(uint32_t baud, int* error)
{
    return Configure(SerialLineSettings{baud, 8, SerialParity::None, 1}, error);
}

bool SerialPort::Configure(const SerialLineSettings& line, int* error)
{
    const BaudRate* rate = FindBaud(line.baud);
    termios settings{};
    if (!rate) {
        *error = EINVAL;
        return false;
    }
    // Starting from the device's current settings keeps whatever the lines below do not touch.
    if (::tcgetattr(fd_, &settings) != 0) {
        *error = errno;
        return false;
    }
    // Each of these would alter or swallow input bytes: ICRNL turns 13 into 10, ISTRIP drops the
    // eighth bit, and IXON takes 17 and 19 as flow control.
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                               IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // Any dataBits other than 7 gives 8 bits, as any stopBits other than 2 gives one stop bit.
    // CLOCAL ignores the modem's carrier line.
    settings.c_cflag |= (line.dataBits == 7 ? CS7 : CS8) | CREAD | CLOCAL;
    if (line.stopBits == 2)
        settings.c_cflag |= CSTOPB;
    switch (line.parity) {
    case SerialParity::None: break;
    case SerialParity::Even: settings.c_cflag |= PARENB; break;
    case SerialParity::Odd: settings.c_cflag |= PARENB | PARODD; break;
    // CMSPAR makes the parity bit constant; PARODD then picks mark (1), and its absence picks
    // space (0).
    case SerialParity::Mark: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SerialParity::Space: settings.c_cflag |= PARENB | CMSPAR; break;
    }
    if (line.parity != SerialParity::None)
        settings.c_iflag |= INPCK;
    // With both at zero the driver does no waiting of its own; Read waits in poll instead.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, rate->speed) != 0 || ::cfsetospeed(&settings, rate->speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &settings) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

int SerialPort::Read(uint8_t* buffer, size_t size)
{
    pollfd polls[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int result;
    do {
        result = ::poll(polls, 2, -1);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return -1;
    // The wake-up is tested before the data, so it wins even when bytes are waiting. Nothing reads
    // the eventfd, so it stays readable and later reads return here too.
    if (polls[1].revents)
        return 0;
    const ssize_t count = ::read(fd_, buffer, size);
    if (count < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return static_cast<int>(count);
}

void SerialPort::WakeReader()
{
    if (wakeFd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

int SerialPort::Write(const uint8_t* data, size_t size, uint32_t timeoutMs)
{
    // One deadline covers the whole buffer, however many partial writes it takes. Since write is
    // tried before the time is checked, a time-out of 0 still sends what the driver accepts at
    // once. If 60 of 100 bytes go out before the time ends, the result is 60.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(fd_, data + written, size - written);
        if (count > 0) {
            written += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return written > 0 ? static_cast<int>(written) : -1;
        pollfd poll{fd_, POLLOUT, 0};
        const int timeout = Remaining(deadline);
        if (timeout == 0 || ::poll(&poll, 1, timeout) == 0)
            break;
    }
    return static_cast<int>(written);
}

bool SerialPort::SetLine(SerialLine line, bool on)
{
    // TIOCMBIS and TIOCMBIC change only the bits in this mask, so the other modem line keeps its
    // state.
    int bits = line == SerialLine::Rts ? TIOCM_RTS : TIOCM_DTR;
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void SerialPort::Close()
{
    if (fd_ >= 0) {
        // The exclusive mode belongs to the device, not to this descriptor.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    fd_ = -1;
    wakeFd_ = -1;
}

} // namespace host
