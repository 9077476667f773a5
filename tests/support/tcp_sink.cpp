/*
 * Accepts connections through a scripted HTTP server used as a plain byte sink, and keeps what
 * each one sent. The connection handler appends to a shared list under a mutex and signals a
 * condition variable, on which WaitFinished sleeps.
 */
#include "tests/support/tcp_sink.h"

#include "tests/support/scripted_http_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quarro::test {

struct TcpSink::Inner {
    ScriptedHttpServer server;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> finished;
};

TcpSink::TcpSink() : inner_(std::make_unique<Inner>()) {}

TcpSink::~TcpSink()
{
    // Stops the server while the mutex and list its handler uses still exist; within Inner they
    // are destroyed before the server.
    Stop();
}

bool TcpSink::Start()
{
    Inner& in = *inner_;
    // The handler keeps a reference to Inner, which stays at one heap address for the sink's life.
    return in.server.Start([&in](ScriptedConnection& connection) {
        std::string bytes;
        // A sink waits as long as the test runs; Stop ends the wait.
        if (!connection.ReadUntilClose(&bytes, 3600 * 1000))
            return;
        std::lock_guard lock(in.mutex);
        // Reached only after a successful read, so a connection whose read fails is accepted but
        // never finished.
        in.finished.push_back(std::move(bytes));
        in.changed.notify_all();
    });
}

void TcpSink::Stop()
{
    inner_->server.Stop();
}

uint16_t TcpSink::Port() const
{
    return inner_->server.Port();
}

size_t TcpSink::Accepted() const
{
    return size_t(inner_->server.Connections());
}

bool TcpSink::WaitFinished(size_t count, uint32_t realTimeoutMs) const
{
    std::unique_lock lock(inner_->mutex);
    // The condition is tested before sleeping, so connections that finished earlier count too.
    return inner_->changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                                    [&] { return inner_->finished.size() >= count; });
}

std::vector<std::string> TcpSink::Finished() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->finished;
}

} // namespace quarro::test
