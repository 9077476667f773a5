// A loopback HTTP server whose every connection runs a script of the test:
// read a request, send any bytes, pause, close. For the cases no real
// server shows on demand: cut-short bodies, stale nonces, hostile headers,
// endless parts, stalls. Each connection runs on a thread of its own;
// waits count real time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarro::test {

class ScriptedConnection {
public:
    virtual ~ScriptedConnection() = default;
    // The next request's head (through its empty line); empty when the
    // client closed or nothing came within realTimeoutMs.
    virtual std::string ReadRequest(uint32_t realTimeoutMs = 5000) = 0;
    // False once the client has gone or the server stops.
    virtual bool Send(std::string_view bytes) = 0;
    // Sleeps unless the server stops meanwhile; false when it stops.
    virtual bool Pause(uint32_t realMs) = 0;
    // Waits until the client closes its side (true) or realTimeoutMs passes.
    virtual bool WaitClientClose(uint32_t realTimeoutMs) = 0;
    // Everything the client sends until it closes (true), into bytes.
    virtual bool ReadUntilClose(std::string* bytes, uint32_t realTimeoutMs) = 0;
    virtual int Index() const = 0; // 0 for the first connection
};

class ScriptedHttpServer {
public:
    using Script = std::function<void(ScriptedConnection&)>;

    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    bool Start(Script script);
    void Stop();
    uint16_t Port() const;
    std::string Url(std::string_view path) const;
    int Connections() const;
    // Every request head read so far, in order.
    std::vector<std::string> Requests() const;

private:
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

} // namespace quarro::test
