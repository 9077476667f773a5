/*
 * Finds peers by UDP broadcast and moves transaction frames to and from them, with the shared
 * state in g_ethx under g_lock. InitCommon takes on the node's identity, opens both sockets and
 * starts the discovery timer. EthxReaderLoop waits for datagrams and passes them to
 * ProcessDatagram, which either feeds the discovery table or hands a frame to Deliver. Sending
 * looks the peer up in that table, and the level found there picks the socket and the framing. To
 * end the reader, call EthxStop and then EthxCloseSockets, since the flag alone does not wake the
 * wait.
 */
#include "network/transports/ethx.h"

#include "host/clock.h"
#include "host/net.h"
#include "network/transports/eth_loopx.h"
#include "network/transports/ethx_internal.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace {

// One slot of the discovery table. Address 255 marks a free slot, so 255 can never stand for a
// node.
struct DiscoveryEntry {
    uint8_t address = 255;
    int32_t level = 0;
    uint8_t ip[4] = {};
    // A new address this node was seen at, not yet confirmed: it replaces ip
    // once the old address has let kEthxMoveConfirmMs pass without answering.
    bool moving = false;
    uint8_t movingIp[4] = {};
    int32_t movingLevel = 0;
    // Tick count at which movingIp was first seen; later sightings at the same address leave it
    // alone, so the wait is not prolonged.
    uint32_t movingSince = 0;
};

struct EthxState {
    DiscoveryEntry table[kEthxTableEntries];
    host::NetSocket plainSocket = host::kNoSocket;
    host::NetSocket discoverySocket = host::kNoSocket;
    uint8_t ownAddress = 255;
    uint8_t systemId[8] = {};
    // Both buffers belong to the caller of the init function and must stay valid while the
    // transport runs; nothing here frees them.
    uint8_t* receiveBuffer = nullptr;
    uint8_t* sendBuffer = nullptr;
    // Targets in host byte order, filled on the first broadcast after broadcastBuilt was cleared.
    uint32_t broadcast[kEthxMaxBroadcastAddresses] = {};
    int broadcastCount = 0;
    bool broadcastBuilt = false;
    uint16_t discoveryTimer = kWinTimerNone;
    uint16_t confirmTimer = kWinTimerNone;
    // Search rounds left before announcing starts; 255 means that no peer has been heard yet and
    // the search goes on without limit.
    uint8_t countdown = 255;
    bool announcePhase = false;
    bool level2Discovery = true;
    bool composite = false;
    bool stop = false;
    EthxDiscoveryHook hook = nullptr;
    uint16_t counters[kEthxCounterCount] = {};
    // Layout: type, own address, eight bytes of system id, then one zero byte that is sent only
    // with a level 1 announcement. SendDiscovery rewrites the type, so the packet must be used
    // under the lock.
    uint8_t discoveryPacket[kEthxDiscoveryBytes + 1] = {};
    EthxNetworkConfig config;
};

// Must be re-entrant: EthxSendDataMessage and ProcessDatagram call the public lookups, which take
// it again, while already holding it.
CritSect g_lock;
EthxState g_ethx;

void DiscoveryTimerCB(uint32_t id);
void ConfirmTimerCB(uint32_t id);

bool SameIp(const uint8_t* a, const uint8_t* b)
{
    return std::memcmp(a, b, 4) == 0;
}

host::NetAddress Address(const uint8_t ip[4], uint16_t port)
{
    host::NetAddress address;
    std::memcpy(address.ip, ip, 4);
    address.port = port;
    return address;
}

host::NetAddress AddressFromHostOrder(uint32_t ip, uint16_t port)
{
    // The most significant byte comes first: 0x01020304 becomes 1, 2, 3, 4.
    const uint8_t bytes[4] = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                              static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
    return Address(bytes, port);
}

DiscoveryEntry* FindEntry(uint8_t address)
{
    // Free slots hold 255, so without this test a search for 255 would return an empty slot as if
    // it were a node.
    if (address == 255)
        return nullptr;
    for (auto& entry : g_ethx.table)
        if (entry.address == address)
            return &entry;
    return nullptr;
}

void CloseSocket(host::NetSocket* socket)
{
    if (*socket != host::kNoSocket)
        host::NetClose(*socket);
    *socket = host::kNoSocket;
}

// ---- Discovery sending ----------------------------------------------------

void BuildBroadcastList()
{
    EthxState& s = g_ethx;
    // Set before the interfaces are queried, so an empty or failed result is kept as well; a new
    // configuration or identity clears it.
    s.broadcastBuilt = true;
    s.broadcastCount = 0;
    // Configured targets replace the interface list entirely, they do not add to it.
    if (s.config.broadcastTargetCount > 0) {
        for (int i = 0; i < s.config.broadcastTargetCount && i < kEthxMaxBroadcastAddresses; ++i)
            s.broadcast[s.broadcastCount++] = s.config.broadcastTargets[i];
        return;
    }
    std::vector<uint32_t> addresses;
    if (!host::NetInterfaceBroadcastAddresses(&addresses))
        return;
    for (uint32_t address : addresses) {
        if (s.broadcastCount == kEthxMaxBroadcastAddresses)
            break;
        s.broadcast[s.broadcastCount++] = address;
    }
}

// Sends the prepared packet as the given type; to one peer, or to every
// broadcast address when to is null.
void SendDiscovery(uint8_t type, const uint8_t* to)
{
    EthxState& s = g_ethx;
    if (s.discoverySocket == host::kNoSocket)
        return;
    // Address and system id were filled in by SetIdentity, so the type is all that changes between
    // sends.
    s.discoveryPacket[0] = type;
    const size_t length = type == kEthxDiscoveryLevel1Announce ? kEthxDiscoveryBytes + 1 : kEthxDiscoveryBytes;
    if (to) {
        // Goes to the configured peer port, not to the port the peer's own packet came from.
        host::NetSendTo(s.discoverySocket, s.discoveryPacket, length, Address(to, s.config.peerDiscoveryPort));
        return;
    }
    if (!s.broadcastBuilt)
        BuildBroadcastList();
    for (int i = 0; i < s.broadcastCount; ++i)
        host::NetSendTo(s.discoverySocket, s.discoveryPacket, length,
                        AddressFromHostOrder(s.broadcast[i], s.config.peerDiscoveryPort));
}

void SendRequests(const uint8_t* to)
{
    // A peer that answers both requests is first recorded at level 0 or 1 and ends at 1, because
    // UpdateDisc does not lower the level at an unchanged address.
    SendDiscovery(kEthxDiscoveryRequest, to);
    if (g_ethx.level2Discovery)
        SendDiscovery(kEthxDiscoveryLevel1Request, to);
}

void DiscoveryTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    EthxState& s = g_ethx;
    // A callback from a timer that has since been replaced carries an old id; letting it through
    // would start a second chain of timers.
    if (id != s.discoveryTimer)
        return;
    s.discoveryTimer = kWinTimerNone;
    if (s.discoverySocket == host::kNoSocket)
        return;
    if (!s.announcePhase) {
        // The first peer heard sets the count to 20. The next 19 ticks bring it down to 1 and
        // still send requests; the 20th reaches 0 and switches to announcing, about a minute later
        // at 3000 ms a round.
        if (s.countdown < 255)
            --s.countdown;
        if (s.countdown != 0) {
            s.discoveryTimer = WinTimerStartOneShot(DiscoveryTimerCB, kEthxSearchPeriodMs);
            SendRequests(nullptr);
            return;
        }
        // Stays set until the next init, so from here on the node announces itself every 60
        // seconds and no longer broadcasts requests.
        s.announcePhase = true;
    }
    s.discoveryTimer = WinTimerStartOneShot(DiscoveryTimerCB, kEthxAnnouncePeriodMs);
    SendDiscovery(kEthxDiscoveryAnnounce, nullptr);
    if (s.level2Discovery)
        SendDiscovery(kEthxDiscoveryLevel1Announce, nullptr);
}

// Asks each node whose confirmation time has passed once more, at its new
// address, so that its answer completes the move; waits again for the rest.
void ConfirmTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    if (id != g_ethx.confirmTimer)
        return;
    g_ethx.confirmTimer = kWinTimerNone;
    const uint32_t now = host::TickCount();
    // 0 means that no node is still within its confirmation time. Otherwise it ends up as the
    // shortest remaining wait, so one timer serves the whole table.
    uint32_t nextMs = 0;
    for (const auto& entry : g_ethx.table) {
        if (entry.address == 255 || !entry.moving)
            continue;
        // Unsigned subtraction keeps the result right when the tick count wraps past zero.
        const uint32_t waited = now - entry.movingSince;
        // Example: node A was seen moving at 0 ms and node B at 1000 ms. When the timer fires at
        // 3000 ms, A is asked at its new address, while B has waited 2000 ms and sets the timer
        // for 1000 ms more.
        if (waited >= kEthxMoveConfirmMs)
            SendRequests(entry.movingIp);
        else if (nextMs == 0 || kEthxMoveConfirmMs - waited < nextMs)
            nextMs = kEthxMoveConfirmMs - waited;
    }
    if (nextMs != 0)
        g_ethx.confirmTimer = WinTimerStartOneShot(ConfirmTimerCB, static_cast<uint16_t>(nextMs));
}

// ---- Discovery table -------------------------------------------------------

// Returns whether the table now holds ip for address.
bool UpdateDisc(uint8_t address, int32_t level, const uint8_t ip[4])
{
    // A move takes two sightings. A node held at X and seen at Y at 0 ms stays at X while X is
    // probed. If X answers, the move is dropped; if not, the first packet from Y at 3000 ms or
    // later replaces X.
    EthxState& s = g_ethx;
    DiscoveryEntry* entry = FindEntry(address);
    if (!entry) {
        // The table has 255 slots and node addresses run from 0 to 254, so there is a slot for
        // every possible address.
        for (auto& free : s.table) {
            if (free.address != 255)
                continue;
            free = DiscoveryEntry{};
            free.address = address;
            free.level = level;
            std::memcpy(free.ip, ip, 4);
            DebugPrintf("EthXport - UpdateDisc - adding new entry zyl %d  ip (%d.%d.%d.%d) Level %d\r\n", address,
                        ip[0], ip[1], ip[2], ip[3], static_cast<int>(level));
            return true;
        }
        return false;
    }
    if (SameIp(entry->ip, ip)) {
        // The old address answers: any move seen meanwhile was not real.
        entry->moving = false;
        // At an unchanged address the level only rises, so a level 0 packet from a peer known to
        // speak level 1 does not push it back to bare frames.
        if (entry->level < level) {
            DebugPrintf("EthXport - UpdateDisc - found existing entry (%ld) - (%d.%d.%d.%d -> %d.%d.%d.%d), "
                        "Level %d -> %d\r\n",
                        static_cast<long>(entry - s.table), ip[0], ip[1], ip[2], ip[3], ip[0], ip[1], ip[2], ip[3],
                        static_cast<int>(entry->level), static_cast<int>(level));
            entry->level = level;
        }
        return true;
    }
    const uint32_t now = host::TickCount();
    if (entry->moving && SameIp(entry->movingIp, ip)) {
        entry->movingLevel = level;
        if (now - entry->movingSince < kEthxMoveConfirmMs)
            return false;
        DebugPrintf("EthXport - UpdateDisc - found existing entry (%ld) - (%d.%d.%d.%d -> %d.%d.%d.%d), "
                    "Level %d -> %d\r\n",
                    static_cast<long>(entry - s.table), entry->ip[0], entry->ip[1], entry->ip[2], entry->ip[3],
                    ip[0], ip[1], ip[2], ip[3], static_cast<int>(entry->level), static_cast<int>(level));
        std::memcpy(entry->ip, ip, 4);
        // Unlike at an unchanged address, the level may fall here, because what was learned at the
        // old address need not hold at the new one.
        entry->level = level;
        entry->moving = false;
        return true;
    }
    // First sight at this address: probe the old one and ask the new one
    // again once the confirmation time has passed (the timer first, so it
    // counts from the moment the move was seen).
    entry->moving = true;
    std::memcpy(entry->movingIp, ip, 4);
    entry->movingLevel = level;
    entry->movingSince = now;
    // A running timer is left alone; when it fires, ConfirmTimerCB works out the time this entry
    // still has to wait.
    if (s.confirmTimer == kWinTimerNone)
        s.confirmTimer = WinTimerStartOneShot(ConfirmTimerCB, kEthxMoveConfirmMs);
    SendRequests(entry->ip);
    return false;
}

bool DiscoveryLengthFits(uint8_t type, int length)
{
    // Each accepted length is at least 10 bytes, which lets ProcessDiscovery read the address and
    // the system id without further checks.
    switch (type) {
    case kEthxDiscoveryRequest:
    case kEthxDiscoveryAnnounce:
    case kEthxDiscoveryLevel1Request:
        return length == kEthxDiscoveryBytes;
    case kEthxDiscoveryLevel1Announce:
        return length == kEthxDiscoveryBytes + 1;
    default:
        return length >= kEthxDiscoveryBytes;
    }
}

// Entered and left with the lock held; the hook runs with it released.
void ProcessDiscovery(const uint8_t* packet, int length, const uint8_t senderIp[4])
{
    EthxState& s = g_ethx;
    const uint8_t type = packet[0];
    if (type == kEthxDeviceInformation || !DiscoveryLengthFits(type, length))
        return;
    // Nodes with another system id may share the network; their packets are neither answered nor
    // recorded.
    if (std::memcmp(packet + 2, s.systemId, 8) != 0)
        return;
    const uint8_t address = packet[1];
    // The node's own broadcasts can come back to it; recording them would make it a peer of
    // itself.
    if (address == s.ownAddress || address == 255)
        return;
    int32_t level = 0;
    // Answers go straight to the sender's address rather than through the table, so a node gets
    // its reply even before it is recorded or while its move is pending.
    if (type == kEthxDiscoveryRequest) {
        SendDiscovery(kEthxDiscoveryAnnounce, senderIp);
    } else if (type == kEthxDiscoveryLevel1Request && s.level2Discovery) {
        // With level 2 discovery off, this request gets no answer and its sender is recorded at
        // level 0.
        SendDiscovery(kEthxDiscoveryLevel1Announce, senderIp);
        level = 1;
    } else if (type == kEthxDiscoveryLevel1Announce) {
        level = 1;
    }
    const bool recorded = UpdateDisc(address, level, senderIp);
    // Any packet that passed the checks ends the unlimited search, requests included. Later
    // packets change nothing, as the count no longer returns to 255 before the next init.
    if (s.countdown == 255)
        s.countdown = kEthxSearchRoundsAfterAnswer;
    const EthxDiscoveryHook hook = s.hook;
    // The hook does not hear of a move still waiting for confirmation, so it is not told an
    // address the table does not hold. Its pointer was read under the lock because
    // EthxSetDiscoveryHook may change it once the lock is released.
    if (recorded && hook) {
        uint8_t ip[4];
        std::memcpy(ip, senderIp, 4);
        CritSectLeave(&g_lock);
        hook(address, level, ip);
        CritSectEnter(&g_lock);
    }
}

// ---- Receiving -------------------------------------------------------------

// Entered and left with the lock held.
void Deliver(uint8_t source, uint8_t destination, const uint8_t* frame, uint16_t length)
{
    // The lock must be held exactly once here: with a second level of nesting, leaving it would
    // not release it around TwtReceiveFrame.
    EthxState& s = g_ethx;
    if (length < 2)
        return;
    if (destination == s.ownAddress) {
        ++s.counters[kEthxCounterDelivered];
        // The frame still points into the receive buffer. That holds without the lock because the
        // reader thread is busy here and reads no further datagram until the call returns.
        const TwtRxFrame rx{kTwtTransportEthernet, source, frame, length};
        CritSectLeave(&g_lock);
        TwtReceiveFrame(&rx);
        CritSectEnter(&g_lock);
        return;
    }
    // Frames for a node that is neither this one nor the loopback peer are dropped without being
    // counted.
    if (s.composite && destination != kEthLoopxNoPeer && destination == EthLoopxGetRemoteAddr()) {
        const EthLoopxDataMessage relay{source, destination, nullptr, 0, frame, length};
        EthLoopxSendDataMessage(&relay);
    }
}

// One datagram from the plain or the discovery port; entered and left with
// the lock held.
void ProcessDatagram(bool discoveryPort, const uint8_t* data, int length, const uint8_t fromIp[4])
{
    EthxState& s = g_ethx;
    // Covers failed reads and empty datagrams, and makes the look at data[0] below valid.
    if (length <= 0)
        return;
    if (!discoveryPort) {
        uint8_t source = 255;
        // A bare frame names no source, so the sender's IP address has to identify it; senders not
        // in the table are dropped.
        if (EthxGetZylAddrFromIp(fromIp, &source) != 0)
            return;
        Deliver(source, s.ownAddress, data, static_cast<uint16_t>(length));
        return;
    }
    if (data[0] != kEthxRoutedData) {
        ProcessDiscovery(data, length, fromIp);
        return;
    }
    if (length < 4) {
        DebugPrintf("EthXport: L2 data packet too small\r\n");
        return;
    }
    const DiscoveryEntry* entry = FindEntry(data[1]);
    // During a pending move the table still holds the old address, so routed frames from the new
    // one are dropped until the move is complete.
    if (!entry || !SameIp(entry->ip, fromIp))
        return;
    // The three prefix bytes are type, source and destination: in a 10-byte datagram with source 7
    // and destination 1, Deliver gets a 7-byte frame from 7 to 1.
    Deliver(data[1], data[2], data + 3, static_cast<uint16_t>(length - 3));
}

void ReadSocket(host::NetSocket socket)
{
    EthxState& s = g_ethx;
    host::NetAddress from;
    // The lock is held during this read, so call it only for a socket reported readable; a
    // blocking read would hold up senders and timers too.
    const int length = host::NetRecvFrom(socket, s.receiveBuffer, kEthxReceiveBufferBytes, &from);
    ProcessDatagram(socket == s.discoverySocket, s.receiveBuffer, length, from.ip);
}

void SetIdentity(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer, uint8_t* sendBuffer,
                 bool composite)
{
    // Configuration, discovery hook and the level 2 switch are left as they are, so they can be
    // set before init and survive a restart.
    EthxState& s = g_ethx;
    s.composite = composite;
    s.receiveBuffer = receiveBuffer;
    s.sendBuffer = sendBuffer;
    s.ownAddress = ownAddress;
    s.stop = false;
    for (auto& entry : s.table)
        entry = DiscoveryEntry{};
    std::memcpy(s.systemId, systemId, 8);
    s.discoveryPacket[0] = kEthxDiscoveryRequest;
    s.discoveryPacket[1] = ownAddress;
    std::memcpy(s.discoveryPacket + 2, systemId, 8);
    s.discoveryPacket[kEthxDiscoveryBytes] = 0;
    std::memset(s.counters, 0, sizeof(s.counters));
    s.countdown = 255;
    s.announcePhase = false;
    s.broadcastBuilt = false;
}

// ---- Init ------------------------------------------------------------------

int OpenSockets()
{
    EthxState& s = g_ethx;
    s.plainSocket = host::NetCreate(host::NetProtocol::Udp);
    s.discoverySocket = host::NetCreate(host::NetProtocol::Udp);
    // Both sockets or neither: a single one left open would make the next init report that the
    // transport is already running.
    if (s.plainSocket == host::kNoSocket || s.discoverySocket == host::kNoSocket) {
        CloseSocket(&s.plainSocket);
        CloseSocket(&s.discoverySocket);
        return kEthxNoSocket;
    }
    if (host::NetBind(s.plainSocket, Address(s.config.bindAddress, s.config.plainPort)) != 0 ||
        host::NetBind(s.discoverySocket, Address(s.config.bindAddress, s.config.discoveryPort)) != 0) {
        // The error is read before the sockets are closed, since closing them could overwrite it.
        DebugPrintf("EthXport - bind failed, error %d\r\n", host::NetLastError());
        CloseSocket(&s.plainSocket);
        CloseSocket(&s.discoverySocket);
        return kEthxBindFailed;
    }
    // Without this option the system refuses datagrams sent to a broadcast address.
    host::NetSetOption(s.discoverySocket, host::NetOption::Broadcast, 1);
    return kEthxOk;
}

int InitCommon(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer, uint8_t* sendBuffer,
               bool composite)
{
    CritSectGuard guard(&g_lock);
    EthxState& s = g_ethx;
    if (s.plainSocket != host::kNoSocket || s.discoverySocket != host::kNoSocket) {
        DebugPrintf("EthXport - EthxInit while running!\r\n");
        return kEthxAlreadyRunning;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "EthXport CS");
    // A restart after a failed start must not leave the old timer chain
    // running beside the new one.
    WinTimerCancelAndReset(&s.discoveryTimer);
    WinTimerCancelAndReset(&s.confirmTimer);
    SetIdentity(ownAddress, systemId, receiveBuffer, sendBuffer, composite);
    const int result = OpenSockets();
    if (result != kEthxOk)
        return result;
    // The callback takes the lock first, so it cannot compare its id before this assignment is
    // done.
    s.discoveryTimer = WinTimerStartOneShot(DiscoveryTimerCB, kEthxFirstDiscoveryMs);
    return kEthxOk;
}

} // namespace

void EthxSetNetworkConfig(const EthxNetworkConfig* config)
{
    CritSectGuard guard(&g_lock);
    g_ethx.config = config ? *config : EthxNetworkConfig{};
    // The cached list came from the old configuration, so the next broadcast has to build it
    // again.
    g_ethx.broadcastBuilt = false;
}

int EthxInit(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer, uint8_t* sendBuffer)
{
    DebugPrintf("EthXport - EthxInit\r\n");
    return InitCommon(ownAddress, systemId, receiveBuffer, sendBuffer, false);
}

int EthxInitComposite(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer,
                      uint8_t* sendBuffer)
{
    DebugPrintf("EthXport - EthxInitComposite RA=%d\r\n", ownAddress);
    return InitCommon(ownAddress, systemId, receiveBuffer, sendBuffer, true);
}

int EthxSendDataMessage(const EthxDataMessage* message)
{
    CritSectGuard guard(&g_lock);
    EthxState& s = g_ethx;
    // The loopback peer is reached without the discovery table, so neither minimumLevel nor the
    // size limit below applies to it.
    if (s.composite && message->destination != kEthLoopxNoPeer &&
        message->destination == EthLoopxGetRemoteAddr()) {
        const EthLoopxDataMessage relay{message->source, message->destination, message->header,
                                        message->headerLength, message->payload, message->payloadLength};
        return EthLoopxSendDataMessage(&relay);
    }
    uint8_t ip[4];
    int32_t level = 0;
    if (GetIpFromZylAddr(message->destination, ip, &level) != 0)
        return 1;
    if (level < message->minimumLevel) {
        DebugPrintf("EthXport: EthxSendDataMessage - wrong proto level for dest %d\r\n", message->destination);
        return 1;
    }
    // Level 1 peers get the three-byte routing prefix on the discovery port; level 0 peers get the
    // bare frame on the plain port.
    const size_t prefix = level >= 1 ? 3 : 0;
    const size_t length = prefix + message->headerLength + message->payloadLength;
    // The limit includes the prefix, so a level 1 peer can be sent at most 252 bytes of header and
    // payload, a level 0 peer 255.
    if (length > kEthxMaxDatagram || !s.sendBuffer)
        return 1;
    // An empty message to a level 0 peer counts as sent although nothing goes out.
    if (length == 0)
        return 0;
    uint8_t* out = s.sendBuffer;
    if (prefix) {
        out[0] = kEthxRoutedData;
        out[1] = message->source;
        out[2] = message->destination;
    }
    if (message->headerLength)
        std::memcpy(out + prefix, message->header, message->headerLength);
    if (message->payloadLength)
        std::memcpy(out + prefix + message->headerLength, message->payload, message->payloadLength);
    const host::NetSocket socket = prefix ? s.discoverySocket : s.plainSocket;
    const uint16_t port = prefix ? s.config.peerDiscoveryPort : s.config.peerPlainPort;
    if (socket == host::kNoSocket)
        return 1;
    // The lock is kept until the send returns because all senders share the one buffer. A partly
    // sent datagram counts as a failure.
    return host::NetSendTo(socket, out, length, Address(ip, port)) == static_cast<int>(length) ? 0 : 1;
}

void EthxSendCB(const TwtOutMsg* msg)
{
    uint8_t own;
    {
        // Held only for this read, so that the status calls below run without the lock.
        CritSectGuard guard(&g_lock);
        own = g_ethx.ownAddress;
    }
    // A minimum level of 0 accepts a peer of either kind. Each call ends in one status report,
    // sent or failed.
    const EthxDataMessage message{own, msg->node, 0, msg->header, msg->headerLength, msg->payload,
                                  msg->payloadLength};
    if (EthxSendDataMessage(&message) == 0) {
        EthxIncStat(kEthxCounterSent);
        TwtTransportStatus(kTwtTransportEthernet, kTwtStatusSent);
    } else {
        TwtTransportStatus(kTwtTransportEthernet, kTwtStatusFailed);
    }
}

void EthxReaderLoop()
{
    EthxState& s = g_ethx;
    CritSectGuard guard(&g_lock);
    while (!s.stop) {
        // Copies are needed because the sockets can be closed, or closed and opened again, while
        // the lock is released for the wait.
        const host::NetSocket sockets[2] = {s.plainSocket, s.discoverySocket};
        // The loop ends at once when the sockets are not open, so start the reader after a
        // successful init.
        if (sockets[0] == host::kNoSocket || sockets[1] == host::kNoSocket)
            return;
        bool readable[2] = {false, false};
        CritSectLeave(&g_lock);
        // Closing a socket ends this wait, which is how shutdown reaches it.
        const int ready = host::NetWaitReadable(sockets, readable, host::kInfinite);
        CritSectEnter(&g_lock);
        if (ready < 0 || s.stop)
            return;
        // The wait's result belongs to the copied socket; if the current one differs, it says
        // nothing about it.
        if (readable[0] && s.plainSocket == sockets[0]) {
            ReadSocket(s.plainSocket);
            // Delivering a frame releases the lock, so a stop or a close may have happened during
            // the read.
            if (s.stop)
                return;
        }
        if (s.discoverySocket == host::kNoSocket)
            return;
        if (readable[1] && s.discoverySocket == sockets[1])
            ReadSocket(s.discoverySocket);
    }
}

void EthxStop()
{
    CritSectGuard guard(&g_lock);
    // Stays set until the next init clears it.
    g_ethx.stop = true;
}

void EthxCloseSockets()
{
    CritSectGuard guard(&g_lock);
    CloseSocket(&g_ethx.plainSocket);
    CloseSocket(&g_ethx.discoverySocket);
    // A discovery callback that was already waiting for the lock finds no socket afterwards and
    // does not start its timer again. The table is kept, so lookups still answer until the next
    // init.
    WinTimerCancelAndReset(&g_ethx.discoveryTimer);
    WinTimerCancelAndReset(&g_ethx.confirmTimer);
}

void EthxEnableLevel2Discovery(uint8_t on)
{
    CritSectGuard guard(&g_lock);
    // Governs what this node sends; level 1 announcements from peers are still accepted and
    // recorded.
    g_ethx.level2Discovery = on != 0;
}

void EthxSetDiscoveryHook(EthxDiscoveryHook hook)
{
    CritSectGuard guard(&g_lock);
    g_ethx.hook = hook;
}

int GetIpFromZylAddr(uint8_t address, uint8_t ipv4[4], int32_t* level)
{
    CritSectGuard guard(&g_lock);
    // On failure neither output is written. While a move is pending the old address is returned.
    const DiscoveryEntry* entry = FindEntry(address);
    if (!entry) {
        DebugPrintf("EthXport - GetIpFromZylAddr - FAILED zyladdr=%d\r\n", address);
        return 4;
    }
    std::memcpy(ipv4, entry->ip, 4);
    if (level)
        *level = entry->level;
    return 0;
}

int EthxGetZylAddrFromIp(const uint8_t ipv4[4], uint8_t* address)
{
    CritSectGuard guard(&g_lock);
    for (const auto& entry : g_ethx.table) {
        // Free slots hold an all-zero IP address and would match a search for it without the test
        // for 255. If several nodes share an address, the one in the lowest slot is returned.
        if (entry.address != 255 && SameIp(entry.ip, ipv4)) {
            *address = entry.address;
            return 0;
        }
    }
    return 5;
}

void EthxClearStats()
{
    CritSectGuard guard(&g_lock);
    std::memset(g_ethx.counters, 0, sizeof(g_ethx.counters));
}

void EthxIncStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    // The counters have 16 bits and wrap from 65535 to 0; an index out of range is ignored.
    if (index < kEthxCounterCount)
        ++g_ethx.counters[index];
}

uint16_t EthxGetStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    return index < kEthxCounterCount ? g_ethx.counters[index] : 0;
}

void EthxHandleDatagram(bool discoveryPort, const uint8_t* data, int length, const uint8_t fromIp[4])
{
    // Takes the lock exactly once, as the reader does, so that Deliver and ProcessDiscovery can
    // really release it around their callbacks.
    CritSectGuard guard(&g_lock);
    ProcessDatagram(discoveryPort, data, length, fromIp);
}

void EthxInitWithoutSockets(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer,
                            uint8_t* sendBuffer, bool composite)
{
    CritSectGuard guard(&g_lock);
    // Leaves the sockets closed, so discovery replies are dropped silently. A node seen at a new
    // address still starts the confirmation timer.
    SetIdentity(ownAddress, systemId, receiveBuffer, sendBuffer, composite);
}
