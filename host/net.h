// IPv4 sockets for the modules that talk over the network.
//
// A socket is named by a NetSocket id of this layer, never by a file
// descriptor. Ids are not reused at once, so a stale id fails cleanly instead
// of reaching a newer socket. Closing a socket wakes every wait on it and
// every blocking call on it in other threads, which then fail; the descriptor
// itself is closed when the last of them has returned.
//
// Sockets start blocking and become non-blocking when their events are
// selected. Sends never raise SIGPIPE and no socket survives into a program
// this one starts.
//
// Event selection records network events per socket. Each event is reported
// once, until the call that consumes it enables it again:
//   read     data wait to be read (enabled again by a receive, so it comes
//            back while data remain); for UDP, a datagram waits
//   write    the socket can send: once when it is connected or accepted, and
//            again after a send that would have blocked
//   accept   a connection waits on a listener (enabled again by accept)
//   connect  a connect has finished; its error code is 0 on success
//   close    the peer closed the connection (error 0), once nothing it sent
//            is left to read; or it reset the connection (the error)
// A TCP socket that is neither connecting, connected nor listening reports
// nothing. A thread learns of recorded events either from an Event, which
// this layer sets (for threads that also wait on other events), or from a
// NetSelector that it waits in itself. Waits in a NetSelector count real
// time; they are not driven by a virtual clock.
#pragma once

#include "host/sync.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace host {

using NetSocket = int32_t;
inline constexpr NetSocket kNoSocket = -1;

enum class NetProtocol { Tcp, Udp };

// ip[0] is the first number of the dotted form; port is in host order.
struct NetAddress {
    uint8_t ip[4] = {};
    uint16_t port = 0;
};

inline constexpr NetAddress NetLoopbackAddress(uint16_t port)
{
    return NetAddress{{127, 0, 0, 1}, port};
}

// The error of the calling thread's last failed call: a system error number.
int NetLastError();
inline constexpr int kNetWouldBlock = EWOULDBLOCK; // also a connect under way
inline constexpr int kNetNotSocket = EBADF;        // unknown or closed id

// Network event bits and the index of each one's error code.
inline constexpr uint32_t kNetEventRead = 1;
inline constexpr uint32_t kNetEventWrite = 2;
inline constexpr uint32_t kNetEventAccept = 8;
inline constexpr uint32_t kNetEventConnect = 16;
inline constexpr uint32_t kNetEventClose = 32;
inline constexpr int kNetReadBit = 0;
inline constexpr int kNetWriteBit = 1;
inline constexpr int kNetAcceptBit = 3;
inline constexpr int kNetConnectBit = 4;
inline constexpr int kNetCloseBit = 5;
inline constexpr int kNetEventCodes = 10;

struct NetNetworkEvents {
    uint32_t events = 0;
    int errors[kNetEventCodes] = {};
};

// Calls that return int give 0 (or a byte count) on success and -1 on
// failure, with the reason in NetLastError.
NetSocket NetCreate(NetProtocol protocol);
int NetClose(NetSocket socket);
enum class NetDirection { Receive, Send, Both };
int NetShutdown(NetSocket socket, NetDirection direction = NetDirection::Both);
int NetBind(NetSocket socket, const NetAddress& address); // 0.0.0.0 is any address
inline constexpr int kNetMaxBacklog = -1; // the system's largest backlog
int NetListen(NetSocket socket, int backlog);
NetSocket NetAccept(NetSocket listener, NetAddress* peer);
// On a non-blocking socket a connect under way fails with kNetWouldBlock.
int NetConnect(NetSocket socket, const NetAddress& address);
// A connect of a blocking socket that gives up after timeoutMs (error
// ETIMEDOUT) instead of the system's two minutes; the socket stays blocking.
int NetConnectWithin(NetSocket socket, const NetAddress& address, uint32_t timeoutMs);
int NetSend(NetSocket socket, const void* data, size_t length);
int NetSendTo(NetSocket socket, const void* data, size_t length, const NetAddress& to);
// 0 from a TCP socket means the peer closed; from UDP, an empty datagram.
int NetRecv(NetSocket socket, void* buffer, size_t size);
int NetRecvFrom(NetSocket socket, void* buffer, size_t size, NetAddress* from);
int NetGetLocalAddress(NetSocket socket, NetAddress* address);

// The first IPv4 address of a host name or dotted address; the port in *out
// is left as it is.
bool NetResolve(const char* host, NetAddress* out);

enum class NetOption {
    TcpNoDelay,         // 0 or 1
    Broadcast,          // 0 or 1
    LingerSeconds,      // below 0 switches lingering off; 0 resets at close
    SendBufferBytes,
    ReceiveBufferBytes,
    // TCP: how long sent data may stay unacknowledged before the connection
    // is dropped (and reported closed with an error); 0 is the system's
    // default of about 15 minutes.
    TcpUserTimeoutMs,
};
int NetSetOption(NetSocket socket, NetOption option, int value);

// Waits until at least one of the sockets has data (or a datagram) to read.
// Returns how many are readable, marking them in readable (same length as
// sockets), 0 on time-out, -1 when a socket is not open or is closed during
// the wait.
int NetWaitReadable(std::span<const NetSocket> sockets, std::span<bool> readable, uint32_t timeoutMs);

// Records the socket's events (bits above, 0 to stop) and sets event
// whenever one is recorded. Clears what was recorded before.
int NetEventSelect(NetSocket socket, const Event& event, uint32_t events);

// Hands over and clears the socket's recorded events, and resets the Event
// it was selected with.
int NetEnumNetworkEvents(NetSocket socket, NetNetworkEvents* out);

namespace detail {
struct SelectorCore;
}

// A set of sockets whose events one thread waits for itself, together with
// wake-ups from any thread.
class NetSelector {
public:
    NetSelector();
    ~NetSelector(); // stops selection for every socket still in the set
    NetSelector(const NetSelector&) = delete;
    NetSelector& operator=(const NetSelector&) = delete;

    bool IsValid() const;

    // Records the socket's events for this selector (0 removes it),
    // replacing any earlier selection of the socket.
    int Select(NetSocket socket, uint32_t events);

    // Returns true as soon as a socket of the set has events recorded that
    // no earlier Wait reported, or after Wake; false after timeoutMs.
    bool Wait(uint32_t timeoutMs);

    // Ends the current or the next Wait; safe from any thread.
    void Wake();

private:
    std::shared_ptr<detail::SelectorCore> core_;
};

// The directed broadcast address, (address AND mask) OR NOT mask, of every
// IPv4 address of the interfaces that are up, in host order.
bool NetInterfaceBroadcastAddresses(std::vector<uint32_t>* out);

} // namespace host
