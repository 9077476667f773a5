/*
 * Accepts loopback connections on one thread and runs the test's script for each on another,
 * through an object that buffers what the client sends. Blocking steps are cut into short waits
 * that check a shared stop flag, so stopping need not wait for a script's full timeout. Request
 * heads, the connection count, sockets and threads are shared under one mutex. Shutdown relies on
 * its order: the accept thread ends first, then the scripts, and only then are the sockets closed.
 */
#include "tests/support/scripted_http_server.h"

#include "host/net.h"
#include "host/thread.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quarro::test {

struct ScriptedHttpServer::Inner {
    host::NetSocket listener = host::kNoSocket;
    uint16_t port = 0;
    Script script;
    host::Thread acceptThread;
    // Start does not clear it, so a server object is good for one run.
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::list<host::Thread> threads;
    // Owned here until Stop: a connection only borrows its socket, so no handle is closed while a
    // script may still use it.
    std::vector<host::NetSocket> sockets;
    std::vector<std::string> requests;
    int connections = 0;

    class Connection : public ScriptedConnection {
    public:
        Connection(Inner& inner, host::NetSocket socket, int index) : inner_(inner), socket_(socket), index_(index) {}
        std::string ReadRequest(uint32_t realTimeoutMs) override
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
            while (std::chrono::steady_clock::now() < deadline && !inner_.stopping) {
                // The buffer is searched before the socket is read, so a request that came along
                // with the previous one is returned at once, even if the client has closed since.
                const size_t end = pending_.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::string head = pending_.substr(0, end + 4);
                    // Bytes after the empty line stay for the next read. If 21 bytes arrive and
                    // the empty line's marker starts at 14, the head is 18 bytes and 3 remain,
                    // which would begin the next head unless ReadUntilClose takes them.
                    pending_.erase(0, end + 4);
                    std::lock_guard lock(inner_.mutex);
                    inner_.requests.push_back(head);
                    return head;
                }
                // Short slices let the loop notice a stop. On a timeout a partial head stays
                // buffered for a later call.
                if (!ReadSome(50))
                    return {};
            }
            return {};
        }
        bool Send(std::string_view bytes) override
        {
            size_t sent = 0;
            // A send may take only part of the bytes, so the rest is offered again from where it
            // stopped.
            while (sent < bytes.size() && !inner_.stopping) {
                const int count = host::NetSend(socket_, bytes.data() + sent, bytes.size() - sent);
                if (count <= 0)
                    return false;
                sent += size_t(count);
            }
            return sent == bytes.size();
        }
        bool Pause(uint32_t realMs) override
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
            while (std::chrono::steady_clock::now() < deadline) {
                if (inner_.stopping)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return true;
        }
        bool WaitClientClose(uint32_t realTimeoutMs) override
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
            while (std::chrono::steady_clock::now() < deadline && !inner_.stopping) {
                if (closed_)
                    return true;
                // A close only shows up by reading, so incoming bytes are read too and kept in the
                // buffer. The result can be ignored, as closed_ holds it for the next pass.
                ReadSome(50);
            }
            return closed_;
        }
        bool ReadUntilClose(std::string* bytes, uint32_t realTimeoutMs) override
        {
            // The output also holds bytes left over from ReadRequest, such as a request's body,
            // and after a timeout whatever has come so far.
            const bool closed = WaitClientClose(realTimeoutMs);
            *bytes = std::move(pending_);
            // A moved-from string has unspecified contents, so it is emptied before further use.
            pending_.clear();
            return closed;
        }
        int Index() const override { return index_; }

    private:
        // False when the client closed.
        bool ReadSome(uint32_t waitMs)
        {
            if (closed_)
                return false;
            bool readable = false;
            const host::NetSocket sockets[] = {socket_};
            const int ready = host::NetWaitReadable(sockets, std::span<bool>(&readable, 1), waitMs);
            // A failed wait counts as a close, as does a failed receive below.
            if (ready < 0) {
                closed_ = true;
                return false;
            }
            // Nothing came in time, but the connection is still open, so true does not promise new
            // bytes.
            if (ready == 0)
                return true;
            char buffer[4096];
            const int count = host::NetRecv(socket_, buffer, sizeof buffer);
            if (count <= 0) {
                closed_ = true;
                return false;
            }
            pending_.append(buffer, size_t(count));
            return true;
        }

        Inner& inner_;
        host::NetSocket socket_;
        int index_;
        std::string pending_;
        bool closed_ = false;
    };

    void AcceptLoop()
    {
        while (!stopping) {
            bool readable = false;
            const host::NetSocket listening[] = {listener};
            // The 20 ms limit bounds how long Stop waits for this thread when no client comes.
            if (host::NetWaitReadable(listening, std::span<bool>(&readable, 1), 20) <= 0)
                continue;
            const host::NetSocket socket = host::NetAccept(listener, nullptr);
            if (socket == host::kNoSocket)
                continue;
            std::lock_guard lock(mutex);
            const int index = connections++;
            sockets.push_back(socket);
            threads.emplace_back();
            // Socket and index are captured by value because they end with this pass of the loop.
            // All connections call the same script object, possibly at once, so state that it
            // shares needs its own guard.
            threads.back().Start([this, socket, index] {
                Connection connection(*this, socket, index);
                script(connection);
                // Ends the connection for the client once the script returns, while the handle
                // stays open for Stop to close.
                host::NetShutdown(socket);
                return 0u;
            }, "ScriptedHttp");
        }
    }
};

ScriptedHttpServer::ScriptedHttpServer() : inner_(std::make_unique<Inner>()) {}

ScriptedHttpServer::~ScriptedHttpServer()
{
    Stop();
}

bool ScriptedHttpServer::Start(Script script)
{
    Inner& in = *inner_;
    in.script = std::move(script);
    in.listener = host::NetCreate(host::NetProtocol::Tcp);
    // Port 0 lets the system choose a free port; the address is read back after binding to learn
    // which.
    host::NetAddress address = host::NetLoopbackAddress(0);
    if (in.listener == host::kNoSocket || host::NetBind(in.listener, address) != 0 ||
        host::NetListen(in.listener, 16) != 0 || host::NetGetLocalAddress(in.listener, &address) != 0)
        return false;
    in.port = address.port;
    // The socket is already listening here, so a client may connect as soon as Start returns.
    return in.acceptThread.Start([&in] {
        in.AcceptLoop();
        return 0u;
    }, "ScriptedAccept");
}

void ScriptedHttpServer::Stop()
{
    Inner& in = *inner_;
    in.stopping = true;
    if (in.acceptThread.IsStarted())
        in.acceptThread.Join();
    std::list<host::Thread> threads;
    {
        std::lock_guard lock(in.mutex);
        // The threads are taken out and joined without the mutex, because a script still finishing
        // may need it to record a request. A script must return once its calls report failure, or
        // the join would not end.
        threads.swap(in.threads);
    }
    for (host::Thread& thread : threads)
        thread.Join();
    std::lock_guard lock(in.mutex);
    for (host::NetSocket socket : in.sockets)
        host::NetClose(socket);
    in.sockets.clear();
    if (in.listener != host::kNoSocket)
        host::NetClose(in.listener);
    // Makes a second Stop harmless, as when the destructor follows an explicit one.
    in.listener = host::kNoSocket;
}

uint16_t ScriptedHttpServer::Port() const
{
    return inner_->port;
}

std::string ScriptedHttpServer::Url(std::string_view path) const
{
    // The path is appended as it stands and must bring its own slash: "/a" on port 8080 ends in
    // ":8080/a". The port is 0 until Start has succeeded in binding.
    return "http://127.0.0.1:" + std::to_string(inner_->port) + std::string(path);
}

int ScriptedHttpServer::Connections() const
{
    std::lock_guard lock(inner_->mutex);
    // Counts connections accepted so far, finished ones included.
    return inner_->connections;
}

std::vector<std::string> ScriptedHttpServer::Requests() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->requests;
}

} // namespace quarro::test
