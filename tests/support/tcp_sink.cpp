#include "tests/support/tcp_sink.h"

#include "host/net.h"
#include "host/thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quarro::test {

struct TcpSink::Inner {
    host::NetSocket listener = host::kNoSocket;
    uint16_t port = 0;
    host::Thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    size_t accepted = 0;
    std::vector<std::string> finished;

    struct Open {
        host::NetSocket socket;
        std::string bytes;
    };

    void Run()
    {
        std::vector<Open> open;
        char buffer[8192];
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
            }
            std::vector<host::NetSocket> sockets{listener};
            for (const Open& o : open)
                sockets.push_back(o.socket);
            std::unique_ptr<bool[]> flags(new bool[sockets.size()]());
            if (host::NetWaitReadable(sockets, std::span<bool>(flags.get(), sockets.size()), 20) <= 0)
                continue;
            if (flags[0]) {
                const host::NetSocket socket = host::NetAccept(listener, nullptr);
                if (socket != host::kNoSocket) {
                    open.push_back({socket, {}});
                    std::lock_guard lock(mutex);
                    ++accepted;
                    changed.notify_all();
                }
            }
            for (size_t k = 1; k < sockets.size(); ++k) {
                if (!flags[k])
                    continue;
                Open& o = open[k - 1];
                const int count = host::NetRecv(o.socket, buffer, sizeof buffer);
                if (count > 0) {
                    o.bytes.append(buffer, size_t(count));
                    continue;
                }
                host::NetClose(o.socket);
                o.socket = host::kNoSocket;
                std::lock_guard lock(mutex);
                finished.push_back(std::move(o.bytes));
                changed.notify_all();
            }
            std::erase_if(open, [](const Open& o) { return o.socket == host::kNoSocket; });
        }
        for (const Open& o : open)
            host::NetClose(o.socket);
    }
};

TcpSink::TcpSink() : inner_(std::make_unique<Inner>()) {}

TcpSink::~TcpSink()
{
    Stop();
}

bool TcpSink::Start()
{
    Inner& in = *inner_;
    in.listener = host::NetCreate(host::NetProtocol::Tcp);
    host::NetAddress address = host::NetLoopbackAddress(0);
    if (in.listener == host::kNoSocket || host::NetBind(in.listener, address) != 0 ||
        host::NetListen(in.listener, 16) != 0 || host::NetGetLocalAddress(in.listener, &address) != 0)
        return false;
    in.port = address.port;
    return in.thread.Start([&in] {
        in.Run();
        return 0u;
    }, "TcpSink");
}

void TcpSink::Stop()
{
    Inner& in = *inner_;
    {
        std::lock_guard lock(in.mutex);
        in.stopping = true;
    }
    if (in.thread.IsStarted())
        in.thread.Join();
    if (in.listener != host::kNoSocket)
        host::NetClose(in.listener);
    in.listener = host::kNoSocket;
}

uint16_t TcpSink::Port() const
{
    return inner_->port;
}

size_t TcpSink::Accepted() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->accepted;
}

bool TcpSink::WaitFinished(size_t count, uint32_t realTimeoutMs) const
{
    std::unique_lock lock(inner_->mutex);
    return inner_->changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                    [&] { return inner_->finished.size() >= count; });
}

std::vector<std::string> TcpSink::Finished() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->finished;
}

} // namespace quarro::test
