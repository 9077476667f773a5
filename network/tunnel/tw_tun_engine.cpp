// The tunnel's engine: the socket callback of every tunnel socket, the
// receive path that turns a connection's byte stream into messages, and the
// 5000 ms state timer that sends heartbeats, ends stuck handshakes and
// reconnects. Both entry points hold "TWTun CS" for their whole run.
//
// Received bytes are gathered into cipher blocks; the level, key and block
// size are chosen again after every block, because a handshake block can
// open the connection and the bytes after it in the same read are then
// already AES or clear.
//
// Whatever a peer sends, the state timer must keep its time: a handshake
// read takes a bounded number of RSA blocks per event, and a socket event
// that finds the timer waiting for the lock lets it go first, because the
// socket thread would otherwise take the lock back before the waiting timer
// thread has woken.
#include "network/tunnel/tw_tun_internal.h"

#include "network/tunnel/tun_frame.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr int kReadsPerEvent = 16;

// Runs of the state timer waiting for "TWTun CS" right now.
std::atomic<int> g_timerWaiting{0};

bool IsHandshakeState(uint32_t state)
{
    return state != kTwTunStateIdle && state != kTwTunStateOpen && state != kTwTunStateTerminating;
}

uint32_t ReceiveLevel(const TwTunConnection* connection)
{
    if (connection->state == kTwTunStateOpen)
        return connection->level;
    return connection->phoneMode ? kTwTunLevelPhoneRsa : kTwTunLevelRsa;
}

const uint8_t* ReceiveKey(const TwTunConnection* connection, uint32_t level)
{
    const TwTunState& s = g_twTun;
    const bool client = connection->role == 0;
    const uint32_t state = connection->state;
    if (level == kTwTunLevelRsa) {
        if (state == kTwTunStateHello || state == kTwTunStatePhoneHello || state == kTwTunStateDeviceList ||
            state == kTwTunStateSystemPassword)
            return client ? s.helloReplyDecryptKey : s.helloDecryptKey;
        return client ? s.panelPrivateKey : s.serverPrivateKey;
    }
    if (level == kTwTunLevelPhoneRsa) {
        if (state == kTwTunStatePhoneHello || state == kTwTunStateDeviceList || state == kTwTunStateSystemPassword)
            return client ? s.phoneHelloReplyDecryptKey : s.phoneHelloDecryptKey;
        return client ? s.panelPrivateKey : s.phoneServerPrivateKey;
    }
    return connection->sessionKey;
}

bool StillOpen(const TwTunConnection* connection, SOCKET socket)
{
    return connection->inUse && connection->socket == socket && socket != kInvalidSocket && !connection->closing;
}

// A client's handshake replies come from the processor, which encrypts
// every one of them correctly; a peer whose blocks keep failing is someone
// else, and is treated like a handshake that timed out.
void CountDecryptFailure(TwTunConnection* connection)
{
    if (connection->role != 0 || !IsHandshakeState(connection->state))
        return;
    if (++connection->decryptFailures < kTwTunDecryptFailureLimit)
        return;
    DebugPrintf("TCPTunnel:  Handshake replies do not decrypt on socket %x, closing\r\n", connection->socket);
    TwTunSwitchHosts();
    TwTunRequestClose(connection);
}

// Feeds plain bytes to the connection's deframer. Should a frame callback
// reset the connection, its slot stays taken until the feed has ended.
void Feed(TwTunConnection* connection, const uint8_t* plain, uint32_t count)
{
    TwTunState& s = g_twTun;
    s.receivingSlot = connection->deframer;
    TunFrameRxBytes(connection->deframer, plain, count);
    s.receivingSlot = kTunFrameNoSlot;
    if (s.deferredSlot != kTunFrameNoSlot) {
        TunFrameFree(s.deferredSlot);
        s.deferredSlot = kTunFrameNoSlot;
    }
}

// One whole block gathered: decrypt it and hand its plain bytes on.
void DecryptBlock(TwTunConnection* connection, uint32_t level, const uint8_t* key, uint16_t blockSize)
{
    const bool first = connection->firstBlockPending != 0;
    connection->firstBlockPending = 0;
    connection->gathered = 0;
    uint32_t plain = blockSize;
    if (TwTunDecrypt(level, key, connection->block, blockSize, &plain) == 0) {
        Feed(connection, connection->block, plain);
    } else {
        DebugPrintf("TCPTunnel:  DBG - Decrypt FAILED\r\n");
        if (!first || !TwTunCheckPreamble(connection, connection->block, blockSize))
            CountDecryptFailure(connection);
    }
    mbedtls_platform_zeroize(connection->block, sizeof connection->block);
}

// Consumes bytes (which it may decrypt in place) for one connection.
void Consume(TwTunConnection* connection, uint8_t* bytes, uint32_t count)
{
    const SOCKET socket = connection->socket;
    uint32_t i = 0;
    while (i < count && StillOpen(connection, socket)) {
        const uint32_t level = ReceiveLevel(connection);
        const uint8_t* key = ReceiveKey(connection, level);
        const uint16_t blockSize = TwTunBlockSize(level);
        if (blockSize == 0) {
            uint32_t plain = count - i;
            if (TwTunDecrypt(level, key, bytes + i, count - i, &plain) == 0)
                Feed(connection, bytes + i, plain);
            return;
        }
        // Whole AES blocks of an open connection are decrypted in one run:
        // nothing in an open connection changes its level.
        if (connection->gathered == 0 && level == kTwTunLevelAes && count - i >= blockSize) {
            const uint32_t run = (count - i) / blockSize * blockSize;
            uint32_t plain = run;
            if (TwTunDecrypt(level, key, bytes + i, run, &plain) == 0)
                Feed(connection, bytes + i, plain);
            i += run;
            continue;
        }
        const uint32_t take = std::min<uint32_t>(blockSize - connection->gathered, count - i);
        std::memcpy(connection->block + connection->gathered, bytes + i, take);
        connection->gathered = static_cast<uint8_t>(connection->gathered + take);
        i += take;
        if (connection->gathered == blockSize)
            DecryptBlock(connection, level, key, blockSize);
    }
}

// Frees the connection and, for a client, its channel, then tells the
// service; a close in the handshake is also reported to the application.
void HandleClose(TwTunConnection* connection)
{
    if (connection->state != kTwTunStateIdle)
        TWTUN_TRACE(kTwTunTraceSocket, "TCPTunnel:  DBG - CLOSE event on socket %X\r\n", connection->socket);
    TwTunChannel* channel = TwTunFindChannel(connection->channel);
    if (!channel || !channel->callback) {
        TwTunCloseRecord(connection);
        return;
    }
    const bool handshake = IsHandshakeState(connection->state);
    const bool client = connection->role == 0;
    const uint32_t socket = static_cast<uint32_t>(connection->socket);
    const TwTunChannel copy = *channel;
    TwTunCloseRecord(connection);
    if (client && !copy.shared)
        *channel = TwTunChannel{};
    if (handshake)
        TwTunReportState(kTwTunCodeClosedInHandshake);
    if (copy.dispatch)
        copy.dispatch(copy.context, kTwTunEventClosed, copy.id, socket, nullptr, 0);
}

// A read that yields nothing. An open connection is closed like at a close
// event, so that its service drops its routes and opens again; in the
// handshake the record waits for the timer to reconnect.
void HandleReadError(TwTunConnection* connection)
{
    DebugPrintf("TCPTunnel:  Read error on socket %x\r\n", connection->socket);
    if (connection->state == kTwTunStateOpen) {
        HandleClose(connection);
        return;
    }
    TwTunDropSocket(connection, 2);
}

void HandleConnectFailed(TwTunConnection* connection, uint8_t countdown)
{
    const uint16_t channel = connection->channel;
    TwTunDropSocket(connection, countdown);
    TwTunSwitchHosts();
    TwTunDispatch(channel, kTwTunEventOpenFailed, kTwTunNoConnection, nullptr, 0);
}

void ReceiveAttached(TwTunConnection* connection, const uint8_t* data, uint32_t length)
{
    const SOCKET socket = connection->socket;
    if (connection->closing)
        return;
    if (!data || length == 0) {
        HandleReadError(connection);
        return;
    }
    for (uint32_t offset = 0; offset < length && StillOpen(connection, socket);) {
        const uint32_t piece = std::min(length - offset, kTwTunBufferSize);
        if (TwTunReceive(connection, data + offset, piece) == 0) {
            HandleReadError(connection);
            return;
        }
        offset += piece;
    }
}

// Reads while whole buffers keep coming, so that a fast sender is served
// without a pass of the socket service per 20480 bytes. Only an empty first
// read is an error: an empty later one means the socket is drained.
void ReceiveReadable(TwTunConnection* connection)
{
    const SOCKET socket = connection->socket;
    // Its close is reported in the same pass of the socket service.
    if (connection->closing)
        return;
    uint32_t count = TwTunReceive(connection, nullptr, 0);
    if (count == 0) {
        HandleReadError(connection);
        return;
    }
    for (int reads = 1; reads < kReadsPerEvent && count == kTwTunBufferSize && StillOpen(connection, socket); ++reads)
        count = TwTunReceive(connection, nullptr, 0);
}

void TickConnection(TwTunConnection* connection)
{
    if (connection->countdown == kTwTunNoCountdown && connection->socket != kInvalidSocket &&
        connection->state == kTwTunStateOpen) {
        TwTunSendHeartbeat(connection, TwTunConnectionPort(connection));
        return;
    }
    if (connection->state == kTwTunStateTerminating) {
        DebugPrintf("TCPTunnel:  Terminating connection - state %d, removing channel %x\r\n",
                    static_cast<int>(connection->state), connection->channel);
        if (connection->socket != kInvalidSocket)
            TwTunRequestClose(connection);
        else
            HandleClose(connection);
        return;
    }
    if (connection->countdown == kTwTunNoCountdown)
        return;
    if (connection->socket == kInvalidSocket || connection->state == kTwTunStateOpen || connection->countdown == 0) {
        if (connection->role != 0 || connection->socket != kInvalidSocket || connection->state != kTwTunStateIdle)
            return;
        if (connection->countdown > 0)
            --connection->countdown;
        // A connect that cannot start counts as a failed one: the hosts
        // switch and the record waits two ticks for the next try.
        if (connection->countdown == 0 && !TwTunConnect(connection))
            HandleConnectFailed(connection, 2);
        return;
    }
    if (--connection->countdown != 0)
        return;
    if (connection->state != kTwTunStateIdle)
        DebugPrintf("TCPTunnel:  Channel state timeout - state %d, removing channel %x\r\n",
                    static_cast<int>(connection->state), connection->channel);
    TwTunSwitchHosts();
    TwTunRequestClose(connection);
}

} // namespace

uint32_t TwTunReceive(TwTunConnection* connection, const uint8_t* data, uint32_t length)
{
    TwTunState& s = g_twTun;
    uint32_t count = 0;
    if (!data) {
        uint32_t room = kTwTunBufferSize;
        if (connection->firstBlockPending)
            room = kTwCryptRsaBlockLength - connection->gathered;
        else if (TwTunBlockSize(ReceiveLevel(connection)) == kTwCryptRsaBlockLength)
            room = kTwTunHandshakeBlocksPerRead * kTwCryptRsaBlockLength - connection->gathered;
        const int received = WinSocketsRecv(connection->socket, s.scratch, static_cast<int>(room));
        if (received <= 0)
            return 0;
        count = static_cast<uint32_t>(received);
    } else {
        count = std::min(length, kTwTunBufferSize);
        std::memcpy(s.scratch, data, count);
    }
    const SOCKET socket = connection->socket;
    Consume(connection, s.scratch, count);
    TWTUN_TRACE(kTwTunTraceReceive, "TCPTunnel:  Received %d bytes on socket %x\r\n", static_cast<int>(count), socket);
    return count;
}

void TwTunSocketCB(SOCKET socket, uint32_t event, void*, uint32_t length, void* data)
{
    while (g_timerWaiting.load() > 0)
        std::this_thread::yield();
    CritSectGuard guard(&g_twTunLock);
    if (!g_twTun.initialised)
        return;
    if (event == kWinSocketsAcceptPending) {
        if (socket == g_twTun.listenSocket)
            TwTunAcceptConnection(socket);
        return;
    }
    TwTunConnection* connection = TwTunFindConnection(socket);
    if (!connection)
        return;
    switch (event) {
    case kWinSocketsConnected:
        TWTUN_TRACE(kTwTunTraceSocket, "TCPTunnel:  DBG - CONNECT event on socket %X\r\n", socket);
        if (connection->role == 0)
            TwTunStartHandshake(connection);
        break;
    case kWinSocketsConnectFailed:
        TWTUN_TRACE(kTwTunTraceSocket, "TCPTunnel:  DBG - CONNECT FAILED event on socket %X\r\n", socket);
        HandleConnectFailed(connection, 1);
        break;
    case kWinSocketsReadable:
        ReceiveReadable(connection);
        break;
    case kWinSocketsDataAttached:
        ReceiveAttached(connection, static_cast<const uint8_t*>(data), length);
        break;
    case kWinSocketsClosed:
        HandleClose(connection);
        break;
    default:
        break;
    }
}

void TwTunStateTimerCB(uint32_t id)
{
    g_timerWaiting.fetch_add(1);
    CritSectGuard guard(&g_twTunLock);
    g_timerWaiting.fetch_sub(1);
    TwTunState& s = g_twTun;
    if (!s.initialised || id != s.stateTimerId)
        return;
    s.stateTimerId = kWinTimerNone;
    for (TwTunConnection& connection : s.connections) {
        if (connection.inUse)
            TickConnection(&connection);
    }
    // A callback of this run may have restarted the timer already.
    if (s.initialised && s.stateTimerId == kWinTimerNone)
        TwTunRestartTimer(kTwTunStateTimerMs);
}
