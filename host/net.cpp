/*
 * Maps integer socket ids to kernel sockets so that one thread can close a socket while another
 * still uses it. The table is guarded by NetMutex: a function takes the lock to find its record,
 * keeps the record by shared pointer and makes the system call that may block without the lock.
 * NetClose removes the id at once and wakes those still busy; the descriptor closes when the last
 * holder lets go. Socket operations return -1 on error and leave the code for NetLastError on the
 * same thread.
 */
#include "host/net.h"

#include "host/net_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace host {
namespace detail {

// Runs when the last shared pointer goes, so the system cannot give the descriptor number to
// another socket while a call or a wait still uses it.
SocketRecord::~SocketRecord()
{
    ::close(fd);
    if (closeWakeFd >= 0)
        ::close(closeWakeFd);
}

} // namespace detail

namespace {

using detail::FindLocked;
using detail::NetMutex;
using detail::NetPhase;
using detail::SocketRecord;

// One per thread, so a failure elsewhere cannot replace the code before the caller reads it. A
// successful call does not reset it.
thread_local int t_lastError = 0;

// The table is never destroyed: static destructors elsewhere (the platform
// context's) still close sockets at exit.
struct NetState {
    std::unordered_map<NetSocket, std::shared_ptr<SocketRecord>> sockets;
    NetSocket nextId = 1;
};

NetState& State()
{
    static NetState* state = new NetState;
    return *state;
}

int Fail(int error)
{
    t_lastError = error;
    return -1;
}

// Hands out ids from 1 to INT32_MAX, then starts at 1 again and passes over those still in the
// table. Ids stay positive, so -1 can mean failure. The counter moves on each time, so the id of a
// closed socket is not reused at once.
NetSocket NextIdLocked()
{
    NetState& state = State();
    while (true) {
        const NetSocket id = state.nextId;
        state.nextId = id == INT32_MAX ? 1 : id + 1;
        if (!state.sockets.contains(id))
            return id;
    }
}

// The caller holds NetMutex. From here on the record owns fd and closes it in its destructor.
NetSocket AddLocked(int fd, NetProtocol protocol, NetPhase phase)
{
    auto record = std::make_shared<SocketRecord>(fd, protocol);
    record->id = NextIdLocked();
    record->phase = phase;
    State().sockets.emplace(record->id, record);
    return record->id;
}

// Holds a socket for one system call made outside the lock.
class Call {
public:
    explicit Call(NetSocket socket)
    {
        std::lock_guard lock(NetMutex());
        // The lookup and the count happen under the lock that NetClose also takes: either the
        // socket is already gone here, or NetClose sees the call in flight and unblocks it.
        // NetMutex is not recursive, so a Call must be made while the thread does not hold it.
        record_ = FindLocked(socket);
        if (record_)
            record_->callsInFlight.fetch_add(1);
    }
    ~Call()
    {
        if (record_)
            record_->callsInFlight.fetch_sub(1);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    explicit operator bool() const { return record_ != nullptr; }
    SocketRecord& Record() { return *record_; }
    int Fd() const { return record_->fd; }

private:
    std::shared_ptr<SocketRecord> record_;
};

sockaddr_in ToSockaddr(const NetAddress& address)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(address.port);
    // The ip bytes already stand in network order and are copied as they are; the port is a number
    // and has to be converted.
    std::memcpy(&out.sin_addr.s_addr, address.ip, 4);
    return out;
}

NetAddress FromSockaddr(const sockaddr_in& in)
{
    NetAddress out;
    std::memcpy(out.ip, &in.sin_addr.s_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
}

// Transfers report their size as int, so one call moves at most INT_MAX bytes. A caller with more
// to send sees the smaller count and goes on from there.
int ClampLength(size_t length)
{
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

// After a call that may have consumed an event, let it be recorded again.
void AfterConsumingCall(SocketRecord& record, uint32_t event)
{
    std::lock_guard lock(NetMutex());
    detail::EnableLocked(record, event);
}

} // namespace

namespace detail {

std::mutex& NetMutex()
{
    // Never freed, like the table it guards, since sockets can still be closed while static
    // objects are destroyed.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

void SetNetError(int error)
{
    t_lastError = error;
}

std::shared_ptr<SocketRecord> FindLocked(NetSocket socket)
{
    auto it = State().sockets.find(socket);
    return it == State().sockets.end() ? nullptr : it->second;
}

} // namespace detail

int NetLastError()
{
    return t_lastError;
}

NetSocket NetCreate(NetProtocol protocol)
{
    const int type = protocol == NetProtocol::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Fail(errno);
    std::lock_guard lock(NetMutex());
    // A UDP socket has no connection to wait for, so it counts as connected from the start.
    return AddLocked(fd, protocol, protocol == NetProtocol::Udp ? NetPhase::Connected : NetPhase::Idle);
}

int NetClose(NetSocket socket)
{
    // Declared outside the locked block: if this is the last reference, the descriptor is closed
    // after the mutex has been released.
    std::shared_ptr<SocketRecord> record;
    {
        std::lock_guard lock(NetMutex());
        auto it = State().sockets.find(socket);
        if (it == State().sockets.end())
            return Fail(kNetNotSocket);
        record = std::move(it->second);
        State().sockets.erase(it);
        // A wait that has already taken its record cannot notice the missing id, so it reads this
        // flag after its poll.
        record->closed = true;
        detail::DetachLocked(*record);
        // Dropping a reference would not wake a thread blocked in a call such as recv or accept;
        // the shutdown does. A socket with no call in flight skips it and is simply closed.
        if (record->callsInFlight.load() > 0)
            ::shutdown(record->fd, SHUT_RDWR);
        // NetWaitReadable does not count in callsInFlight and is woken through this eventfd
        // instead. The waits poll it without reading it, so it stays readable and wakes several
        // waiters at once.
        if (record->closeWakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(record->closeWakeFd, &one, sizeof one);
        }
    }
    // The descriptor closes here unless a call or a wait still holds it.
    return 0;
}

int NetShutdown(NetSocket socket, NetDirection direction)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    const int how = direction == NetDirection::Receive ? SHUT_RD : direction == NetDirection::Send ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(call.Fd(), how) == 0 ? 0 : Fail(errno);
}

int NetBind(NetSocket socket, const NetAddress& address)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    const sockaddr_in in = ToSockaddr(address);
    return ::bind(call.Fd(), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0 ? 0 : Fail(errno);
}

int NetListen(NetSocket socket, int backlog)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    if (::listen(call.Fd(), backlog == kNetMaxBacklog ? SOMAXCONN : backlog) != 0)
        return Fail(errno);
    std::lock_guard lock(NetMutex());
    // Set after listen has succeeded, so a failure leaves the phase as it was.
    call.Record().phase = NetPhase::Listening;
    detail::RepollLocked(call.Record());
    return 0;
}

NetSocket NetAccept(NetSocket listener, NetAddress* peer)
{
    Call call(listener);
    if (!call)
        return Fail(kNetNotSocket);
    sockaddr_in in{};
    socklen_t length = sizeof in;
    const int fd = ::accept4(call.Fd(), reinterpret_cast<sockaddr*>(&in), &length, SOCK_CLOEXEC);
    // Saved at once, because taking the lock in AfterConsumingCall may change errno. The event is
    // enabled again after a failed accept too.
    const int error = errno;
    AfterConsumingCall(call.Record(), kNetEventAccept);
    if (fd < 0)
        return Fail(error);
    if (peer)
        *peer = FromSockaddr(in);
    // The lock was not held during accept4, which may block for long; it is taken now to enter the
    // new socket under an id of its own.
    std::lock_guard lock(NetMutex());
    return AddLocked(fd, NetProtocol::Tcp, NetPhase::Connected);
}

int NetConnect(NetSocket socket, const NetAddress& address)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    const sockaddr_in in = ToSockaddr(address);
    const int result = ::connect(call.Fd(), reinterpret_cast<const sockaddr*>(&in), sizeof in);
    const int error = errno;
    // EINPROGRESS is no failure: the connection is under way, and the caller gets -1 with
    // kNetWouldBlock at the end. Other errors leave the phase unchanged.
    if (result != 0 && error != EINPROGRESS)
        return Fail(error);
    SocketRecord& record = call.Record();
    std::lock_guard lock(NetMutex());
    if (record.protocol == NetProtocol::Tcp) {
        // A non-blocking connect finishes while polled, even one that
        // succeeded at once, so that it is reported like any other.
        record.phase = record.nonBlocking ? NetPhase::Connecting : NetPhase::Connected;
        detail::RepollLocked(record);
    }
    return result == 0 ? 0 : Fail(kNetWouldBlock);
}

// Connects with a time limit by making the descriptor non-blocking for the duration, waiting in
// poll and putting the old flags back. The caller gets a finished result, 0 or the real error, and
// not kNetWouldBlock for a connection still under way.
int NetConnectWithin(NetSocket socket, const NetAddress& address, uint32_t timeoutMs)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    const int fd = call.Fd();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail(errno);
    const sockaddr_in in = ToSockaddr(address);
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd poll{fd, POLLOUT, 0};
            int ready;
            do {
                // poll takes a negative timeout as endless. 3000000000 ms would turn negative in
                // the cast, so it is cut to INT_MAX first.
                ready = ::poll(&poll, 1, static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX)));
            } while (ready < 0 && errno == EINTR);
            socklen_t length = sizeof error;
            // A ready descriptor does not yet mean success: SO_ERROR holds the outcome and
            // overwrites EINPROGRESS in error, with 0 when connected. No readiness within the
            // limit becomes ETIMEDOUT.
            if (ready == 0)
                error = ETIMEDOUT;
            else if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    // The outcome is kept in error, so restoring the flags just before cannot disturb it, and they
    // are restored on failure as well.
    if (error != 0)
        return Fail(error);
    std::lock_guard lock(NetMutex());
    // The connection is complete at this point, so the phase goes straight to Connected and skips
    // Connecting.
    call.Record().phase = NetPhase::Connected;
    detail::RepollLocked(call.Record());
    return 0;
}

int NetSend(NetSocket socket, const void* data, size_t length)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    // May send less than length, and the count returned tells how much. MSG_NOSIGNAL makes a
    // broken connection an EPIPE error instead of a signal that ends the process.
    const ssize_t sent = ::send(call.Fd(), data, static_cast<size_t>(ClampLength(length)), MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    const int error = errno;
    // A full send buffer is the one case that enables the write event again, since the caller now
    // has to wait for room. A partial send does not.
    if (error == EAGAIN || error == EWOULDBLOCK)
        AfterConsumingCall(call.Record(), kNetEventWrite);
    return Fail(error);
}

int NetSendTo(NetSocket socket, const void* data, size_t length, const NetAddress& to)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    const sockaddr_in in = ToSockaddr(to);
    const ssize_t sent = ::sendto(call.Fd(), data, static_cast<size_t>(ClampLength(length)), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&in), sizeof in);
    if (sent >= 0)
        return static_cast<int>(sent);
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        AfterConsumingCall(call.Record(), kNetEventWrite);
    return Fail(error);
}

int NetRecv(NetSocket socket, void* buffer, size_t size)
{
    // A null address tells NetRecvFrom not to ask for the sender.
    return NetRecvFrom(socket, buffer, size, nullptr);
}

int NetRecvFrom(NetSocket socket, void* buffer, size_t size, NetAddress* from)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    sockaddr_in in{};
    socklen_t length = sizeof in;
    // 0 means that a TCP peer has finished sending, or that an empty datagram came; it is returned
    // as a success.
    const ssize_t received = ::recvfrom(call.Fd(), buffer, static_cast<size_t>(ClampLength(size)), 0,
                                        from ? reinterpret_cast<sockaddr*>(&in) : nullptr,
                                        from ? &length : nullptr);
    const int error = errno;
    // Done whether or not data came, so that later data can be recorded as a new event. errno was
    // saved before it.
    AfterConsumingCall(call.Record(), kNetEventRead);
    if (received < 0)
        return Fail(error);
    if (from)
        *from = FromSockaddr(in);
    return static_cast<int>(received);
}

int NetGetLocalAddress(NetSocket socket, NetAddress* address)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    sockaddr_in in{};
    socklen_t length = sizeof in;
    // After a bind to port 0, this is how the caller learns the port the system chose.
    if (::getsockname(call.Fd(), reinterpret_cast<sockaddr*>(&in), &length) != 0)
        return Fail(errno);
    *address = FromSockaddr(in);
    return 0;
}

// Looks up the first IPv4 address of host, which may block on the name service; no lock is held
// meanwhile. It fills in ip and leaves the port of out as it was. Failure is told by the result
// alone, and NetLastError is not set.
bool NetResolve(const char* host, NetAddress* out)
{
    if (!host || !*host || !out)
        return false;
    addrinfo hints{};
    // Restricting the lookup to AF_INET is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &results) != 0 || !results)
        return false;
    const auto* in = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
    std::memcpy(out->ip, &in->sin_addr.s_addr, 4);
    ::freeaddrinfo(results);
    return true;
}

int NetSetOption(NetSocket socket, NetOption option, int value)
{
    Call call(socket);
    if (!call)
        return Fail(kNetNotSocket);
    int result = -1;
    switch (option) {
    case NetOption::TcpNoDelay:
        result = ::setsockopt(call.Fd(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
        break;
    case NetOption::Broadcast:
        result = ::setsockopt(call.Fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
        break;
    case NetOption::LingerSeconds: {
        // A negative value turns lingering off. 0 turns it on with no time, so closing a TCP
        // connection drops unsent data and resets it; 5 lets close wait up to five seconds.
        const linger setting{value >= 0 ? 1 : 0, value >= 0 ? value : 0};
        result = ::setsockopt(call.Fd(), SOL_SOCKET, SO_LINGER, &setting, sizeof setting);
        break;
    }
    case NetOption::SendBufferBytes:
        result = ::setsockopt(call.Fd(), SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
        break;
    case NetOption::ReceiveBufferBytes:
        result = ::setsockopt(call.Fd(), SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
        break;
    case NetOption::TcpUserTimeoutMs:
        result = ::setsockopt(call.Fd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &value, sizeof value);
        break;
    }
    return result == 0 ? 0 : Fail(errno);
}

// Waits until a socket is readable, one is closed or the time is up, and returns how many are
// readable, 0 on time-out. The records are held for the whole wait, so the descriptors stay valid
// in poll even if another thread calls NetClose. If one id is unknown, the call fails before
// waiting.
int NetWaitReadable(std::span<const NetSocket> sockets, std::span<bool> readable, uint32_t timeoutMs)
{
    if (readable.size() != sockets.size())
        return Fail(EINVAL);
    std::vector<std::shared_ptr<SocketRecord>> records;
    std::vector<pollfd> polls;
    {
        std::lock_guard lock(NetMutex());
        for (NetSocket socket : sockets) {
            std::shared_ptr<SocketRecord> record = FindLocked(socket);
            if (!record)
                return Fail(kNetNotSocket);
            // Made on the first wait and kept for later ones. Creating it under the lock means
            // that a NetClose coming after finds it and can wake this wait.
            if (record->closeWakeFd < 0)
                record->closeWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (record->closeWakeFd < 0)
                return Fail(errno);
            polls.push_back({record->fd, POLLIN, 0});
            records.push_back(std::move(record));
        }
        // The wake descriptors follow the sockets, so polls[i] still belongs to records[i]: with
        // two sockets, entries 0 and 1 are the sockets and 2 and 3 their wake descriptors.
        for (const auto& record : records)
            polls.push_back({record->closeWakeFd, POLLIN, 0});
    }
    const int timeout = timeoutMs == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX));
    int result;
    do {
        result = ::poll(polls.data(), polls.size(), timeout);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return Fail(errno);
    std::lock_guard lock(NetMutex());
    int count = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        // Closing a socket during the wait fails the whole call, even if others are readable.
        // Entries of readable before it may already have been written.
        if (records[i]->closed)
            return Fail(kNetNotSocket);
        // Errors and hang-ups count as readable, because a receive will then return at once and
        // report them.
        readable[i] = (polls[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        count += readable[i] ? 1 : 0;
    }
    return count;
}

// Computes one broadcast address for each IPv4 address on an interface that is up, in host byte
// order. Loopback is not left out, and interfaces that share a network give repeated values. On
// failure out is untouched.
bool NetInterfaceBroadcastAddresses(std::vector<uint32_t>* out)
{
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    out->clear();
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        // Entries can lack an address or a netmask, and other families have a different layout, so
        // this test comes before the casts.
        if (!entry->ifa_addr || !entry->ifa_netmask || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP))
            continue;
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        // Keeps the network bits and sets the host bits. For a last byte of 20 under a mask byte
        // of 0 this gives 255; under a mask byte of 240 it gives 16 | 15 = 31.
        out->push_back((address & mask) | ~mask);
    }
    ::freeifaddrs(interfaces);
    return true;
}

} // namespace host
