/*
 * Keeps one running copy per name and carries short requests to it from other processes.
 * InstanceLock holds an flock on a file, and PeerChannel serves a socket whose path is built from
 * the same name. AskPeerToActivate and PostPeerMessage both go through Exchange, which sends one
 * line and reads one line back. On the serving side a single thread runs Run, Answer and Serve in
 * turn and hands the work to the window by posting messages. Lock, server and asker find each
 * other only through InstanceFileStem, so its result must be the same in every process.
 */
#include "host/single_instance.h"

#include "host/files.h"
#include "host/local_socket_internal.h"
#include "host/text.h"
#include "host/thread.h"

#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace host {

namespace {

constexpr size_t kStemKeptChars = 48;
constexpr uint32_t kPeerReadTimeoutMs = 1000;
constexpr char kAnswerDone[] = "OK\n";
constexpr char kAnswerRefused[] = "NO\n";

// Each byte is mixed in by an exclusive or and a multiplication that wraps modulo 2^64. The result
// is part of file names, so a change here would stop programs with the old and the new rule from
// meeting.
uint64_t HashName(std::string_view bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= uint8_t(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string InstancePath(std::u16string_view name, const char* suffix)
{
    const std::string directory = PrivateRuntimeDirectory();
    if (directory.empty())
        return {};
    return JoinPath(directory, InstanceFileStem(name) + suffix);
}

// Reads one line of at most kMaxPeerRequest bytes; false when none came
// complete in time.
bool ReadLine(int fd, uint64_t deadlineMs, std::string* line)
{
    line->clear();
    char buffer[kMaxPeerRequest];
    // The line end counts towards the limit, so the text itself can have at most 511 bytes. A line
    // may arrive in several pieces, all under the one deadline; bytes after the first line end are
    // dropped.
    while (line->size() < kMaxPeerRequest) {
        if (!WaitForSocket(fd, POLLIN, deadlineMs))
            return false;
        const ssize_t count = ::recv(fd, buffer, std::min(sizeof buffer, kMaxPeerRequest - line->size()), 0);
        if (count <= 0)
            return false;
        line->append(buffer, size_t(count));
        if (const size_t end = line->find('\n'); end != std::string::npos) {
            line->resize(end);
            return true;
        }
    }
    return false;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* value)
{
    if (text.empty() || text[0] == '+')
        return false;
    // The whole text must be consumed, so "12x" fails, and a number too large for the type is an
    // error. A minus sign is accepted only for signed types: "-1" is a valid lParam but not a
    // valid wParam.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

// Splits at single blanks into exactly count non-empty fields.
bool SplitFields(std::string_view line, std::string_view* fields, size_t count)
{
    size_t found = 0;
    while (found < count) {
        const size_t blank = line.find(' ');
        fields[found++] = line.substr(0, blank);
        if (fields[found - 1].empty())
            return false;
        if (blank == std::string_view::npos)
            break;
        line.remove_prefix(blank + 1);
        // A blank after the last expected field means there is more text. With count 2, "ACTIVATE
        // 7" gives two fields, while "ACTIVATE 7 " fails here and "ACTIVATE  7" fails on its empty
        // second field.
        if (found == count)
            return false;
    }
    return found == count;
}

bool IsMessageName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxPeerMessageName)
        return false;
    for (const char c : name) {
        // The range leaves out the blank (0x20), which separates the fields, and control
        // characters such as the line end, which would cut the request short.
        if (c < 0x21 || c > 0x7E)
            return false;
    }
    return true;
}

PeerAnswer Exchange(std::u16string_view name, const std::string& request, uint32_t timeoutMs)
{
    sockaddr_un address;
    if (!LocalSocketAddress(InstancePath(name, ".sock"), &address))
        return PeerAnswer::Unreachable;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return PeerAnswer::Unreachable;
    // The connection, the request and the answer share this one deadline, so the caller waits for
    // about timeoutMs in all and not for each step.
    const uint64_t deadline = RealMs() + timeoutMs;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && (errno == EINPROGRESS || errno == EAGAIN) && WaitForSocket(fd, POLLOUT, deadline)) {
        // Becoming writable only says that the attempt is over; SO_ERROR tells whether it
        // succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    std::string answer;
    const bool answered = connected && SendAllBytes(fd, request, deadline) && ReadLine(fd, deadline, &answer);
    ::close(fd);
    if (!answered)
        return PeerAnswer::Unreachable;
    // ReadLine has removed the line end, hence "OK" and not kAnswerDone. Any other complete line
    // counts as a refusal.
    return answer == "OK" ? PeerAnswer::Done : PeerAnswer::Refused;
}

} // namespace

std::string InstanceFileStem(std::u16string_view name)
{
    const std::string bytes = Utf16ToUtf8(name);
    std::string kept;
    // The name is marked as changed when it is empty, is cut at 48 bytes or has a byte replaced,
    // and only then gets the hash. "Panel-1" gives "quarro-Panel-1", while "Panel 1" gives
    // "quarro-Panel_1-" and 16 hex digits. Without the hash, "Panel 1" and "Panel_1" would share
    // one file.
    bool changed = bytes.empty() || bytes.size() > kStemKeptChars;
    // The limit counts UTF-8 bytes and may cut a character in two. That does no harm to the name,
    // since each byte outside ASCII becomes '_' anyway.
    for (const char c : bytes.substr(0, kStemKeptChars)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
        kept += plain ? c : '_';
        changed |= !plain;
    }
    std::string stem = "quarro-" + kept;
    if (changed) {
        char hash[24];
        // The hash covers the full name, so long names that differ only after the 48th byte still
        // get different stems. The text needs 18 bytes with its terminator.
        std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(HashName(bytes)));
        stem += hash;
    }
    return stem;
}

// --- Lock -------------------------------------------------------------------

InstanceLock::~InstanceLock()
{
    Release();
}

InstanceLockResult InstanceLock::Acquire(std::u16string_view name)
{
    if (fd_ >= 0)
        return InstanceLockResult::Failed;
    const std::string path = InstancePath(name, ".lock");
    if (path.empty())
        return InstanceLockResult::Failed;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return InstanceLockResult::Failed;
    // The lock belongs to this opening of the file, so a second InstanceLock in the same process
    // gets HeldElsewhere too. Closing the descriptor is what gives the lock up.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close, which may overwrite errno.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? InstanceLockResult::HeldElsewhere : InstanceLockResult::Failed;
    }
    fd_ = fd;
    return InstanceLockResult::Acquired;
}

// The file stays: removing it would let a process that opened it just
// before lock the removed file while a third one locks a new one.
void InstanceLock::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// --- Requests ---------------------------------------------------------------

bool ParsePeerRequest(std::string_view line, PeerRequest* request)
{
    std::string_view fields[4];
    if (line.starts_with("ACTIVATE ")) {
        // Numbers are parsed straight into the request, so after a false result it may be partly
        // filled. Callers must go by the return value, as Answer does.
        if (!SplitFields(line, fields, 2) || !ParseNumber(fields[1], &request->instanceId))
            return false;
        request->kind = PeerRequest::Kind::Activate;
        return true;
    }
    if (line.starts_with("POST ")) {
        if (!SplitFields(line, fields, 4) || !IsMessageName(fields[1]) || !ParseNumber(fields[2], &request->wParam) ||
            !ParseNumber(fields[3], &request->lParam))
            return false;
        request->kind = PeerRequest::Kind::Post;
        request->messageName.assign(fields[1]);
        return true;
    }
    return false;
}

// --- Channel ----------------------------------------------------------------

struct PeerChannelState {
    // All of this is set before the thread starts and is not changed until the thread has been
    // joined, which is why serving needs no lock.
    std::string path;
    int listener = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    HWND window;
    uint32_t instanceId = 0;
    UINT activateMessage = 0;
    Thread thread;

    bool Serve(const PeerRequest& request) const
    {
        if (request.kind == PeerRequest::Kind::Activate)
            return request.instanceId == instanceId && PostMessage(window, activateMessage, 0, 0);
        // Only registered messages: a peer cannot fake input or commands.
        const UINT message = RegisterWindowMessage(Utf8ToUtf16(request.messageName));
        return message != 0 && PostMessage(window, message, WPARAM(request.wParam), LPARAM(request.lParam));
    }

    void Answer(int fd) const
    {
        std::string line;
        PeerRequest request;
        // A connection from another user, or one without a complete line in time, is closed with
        // no answer, which the asker sees as Unreachable. A line that arrives but cannot be parsed
        // or served is answered with "NO".
        if (!PeerIsThisUser(fd) || !ReadLine(fd, RealMs() + kPeerReadTimeoutMs, &line))
            return;
        const bool done = ParsePeerRequest(line, &request) && Serve(request);
        SendAllBytes(fd, done ? kAnswerDone : kAnswerRefused, RealMs() + kPeerReadTimeoutMs);
    }

    uint32_t Run() const
    {
        for (;;) {
            pollfd entries[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            // The wake pipe comes first, so a close is not held up by connections still queued.
            if (entries[1].revents)
                return 0;
            if (!(entries[0].revents & POLLIN))
                continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // Requests are served one after another on this thread, so a slow peer delays the
                // next ones and Close, within the limits set by kPeerReadTimeoutMs.
                Answer(fd);
                ::close(fd);
            }
        }
    }

    void CloseDescriptors()
    {
        for (int* fd : {&listener, &wakeRead, &wakeWrite}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
};

PeerChannel::PeerChannel() = default;

PeerChannel::~PeerChannel()
{
    Close();
}

bool PeerChannel::IsOpen() const
{
    return state_ != nullptr;
}

bool PeerChannel::Open(std::u16string_view name, HWND window, uint32_t instanceId, UINT activateMessage)
{
    if (state_)
        return false;
    auto state = std::make_unique<PeerChannelState>();
    state->path = InstancePath(name, ".sock");
    state->window = window;
    state->instanceId = instanceId;
    state->activateMessage = activateMessage;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return false;
    state->wakeRead = wake[0];
    state->wakeWrite = wake[1];
    // The pipe is made before the socket, so by the time a peer can connect the thread's way out
    // already exists.
    state->listener = ListenLocal(state->path, 8);
    if (state->listener < 0) {
        state->CloseDescriptors();
        return false;
    }
    // The address stays valid when state is moved into state_, because only the owning pointer
    // moves.
    PeerChannelState* serving = state.get();
    if (!state->thread.Start([serving] { return serving->Run(); }, "PeerChannel")) {
        state->CloseDescriptors();
        ::unlink(state->path.c_str());
        return false;
    }
    state_ = std::move(state);
    return true;
}

void PeerChannel::Close()
{
    if (!state_)
        return;
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_->wakeWrite, &wake, 1);
    // Run reads the descriptors and the window from this state, so the thread must be gone before
    // they are closed and freed.
    state_->thread.Join();
    state_->CloseDescriptors();
    ::unlink(state_->path.c_str());
    state_.reset();
}

// --- Asking -----------------------------------------------------------------

PeerAnswer AskPeerToActivate(std::u16string_view name, uint32_t instanceId, uint32_t timeoutMs)
{
    return Exchange(name, "ACTIVATE " + std::to_string(instanceId) + "\n", timeoutMs);
}

PeerAnswer PostPeerMessage(std::u16string_view name, std::string_view messageName, uint64_t wParam, int64_t lParam,
                           uint32_t timeoutMs)
{
    // Turned down here without contacting the peer, since a blank or a line end in the name would
    // change how the request is split.
    if (!IsMessageName(messageName))
        return PeerAnswer::Refused;
    return Exchange(name,
                    "POST " + std::string(messageName) + " " + std::to_string(wParam) + " " + std::to_string(lParam) +
                        "\n",
                    timeoutMs);
}

} // namespace host
