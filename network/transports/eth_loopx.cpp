/*
 * Carries transaction frames to and from one local peer over a single UDP socket, with all state
 * in g_loop guarded by g_lock. A readable socket leads through EthLoopxSocketCB and ReadLoopSocket
 * to ProcessDatagram, which checks the sender and hands the frame up. EthLoopxSendCB goes the
 * other way: EthLoopxSendDataMessage packs the message into the send buffer, and the result is
 * reported to the transaction layer. EthLoopxInit comes first and refuses to run again until
 * EthLoopxCloseSocket has closed an open socket.
 */
#include "network/transports/eth_loopx.h"
#include "network/transports/eth_loopx_internal.h"

#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_sockets.h"

#include <cstring>

namespace {

constexpr uint8_t kLoopbackIp[4] = {127, 0, 0, 1};
// A datagram carries the source byte and at least a 2-byte frame header.
constexpr int kShortestDatagram = 3;

struct EthLoopxState {
    SOCKET socket = kInvalidSocket;
    uint32_t role = 1;
    uint8_t ownAddress = 255;
    uint8_t remoteAddress = kEthLoopxNoPeer;
    // Both buffers belong to the caller of EthLoopxInit and are not freed here. They must hold
    // kEthLoopxReceiveBufferBytes and kEthLoopxSendBufferBytes, the limits the code works with.
    uint8_t* receiveBuffer = nullptr;
    uint8_t* sendBuffer = nullptr;
    bool stop = false;
    uint16_t counters[2] = {};
    EthLoopxPorts ports;
};

CritSect g_lock;
EthLoopxState g_loop;

uint16_t OwnPort()
{
    return g_loop.role == 1 ? g_loop.ports.role1Port : g_loop.ports.role2Port;
}

uint16_t PeerPort()
{
    return g_loop.role == 1 ? g_loop.ports.role2Port : g_loop.ports.role1Port;
}

TwtTransportId ReportedTransport()
{
    return g_loop.role == 1 ? kTwtTransportEthernet : 5;
}

// One datagram from the socket; entered and left with the lock held. The
// frame goes to the transaction layer with the lock released.
void ProcessDatagram(const uint8_t* data, int length, const uint8_t ip[4], uint16_t port)
{
    EthLoopxState& s = g_loop;
    // Only the co-resident peer may talk to this port.
    if (length < kShortestDatagram || std::memcmp(ip, kLoopbackIp, 4) != 0 || port != PeerPort())
        return;
    const uint8_t source = data[0];
    if (source != s.remoteAddress) {
        s.remoteAddress = source;
        DebugPrintf("+++ ReadLoopSocket setting remoteZylAddr=%d\r\n", source);
    }
    // No destination travels: everything the peer sends is for this node.
    ++s.counters[kEthLoopxCounterReceived];
    const TwtRxFrame rx{ReportedTransport(), source, data + 1, static_cast<uint16_t>(length - 1)};
    // The callers' guards expect the lock to be held on return, hence the re-entry. Other threads
    // may change g_loop in between, so nothing is read from it afterwards. The frame still points
    // into the receive buffer during the call.
    CritSectLeave(&g_lock);
    TwtReceiveFrame(&rx);
    CritSectEnter(&g_lock);
}

void ReadLoopSocket(SOCKET socket)
{
    EthLoopxState& s = g_loop;
    // Drops a late event for a socket that has since been closed or replaced.
    if (socket != s.socket || s.socket == kInvalidSocket || !s.receiveBuffer)
        return;
    uint16_t port = 0;
    uint8_t ip[4] = {};
    const int length = WinSocketsRecvFrom(socket, &port, ip, s.receiveBuffer, kEthLoopxReceiveBufferBytes);
    ProcessDatagram(s.receiveBuffer, length, ip, port);
}

void SetIdentity(uint8_t ownAddress, uint8_t* receiveBuffer, uint8_t* sendBuffer, uint32_t role)
{
    EthLoopxState& s = g_loop;
    s.receiveBuffer = receiveBuffer;
    s.sendBuffer = sendBuffer;
    s.role = role;
    s.ownAddress = ownAddress;
    s.remoteAddress = kEthLoopxNoPeer;
    s.stop = false;
    std::memset(s.counters, 0, sizeof(s.counters));
}

void EthLoopxSocketCB(SOCKET socket, uint32_t event, void*, uint32_t, void*)
{
    if (event != kWinSocketsReadable)
        return;
    CritSectGuard guard(&g_lock);
    ReadLoopSocket(socket);
}

} // namespace

// Null restores the default ports. An open socket stays bound to its old port, while PeerPort
// follows the new values at once.
void EthLoopxSetPorts(const EthLoopxPorts* ports)
{
    CritSectGuard guard(&g_lock);
    g_loop.ports = ports ? *ports : EthLoopxPorts{};
}

int EthLoopxInit(uint8_t ownAddress, uint8_t* receiveBuffer, uint8_t* sendBuffer, uint32_t role)
{
    DebugPrintf("EthLoopxInit\r\n");
    DebugPrintf("_EthLoopxInit zylAddr=%d!!!!!!!!!\r\n", ownAddress);
    CritSectGuard guard(&g_lock);
    EthLoopxState& s = g_loop;
    if (s.socket != kInvalidSocket) {
        DebugPrintf("EthLoopXport - EthLoopxInit while running!\r\n");
        return kEthLoopxAlreadyRunning;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "EthLoopXport CS");
    // The identity goes in before the socket exists: OwnPort depends on the role, and the callback
    // needs the buffers.
    SetIdentity(ownAddress, receiveBuffer, sendBuffer, role);
    s.socket = WinSocketsCreate(true, EthLoopxSocketCB, nullptr);
    if (s.socket == kInvalidSocket)
        return kEthLoopxNoSocket;
    // After a failed bind the socket is closed and forgotten, so that a later EthLoopxInit can try
    // again instead of reporting kEthLoopxAlreadyRunning.
    if (WinSocketsBindLocal(s.socket, OwnPort()) != 0) {
        WinSocketsClose(s.socket);
        s.socket = kInvalidSocket;
        return kEthLoopxBindFailed;
    }
    return kEthLoopxOk;
}

int EthLoopxSendDataMessage(const EthLoopxDataMessage* message)
{
    CritSectGuard guard(&g_lock);
    EthLoopxState& s = g_loop;
    // The source byte counts towards the 256-byte limit: a header of 10 and a payload of 245 just
    // fit, while a payload of 246 makes 257 and is refused.
    const size_t length = 1u + message->headerLength + message->payloadLength;
    if (length > kEthLoopxSendBufferBytes || !s.sendBuffer || s.socket == kInvalidSocket)
        return 1;
    // An empty message counts as sent although no datagram leaves; the receiving side would drop a
    // lone source byte as too short.
    if (message->headerLength + message->payloadLength == 0)
        return 0;
    uint8_t* out = s.sendBuffer;
    out[0] = message->source;
    if (message->headerLength)
        std::memcpy(out + 1, message->header, message->headerLength);
    if (message->payloadLength)
        std::memcpy(out + 1 + message->headerLength, message->payload, message->payloadLength);
    return WinSocketsSendTo(s.socket, "127.0.0.1", PeerPort(), out, static_cast<int>(length)) == 0 ? 0 : 1;
}

void EthLoopxSendCB(const TwtOutMsg* msg)
{
    // Copied under the lock, which is then let go, so that TwtTransportStatus runs without it.
    uint8_t own;
    TwtTransportId transport;
    {
        CritSectGuard guard(&g_lock);
        own = g_loop.ownAddress;
        transport = ReportedTransport();
    }
    const EthLoopxDataMessage message{own, msg->node, msg->header, msg->headerLength, msg->payload,
                                      msg->payloadLength};
    if (EthLoopxSendDataMessage(&message) == 0) {
        EthLoopxIncStat(kEthLoopxCounterSent);
        TwtTransportStatus(transport, kTwtStatusSent);
    } else {
        TwtTransportStatus(transport, kTwtStatusFailed);
    }
}

uint8_t EthLoopxGetRemoteAddr()
{
    CritSectGuard guard(&g_lock);
    return g_loop.remoteAddress;
}

void EthLoopxStop()
{
    CritSectGuard guard(&g_lock);
    g_loop.stop = true;
}

void EthLoopxCloseSocket()
{
    CritSectGuard guard(&g_lock);
    if (g_loop.socket != kInvalidSocket)
        WinSocketsClose(g_loop.socket);
    g_loop.socket = kInvalidSocket;
}

void EthLoopxClearStats()
{
    CritSectGuard guard(&g_lock);
    std::memset(g_loop.counters, 0, sizeof(g_loop.counters));
}

void EthLoopxIncStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    if (index < 2)
        ++g_loop.counters[index];
}

uint16_t EthLoopxGetStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    return index < 2 ? g_loop.counters[index] : 0;
}

// ProcessDatagram leaves and re-enters the lock, so it must be held here even though no socket is
// involved.
void EthLoopxHandleDatagram(const uint8_t* data, int length, const uint8_t fromIp[4], uint16_t fromPort)
{
    CritSectGuard guard(&g_lock);
    ProcessDatagram(data, length, fromIp, fromPort);
}

void EthLoopxInitWithoutSocket(uint8_t ownAddress, uint8_t* receiveBuffer, uint8_t* sendBuffer, uint32_t role)
{
    CritSectGuard guard(&g_lock);
    SetIdentity(ownAddress, receiveBuffer, sendBuffer, role);
}
