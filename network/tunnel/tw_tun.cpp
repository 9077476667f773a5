// The tunnel's tables, its public operations and the opening, resetting and
// redirecting of channels and connections. The handshake is in
// tw_tun_messages.cpp and tw_tun_server.cpp, the socket events, receive path
// and state timer in tw_tun_engine.cpp.
#include "network/tunnel/tw_tun_internal.h"

#include "network/tunnel/tun_frame.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

// Keeps the tunnel's channels and connections in fixed tables inside one shared state and works on
// them under one lock. Opening a client channel registers it, takes a connection record with a
// deframer slot and starts a connect to the primary or relay host. A server channel makes sure of
// the shared listener instead. The socket and timer callbacks drive a record from there, and they
// come back to the helpers here to find, drop, close or dispatch. Init must run before a channel
// can be opened, and shutdown releases every handle before the state is wiped.
TwTunState g_twTun;
// The public operations that walk the tables take this lock themselves. The find, allocate, reset
// and connect helpers do not, so their caller must hold it, and a pointer they return is good only
// while it is held.
CritSect g_twTunLock;

namespace {

// Cuts text to fit and terminates it in every case; null gives an empty string. With a capacity of
// 5, "tunnel" is stored as "tunn" and the end mark.
void CopyText(char* out, size_t capacity, const char* text)
{
    const size_t length = text ? strnlen(text, capacity - 1) : 0;
    if (length)
        std::memcpy(out, text, length);
    out[length] = '\0';
}

// A null block clears the target, so passing null to a setter removes the old key instead of
// keeping it.
void CopyBlock(uint8_t* out, const uint8_t* block, size_t length)
{
    if (block)
        std::memcpy(out, block, length);
    else
        std::memset(out, 0, length);
}

// Only forgets the socket and the deframer slot, without closing or freeing them, so both must be
// released first or they leak. rxBuffer is left as it is.
void ResetConnectionFields(TwTunConnection& c)
{
    c.role = 0;
    c.netType = c.netType2 = c.peerType = 0;
    c.deframer = kTunFrameNoSlot;
    c.socket = kInvalidSocket;
    c.channel = kTwTunNoChannel;
    c.state = kTwTunStateIdle;
    c.countdown = 0;
    c.inUse = 0;
    c.level = 0;
    // Key material goes through mbedtls_platform_zeroize because a compiler may drop a plain
    // memset whose result is not read again. The identities below are no keys and use memset.
    mbedtls_platform_zeroize(c.sessionKey, sizeof c.sessionKey);
    mbedtls_platform_zeroize(c.peerKey, sizeof c.peerKey);
    mbedtls_platform_zeroize(c.block, sizeof c.block);
    std::memset(c.instanceId, 0, sizeof c.instanceId);
    std::memset(c.peerId, 0, sizeof c.peerId);
    c.gathered = 0;
    c.firstBlockPending = 1;
    c.phoneMode = 0;
    c.helloText = 0;
    c.jsonNow = 0;
    c.passwordFailures = 0;
    c.decryptFailures = 0;
    c.closing = 0;
}

// Wipes every secret and brings the tables to their state before init,
// field by field: the state is too large for a temporary on a thread stack.
void ResetState()
{
    TwTunState& s = g_twTun;
    for (TwTunChannel& channel : s.channels)
        channel = TwTunChannel{};
    for (TwTunConnection& connection : s.connections) {
        ResetConnectionFields(connection);
        mbedtls_platform_zeroize(connection.rxBuffer, sizeof connection.rxBuffer);
    }
    for (TwTunPeer& peer : s.peers)
        mbedtls_platform_zeroize(&peer, sizeof peer);
    // Every block listed must be kTwCryptKeyBlockLength bytes, since the loop wipes that length
    // through a bare pointer. A new key field has to be added here, or it outlives shutdown.
    uint8_t* secrets[] = {s.helloEncryptKey,      s.phoneHelloEncryptKey, s.helloDecryptKey,
                          s.phoneHelloDecryptKey, s.helloReplyEncryptKey, s.phoneHelloReplyEncryptKey,
                          s.helloReplyDecryptKey, s.phoneHelloReplyDecryptKey, s.serverKey,
                          s.serverPrivateKey,     s.phoneServerKey,       s.phoneServerPrivateKey,
                          s.panelPrivateKey};
    for (uint8_t* block : secrets)
        mbedtls_platform_zeroize(block, kTwCryptKeyBlockLength);
    mbedtls_platform_zeroize(s.passwordHash, sizeof s.passwordHash);
    mbedtls_platform_zeroize(s.systemPasswordHash, sizeof s.systemPasswordHash);
    mbedtls_platform_zeroize(s.systemPassword, sizeof s.systemPassword);
    mbedtls_platform_zeroize(s.serverValue, sizeof s.serverValue);
    mbedtls_platform_zeroize(s.serverBlob, sizeof s.serverBlob);
    mbedtls_platform_zeroize(s.clientBlob, sizeof s.clientBlob);
    mbedtls_platform_zeroize(s.messageBuffer, sizeof s.messageBuffer);
    mbedtls_platform_zeroize(s.frameBuffer, sizeof s.frameBuffer);
    mbedtls_platform_zeroize(s.scratch, sizeof s.scratch);
    std::memset(s.panelId, 0, sizeof s.panelId);
    std::memset(s.instanceId, 0, sizeof s.instanceId);
    s.serverBlobLength = s.clientBlobLength = 0;
    s.serverInfoKnown = 0;
    s.nextChannelId = 0;
    s.primaryHost[0] = s.relayHost[0] = s.uid[0] = '\0';
    s.primaryPort = s.relayPort = 0;
    s.usePrimary = 1;
    s.localNetwork = 0;
    std::memset(s.guid, 0, sizeof s.guid);
    s.jsonHello = 0;
    s.sessionOpen = 0;
    s.attempts = 0;
    s.listenSocket = kInvalidSocket;
    s.stateTimerId = kWinTimerNone;
    s.traceMask = kTwTunTraceMaskDefault;
    s.receivingSlot = kTunFrameNoSlot;
    s.deferredSlot = kTunFrameNoSlot;
}

// A random GUID in the layout the relay expects (version 4, RFC 4122
// variant); the relay only needs it unique.
void MakeGuid(uint8_t guid[16])
{
    if (TwCryptMakeSessionKey(guid) != 0) {
        for (int i = 0; i < 16; ++i)
            guid[i] = static_cast<uint8_t>(TwCryptRandom());
    }
    // The top four bits of byte 6 become 4 and the top two of byte 8 become binary 10: AB turns
    // into 4B, and FF into BF.
    guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
}

// Ids run from 0 to 65534 and then start again at 0, so 65535 is never handed out. After 65533
// comes 65534, and after that 0.
uint16_t NextChannelId()
{
    const uint16_t id = g_twTun.nextChannelId;
    g_twTun.nextChannelId = id >= 65534 ? 0 : static_cast<uint16_t>(id + 1);
    return id;
}

// An entry is free when its id is kTwTunNoChannel; there is no separate flag, so the id must be
// set for the entry to count as taken.
TwTunChannel* FreeChannel()
{
    for (TwTunChannel& channel : g_twTun.channels) {
        if (channel.id == kTwTunNoChannel)
            return &channel;
    }
    return nullptr;
}

// One listener serves all server channels. It is bound to primaryPort, not to the port of the
// channel being opened, which only identifies the channel.
bool EnsureListening()
{
    TwTunState& s = g_twTun;
    if (s.listenSocket != kInvalidSocket)
        return true;
    const SOCKET listener = WinSocketsCreate(false, TwTunSocketCB, nullptr);
    if (listener == kInvalidSocket)
        return false;
    if (WinSocketsBindLocal(listener, s.primaryPort) != 0) {
        DebugPrintf("TCPTunnel:  Unable to bind server socket\r\n");
        WinSocketsClose(listener);
        return false;
    }
    if (WinSocketsListen(listener) != 0) {
        DebugPrintf("TCPTunnel:  Unable to listen on server socket\r\n");
        WinSocketsClose(listener);
        return false;
    }
    // Stored only after bind and listen have both succeeded, so a failed try leaves no listener
    // behind and the next server channel tries again.
    s.listenSocket = listener;
    return true;
}

// Registers the channel and, for a client channel, starts its connection.
uint16_t OpenChannel(uint8_t server, uint16_t port, TwTunChannelCB callback, void* context, uint32_t level)
{
    CritSectGuard guard(&g_twTunLock);
    if (!g_twTun.initialised)
        return kTwTunNoChannel;
    // A port belongs to one channel. Opening it again returns the id already given, and the new
    // callback, context and level are ignored.
    if (TwTunChannel* existing = TwTunFindChannelByPort(port))
        return existing->id;
    // Done before an entry is taken, so that a failed listen leaves no half-opened channel in the
    // table.
    if (server && !EnsureListening())
        return kTwTunNoChannel;
    TwTunChannel* channel = FreeChannel();
    if (!channel)
        return kTwTunNoChannel;
    *channel = TwTunChannel{NextChannelId(), port, callback, callback, context, 0, server ? 0 : level};
    if (server)
        return channel->id;
    TwTunConnection* connection =
        TwTunAllocConnection(0, kInvalidSocket, channel->id, level, 0, g_twTun.jsonHello);
    // The channel stays registered without a connection, and the caller still gets a valid id.
    // Callers can't read that id as a sign that a connect has started.
    if (!connection) {
        DebugPrintf("TCPTunnel:  No free connection for channel %x\r\n", channel->id);
        return channel->id;
    }
    // A connect that cannot start leaves the record waiting, and the timer
    // tries again with the next host choice.
    if (!TwTunConnect(connection)) {
        connection->countdown = 2;
        // TwTunConnect counts the attempt before anything in it can fail, so attempts is not zero
        // here and the switch takes effect.
        TwTunSwitchHosts();
    }
    return channel->id;
}

} // namespace

TwTunChannel* TwTunFindChannel(uint16_t id)
{
    // Free entries carry this same id, so without the test the loop would return a free entry as a
    // match.
    if (id == kTwTunNoChannel)
        return nullptr;
    for (TwTunChannel& channel : g_twTun.channels) {
        if (channel.id == id)
            return &channel;
    }
    return nullptr;
}

TwTunChannel* TwTunFindChannelByPort(uint16_t port)
{
    for (TwTunChannel& channel : g_twTun.channels) {
        // The id is tested first because the port of a free entry means nothing.
        if (channel.id != kTwTunNoChannel && channel.port == port)
            return &channel;
    }
    return nullptr;
}

TwTunConnection* TwTunFindConnection(SOCKET socket)
{
    // A record waiting to reconnect is in use but holds kInvalidSocket, so searching for that
    // value would find an unrelated connection.
    if (socket == kInvalidSocket)
        return nullptr;
    for (TwTunConnection& connection : g_twTun.connections) {
        if (connection.inUse && connection.socket == socket)
            return &connection;
    }
    return nullptr;
}

// The pointer must point into g_twTun.connections: the address of connections[3] gives 3.
int TwTunConnectionIndex(const TwTunConnection* connection)
{
    return static_cast<int>(connection - g_twTun.connections);
}

// ORs all bytes together and stops at no early difference, so its running time does not show where
// a key's first non-zero byte lies. The bytes 00 04 00 give 04 and thus false; a length of 0 gives
// true.
bool TwTunIsZero(const uint8_t* bytes, uint32_t length)
{
    uint8_t any = 0;
    for (uint32_t i = 0; i < length; ++i)
        any |= bytes[i];
    return any == 0;
}

// Takes the first unused record and returns it idle, with the idle countdown. Null means that
// either the records or the deframer slots have run out.
TwTunConnection* TwTunAllocConnection(uint32_t role, SOCKET socket, uint16_t channel, uint32_t level,
                                      uint8_t phoneMode, uint8_t helloText)
{
    for (TwTunConnection& connection : g_twTun.connections) {
        if (connection.inUse)
            continue;
        // The slot is taken before the record is touched, so a failure leaves the record unused.
        // It assembles frames in this record's own rxBuffer.
        const uint16_t slot = TunFrameAlloc(connection.rxBuffer, kTwTunBufferSize, TwTunFrameCB);
        if (slot == kTunFrameNoSlot)
            return nullptr;
        ResetConnectionFields(connection);
        connection.role = role;
        connection.socket = socket;
        connection.channel = channel;
        connection.level = level;
        connection.phoneMode = phoneMode;
        connection.helloText = helloText;
        connection.countdown = kTwTunStateCountdowns[kTwTunStateIdle];
        connection.inUse = 1;
        // Has to follow ResetConnectionFields, which sets deframer to kTunFrameNoSlot and would
        // lose the slot just allocated.
        connection.deframer = slot;
        return &connection;
    }
    return nullptr;
}

namespace {

// A frame slot in use by the feed now running is freed when the feed ends.
void ReleaseSlot(TwTunConnection* connection)
{
    // Makes a second release harmless: the record forgets its slot below in both cases, freed or
    // deferred.
    if (connection->deframer == kTunFrameNoSlot)
        return;
    if (connection->deframer == g_twTun.receivingSlot)
        g_twTun.deferredSlot = connection->deframer;
    else
        TunFrameFree(connection->deframer);
    connection->deframer = kTunFrameNoSlot;
}

} // namespace

// The slot goes first because the reset overwrites its number. The socket is not closed here;
// callers close it beforehand.
void TwTunResetRecord(TwTunConnection* connection)
{
    ReleaseSlot(connection);
    ResetConnectionFields(*connection);
}

// Closes the socket but keeps the record in use with its role, channel and level, so the
// connection can be made again when countdown runs out. TwTunCloseRecord gives up the record as
// well. passwordFailures is not cleared, so the count carries over to the next socket.
void TwTunDropSocket(TwTunConnection* connection, uint8_t countdown)
{
    if (connection->socket != kInvalidSocket)
        WinSocketsClose(connection->socket);
    connection->socket = kInvalidSocket;
    connection->state = kTwTunStateIdle;
    connection->countdown = countdown;
    connection->firstBlockPending = 1;
    connection->phoneMode = 0;
    // Bytes of a cipher block that was only partly received belong to the old socket and must not
    // start the first block of the new one.
    connection->gathered = 0;
    connection->decryptFailures = 0;
    connection->closing = 0;
    mbedtls_platform_zeroize(connection->sessionKey, sizeof connection->sessionKey);
    // A new deframer, so that a frame cut off by the old socket never
    // joins the bytes of the new one.
    ReleaseSlot(connection);
    // If the old slot is only deferred, it is still taken at this point, so the new one is a
    // different slot over the same rxBuffer. When no slot is free, deframer becomes
    // kTunFrameNoSlot.
    connection->deframer = TunFrameAlloc(connection->rxBuffer, kTwTunBufferSize, TwTunFrameCB);
}

// One open connection is enough to keep the session. Callers must therefore take the closing
// record out of the open state first, or it would count itself.
void TwTunEndSessionIfIdle()
{
    TwTunState& s = g_twTun;
    for (const TwTunConnection& connection : s.connections) {
        if (connection.inUse && connection.state == kTwTunStateOpen)
            return;
    }
    // The panel is device type 1: the digest it presented goes with the
    // session.
    mbedtls_platform_zeroize(s.passwordHash, sizeof s.passwordHash);
    // sessionOpen is cleared before the report, so each session's end is reported once, and calls
    // without a session report nothing.
    if (s.sessionOpen == 1) {
        s.sessionOpen = 0;
        TwTunReportState(kTwTunCodeSessionEnded);
        // With no attempts counted, TwTunSwitchHosts does nothing, so the next connect begins with
        // the host that is selected now.
        s.attempts = 0;
    }
}

// Only marks the record and asks for the close: the record keeps its socket, state and slot until
// the close is handled. Without a socket there is nothing to ask for, and closing stays as it was.
void TwTunRequestClose(TwTunConnection* connection)
{
    if (connection->socket == kInvalidSocket)
        return;
    connection->closing = 1;
    WinSocketsRequestClose(connection->socket);
}

void TwTunCloseRecord(TwTunConnection* connection)
{
    // The order matters: the reset overwrites the socket, so it is closed first, and the session
    // check comes last so that it no longer sees this record as open.
    if (connection->socket != kInvalidSocket)
        WinSocketsClose(connection->socket);
    TwTunResetRecord(connection);
    TwTunEndSessionIfIdle();
}

void TwTunReportState(uint32_t code)
{
    if (g_twTun.stateCB)
        g_twTun.stateCB(g_twTun.stateContext, code);
}

// Data goes to the channel's callback and every other event to its dispatch, which OpenChannel
// sets to the same function. Events for a channel that has been closed are dropped.
void TwTunDispatch(uint16_t channelId, uint32_t event, uint32_t connection, uint8_t* data, uint32_t length)
{
    const TwTunChannel* channel = TwTunFindChannel(channelId);
    if (!channel)
        return;
    TwTunChannelCB callback = event == kTwTunEventData ? channel->callback : channel->dispatch;
    // The last use of channel, so nothing here depends on the entry still being valid once the
    // callback returns.
    if (callback)
        callback(channel->context, event, channelId, connection, data, length);
}

// True means that the connect has started, not that it is complete. On false the record holds no
// socket, and its state and countdown are left for the caller to set.
bool TwTunConnect(TwTunConnection* connection)
{
    TwTunState& s = g_twTun;
    const char* selected = s.usePrimary ? s.primaryHost : s.relayHost;
    const uint16_t port = s.usePrimary ? s.primaryPort : s.relayPort;
    // "host:port" texts name the host before the colon.
    char host[kTwTunHostBytes + 1];
    CopyText(host, sizeof host, selected);
    // Works on a local copy, so the stored text keeps its suffix. "box:9000" connects to "box",
    // and the port still comes from the separate port field, not from the text.
    if (char* colon = std::strchr(host, ':'))
        *colon = '\0';
    // Follows the port, not the host choice: a primary host that is set to kTwTunRelayPort gets
    // the JSON hello too.
    connection->jsonNow = (s.jsonHello && port == kTwTunRelayPort) ? 1 : 0;
    ++s.attempts;
    const SOCKET socket = WinSocketsCreate(false, TwTunSocketCB, nullptr);
    if (socket == kInvalidSocket)
        return false;
    WinSocketsSetOptions(socket, kWinSocketsNoDelay);
    WinSocketsSetDeadPeerTimeout(socket, kTwTunDeadPeerMs);
    // Stored before the connect starts, so that TwTunFindConnection can match an event for this
    // socket to its record.
    connection->socket = socket;
    if (WinSocketsConnect(socket, host, port) != 0) {
        TWTUN_TRACE(kTwTunTraceSocket, "TCPTunnel:  Unable to start connect on socket %X\r\n", socket);
        WinSocketsClose(socket);
        connection->socket = kInvalidSocket;
        return false;
    }
    return true;
}

// Changes sides only if a connect was tried since the last switch. With attempts at 3, the primary
// selected and a relay known, it selects the relay and sets attempts to 0; a second call straight
// after changes nothing. Without a relay host and port the primary stays selected.
void TwTunSwitchHosts()
{
    TwTunState& s = g_twTun;
    if (s.attempts == 0)
        return;
    s.attempts = 0;
    if (!s.usePrimary)
        s.usePrimary = 1;
    else if (s.relayHost[0] && s.relayPort != 0)
        s.usePrimary = 0;
}

// Cancels the pending timer first, so only one state timer runs at a time. ms is narrowed to 16
// bits and must not exceed 65535.
void TwTunRestartTimer(uint32_t ms)
{
    TwTunState& s = g_twTun;
    if (s.stateTimerId != kWinTimerNone)
        WinTimerCancel(s.stateTimerId);
    s.stateTimerId = WinTimerStartOneShot(TwTunStateTimerCB, static_cast<uint16_t>(ms));
}

const TwTunMessageInfo* TwTunFindMessage(uint8_t type)
{
    for (const TwTunMessageInfo& info : kTwTunMessages) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

// Fills the tables and starts the state timer. A second init without a shutdown returns 1 and
// changes nothing. Server keys, blobs and passwords are set by later calls, since the reset here
// wipes them.
uint32_t TwTunInit(const TwTunHelloKeys* keys, const char* primaryHost, uint16_t primaryPort, const char* relayHost,
                   uint16_t relayPort, const uint8_t systemPasswordHash[kTwTunHashLength], const char* uid,
                   uint8_t jsonHello)
{
    CritSectGuard guard(&g_twTunLock);
    TwTunState& s = g_twTun;
    if (s.initialised) {
        DebugPrintf("TCPTunnel:  TwTunInit() ! already initialised\r\n");
        return 1;
    }
    // The network owner chooses the host to begin with before init.
    const uint8_t usePrimary = s.usePrimary;
    // Sets usePrimary to 1, which is why the choice made earlier is saved above and put back after
    // it.
    ResetState();
    s.usePrimary = usePrimary;
    CritSectInit(&g_twTunLock);
    CritSectName(&g_twTunLock, "TWTun CS");
    const TwTunHelloKeys none{};
    // Without keys every hello block is copied from null pointers and so ends up as zeros.
    const TwTunHelloKeys& k = keys ? *keys : none;
    CopyBlock(s.helloEncryptKey, k.helloEncryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.phoneHelloEncryptKey, k.phoneHelloEncryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.helloDecryptKey, k.helloDecryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.phoneHelloDecryptKey, k.phoneHelloDecryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.helloReplyEncryptKey, k.helloReplyEncryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.phoneHelloReplyEncryptKey, k.phoneHelloReplyEncryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.helloReplyDecryptKey, k.helloReplyDecryptKey, kTwCryptKeyBlockLength);
    CopyBlock(s.phoneHelloReplyDecryptKey, k.phoneHelloReplyDecryptKey, kTwCryptKeyBlockLength);
    CopyText(s.primaryHost, sizeof s.primaryHost, primaryHost);
    s.primaryPort = primaryPort;
    CopyText(s.relayHost, sizeof s.relayHost, relayHost);
    s.relayPort = relayPort;
    CopyBlock(s.systemPasswordHash, systemPasswordHash, kTwTunHashLength);
    CopyText(s.uid, sizeof s.uid, uid);
    s.jsonHello = jsonHello ? 1 : 0;
    MakeGuid(s.guid);
    s.initialised = true;
    // Started last, when the tables that its callback works on are filled.
    TwTunRestartTimer(kTwTunStateTimerMs);
    return 0;
}

// Releases the timer, listener, sockets and slots while their handles are still known, then wipes
// the state. A call without init does nothing, and channels get no event from here.
void TwTunShutdown()
{
    CritSectGuard guard(&g_twTunLock);
    TwTunState& s = g_twTun;
    if (!s.initialised)
        return;
    WinTimerCancelAndReset(&s.stateTimerId);
    if (s.listenSocket != kInvalidSocket)
        WinSocketsClose(s.listenSocket);
    for (TwTunConnection& connection : s.connections) {
        if (!connection.inUse)
            continue;
        if (connection.socket != kInvalidSocket)
            WinSocketsClose(connection.socket);
        ReleaseSlot(&connection);
    }
    // ReleaseSlot may just have put a slot aside here instead of freeing it, and ResetState would
    // forget its number.
    if (s.deferredSlot != kTunFrameNoSlot)
        TunFrameFree(s.deferredSlot);
    ResetState();
    // ResetState leaves the callback in place for the sake of init, so it is removed here.
    s.stateCB = nullptr;
    s.stateContext = nullptr;
    s.initialised = false;
    CritSectDelete(&g_twTunLock);
}

// Replaces the whole set at once: a null argument clears its field. It must follow TwTunInit,
// whose reset would wipe the values.
uint32_t TwTunSetServerInfo(const uint8_t* serverKey, const uint8_t* serverPrivateKey, const uint8_t* phoneServerKey,
                            const uint8_t* phoneServerPrivateKey, const uint8_t* blob, uint16_t blobLength,
                            const uint8_t serverValue[kTwTunHashLength])
{
    CritSectGuard guard(&g_twTunLock);
    TwTunState& s = g_twTun;
    CopyBlock(s.serverKey, serverKey, kTwCryptKeyBlockLength);
    CopyBlock(s.serverPrivateKey, serverPrivateKey, kTwCryptKeyBlockLength);
    CopyBlock(s.phoneServerKey, phoneServerKey, kTwCryptKeyBlockLength);
    CopyBlock(s.phoneServerPrivateKey, phoneServerPrivateKey, kTwCryptKeyBlockLength);
    // The whole buffer is wiped first, so that a shorter blob leaves no tail of the longer one
    // before it. A blob that is empty or larger than kTwTunBlobBytes is not stored: the length
    // stays 0, and the call still returns 0.
    mbedtls_platform_zeroize(s.serverBlob, sizeof s.serverBlob);
    s.serverBlobLength = 0;
    if (blob && blobLength >= 1 && blobLength <= kTwTunBlobBytes) {
        std::memcpy(s.serverBlob, blob, blobLength);
        s.serverBlobLength = blobLength;
    }
    CopyBlock(s.serverValue, serverValue, kTwTunHashLength);
    return 0;
}

uint32_t TwTunSetServerPasswords(const uint8_t* panelPublicKey, const uint8_t* panelPrivateKey, const uint8_t* blob,
                                 uint16_t blobLength, const uint8_t* panelIdGiven, const uint8_t* instanceId)
{
    CritSectGuard guard(&g_twTunLock);
    TwTunState& s = g_twTun;
    std::memset(s.panelId, 0, sizeof s.panelId);
    bool identity = false;
    // An identity that is given wins over the public key. Otherwise it is the SHA-1 of the whole
    // 256-byte key block, exponent half included, so the two sides agree only if their blocks
    // match in every byte.
    if (panelIdGiven) {
        std::memcpy(s.panelId, panelIdGiven, kTwTunHashLength);
        identity = true;
    } else if (panelPublicKey) {
        identity = TwCryptSha1(panelPublicKey, kTwCryptKeyBlockLength, nullptr, 0, nullptr, 0, s.panelId) == 0;
        if (!identity)
            std::memset(s.panelId, 0, sizeof s.panelId);
    }
    CopyBlock(s.panelPrivateKey, panelPrivateKey, kTwCryptKeyBlockLength);
    CopyBlock(s.instanceId, instanceId, kTwTunHashLength);
    mbedtls_platform_zeroize(s.clientBlob, sizeof s.clientBlob);
    s.clientBlobLength = 0;
    if (blob && blobLength >= 1 && blobLength <= kTwTunBlobBytes) {
        std::memcpy(s.clientBlob, blob, blobLength);
        s.clientBlobLength = blobLength;
    }
    // Needs both halves: an identity without the private key, or a key whose digest failed, leaves
    // it at 0.
    s.serverInfoKnown = (identity && panelPrivateKey) ? 1 : 0;
    return 0;
}

uint32_t TwTunSetStateCB(TwTunStateCB callback, void* context)
{
    // Under the lock: the page view installs it while the socket thread may
    // already report, and the pair must never be seen half-changed.
    CritSectGuard guard(&g_twTunLock);
    g_twTun.stateContext = context;
    g_twTun.stateCB = callback;
    return 0;
}

uint8_t TwTunIsConnected()
{
    CritSectGuard guard(&g_twTunLock);
    return g_twTun.sessionOpen ? 1 : 0;
}

// Tells the current host choice, which the next connect will use; an open connection may have been
// made before the choice changed.
bool TwTunIsUsingRelay()
{
    CritSectGuard guard(&g_twTunLock);
    return g_twTun.usePrimary == 0;
}

// out must have room for kTwTunHostBytes + 1 bytes. The primary name is preferred even while the
// relay is in use, and a port suffix in the stored text is kept. With neither host set, out is
// empty and the result is 1.
uint32_t TwTunGetHostName(char* out)
{
    if (!out)
        return 1;
    CritSectGuard guard(&g_twTunLock);
    const TwTunState& s = g_twTun;
    const char* host = s.primaryHost[0] ? s.primaryHost : s.relayHost;
    CopyText(out, kTwTunHostBytes + 1, host);
    return out[0] ? 0 : 1;
}

// May be called before init, which keeps this choice through its reset.
uint32_t TwTunSelectPrimaryHost(uint8_t usePrimary)
{
    g_twTun.usePrimary = usePrimary ? 1 : 0;
    return 0;
}

// A null host keeps the present name and port, while an empty string removes the name. Existing
// connections are then moved to the new choice.
uint32_t TwTunSetHosts(const char* primaryHost, uint16_t primaryPort, const char* relayHost, uint16_t relayPort,
                       uint8_t localNetwork)
{
    CritSectGuard guard(&g_twTunLock);
    TwTunState& s = g_twTun;
    if (!s.initialised)
        return 1;
    s.usePrimary = 1;
    s.localNetwork = localNetwork ? 1 : 0;
    if (primaryHost) {
        CopyText(s.primaryHost, sizeof s.primaryHost, primaryHost);
        s.primaryPort = primaryPort;
    }
    if (relayHost) {
        CopyText(s.relayHost, sizeof s.relayHost, relayHost);
        s.relayPort = relayPort;
    }
    // Going back to the primary is the rule, but with an empty primary and a relay name of "r" the
    // relay is selected.
    if (!s.primaryHost[0] && s.relayHost[0])
        s.usePrimary = 0;
    const bool noHost = !s.primaryHost[0] && !s.relayHost[0];
    for (TwTunConnection& connection : s.connections) {
        if (!connection.inUse)
            continue;
        // Together with the timer restart below, this ends the wait of every connection early.
        // Without a host, those that are not idle are set to terminate; with one, open connections
        // are asked to close so that they can connect anew.
        connection.countdown = 1;
        if (noHost && connection.state != kTwTunStateIdle)
            connection.state = kTwTunStateTerminating;
        else if (!noHost && connection.state == kTwTunStateOpen)
            TwTunRequestClose(&connection);
    }
    TwTunRestartTimer(0);
    return 0;
}

uint16_t TwTunOpenClientChannel(uint32_t level, uint16_t port, TwTunChannelCB callback, void* context)
{
    // Levels 1 and 4 would encrypt open connections with the 16-byte
    // session key read as a 256-byte RSA key block.
    if (level != kTwTunLevelAes && level != kTwTunLevelClear) {
        DebugPrintf("TCPTunnel:  Refused channel level %u on port %u\r\n", static_cast<unsigned>(level),
                    static_cast<unsigned>(port));
        return kTwTunNoChannel;
    }
    return OpenChannel(0, port, callback, context, level);
}

uint16_t TwTunOpenServerChannel(uint16_t port, TwTunChannelCB callback, void* context)
{
    return OpenChannel(1, port, callback, context, 0);
}

uint32_t TwTunCloseChannel(uint16_t channelId)
{
    CritSectGuard guard(&g_twTunLock);
    TwTunChannel* channel = TwTunFindChannel(channelId);
    if (!channel)
        return 1;
    *channel = TwTunChannel{};
    for (TwTunConnection& connection : g_twTun.connections) {
        if (!connection.inUse || connection.channel != channelId)
            continue;
        if (connection.socket != kInvalidSocket)
            WinSocketsClose(connection.socket);
        TwTunResetRecord(&connection);
    }
    return 0;
}

// connectionId is the socket's value. The message carries the channel's port, not its id, and data
// is refused until the connection is open.
uint32_t TwTunSendData(uint16_t channelId, uint32_t connectionId, uint32_t length, const uint8_t* data)
{
    CritSectGuard guard(&g_twTunLock);
    const TwTunChannel* channel = TwTunFindChannel(channelId);
    TwTunConnection* connection = TwTunFindConnection(static_cast<SOCKET>(connectionId));
    if (!channel || !connection || connection->state != kTwTunStateOpen)
        return 1;
    return TwTunSendDataMessage(connection, channel->port, data, length) ? 0 : 1;
}

// A result of 0 means that nothing is waiting or that the channel or connection is unknown;
// callers can't tell which.
uint32_t TwTunTxPending(uint16_t channelId, uint32_t connectionId)
{
    CritSectGuard guard(&g_twTunLock);
    const TwTunConnection* connection = TwTunFindConnection(static_cast<SOCKET>(connectionId));
    if (!TwTunFindChannel(channelId) || !connection)
        return 0;
    return WinSocketsTxPending(connection->socket);
}

// Init and shutdown put the default mask back, so a mask set before init is lost.
void TwTunSetTraceMask(uint16_t mask)
{
    CritSectGuard guard(&g_twTunLock);
    g_twTun.traceMask = mask;
}
