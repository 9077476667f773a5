#include "host/display.h"

#include "host/local_socket_internal.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace host {
namespace {

// A display whose server takes the connection but never answers would hold
// the start for ever; after this long it counts as not answering.
constexpr auto kProbeTimeout = std::chrono::seconds(5);

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The probe's connection, kept until the application object has made its
// own: an X server whose last client goes resets itself and meanwhile
// refuses new clients, as a virtual display with no other client would do
// to Qt's connect.
std::mutex g_probeMutex;
xcb_connection_t* g_probeConnection = nullptr;

// Connects to the X server of DISPLAY. The connect runs on a thread of its
// own, which is left behind when it does not finish in time.
bool XDisplayAnswers()
{
    const std::string display = Environment("DISPLAY");
    if (display.empty())
        return false;
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    std::thread([display, answer] {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        const bool ok = xcb_connection_has_error(connection) == 0;
        {
            std::lock_guard lock(g_probeMutex);
            if (ok && !g_probeConnection)
                std::swap(connection, g_probeConnection);
        }
        if (connection)
            xcb_disconnect(connection);
        answer->set_value(ok);
    }).detach();
    return answered.wait_for(kProbeTimeout) == std::future_status::ready && answered.get();
}

// Whether a compositor listens on the socket the Wayland client library
// would connect to.
bool WaylandDisplayAnswers()
{
    std::string name = Environment("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name[0] != '/') {
        const std::string runtime = Environment("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address;
    if (!LocalSocketAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool PlatformAnswers(std::string_view platform)
{
    if (platform == "xcb")
        return XDisplayAnswers();
    if (platform.starts_with("wayland"))
        return WaylandDisplayAnswers();
    return !platform.empty();
}

} // namespace

std::string ReachablePlatform()
{
    std::string list = Environment("QT_QPA_PLATFORM");
    if (list.empty())
        list = "xcb";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (PlatformAnswers(std::string_view(entry).substr(0, entry.find(':'))))
            return entry;
        start = end + 1;
    }
    return {};
}

void ReleaseDisplayProbe()
{
    xcb_connection_t* connection = nullptr;
    {
        std::lock_guard lock(g_probeMutex);
        std::swap(connection, g_probeConnection);
    }
    if (connection)
        xcb_disconnect(connection);
}

bool QtApplicationArguments(int** argc, char*** argv)
{
    // Asked once: the answer holds for the process, and a display that
    // does not answer is not waited for twice.
    static const std::string platform = ReachablePlatform();
    static char name[] = "quarro";
    static char option[] = "-platform";
    static char* arguments[4] = {name, option, const_cast<char*>(platform.c_str()), nullptr};
    static int count = 3;
    if (platform.empty())
        return false;
    *argc = &count;
    *argv = arguments;
    return true;
}

} // namespace host
