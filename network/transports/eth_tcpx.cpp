/*
 * Carries transaction frames through tunnel channels and keeps a table of which node is reached
 * over which connection. Tunnel events enter at EthTCPxTunnelCB: they add routes, remove them when
 * a connection ends, or bring data that is delivered up or forwarded to the Ethernet transport.
 * Outgoing frames find their route by virtual address and leave from a pool block. g_tcpxLock
 * guards the route table and counters; the code copies what it needs and releases the lock before
 * it calls the tunnel, the transaction layer or the state callback. EthTCPxInit must run before
 * any send, since it sets up the pool.
 */
#include "network/transports/eth_tcpx.h"

#include "network/transports/eth_tcpx_internal.h"
#include "network/transports/ethx.h"
#include "network/tunnel/tw_crypt.h"
#include "network/tunnel/tw_tun.h"
#include "platform/buff_pool.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct RouteKey {
    uint16_t channel;
    uint32_t connection;
};

struct EthTCPxState {
    bool running = false;
    uint32_t mode = kEthTCPxModeClient;
    uint8_t ownAddress = kEthTCPxAnyAddress;
    // The inclusive range handed out when a node's own address is taken. With either end at the
    // any address, or the low end above the high one, there is no range.
    uint8_t virtualLow = kEthTCPxAnyAddress;
    uint8_t virtualHigh = kEthTCPxAnyAddress;
    // Set by EthTCPxShutdown before it closes channels, so that the close events that follow
    // neither reopen a channel nor change node states.
    uint8_t stopped = 0;
    uint16_t routeTimerId = kWinTimerNone;
    uint16_t clientChannel = kTwTunNoChannel;
    EthTCPxConnStateCB stateCB = nullptr;
    void* stateContext = nullptr;
    EthTCPxRoute routes[kEthTCPxRouteCount];
    uint16_t stats[kEthTCPxStatCount] = {};
    alignas(8) uint8_t poolArea[kBuffPoolTcpRouting.totalSize] = {};
    BuffPool pool{};
};

EthTCPxState g_tcpx;
CritSect g_tcpxLock;

// The wildcard works from both sides: a search key of any fits every route, and a route field of
// any fits every key. The second case lets a client's wildcard route take all destinations.
bool KeyMatches(uint32_t key, uint32_t own, uint32_t any)
{
    return key == any || own == any || key == own;
}

// An index out of range is ignored. The 16-bit counters wrap from 65535 to 0.
void CountLocked(uint32_t index)
{
    if (index < kEthTCPxStatCount)
        ++g_tcpx.stats[index];
}

void Count(uint32_t index)
{
    CritSectGuard guard(&g_tcpxLock);
    CountLocked(index);
}

bool IsClient()
{
    return g_tcpx.mode == kEthTCPxModeClient;
}

// Picks the address under which a new node is known here: its own, unless
// another route has it, else the first free one of the virtual range.
bool ChooseVirtualAddress(uint8_t address, uint8_t* virtualAddress)
{
    if (EthTCPxFindRoute(kEthTCPxAnyConnection, kEthTCPxAnyChannel, address, kEthTCPxAnyAddress) < 0) {
        *virtualAddress = address;
        return true;
    }
    const EthTCPxState& s = g_tcpx;
    if (s.virtualLow == kEthTCPxAnyAddress || s.virtualHigh == kEthTCPxAnyAddress || s.virtualLow > s.virtualHigh)
        return false;
    // Say node 5 is already routed, a second connection announces 5 and the range is 100 to 110:
    // the loop tries 100 first and takes it if no route uses it. The second node is then known
    // here as 100.
    for (unsigned v = s.virtualLow; v <= s.virtualHigh; ++v) {
        if (EthTCPxFindRoute(kEthTCPxAnyConnection, kEthTCPxAnyChannel, kEthTCPxAnyAddress,
                             static_cast<uint8_t>(v)) < 0) {
            *virtualAddress = static_cast<uint8_t>(v);
            return true;
        }
    }
    return false;
}

// Returns true only when a new entry was stored; a known node, a lack of virtual addresses and a
// full table all give false. The caller holds g_tcpxLock. On a client the wildcard route matches
// any address on its connection, so ROUTE messages arriving there add nothing.
bool AddRouteLocked(uint16_t channel, uint32_t connection, uint8_t address)
{
    if (EthTCPxFindRoute(connection, channel, address, kEthTCPxAnyAddress) >= 0)
        return false;
    uint8_t virtualAddress = kEthTCPxAnyAddress;
    if (!ChooseVirtualAddress(address, &virtualAddress)) {
        DebugPrintf("TCP xPort:  Could not find virtual addr for CONN %X  CHAN %X  ADDR %d\r\n", connection, channel,
                    address);
        CountLocked(kEthTCPxStatNoVirtualAddress);
        return false;
    }
    for (EthTCPxRoute& route : g_tcpx.routes) {
        if (route.inUse)
            continue;
        route = EthTCPxRoute{channel, connection, address, virtualAddress, 1};
        DebugPrintf("TCP xPort:  Adding route CONN %X  CHAN %X  ADDR %d  VADDR %d\r\n", connection, channel, address,
                    virtualAddress);
        return true;
    }
    return false;
}

void RemoveRoutes(uint16_t channel, uint32_t connection)
{
    CritSectGuard guard(&g_tcpxLock);
    for (EthTCPxRoute& route : g_tcpx.routes) {
        if (!route.inUse || route.channel != channel || route.connection != connection)
            continue;
        DebugPrintf("TCP xPort:  Removing route CONN %X  CHAN %X  ADDR %d  VADDR %d\r\n", connection, channel,
                    route.address, route.virtualAddress);
        route = EthTCPxRoute{};
    }
}

// The any address stands for all nodes below it. A client then passes unreachable on for every
// node. A server ignores that argument and derives each state from the table: with routes for 5
// and 100, these two get 0 and every other node gets 1, so a close does not cut off nodes on other
// connections.
void AnnounceReachability(uint32_t unreachable, uint8_t address)
{
    bool reachable[kEthTCPxAnyAddress] = {};
    {
        CritSectGuard guard(&g_tcpxLock);
        if (g_tcpx.stopped)
            return;
        if (address == kEthTCPxAnyAddress && !IsClient()) {
            for (const EthTCPxRoute& route : g_tcpx.routes) {
                if (route.inUse && route.virtualAddress != kEthTCPxAnyAddress)
                    reachable[route.virtualAddress] = true;
            }
        }
    }
    if (address != kEthTCPxAnyAddress) {
        TwtSetNodeState(kTwtTransportTcp, address, unreachable);
        return;
    }
    for (unsigned node = 0; node < kEthTCPxAnyAddress; ++node) {
        const uint32_t value = IsClient() ? unreachable : (reachable[node] ? 0 : 1);
        TwtSetNodeState(kTwtTransportTcp, static_cast<uint8_t>(node), value);
    }
}

// Sends one message from a pool block; the lock is not held.
bool SendFromPool(uint16_t channel, uint32_t connection, const uint8_t* parts[3], const uint16_t lengths[3],
                  uint32_t missingCounter)
{
    // The block must hold all three parts. Their sum is not checked here, so each caller has to
    // bound it.
    auto* block = static_cast<uint8_t*>(BuffPoolGetBuffer(&g_tcpx.pool));
    if (!block) {
        DebugPrintf("TCP xPort:  Could not allocate buffer of size %d\r\n", kEthTCPxBufferSize);
        if (missingCounter < kEthTCPxStatCount)
            Count(missingCounter);
        return false;
    }
    uint32_t length = 0;
    for (int i = 0; i < 3; ++i) {
        if (parts[i] && lengths[i]) {
            std::memcpy(block + length, parts[i], lengths[i]);
            length += lengths[i];
        }
    }
    // The block goes back to the pool right after the call, whether or not the tunnel took the
    // data.
    const bool sent = TwTunSendData(channel, connection, length, block) == 0;
    BuffPoolFreeBuffer(&g_tcpx.pool, block);
    return sent;
}

void SendRoute(uint8_t ownAddress, uint16_t channel, uint32_t connection)
{
    const uint8_t message[2] = {ETHTCPX_MSG_TYPE_ROUTE, ownAddress};
    const uint8_t* parts[3] = {message, nullptr, nullptr};
    const uint16_t lengths[3] = {2, 0, 0};
    SendFromPool(channel, connection, parts, lengths, kEthTCPxStatNoRouteBuffer);
}

// Every connection with a route gets our ROUTE again. The table may change
// while the sends run, so they go to a copy of it.
void RouteTimerCB(uint32_t id, void*)
{
    std::vector<RouteKey> keys;
    uint8_t ownAddress = kEthTCPxAnyAddress;
    {
        CritSectGuard guard(&g_tcpxLock);
        if (!g_tcpx.running || g_tcpx.stopped || id != g_tcpx.routeTimerId)
            return;
        ownAddress = g_tcpx.ownAddress;
        for (const EthTCPxRoute& route : g_tcpx.routes) {
            if (route.inUse)
                keys.push_back({route.channel, route.connection});
        }
    }
    for (const RouteKey& key : keys)
        SendRoute(ownAddress, key.channel, key.connection);
}

// Byte 0 is the type and each later byte one node address: 5, any, 7 after the type adds routes
// for 5 and 7 and skips the middle one. All additions happen under one lock, and the announcement
// follows once it is free.
void ProcessRoute(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length)
{
    if (length < 2) {
        DebugPrintf("TCP xPort:  ProcessRXData - UNDERFLOW - ETHTCPX_MSG_TYPE_ROUTE !! bytes %d\r\n",
                    static_cast<int>(length));
        Count(kEthTCPxStatTooShort);
        return;
    }
    bool added = false;
    {
        CritSectGuard guard(&g_tcpxLock);
        CountLocked(kEthTCPxStatRoutesReceived);
        for (uint32_t i = 1; i < length; ++i) {
            if (data[i] == kEthTCPxAnyAddress)
                DebugPrintf("+++ received INVALID zyl addr in route data\r\n");
            else if (AddRouteLocked(channel, connection, data[i]))
                added = true;
        }
    }
    // Any new route changes what is reachable, not only a last one.
    if (added)
        AnnounceReachability(0, kEthTCPxAnyAddress);
}

void ProcessData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length)
{
    if (length < 3) {
        DebugPrintf("TCP xPort:  ProcessRXData - UNDERFLOW - ETHTCPX_MSG_TYPE_DATA !! bytes %d\r\n",
                    static_cast<int>(length));
        Count(kEthTCPxStatTooShort);
        return;
    }
    const uint8_t destination = data[1];
    const uint8_t source = data[2];
    EthTCPxRoute route;
    uint8_t ownAddress = kEthTCPxAnyAddress;
    {
        CritSectGuard guard(&g_tcpxLock);
        CountLocked(kEthTCPxStatDataReceived);
        int index = EthTCPxFindRoute(connection, channel, source, kEthTCPxAnyAddress);
        // A server learns a node from its first data message, even if no ROUTE came before. The
        // second lookup is needed because AddRouteLocked returns no index.
        if (index < 0 && !IsClient() && AddRouteLocked(channel, connection, source))
            index = EthTCPxFindRoute(connection, channel, source, kEthTCPxAnyAddress);
        if (index < 0) {
            DebugPrintf("TCP xPort:  ProcessRXData - No route for ADDR %d  CONN %d  CHAN %x\r\n", source,
                        static_cast<int>(connection), channel);
            CountLocked(kEthTCPxStatDataNoRoute);
            return;
        }
        route = g_tcpx.routes[index];
        ownAddress = g_tcpx.ownAddress;
    }
    // The wildcard route knows no address of its own: the message names it.
    const uint8_t from = route.virtualAddress == kEthTCPxAnyAddress ? source : route.virtualAddress;
    // The length is at least 3 here, so the subtraction cannot wrap. The frame length is kept in
    // 16 bits: a message of 70000 bytes gives 69997, which is cut to 65535 rather than to the 4461
    // a plain cast would leave.
    const auto frameLength = static_cast<uint16_t>(length - 3 > 0xFFFF ? 0xFFFF : length - 3);
    if (destination == ownAddress) {
        Count(kEthTCPxStatDelivered);
        const TwtRxFrame frame{kTwtTransportTcp, from, data + 3, frameLength};
        TwtReceiveFrame(&frame);
        return;
    }
    // A client has no LAN of its own to serve for the far end.
    if (IsClient()) {
        DebugPrintf("TCP xPort:  ProcessRXData - not forwarding for ADDR %d in client mode\r\n", destination);
        return;
    }
    Count(kEthTCPxStatForwarded);
    // The Ethernet side gets the virtual address as the sender. A reply to it can then be matched
    // by EthTCPxSendData, which looks routes up by that address.
    const EthxDataMessage message{from, destination, 1, data + 3, frameLength, nullptr, 0};
    EthxSendDataMessage(&message);
}

} // namespace

// Returns the first index whose four fields fit, or -1. Takes no lock: the caller must hold
// g_tcpxLock, and keep it for as long as it uses the index.
int EthTCPxFindRoute(uint32_t connection, uint16_t channel, uint8_t address, uint8_t virtualAddress)
{
    for (int i = 0; i < kEthTCPxRouteCount; ++i) {
        const EthTCPxRoute& route = g_tcpx.routes[i];
        if (route.inUse && KeyMatches(connection, route.connection, kEthTCPxAnyConnection) &&
            KeyMatches(channel, route.channel, kEthTCPxAnyChannel) &&
            KeyMatches(address, route.address, kEthTCPxAnyAddress) &&
            KeyMatches(virtualAddress, route.virtualAddress, kEthTCPxAnyAddress))
            return i;
    }
    return -1;
}

// Returns 1 and changes nothing when already running, else 0, even if no channel or timer could be
// had. Any mode but server counts as client. The state callback is left alone, so it can be set
// before.
int EthTCPxInit(uint32_t mode, uint8_t ownAddress, uint8_t virtualLow, uint8_t virtualHigh)
{
    {
        CritSectGuard guard(&g_tcpxLock);
        EthTCPxState& s = g_tcpx;
        if (s.running) {
            DebugPrintf("TCP xPort:  EthTCPxInit() ! already running\r\n");
            return 1;
        }
        CritSectInit(&g_tcpxLock);
        CritSectName(&g_tcpxLock, "EthTCPXport CS");
        s.mode = mode == kEthTCPxModeServer ? kEthTCPxModeServer : kEthTCPxModeClient;
        s.ownAddress = ownAddress;
        s.virtualLow = virtualLow;
        s.virtualHigh = virtualHigh;
        s.stopped = 0;
        s.routeTimerId = kWinTimerNone;
        s.clientChannel = kTwTunNoChannel;
        for (EthTCPxRoute& route : s.routes)
            route = EthTCPxRoute{};
        std::memset(s.stats, 0, sizeof s.stats);
        s.pool.base = s.poolArea;
        s.pool.totalSize = kBuffPoolTcpRouting.totalSize;
        s.pool.blockSize = kBuffPoolTcpRouting.blockSize;
        BuffPoolInit(&s.pool);
        // Set before the channel is opened, because events may arrive while TwTunOpenClientChannel
        // is still running, and OnClosed reopens only if running is set.
        s.running = true;
    }
    // The tunnel may call back from inside these, so the lock is free.
    if (IsClient()) {
        const uint16_t channel = TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortRouting, EthTCPxTunnelCB, nullptr);
        const uint32_t timer = WinTimerAdd(RouteTimerCB, nullptr, kEthTCPxRouteTimerMs, false);
        CritSectGuard guard(&g_tcpxLock);
        g_tcpx.clientChannel = channel;
        g_tcpx.routeTimerId = timer == kWinTimerAddFailed ? kWinTimerNone : static_cast<uint16_t>(timer);
    } else {
        TwTunOpenServerChannel(kTwTunPortRouting, EthTCPxTunnelCB, nullptr);
    }
    return 0;
}

// Each call reports exactly one status, also for a null message or an unset own address, which
// count as failed.
void EthTCPxSendCB(const TwtOutMsg* msg)
{
    uint8_t ownAddress = kEthTCPxAnyAddress;
    {
        CritSectGuard guard(&g_tcpxLock);
        ownAddress = g_tcpx.ownAddress;
    }
    bool sent = false;
    if (msg && ownAddress != kEthTCPxAnyAddress)
        sent = EthTCPxSendData(ownAddress, msg->node, msg->header, msg->headerLength, msg->payload,
                               msg->payloadLength) == 1;
    if (sent)
        Count(kEthTCPxStatFramesSent);
    TwtTransportStatus(kTwtTransportTcp, sent ? kTwtStatusSent : kTwtStatusFailed);
}

int EthTCPxSendData(uint8_t ownAddress, uint8_t destination, const uint8_t* header, uint16_t headerLength,
                    const uint8_t* payload, uint16_t payloadLength)
{
    EthTCPxRoute route;
    {
        CritSectGuard guard(&g_tcpxLock);
        const int index = EthTCPxFindRoute(kEthTCPxAnyConnection, kEthTCPxAnyChannel, kEthTCPxAnyAddress, destination);
        if (index < 0) {
            CountLocked(kEthTCPxStatNoRoute);
            return 0;
        }
        // The sum is taken in 32 bits, since two 16-bit lengths can exceed 65535. The limit also
        // bounds what SendFromPool copies into the block.
        const uint32_t size = uint32_t{headerLength} + payloadLength;
        if (size > kEthTCPxMaxFrame) {
            DebugPrintf("TCP xPort:  Message to big to send.  Size %d\r\n", static_cast<int>(size));
            CountLocked(kEthTCPxStatTooBig);
            return 0;
        }
        route = g_tcpx.routes[index];
    }
    // The far end knows a node by its own address, so the virtual one is translated back: if node
    // 5 is known here as 100, a frame for 100 goes out with target 5. A client's wildcard route
    // has no address to put in, so destination passes through unchanged.
    const uint8_t target = (IsClient() && route.address == kEthTCPxAnyAddress) ? destination : route.address;
    const uint8_t prefix[3] = {ETHTCPX_MSG_TYPE_DATA, target, ownAddress};
    const uint8_t* parts[3] = {prefix, header, payload};
    const uint16_t lengths[3] = {3, header ? headerLength : uint16_t{0}, payload ? payloadLength : uint16_t{0}};
    if (!SendFromPool(route.channel, route.connection, parts, lengths, kEthTCPxStatCount))
        return 0;
    Count(kEthTCPxStatRouteSends);
    return 1;
}

// A type other than ROUTE and DATA is dropped without a log line or counter.
void EthTCPxProcessRXData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length)
{
    if (!data || length == 0) {
        DebugPrintf("TCP xPort:  ProcessRXData - UNDERFLOW !! bytes %d\r\n", static_cast<int>(length));
        Count(kEthTCPxStatTooShort);
        return;
    }
    if (data[0] == ETHTCPX_MSG_TYPE_ROUTE)
        ProcessRoute(channel, connection, data, length);
    else if (data[0] == ETHTCPX_MSG_TYPE_DATA)
        ProcessData(channel, connection, data, length);
}

namespace {

void OnOpened(uint16_t channel, uint32_t connection)
{
    DebugPrintf("TCP xPort:  Connection opened! CONN: %x\r\n", connection);
    uint8_t ownAddress = kEthTCPxAnyAddress;
    EthTCPxConnStateCB stateCB = nullptr;
    void* stateContext = nullptr;
    {
        CritSectGuard guard(&g_tcpxLock);
        CountLocked(kEthTCPxStatOpened);
        // The wildcard route must be in the table before the nodes are announced reachable, or a
        // frame sent in response would find no route. A server adds nothing yet: a ROUTE or data
        // message has to name the node first.
        if (IsClient())
            AddRouteLocked(channel, connection, kEthTCPxAnyAddress);
        ownAddress = g_tcpx.ownAddress;
        stateCB = g_tcpx.stateCB;
        stateContext = g_tcpx.stateContext;
    }
    if (IsClient())
        AnnounceReachability(0, kEthTCPxAnyAddress);
    if (stateCB)
        stateCB(0, stateContext);
    if (IsClient() && ownAddress != kEthTCPxAnyAddress)
        SendRoute(ownAddress, channel, connection);
}

// Routes go before the announcement, since a server derives it from the table. The state callback
// gets 1 here and 0 in OnOpened.
void OnClosed(uint16_t channel, uint32_t connection)
{
    DebugPrintf("TCP xPort:  Connection closed! CONN: %x\r\n", connection);
    Count(kEthTCPxStatClosed);
    RemoveRoutes(channel, connection);
    AnnounceReachability(1, kEthTCPxAnyAddress);
    bool reopen = false;
    EthTCPxConnStateCB stateCB = nullptr;
    void* stateContext = nullptr;
    {
        CritSectGuard guard(&g_tcpxLock);
        reopen = IsClient() && g_tcpx.running && !g_tcpx.stopped;
        stateCB = g_tcpx.stateCB;
        stateContext = g_tcpx.stateContext;
    }
    if (reopen) {
        const uint16_t reopened =
            TwTunOpenClientChannel(kTwTunLevelAes, kTwTunPortRouting, EthTCPxTunnelCB, nullptr);
        CritSectGuard guard(&g_tcpxLock);
        g_tcpx.clientChannel = reopened;
    }
    if (stateCB)
        stateCB(1, stateContext);
}

} // namespace

void EthTCPxTunnelCB(void*, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data, uint32_t length)
{
    switch (event) {
    case kTwTunEventOpened:
        OnOpened(channel, connection);
        break;
    case kTwTunEventClosed:
        OnClosed(channel, connection);
        break;
    case kTwTunEventData:
        Count(kEthTCPxStatDataEvents);
        EthTCPxProcessRXData(channel, connection, data, length);
        break;
    // Unlike a close, a termination does not reopen the channel, and the state callback is not
    // told.
    case kTwTunEventTerminated:
        DebugPrintf("TCP xPort:  Connection terminated! CONN: %x\r\n", connection);
        RemoveRoutes(channel, connection);
        AnnounceReachability(1, kEthTCPxAnyAddress);
        break;
    default:
        break;
    }
}

void EthTCPxSetConnStateCB(EthTCPxConnStateCB callback, void* context)
{
    CritSectGuard guard(&g_tcpxLock);
    g_tcpx.stateCB = callback;
    g_tcpx.stateContext = context;
}

// Does nothing when not running. Routes stay in the table until their close events or the next
// EthTCPxInit remove them.
void EthTCPxShutdown()
{
    std::vector<uint16_t> channels;
    {
        CritSectGuard guard(&g_tcpxLock);
        EthTCPxState& s = g_tcpx;
        if (!s.running)
            return;
        WinTimerCancelAndReset(&s.routeTimerId);
        s.stopped = 1;
        s.running = false;
        if (s.clientChannel != kTwTunNoChannel)
            channels.push_back(s.clientChannel);
        // Several routes may share a channel, and each channel is to be closed once: routes on 4,
        // 4 and 7 give just 4 and 7.
        for (const EthTCPxRoute& route : s.routes) {
            if (route.inUse && std::find(channels.begin(), channels.end(), route.channel) == channels.end())
                channels.push_back(route.channel);
        }
        s.clientChannel = kTwTunNoChannel;
    }
    // Closing is done without the lock, since the tunnel may report back through EthTCPxTunnelCB,
    // whose handlers take it.
    for (uint16_t channel : channels)
        TwTunCloseChannel(channel);
}

void EthTCPxClearStats()
{
    CritSectGuard guard(&g_tcpxLock);
    std::memset(g_tcpx.stats, 0, sizeof g_tcpx.stats);
}

void EthTCPxIncStat(uint32_t index)
{
    Count(index);
}

uint16_t EthTCPxGetStat(uint32_t index)
{
    CritSectGuard guard(&g_tcpxLock);
    return index < kEthTCPxStatCount ? g_tcpx.stats[index] : 0;
}

// Hands out a copy in table order, free slots included, so that the caller needs no lock to read
// it.
std::array<EthTCPxRoute, kEthTCPxRouteCount> EthTCPxRoutes()
{
    CritSectGuard guard(&g_tcpxLock);
    std::array<EthTCPxRoute, kEthTCPxRouteCount> routes;
    for (int i = 0; i < kEthTCPxRouteCount; ++i)
        routes[static_cast<size_t>(i)] = g_tcpx.routes[i];
    return routes;
}
