// Shared by the socket calls and the event selection of the network layer.
#pragma once

#include "host/net.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace host::detail {

// Where a socket stands, as far as its events are concerned.
enum class NetPhase : uint8_t {
    Idle,       // TCP: neither connecting, connected nor listening
    Connecting, // a non-blocking connect is under way
    Connected,  // TCP connected or accepted; every UDP socket
    PeerClosed, // the peer's close is reported; the socket may still send
    Listening,
    Done,       // the connection failed or ended: nothing more to report
};

struct SelectorCore;

struct SocketRecord {
    SocketRecord(int descriptor, NetProtocol kind) : fd(descriptor), protocol(kind) {}
    ~SocketRecord(); // closes the descriptors
    SocketRecord(const SocketRecord&) = delete;
    SocketRecord& operator=(const SocketRecord&) = delete;

    const int fd;
    const NetProtocol protocol;
    NetSocket id = kNoSocket;
    // Calls running on the descriptor outside the lock; closing shuts the
    // socket down first while any is under way, so blocked ones return.
    std::atomic<int> callsInFlight{0};

    // Everything below is guarded by NetMutex().
    bool closed = false;
    bool nonBlocking = false;
    NetPhase phase = NetPhase::Idle;
    uint32_t selected = 0;  // the events asked for
    uint32_t enabled = 0;   // the ones that may be recorded now
    uint32_t recorded = 0;  // recorded and not yet handed over
    int errors[kNetEventCodes] = {};
    bool announced = false; // a Wait has reported the recorded events
    SelectorCore* selector = nullptr;
    Event event; // set when events are recorded, for Event selection
    int closeWakeFd = -1; // eventfd written at close, for NetWaitReadable
};

struct SelectorCore {
    int wakeFd = -1; // eventfd
    bool waiting = false;
    bool wakeRequested = false;
    std::vector<std::shared_ptr<SocketRecord>> sockets;
};

std::mutex& NetMutex();
void SetNetError(int error);
std::shared_ptr<SocketRecord> FindLocked(NetSocket socket); // NetMutex() held

// The calls below expect NetMutex() held.

// Attaches the socket to the selector for the events (0 detaches it),
// clearing what it had recorded, and makes it non-blocking.
void SelectLocked(const std::shared_ptr<SocketRecord>& record, SelectorCore* core, uint32_t events);
void DetachLocked(SocketRecord& record);
// A call that consumes an event (receive, accept, a send that would block)
// lets it be recorded again.
void EnableLocked(SocketRecord& record, uint32_t event);
// Wakes the thread polling the socket, so it polls the new interest.
void RepollLocked(SocketRecord& record);

// Event selection with an Event goes to one selector served by a thread of
// this layer, started the first time it is needed.
SelectorCore* EventWatcherLocked();

} // namespace host::detail
