#include "host/browser_proxy.h"

#include "host/files.h"
#include "host/local_socket_internal.h"
#include "host/text.h"
#include "host/thread.h"
#include "host/window_impl.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace host {

namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr uint32_t kSendTimeoutMs = 1000;
// Bounds each poll, so exited children are collected even when no socket stirs.
constexpr int kReapPeriodMs = 250;
constexpr int kBelowNormalNice = 2;
constexpr size_t kReadChunk = 4096;

// Numbers the channels of this process, so that two open at once get different socket paths.
std::atomic<uint32_t> g_channelCount{0};

// Writes the low byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::string* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(char(value >> (8 * i)));
}

// The caller must have checked that four bytes lie at this offset. The cast to uint8_t comes first
// because a signed char of 0x80 or more would otherwise spread ones over the higher bytes.
uint32_t GetU32(const std::string& in, size_t at)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return value;
}

// What the reader thread hands the UI thread.
struct ChannelEvent {
    uint32_t connection = 0;
    // Set on a connection's last event, which carries an empty frame.
    bool closed = false;
    ProxyFrame frame;
};

class ChannelWindow;
class StandInWindow;

} // namespace

struct BrowserProxyChannelState {
    struct Connection {
        int fd = -1;
        // The reader clears this under the lock, because Send on the UI thread looks at it too.
        bool reading = true;          // reader thread: still in its poll set
        // Bytes received that do not make a whole frame yet. Only the reader touches them, so it
        // does so without the lock.
        std::string buffer;           // reader thread
        bool registered = false;      // UI thread
        bool refused = false;         // UI thread: nothing more of it is heard
        std::unique_ptr<StandInWindow> standIn; // UI thread
    };

    // Open fills the fields from here to the window before the thread starts, so both threads read
    // them without the lock.
    HWND view;
    uint32_t registrationCode = 0;
    std::string path;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::unique_ptr<ChannelWindow> window;
    Thread thread;

    mutable std::mutex lock; // guards what follows
    std::set<pid_t> children;
    std::map<uint32_t, Connection> connections;
    // Connections go by a running number and not by their fd, since the kernel may give an fd
    // number out again while events of the old connection still wait.
    uint32_t nextConnection = 1;
    std::deque<ChannelEvent> events;
    // True from the posting of a drain message until Drain finds the queue empty.
    bool drainPosted = false;
    bool stopping = false;

    uint32_t Run();
    void Accept();
    void ReadFrom(uint32_t id, Connection& connection);
    void Reap();
    void Queue(ChannelEvent event);
    void Drain();
    void Deliver(uint32_t id, ProxyFrame& frame);
    void EndConnection(uint32_t id);
    bool Send(uint32_t id, uint32_t code, uint32_t sender, std::span<const uint8_t> data);
};

namespace {

// Receives the reader thread's wake-ups on the UI thread.
class ChannelWindow final : public CWindowImpl {
public:
    explicit ChannelWindow(BrowserProxyChannelState* state) : state_(state) {}

protected:
    std::u16string_view GetWindowClassName() const override { return u"QuarroBrowserChannel"; }
    bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT* result) override
    {
        if (message != kDrainMessage)
            return false;
        state_->Drain();
        *result = 0;
        return true;
    }

private:
    BrowserProxyChannelState* state_;
};

// Stands for the proxy's window: what the view sends it goes to the proxy.
class StandInWindow final : public CWindowImpl {
public:
    // Holds the connection's number, not a reference to it, so a message for a connection that has
    // gone just makes Send return false.
    StandInWindow(BrowserProxyChannelState* state, uint32_t connection) : state_(state), connection_(connection) {}

protected:
    std::u16string_view GetWindowClassName() const override { return u"QuarroBrowserProxy"; }
    bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (message != WM_COPYDATA || !lParam)
            return false;
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // A null pointer counts as empty data, whatever cbData says. The message's result tells
        // the view whether the frame was sent.
        const auto* bytes = static_cast<const uint8_t*>(data->lpData);
        *result = state_->Send(connection_, uint32_t(data->dwData), uint32_t(wParam),
                               std::span<const uint8_t>(bytes, bytes ? data->cbData : 0));
        return true;
    }

private:
    BrowserProxyChannelState* state_;
    uint32_t connection_;
};

} // namespace

// Three four-byte fields, code, sender and data length, come before the data, so five bytes of
// data make a frame of 17.
std::string EncodeProxyFrame(uint32_t code, uint32_t sender, std::span<const uint8_t> data)
{
    std::string frame;
    frame.reserve(kProxyFrameHeader + data.size());
    PutU32(&frame, code);
    PutU32(&frame, sender);
    PutU32(&frame, uint32_t(data.size()));
    frame.append(reinterpret_cast<const char*>(data.data()), data.size());
    return frame;
}

// Takes one frame off the front at most. One read can bring several, so callers repeat it until it
// returns NeedMore.
ProxyFrameResult TakeProxyFrame(std::string* buffer, ProxyFrame* frame)
{
    if (buffer->size() < kProxyFrameHeader)
        return ProxyFrameResult::NeedMore;
    const uint32_t length = GetU32(*buffer, 8);
    // Checked as soon as the header is there, so an oversized length is refused without first
    // gathering that much data.
    if (length > kMaxProxyFrameData)
        return ProxyFrameResult::Bad;
    // With a length of 5, 16 bytes still wait and 17 are taken; what follows stays for the next
    // call.
    if (buffer->size() < kProxyFrameHeader + length)
        return ProxyFrameResult::NeedMore;
    frame->code = GetU32(*buffer, 0);
    frame->sender = GetU32(*buffer, 4);
    frame->data.assign(buffer->begin() + kProxyFrameHeader, buffer->begin() + ptrdiff_t(kProxyFrameHeader + length));
    buffer->erase(0, kProxyFrameHeader + length);
    return ProxyFrameResult::Taken;
}

// --- Reader thread ----------------------------------------------------------

uint32_t BrowserProxyChannelState::Run()
{
    for (;;) {
        // The set is built anew each round, so added and ended connections count from the next
        // poll. The listener and the wake pipe come first, which puts ids[i] at entries[i + 2].
        std::vector<pollfd> entries{{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        std::vector<uint32_t> ids;
        {
            std::lock_guard guard(lock);
            for (const auto& [id, connection] : connections) {
                if (connection.reading) {
                    entries.push_back({connection.fd, POLLIN, 0});
                    ids.push_back(id);
                }
            }
        }
        const int ready = ::poll(entries.data(), entries.size(), kReapPeriodMs);
        // An interrupted poll is no failure; the loop carries on and polls again.
        if (ready < 0 && errno != EINTR)
            return 1;
        if (entries[1].revents) {
            char drained[64];
            [[maybe_unused]] const ssize_t count = ::read(wakeRead, drained, sizeof drained);
            // The byte only wakes the thread; the flag, read under the lock, is what ends it.
            std::lock_guard guard(lock);
            if (stopping)
                return 0;
        }
        if (entries[0].revents & POLLIN)
            Accept();
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!entries[i + 2].revents)
                continue;
            std::unique_lock guard(lock);
            const auto found = connections.find(ids[i]);
            if (found == connections.end())
                continue;
            Connection& connection = found->second;
            guard.unlock(); // the entry stays: only the UI thread erases, after our Closed event
            ReadFrom(ids[i], connection);
        }
        Reap();
    }
}

void BrowserProxyChannelState::Accept()
{
    // Non-blocking, so that a read cannot stall the reader for the other connections, and
    // close-on-exec, so that proxies started later do not inherit it.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    int pid = 0;
    // Start holds this lock until it has stored the new pid, so a proxy that connects at once is
    // still found among the children.
    std::lock_guard guard(lock);
    // Only a proxy this channel started may speak: a process of another
    // user, or any other process of this one, is turned away unread.
    if (!PeerIsThisUser(fd, &pid) || !children.contains(pid_t(pid))) {
        ::close(fd);
        return;
    }
    Connection connection;
    connection.fd = fd;
    connections.emplace(nextConnection++, std::move(connection));
}

// Reads once per call, so one busy proxy cannot keep the others waiting. Poll reports what is left
// again: 10000 waiting bytes take at least three rounds, 4096, 4096 and 1808.
void BrowserProxyChannelState::ReadFrom(uint32_t id, Connection& connection)
{
    char chunk[kReadChunk];
    const ssize_t count = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero is the peer's orderly end and a negative count a real error; both end the connection
    // just as a bad frame does.
    bool bad = count <= 0;
    if (!bad) {
        connection.buffer.append(chunk, size_t(count));
        ProxyFrame frame;
        for (;;) {
            const ProxyFrameResult result = TakeProxyFrame(&connection.buffer, &frame);
            if (result == ProxyFrameResult::NeedMore)
                break;
            if (result == ProxyFrameResult::Bad) {
                bad = true;
                break;
            }
            Queue(ChannelEvent{id, false, std::move(frame)});
        }
    }
    if (bad) {
        {
            // The fd must leave the poll set before the closing event is queued, for the UI thread
            // may close it and erase the entry as soon as it sees that event. Nothing here may
            // touch the connection afterwards.
            std::lock_guard guard(lock);
            connection.reading = false;
        }
        Queue(ChannelEvent{id, true, {}});
    }
}

// Asks for each known pid by itself, which leaves other children of this process to their own
// owners. Dropping a collected pid also keeps a later process with the same number from passing
// the check in Accept.
void BrowserProxyChannelState::Reap()
{
    std::lock_guard guard(lock);
    for (auto child = children.begin(); child != children.end();) {
        int status = 0;
        if (::waitpid(*child, &status, WNOHANG) == *child)
            child = children.erase(child);
        else
            ++child;
    }
}

// Posts only when no drain is pending, so three frames queued in a row cost one message.
void BrowserProxyChannelState::Queue(ChannelEvent event)
{
    bool post = false;
    {
        std::lock_guard guard(lock);
        events.push_back(std::move(event));
        post = !drainPosted;
        drainPosted = true;
    }
    // If the post fails the flag is taken back, so that the next event tries again; otherwise the
    // queue would never be drained.
    if (post && !PostMessage(window->m_hWnd, kDrainMessage, 0, 0)) {
        std::lock_guard guard(lock);
        drainPosted = false;
    }
}

// --- UI thread --------------------------------------------------------------

void BrowserProxyChannelState::Drain()
{
    // The lock is held only to take an event, never while it is handled. The flag is cleared under
    // the same hold that finds the queue empty, so an event queued just after posts a new message.
    for (;;) {
        ChannelEvent event;
        {
            std::lock_guard guard(lock);
            if (events.empty()) {
                drainPosted = false;
                return;
            }
            event = std::move(events.front());
            events.pop_front();
        }
        if (event.closed)
            EndConnection(event.connection);
        else
            Deliver(event.connection, event.frame);
    }
}

void BrowserProxyChannelState::Deliver(uint32_t id, ProxyFrame& frame)
{
    std::unique_lock guard(lock);
    const auto found = connections.find(id);
    if (found == connections.end() || found->second.refused)
        return;
    Connection& connection = found->second;
    if (!connection.registered) {
        // The first message must be the registration, of its exact size;
        // the reader thread sees the shutdown and reports the end.
        if (frame.code != registrationCode || frame.data.size() != 4) {
            // Frames of this connection already in the queue are dropped from now on. The entry
            // itself stays until the closing event arrives.
            connection.refused = true;
            ::shutdown(connection.fd, SHUT_RDWR);
            return;
        }
        connection.registered = true;
        guard.unlock();
        auto standIn = std::make_unique<StandInWindow>(this, id);
        if (!standIn->Create(view, RECT{}, u"", WS_CHILD)) {
            guard.lock();
            connection.refused = true;
            ::shutdown(connection.fd, SHUT_RDWR);
            return;
        }
        const uint32_t handle = standIn->m_hWnd.value;
        guard.lock();
        // The connection owns the window from here on, until EndConnection or Close destroys it.
        connection.standIn = std::move(standIn);
        guard.unlock();
        uint8_t bytes[4];
        std::memcpy(bytes, &handle, sizeof bytes);
        COPYDATASTRUCT data{frame.code, sizeof bytes, bytes};
        SendMessage(view, WM_COPYDATA, WPARAM(handle), LPARAM(&data));
        return;
    }
    const uint32_t handle = connection.standIn ? connection.standIn->m_hWnd.value : 0;
    guard.unlock();
    COPYDATASTRUCT data{frame.code, uint32_t(frame.data.size()), frame.data.empty() ? nullptr : frame.data.data()};
    SendMessage(view, WM_COPYDATA, WPARAM(handle), LPARAM(&data));
}

// The entry is erased before the fd is closed, so Send cannot find a number that may already
// belong to something else.
void BrowserProxyChannelState::EndConnection(uint32_t id)
{
    std::unique_ptr<StandInWindow> standIn;
    int fd = -1;
    {
        std::lock_guard guard(lock);
        const auto found = connections.find(id);
        if (found == connections.end())
            return;
        standIn = std::move(found->second.standIn);
        fd = found->second.fd;
        connections.erase(found);
    }
    ::close(fd);
    // Its window goes with it: the view sees the proxy is gone.
    standIn.reset();
}

// Gives a proxy that does not read until 1000 ms from now, on the UI thread. The lock covers only
// the lookup, so the reader keeps running meanwhile.
bool BrowserProxyChannelState::Send(uint32_t id, uint32_t code, uint32_t sender, std::span<const uint8_t> data)
{
    int fd = -1;
    {
        std::lock_guard guard(lock);
        const auto found = connections.find(id);
        if (found == connections.end() || !found->second.reading)
            return false;
        fd = found->second.fd;
    }
    // The fd stays open until EndConnection, which runs on this thread.
    return SendAllBytes(fd, EncodeProxyFrame(code, sender, data), RealMs() + kSendTimeoutMs);
}

// --- The channel ------------------------------------------------------------

BrowserProxyChannel::BrowserProxyChannel() = default;

BrowserProxyChannel::~BrowserProxyChannel()
{
    Close();
}

bool BrowserProxyChannel::IsOpen() const
{
    return state_ != nullptr;
}

bool BrowserProxyChannel::Open(HWND view, uint32_t registrationCode)
{
    if (state_ || !IsWindow(view))
        return false;
    const std::string directory = PrivateRuntimeDirectory();
    if (directory.empty())
        return false;
    auto state = std::make_unique<BrowserProxyChannelState>();
    state->view = view;
    state->registrationCode = registrationCode;
    // The second channel of process 1234 gets quarro-browser-1234-2.sock.
    state->path = JoinPath(directory, "quarro-browser-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(++g_channelCount) + ".sock");
    state->window = std::make_unique<ChannelWindow>(state.get());
    int wake[2];
    // The window comes first, so if either step fails there is no fd to close yet. The thread
    // starts last, as it uses all that is made before it.
    if (!state->window->Create(view, RECT{}, u"", WS_CHILD) || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    state->wakeRead = wake[0];
    state->wakeWrite = wake[1];
    state->listener = ListenLocal(state->path, 8);
    // Stays valid when the unique_ptr moves into state_, since the object itself does not move.
    BrowserProxyChannelState* serving = state.get();
    if (state->listener < 0 || !state->thread.Start([serving] { return serving->Run(); }, "BrowserChannel")) {
        for (const int fd : {state->listener, state->wakeRead, state->wakeWrite}) {
            if (fd >= 0)
                ::close(fd);
        }
        ::unlink(state->path.c_str());
        return false;
    }
    state_ = std::move(state);
    return true;
}

// Closing the sockets is what tells the proxies; no process is stopped here.
void BrowserProxyChannel::Close()
{
    if (!state_)
        return;
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    // Run looks at the flag only when the pipe wakes it, so the flag is set first and this byte
    // must follow.
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wakeWrite, &wake, 1);
    state_->thread.Join();
    std::map<uint32_t, BrowserProxyChannelState::Connection> connections;
    {
        std::lock_guard guard(state_->lock);
        connections.swap(state_->connections);
        state_->events.clear();
    }
    for (auto& [id, connection] : connections)
        ::close(connection.fd);
    connections.clear(); // the stand-ins go
    for (const int fd : {state_->listener, state_->wakeRead, state_->wakeWrite})
        ::close(fd);
    ::unlink(state_->path.c_str());
    // Goes only after the join, because the reader posts to this window.
    state_->window.reset();
    state_.reset();
}

bool BrowserProxyChannel::Start(std::u16string_view path, const std::vector<std::string>& arguments)
{
    const std::string program = Utf16ToUtf8(path);
    // posix_spawn does not search PATH, so only an absolute path is taken.
    if (!state_ || program.empty() || program[0] != '/')
        return false;
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        // An inherited setting is left out, so the proxy sees only this channel's path. The test
        // for '=' keeps variables whose names merely begin the same way.
        if (std::strncmp(*entry, kBrowserChannelVariable, std::strlen(kBrowserChannelVariable)) != 0 ||
            (*entry)[std::strlen(kBrowserChannelVariable)] != '=')
            environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kBrowserChannelVariable) + "=" + state_->path);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Collected only once the environment is complete, since adding to that vector could move the
    // strings these pointers lead to.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // Held while it starts, so that its connection cannot come before the
    // channel knows it.
    std::lock_guard guard(state_->lock);
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return false;
    // getpriority may return -1 as a real value, so only errno tells a failure.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    // From 0 the proxy goes to 2 and from 18 to 19, the highest nice value. The result is ignored:
    // the proxy runs either way.
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, id_t(pid), std::min(nice + kBelowNormalNice, 19));
    state_->children.insert(pid);
    return true;
}

// --- The proxy's side -------------------------------------------------------

BrowserProxyClient::~BrowserProxyClient()
{
    Close();
}

// Ends any earlier connection first, so the object can be used again.
bool BrowserProxyClient::Connect(const std::string& path)
{
    Close();
    sockaddr_un address;
    if (!LocalSocketAddress(path, &address))
        return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    closed_ = false;
    return true;
}

bool BrowserProxyClient::Send(uint32_t code, uint32_t sender, std::span<const uint8_t> data)
{
    return fd_ >= 0 && SendAllBytes(fd_, EncodeProxyFrame(code, sender, data), RealMs() + kSendTimeoutMs);
}

bool BrowserProxyClient::Receive(ProxyFrame* frame, uint32_t timeoutMs)
{
    // Fixed once, so data that trickles in does not extend the wait.
    const uint64_t deadline = RealMs() + timeoutMs;
    while (fd_ >= 0) {
        // Frames left from an earlier read come first, even with a timeout of 0. A bad frame stays
        // in the buffer, so calls keep failing until Close.
        switch (TakeProxyFrame(&buffer_, frame)) {
        case ProxyFrameResult::Taken: return true;
        case ProxyFrameResult::Bad: return false;
        case ProxyFrameResult::NeedMore: break;
        }
        if (!WaitForSocket(fd_, POLLIN, deadline))
            return false;
        char chunk[kReadChunk];
        const ssize_t count = ::recv(fd_, chunk, sizeof chunk, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // Tells the end of the connection from a timeout, which also returns false.
            closed_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(count));
    }
    return false;
}

void BrowserProxyClient::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Half a frame left here would otherwise be read as the start of the next connection's data.
    buffer_.clear();
}

} // namespace host
