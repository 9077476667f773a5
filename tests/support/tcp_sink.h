// A loopback TCP server for tests that records what each connection sends
// until the sender closes; it never answers. Runs on a thread of its own;
// waits count real time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarro::test {

class TcpSink {
public:
    TcpSink();
    ~TcpSink();
    TcpSink(const TcpSink&) = delete;
    TcpSink& operator=(const TcpSink&) = delete;

    // Listens on 127.0.0.1 at a free port.
    bool Start();
    void Stop();
    uint16_t Port() const;

    size_t Accepted() const;
    // Waits until count connections have been closed by their senders.
    bool WaitFinished(size_t count, uint32_t realTimeoutMs = 5000) const;
    // The bytes of every finished connection, in the order they finished.
    std::vector<std::string> Finished() const;

private:
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

} // namespace quarro::test
