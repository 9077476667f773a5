/*
 * A single thread waits on a selector and turns what the sockets of a fixed table report into
 * calls of their owners' callbacks, while the public functions change the same table under one
 * global lock. In each pass the thread walks the table, works out an entry's events with the lock
 * held, and lets go of it only to run the callbacks. Sent bytes go straight to the socket when
 * nothing is queued; what it does not take waits in the entry's buffer, which later sends and
 * write or close events drain. WinSocketsInit has to come first, WinSocketsStop ends the thread
 * but keeps the table, and WinSocketsShutdown frees it.
 */
#include "platform/win_sockets.h"

#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Read, write, accept, connect and close.
constexpr uint32_t kSelectedEvents = host::kNetEventRead | host::kNetEventWrite | host::kNetEventAccept |
                                     host::kNetEventConnect | host::kNetEventClose;
// 0x3B has exactly five bits set, one for each event in the mask, so a host constant that changes
// the mask stops the build here.
static_assert(kSelectedEvents == 0x3B);

// One slot of the table, free while socket is kInvalidSocket. A slot is released by assigning a
// default entry, so that no buffer, flag or option carries over to the next socket. Read and
// written under the lock.
struct WinSocketEntry {
    SOCKET socket = kInvalidSocket;
    WinSocketsCallback callback = nullptr;
    void* ctx = nullptr;
    // Stays set until the slot is reset, whereas closePending is cleared once its close has been
    // raised.
    uint8_t closeRequested = 0;
    uint8_t writePending = 0; // nothing sets it; counts as writable when set
    // Final for the entry: further sends are refused and a close is no longer held back.
    uint8_t sendFailed = 0;
    // Bytes accepted from the owner that the socket has not taken yet, oldest first.
    std::vector<uint8_t> txBuffer;
    // Counts hold periods that ran out. It does not start again when the buffer empties, so the
    // limit holds for the entry's whole life.
    uint8_t closeTries = 0;
    uint32_t closeTick = 0;
    // The socket reports its close once; it is kept here until raised.
    bool closePending = false;
    bool closeHeld = false; // closeTick is valid
    // The bits in force; WinSocketsSetOptions works out from them which host options have to
    // change.
    uint16_t options = 0;
};

struct WinSocketsTable {
    host::Thread thread;
    // Cleared by a stop or shutdown and not set again for this table, so restarting the service
    // takes a shutdown and then a new WinSocketsInit.
    bool running = true;
    bool started = false;
    // Waits on every socket in use and is the wake-up of the thread.
    host::NetSelector selector;
    WinSocketEntry entries[kWinSocketsEntryCount];
    SOCKET dispatching = kInvalidSocket;
    host::Event dispatchIdle = host::Event::Create(true, true);
};

// The lock lives outside the table so that every operation can take it and
// then find that there is no table.
struct WinSocketsState {
    CritSect lock;
    WinSocketsTable* table = nullptr;
};

WinSocketsState g_sockets;

WinSocketEntry* FindLocked(SOCKET socket)
{
    // kInvalidSocket marks free slots, so looking it up would find one of those instead of
    // failing.
    if (!g_sockets.table || socket == kInvalidSocket)
        return nullptr;
    for (WinSocketEntry& entry : g_sockets.table->entries) {
        if (entry.socket == socket)
            return &entry;
    }
    return nullptr;
}

// The caller has to know that the table exists; null means that every slot is taken.
WinSocketEntry* FreeEntryLocked()
{
    for (WinSocketEntry& entry : g_sockets.table->entries) {
        if (entry.socket == kInvalidSocket)
            return &entry;
    }
    return nullptr;
}

void TakeEntry(WinSocketEntry* entry, SOCKET socket, WinSocketsCallback callback, void* ctx)
{
    *entry = WinSocketEntry{};
    entry->socket = socket;
    entry->callback = callback;
    entry->ctx = ctx;
}

// Sends from bytes for as long as the socket takes them and returns how
// many went; a hard error marks the entry failed.
size_t SendWhileTaken(WinSocketEntry& entry, const uint8_t* bytes, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        const int count = host::NetSend(entry.socket, bytes + sent, length - sent);
        // Would-block only means that the socket is full for now: the loop ends and the caller
        // keeps the rest. Any other error is final for the entry.
        if (count < 0) {
            if (host::NetLastError() != host::kNetWouldBlock)
                entry.sendFailed = 1;
            break;
        }
        sent += static_cast<size_t>(count);
    }
    return sent;
}

// Sends the buffer from its start for as long as the socket takes it.
int FlushLocked(WinSocketEntry& entry)
{
    if (entry.sendFailed)
        return 1;
    std::vector<uint8_t>& buffer = entry.txBuffer;
    const size_t sent = SendWhileTaken(entry, buffer.data(), buffer.size());
    // Swapping with an empty vector gives the memory back, which clear() need not do. After a
    // partial send the unsent tail moves to the front: of 1000 bytes with 300 taken, 700 stay
    // queued.
    if (sent == buffer.size())
        std::vector<uint8_t>().swap(buffer);
    else
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(sent));
    // Bytes left in the buffer are no failure; they go out with a later flush.
    return entry.sendFailed ? 1 : 0;
}

// Whether a close is held back this pass, so that buffered data can go
// first: at most kWinSocketsCloseTries periods, and never once the buffer is
// empty or sending has failed.
bool HoldCloseLocked(WinSocketEntry& entry)
{
    if (entry.txBuffer.empty() || entry.sendFailed || entry.closeTries >= kWinSocketsCloseTries) {
        entry.closeHeld = false;
        return false;
    }
    const uint32_t now = host::TickCount();
    // The first held pass only starts the clock. If that is at tick 1000 and passes follow at
    // 1251, 1502 and 1753, closeTries becomes 1, 2 and 3. The pass at 1753 still holds the close,
    // and the next one lets it through.
    if (!entry.closeHeld) {
        entry.closeHeld = true;
        entry.closeTick = now;
    } else if (now - entry.closeTick > kWinSocketsCloseHoldMs) {
        ++entry.closeTries;
        DebugPrintf("WinSockets:  tx buffer contains data, ignoring close temporarily [socket: %i, bytes:%i, "
                    "try:%i, dwLastTick: %i, tick:%i]\r\n",
                    entry.socket, static_cast<int>(entry.txBuffer.size()), entry.closeTries,
                    static_cast<int>(entry.closeTick), static_cast<int>(now));
        // The new period starts from now, so a pass that comes very late counts as one period and
        // not as several.
        entry.closeTick = now;
    }
    return true;
}

// How long the thread may wait: without a held-back close, for ever;
// otherwise until the earliest one is due again.
uint32_t WaitTimeoutLocked(const WinSocketsTable& table)
{
    uint32_t timeout = host::kInfinite;
    const uint32_t now = host::TickCount();
    for (const WinSocketEntry& entry : table.entries) {
        if (entry.socket == kInvalidSocket || !entry.closeHeld)
            continue;
        // Unsigned subtraction gives the right distance even when the tick counter has wrapped
        // around in between.
        const uint32_t elapsed = now - entry.closeTick;
        // HoldCloseLocked wants strictly more than the hold time, hence the extra millisecond:
        // with 100 ms elapsed the wait is 151, which ends at 251. When the tries are used up the
        // wait is 0, so that the close is raised without delay.
        const uint32_t due = entry.closeTries >= kWinSocketsCloseTries || elapsed > kWinSocketsCloseHoldMs
                                 ? 0
                                 : kWinSocketsCloseHoldMs + 1 - elapsed;
        timeout = std::min(timeout, due);
    }
    return timeout;
}

// The events to raise for one entry in this pass, as socket event bits.
uint32_t CollectEventsLocked(WinSocketEntry& entry, const host::NetNetworkEvents& recorded)
{
    uint32_t events = recorded.events;
    if (events & host::kNetEventClose)
        entry.closePending = true;
    if (entry.closeRequested || entry.closePending)
        events |= host::kNetEventClose;
    if (entry.writePending)
        events |= host::kNetEventWrite;
    // While a close waits, the buffer keeps draining whether or not the
    // socket reported itself writable again.
    if (!entry.txBuffer.empty() && (events & (host::kNetEventWrite | host::kNetEventClose)))
        FlushLocked(entry);
    // This comes after the flush, so a close goes out in the same pass if the flush has just
    // emptied the buffer. A close that is held stays remembered in closePending for the next pass.
    if (events & host::kNetEventClose) {
        if (HoldCloseLocked(entry))
            events &= ~host::kNetEventClose;
        else
            entry.closePending = false;
    }
    // Masked only now, because a write event has to drain the buffer even when the owner did not
    // ask to hear of it.
    if (!(entry.options & kWinSocketsReportWritable))
        events &= ~host::kNetEventWrite;
    return events;
}

// Calls the entry's callback with one event unless the entry no longer holds
// the socket (an earlier callback closed it). Called without the lock.
bool RaiseIfStillOpen(int index, SOCKET socket, uint32_t event)
{
    WinSocketsCallback callback = nullptr;
    void* ctx = nullptr;
    {
        CritSectGuard guard(&g_sockets.lock);
        // The table cannot go away under this thread: WinSocketsShutdown joins the thread before
        // it deletes the table.
        const WinSocketEntry& entry = g_sockets.table->entries[index];
        if (entry.socket != socket)
            return false;
        // Copied while the lock is held, since the entry may be reset as soon as the guard is
        // gone.
        callback = entry.callback;
        ctx = entry.ctx;
    }
    if (callback)
        callback(socket, event, ctx, 0, nullptr);
    // A socket without a callback still counts as open, so its remaining events are gone through
    // as usual.
    return true;
}

// Entered and left with the lock held, but releases it around the callbacks, so the table may have
// changed when it returns.
void DispatchEntryLocked(WinSocketsTable& table, int index)
{
    WinSocketEntry& entry = table.entries[index];
    // Kept apart from the entry, which a callback may empty or give to another socket;
    // RaiseIfStillOpen compares against this copy.
    const SOCKET socket = entry.socket;
    host::NetNetworkEvents recorded;
    if (host::NetEnumNetworkEvents(socket, &recorded) != 0) {
        DebugPrintf("WinSockets:  Could not ENUM events for socket %x\r\n", socket);
        return;
    }
    const uint32_t events = CollectEventsLocked(entry, recorded);
    if (!events)
        return;
    table.dispatching = socket;
    table.dispatchIdle.Reset();
    // From here until the lock is taken again the entry is not touched directly, as other threads
    // and the callbacks may change it.
    CritSectLeave(&g_sockets.lock);
    const uint32_t connectCode =
        recorded.errors[host::kNetConnectBit] == 0 ? kWinSocketsConnected : kWinSocketsConnectFailed;
    // Turns false once the slot no longer holds the socket, which skips the rest. Read comes
    // before close so that the owner can fetch the last data before it hears of the end.
    bool open = true;
    if (events & host::kNetEventConnect)
        open = RaiseIfStillOpen(index, socket, connectCode);
    if (open && (events & host::kNetEventRead))
        open = RaiseIfStillOpen(index, socket, kWinSocketsReadable);
    if (open && (events & host::kNetEventClose))
        open = RaiseIfStillOpen(index, socket, kWinSocketsClosed);
    if (open && (events & host::kNetEventAccept))
        open = RaiseIfStillOpen(index, socket, kWinSocketsAcceptPending);
    if (open && (events & host::kNetEventWrite))
        RaiseIfStillOpen(index, socket, kWinSocketsWritable);
    CritSectEnter(&g_sockets.lock);
    table.dispatching = kInvalidSocket;
    table.dispatchIdle.Set();
}

uint32_t WinSocketsThreadLoop(WinSocketsTable* table)
{
    CritSectEnter(&g_sockets.lock);
    while (table->running) {
        // Computed under the lock because it reads the entries; the wait itself runs without the
        // lock, or no other thread could use the service meanwhile.
        const uint32_t timeout = WaitTimeoutLocked(*table);
        CritSectLeave(&g_sockets.lock);
        table->selector.Wait(timeout);
        CritSectEnter(&g_sockets.lock);
        // A stop may have come during the wait, so the flag is read again before a pass begins.
        if (!table->running)
            break;
        // Visits every used slot, not just sockets that reported something: requested and
        // held-back closes produce no socket event of their own and would be missed otherwise. A
        // stop during the pass takes effect after it.
        for (int index = 0; index < kWinSocketsEntryCount; ++index) {
            if (table->entries[index].socket != kInvalidSocket)
                DispatchEntryLocked(*table, index);
        }
    }
    CritSectLeave(&g_sockets.lock);
    return 0;
}

// Selects the events of a socket for the service's thread and wakes it.
bool SelectLocked(SOCKET socket)
{
    if (g_sockets.table->selector.Select(socket, kSelectedEvents) != 0) {
        DebugPrintf("WinSockets:  EventSelect failed for socket %x\r\n", socket);
        return false;
    }
    g_sockets.table->selector.Wake();
    return true;
}

// Guards the joins: a thread that waited for its own end would never return.
bool IsServiceThread(const WinSocketsTable& table)
{
    return table.thread.IsStarted() && host::CurrentThreadId() == table.thread.Id();
}

} // namespace

bool WinSocketsInit()
{
    CritSectGuard guard(&g_sockets.lock);
    // Also true after WinSocketsStop, whose table is still there; the thread is not started again.
    if (g_sockets.table)
        return true;
    auto* table = new WinSocketsTable;
    if (!table->selector.IsValid()) {
        delete table;
        return false;
    }
    CritSectName(&g_sockets.lock, "WinSockets CS");
    g_sockets.table = table;
    // The table is already published, and the new thread begins by taking the lock, so it enters
    // its loop only after this function has released it.
    table->started = table->thread.Start([table] { return WinSocketsThreadLoop(table); }, "WinSockets");
    return true;
}

void WinSocketsStop()
{
    WinSocketsTable* table = nullptr;
    {
        CritSectGuard guard(&g_sockets.lock);
        table = g_sockets.table;
        if (!table)
            return;
        table->running = false;
        table->selector.Wake();
        // A callback that stops the service cannot wait for its own thread.
        if (IsServiceThread(*table))
            return;
    }
    // Joined without the lock, because the thread needs it to get out of its loop; holding it here
    // would block both for ever.
    table->thread.Join();
}

void WinSocketsShutdown()
{
    WinSocketsTable* table = nullptr;
    {
        CritSectGuard guard(&g_sockets.lock);
        table = g_sockets.table;
        if (!table)
            return;
        assert(!IsServiceThread(*table) && "the socket service cannot be shut down from its own thread");
        // Builds with NDEBUG drop the assert; a call from a callback then returns here and leaves
        // the service running.
        if (IsServiceThread(*table))
            return;
        table->running = false;
        // Emptying the slots also ends a pass under way early: later slots are skipped, and
        // RaiseIfStillOpen finds the socket gone.
        for (WinSocketEntry& entry : table->entries) {
            if (entry.socket != kInvalidSocket)
                host::NetClose(entry.socket);
            entry = WinSocketEntry{};
        }
        table->started = false;
        table->selector.Wake();
    }
    table->thread.Join();
    // The pointer is cleared under the lock, so an operation waiting for it finds no table
    // afterwards instead of a deleted one.
    CritSectGuard guard(&g_sockets.lock);
    g_sockets.table = nullptr;
    delete table;
}

SOCKET WinSocketsCreate(bool udp, WinSocketsCallback callback, void* ctx)
{
    CritSectGuard guard(&g_sockets.lock);
    if (!g_sockets.table || !g_sockets.table->running)
        return kInvalidSocket;
    // Looked for before the socket is created, so a full table costs no host socket that would
    // have to be closed again.
    WinSocketEntry* entry = FreeEntryLocked();
    if (!entry)
        return kInvalidSocket;
    const SOCKET socket = host::NetCreate(udp ? host::NetProtocol::Udp : host::NetProtocol::Tcp);
    if (socket == kInvalidSocket)
        return kInvalidSocket;
    TakeEntry(entry, socket, callback, ctx);
    if (!SelectLocked(socket)) {
        host::NetClose(socket);
        *entry = WinSocketEntry{};
        return kInvalidSocket;
    }
    return socket;
}

// Bytes still in the buffer are dropped; WinSocketsRequestClose is the way that lets them go
// first. Called from a callback, emptying the slot also suppresses the socket's remaining events
// of that pass.
int WinSocketsClose(SOCKET socket)
{
    CritSectGuard guard(&g_sockets.lock);
    WinSocketEntry* entry = FindLocked(socket);
    if (!entry)
        return 1;
    host::NetShutdown(socket);
    host::NetClose(socket);
    *entry = WinSocketEntry{};
    return 0;
}

int WinSocketsRequestClose(SOCKET socket)
{
    CritSectGuard guard(&g_sockets.lock);
    WinSocketEntry* entry = FindLocked(socket);
    if (!entry)
        return 1;
    entry->closeRequested = 1;
    // The request causes no network event, so without this the thread could go on waiting with no
    // time limit.
    g_sockets.table->selector.Wake();
    return 0;
}

// bits is the complete new set, not an addition: a bit left out is switched off.
int WinSocketsSetOptions(SOCKET socket, uint8_t bits)
{
    CritSectGuard guard(&g_sockets.lock);
    WinSocketEntry* entry = FindLocked(socket);
    if (!entry)
        return 1;
    struct Applied {
        uint8_t bit;
        host::NetOption option;
    };
    constexpr Applied kApplied[] = {{kWinSocketsNoDelay, host::NetOption::TcpNoDelay},
                                    {kWinSocketsBroadcast, host::NetOption::Broadcast}};
    for (const Applied& applied : kApplied) {
        // The XOR leaves just the bits that differ. With kWinSocketsNoDelay (1) in force and bits
        // 2, the difference is 3: no-delay goes off and broadcast on.
        if (!((bits ^ entry->options) & applied.bit))
            continue;
        if (host::NetSetOption(socket, applied.option, (bits & applied.bit) ? 1 : 0) != 0)
            return 1;
        // Recorded one at a time, so that if a later option fails, options still matches what the
        // socket was given.
        entry->options ^= applied.bit;
    }
    // This bit has no host option behind it; it only steers CollectEventsLocked, and is left as it
    // was when an earlier option failed.
    entry->options = static_cast<uint16_t>((entry->options & ~kWinSocketsReportWritable) |
                                           (bits & kWinSocketsReportWritable));
    return 0;
}

int WinSocketsSetDeadPeerTimeout(SOCKET socket, uint32_t ms)
{
    CritSectGuard guard(&g_sockets.lock);
    // The host option takes an int, so a larger value would turn negative in the cast.
    if (!FindLocked(socket) || ms > static_cast<uint32_t>(INT32_MAX))
        return 1;
    return host::NetSetOption(socket, host::NetOption::TcpUserTimeoutMs, static_cast<int>(ms)) == 0 ? 0 : 1;
}

bool WinSocketsResolveName(const char* host, host::NetAddress* out)
{
    if (!host::NetResolve(host, out)) {
        // Passing null for %s is undefined, hence the empty text in its place.
        DebugPrintf("ResolveName - failed for host: %s\r\n", host ? host : "");
        return false;
    }
    return true;
}

int WinSocketsConnect(SOCKET socket, const char* host, uint16_t port)
{
    if (!host || !*host)
        return 1;
    {
        // Checked before resolving so that an unknown socket fails without a wait for the name
        // server.
        CritSectGuard guard(&g_sockets.lock);
        if (!FindLocked(socket))
            return 1;
    }
    // Resolving may wait for a name server: not under the lock, which would
    // hold up every other socket's events.
    host::NetAddress address;
    if (!WinSocketsResolveName(host, &address)) {
        DebugPrintf("WinSockets:  Could not resolve host name\r\n");
        return 1;
    }
    address.port = port;
    CritSectGuard guard(&g_sockets.lock);
    // Looked up again, because the socket may have been closed while the name was being resolved.
    if (!FindLocked(socket))
        return 1;
    // Would-block is the usual answer of a socket that does not wait: the connect is under way and
    // the callback learns how it ends.
    if (host::NetConnect(socket, address) == 0 || host::NetLastError() == host::kNetWouldBlock)
        return 0;
    DebugPrintf("WinSockets:  Connect failed for socket 0x%x\r\n", socket);
    return 1;
}

int WinSocketsBindLocal(SOCKET socket, uint16_t port)
{
    CritSectGuard guard(&g_sockets.lock);
    if (!FindLocked(socket))
        return 1;
    if (host::NetBind(socket, host::NetLoopbackAddress(port)) != 0) {
        DebugPrintf("WinSockets:  Bind failed for socket %x\r\n", socket);
        return 1;
    }
    return 0;
}

// Waiting peers are then announced as kWinSocketsAcceptPending, and WinSocketsAcceptFrom takes
// them one at a time.
int WinSocketsListen(SOCKET socket)
{
    CritSectGuard guard(&g_sockets.lock);
    if (!FindLocked(socket))
        return 1;
    if (host::NetListen(socket, host::kNetMaxBacklog) != 0) {
        DebugPrintf("WinSockets:  Listen failed for socket %x\r\n", socket);
        return 1;
    }
    return 0;
}

// port and ip may be null, and are written only when a socket is returned.
SOCKET WinSocketsAcceptFrom(SOCKET listener, uint16_t* port, uint8_t ip[4], WinSocketsCallback callback, void* ctx)
{
    CritSectGuard guard(&g_sockets.lock);
    if (!FindLocked(listener))
        return kInvalidSocket;
    host::NetAddress peer;
    const SOCKET socket = host::NetAccept(listener, &peer);
    if (socket == kInvalidSocket)
        return kInvalidSocket;
    // With the table full the connection is accepted and closed at once, so
    // that the peer learns of it and the next one is reported.
    WinSocketEntry* entry = FreeEntryLocked();
    if (entry)
        TakeEntry(entry, socket, callback, ctx);
    if (!entry || !SelectLocked(socket)) {
        host::NetShutdown(socket);
        host::NetClose(socket);
        if (entry)
            *entry = WinSocketEntry{};
        return kInvalidSocket;
    }
    // One call takes one connection. Selecting the listener again also wakes the thread for
    // another pass; a failure here does not undo the accept.
    SelectLocked(listener);
    if (port)
        *port = peer.port;
    if (ip)
        std::copy(std::begin(peer.ip), std::end(peer.ip), ip);
    return socket;
}

SOCKET WinSocketsAccept(SOCKET listener, WinSocketsCallback callback, void* ctx)
{
    return WinSocketsAcceptFrom(listener, nullptr, nullptr, callback, ctx);
}

// A result of 0 means that the bytes were sent or queued, not that the peer has them.
int WinSocketsSend(SOCKET socket, const void* data, uint32_t length)
{
    CritSectGuard guard(&g_sockets.lock);
    WinSocketEntry* entry = FindLocked(socket);
    if (!entry || entry->sendFailed)
        return 1;
    if (length == 0)
        return 0;
    // A message is refused whole, never cut. The limit is 1048576 bytes: with 1048000 queued, 600
    // more are turned away and 576 still fit. It also applies to a single message when nothing is
    // queued.
    if (entry->txBuffer.size() + length > kWinSocketsTxLimit)
        return 1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (entry->txBuffer.empty()) {
        // With nothing queued the bytes go to the socket straight from the
        // caller and only what it does not take now is kept, so a small
        // message costs no allocation and no copy of its own.
        const size_t sent = SendWhileTaken(*entry, bytes, length);
        if (entry->sendFailed)
            return 1;
        try {
            entry->txBuffer.assign(bytes + sent, bytes + length);
        } catch (const std::bad_alloc&) {
            // Part of the message may have gone: nothing after it may follow.
            entry->sendFailed = 1;
            return 1;
        }
        return 0;
    }
    try {
        // Queued behind the older bytes to keep the stream in order, then flushed at once with
        // them.
        entry->txBuffer.insert(entry->txBuffer.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        // None of this message has gone out and the older bytes are unchanged, so the entry is not
        // marked failed and the caller may try again.
        return 1;
    }
    return FlushLocked(*entry);
}

int WinSocketsSendTo(SOCKET socket, const char* host, uint16_t port, const void* data, int length)
{
    if (length <= 0)
        return 1;
    {
        CritSectGuard guard(&g_sockets.lock);
        if (!FindLocked(socket))
            return 1;
    }
    host::NetAddress address;
    if (!WinSocketsResolveName(host, &address))
        return 1;
    address.port = port;
    CritSectGuard guard(&g_sockets.lock);
    // As in WinSocketsConnect, the socket may have been closed during the lookup of the name.
    if (!FindLocked(socket))
        return 1;
    // Datagrams are not buffered: one that the socket does not take now is reported as failed.
    return host::NetSendTo(socket, data, static_cast<size_t>(length), address) > 0 ? 0 : 1;
}

int WinSocketsRecvFrom(SOCKET socket, uint16_t* port, uint8_t ip[4], void* buffer, int size)
{
    CritSectGuard guard(&g_sockets.lock);
    if (!FindLocked(socket) || size <= 0)
        return 0;
    host::NetAddress from;
    const int count = host::NetRecvFrom(socket, buffer, static_cast<size_t>(size), &from);
    // End of stream, nothing to read and an error all give 0 and leave port and ip alone; the
    // close event is what tells the owner of an end.
    if (count <= 0)
        return 0;
    if (port)
        *port = from.port;
    if (ip)
        std::copy(std::begin(from.ip), std::end(from.ip), ip);
    return count;
}

int WinSocketsRecv(SOCKET socket, void* buffer, int size)
{
    return WinSocketsRecvFrom(socket, nullptr, nullptr, buffer, size);
}

// Counts only bytes the socket has not taken yet, so 0 does not mean that the peer has received
// everything.
uint32_t WinSocketsTxPending(SOCKET socket)
{
    CritSectGuard guard(&g_sockets.lock);
    const WinSocketEntry* entry = FindLocked(socket);
    return entry ? static_cast<uint32_t>(entry->txBuffer.size()) : 0;
}
