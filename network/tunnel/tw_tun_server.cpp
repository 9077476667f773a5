// The tunnel's accepted side: connections accepted on a server channel run
// the other half of the handshake against a directory of known clients,
// including the extended handshake of other device types (preambles, device
// lists, a system password and the connect2 request). No service of this
// program opens a server channel, so this half runs only for services that
// ask for it.
#include "network/tunnel/tw_tun_internal.h"

#include "network/tunnel/tun_frame.h"
#include "platform/debug_trace.h"

#include <mbedtls/platform_util.h>

#include <cstring>

namespace {

// The count at which the connection is closed, so two wrong tries are allowed and the third ends
// it.
constexpr uint8_t kMaxPasswordFailures = 3;

uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Returns the position after the value, so calls can be nested to write several fields in a row.
uint8_t* PutU16(uint8_t* out, uint16_t value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return out + 2;
}

uint8_t* PutHeader(uint8_t* out, uint8_t type, uint16_t port)
{
    out[0] = type;
    return PutU16(out + 1, port);
}

// Digests are compared in constant time, so that the time of a refusal
// tells nothing about how much of a guess was right.
bool SameDigest(const uint8_t* a, const uint8_t* b)
{
    // Differences are gathered with OR across the full length, with no early exit; one differing
    // bit anywhere leaves the result nonzero.
    uint8_t difference = 0;
    for (uint32_t i = 0; i < kTwTunHashLength; ++i)
        difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

// Decides which hello reply key and level a device gets, and in OnDeviceResp which server block is
// sent.
bool IsPhoneType(uint32_t type)
{
    return type == 2 || type == 4 || type == 5 || type == 8;
}

// Folds related types into one group, so that a device is offered the directory entries of its
// whole group. A peer stored as type 8 and a client of type 5 both map to 5 and match.
uint32_t DirectoryType(uint32_t type)
{
    switch (type) {
    case 4:
        return 2;
    case 8:
        return 5;
    case 7:
        return 3;
    default:
        return type;
    }
}

// The state indexes the countdown table, so it must be within it. Re-entering the current state
// also restarts its countdown.
void SetState(TwTunConnection* connection, uint32_t state)
{
    connection->state = state;
    connection->countdown = kTwTunStateCountdowns[state];
}

// The level and key of the accepted side's hello replies.
uint32_t ReplyLevel(const TwTunConnection* connection)
{
    return IsPhoneType(connection->peerType) ? kTwTunLevelPhoneRsa : kTwTunLevelRsa;
}

// Belongs with ReplyLevel: both go by the peer type, so that type must be set before a reply is
// sent and must not change between the two calls.
const uint8_t* ReplyKey(const TwTunConnection* connection)
{
    return IsPhoneType(connection->peerType) ? g_twTun.phoneHelloReplyEncryptKey : g_twTun.helloReplyEncryptKey;
}

// Goes with the peer's own key, once the client is known. It follows the mode set by the preamble
// and not the device type, unlike ReplyLevel.
uint32_t PeerLevel(const TwTunConnection* connection)
{
    return connection->phoneMode ? kTwTunLevelPhoneRsa : kTwTunLevelRsa;
}

// Returns the entry in the shared directory itself, not a copy, so writing through it changes what
// later connections are checked against. Null means that no used entry has this id.
TwTunPeer* FindPeerById(const uint8_t* id)
{
    for (TwTunPeer& peer : g_twTun.peers) {
        if (peer.inUse && std::memcmp(peer.id, id, kTwTunHashLength) == 0)
            return &peer;
    }
    return nullptr;
}

// A wrong password ends the connection at the third try.
void CountFailure(TwTunConnection* connection)
{
    // System password and client password failures share this counter. It is raised before the
    // test: the first failure makes it 1, and the third makes it 3 and requests the close.
    if (++connection->passwordFailures >= kMaxPasswordFailures) {
        DebugPrintf("TCPTunnel:  Too many password failures on socket %x\r\n", connection->socket);
        TwTunRequestClose(connection);
    }
}

// Lists the directory entries of the client's type group and waits for its choice. A plain entry
// is a two-byte length and the name; an extended one puts nine more bytes in front. A five-byte
// name thus takes 7 bytes or 16.
void SendDeviceList(TwTunConnection* connection, uint16_t port)
{
    const bool extended = connection->peerType == 3 || connection->peerType == 7;
    uint8_t* message = g_twTun.messageBuffer;
    uint8_t* out = PutHeader(message, extended ? TT_MSG_TYPE_DEVICE2_REQ : TT_MSG_TYPE_DEVICE_REQ, port);
    // The count stands before the entries but is known only after the loop, so its place is kept
    // and filled in at the end.
    uint8_t* countField = out;
    out += 2;
    uint16_t count = 0;
    for (const TwTunPeer& peer : g_twTun.peers) {
        if (!peer.inUse || DirectoryType(peer.deviceType) != DirectoryType(connection->peerType))
            continue;
        if (extended) {
            out = PutU16(PutU16(out, peer.a), peer.b);
            *out++ = peer.c;
            std::memset(out, 0, 4);
            out += 4;
        }
        out = PutU16(out, peer.nameLength);
        std::memcpy(out, peer.name, peer.nameLength);
        out += peer.nameLength;
        ++count;
    }
    // A count of 0 is sent as well, so the client gets an answer even when no entry matches.
    PutU16(countField, count);
    TwTunSendMessage(connection, ReplyLevel(connection), ReplyKey(connection), message,
                     static_cast<uint32_t>(out - message));
    SetState(connection, kTwTunStateDeviceList);
}

void OnHello2(TwTunConnection* connection, const uint8_t* data, uint16_t port)
{
    // Stored before anything is sent, since the key and level of the replies depend on it.
    connection->peerType = data[3];
    // An all-zero hash means that no system password is set, and the device list follows at once.
    if (!TwTunIsZero(g_twTun.systemPasswordHash, kTwTunHashLength)) {
        SetState(connection, kTwTunStateSystemPassword);
        TwTunSendSimple(connection, TT_MSG_TYPE_SYS_PASSWORD_REQ, port, 0, ReplyLevel(connection),
                        ReplyKey(connection));
        return;
    }
    SendDeviceList(connection, port);
}

// A wrong digest leaves the state as it is, so the client may try again until CountFailure ends
// the connection. If no system password is set by now, the response is accepted whatever it holds.
void OnSysPasswordResp(TwTunConnection* connection, const uint8_t* data, uint16_t port)
{
    const uint8_t* expected = g_twTun.systemPasswordHash;
    if (!TwTunIsZero(expected, kTwTunHashLength) && !SameDigest(expected, data + 3)) {
        DebugPrintf("TCPTunnel:  System password check failed on socket %x.\r\n", connection->socket);
        TwTunSendSimple(connection, kTwTunMsgSysPasswordStatus, port, 1, ReplyLevel(connection),
                        ReplyKey(connection));
        // Comes after the status message, because it may close the connection and the client
        // should still learn the reason.
        CountFailure(connection);
        return;
    }
    SendDeviceList(connection, port);
}

// Looks up the chosen device by its exact name and sends what the client needs for its connect2
// request. With no match the state stays at the device list, so another name can be tried.
void OnDeviceResp(TwTunConnection* connection, const uint8_t* data, uint32_t length, uint16_t port)
{
    const uint16_t nameLength = ReadU16(data + 3);
    if (nameLength > kTwTunPeerNameBytes) {
        DebugPrintf("TCPTunnel:  Device response name length too long at %d\r\n", nameLength);
        return;
    }
    // The name starts at byte 5, so an 11-byte message holds a name of at most 6. The unsigned
    // subtraction relies on the caller's minimum length check.
    if (nameLength > length - 5) {
        DebugPrintf("TCPTunnel:  Framed rx too small %d on socket %x for TT_MSG_TYPE_DEVICE_RESP\r\n",
                    static_cast<int>(length), connection->socket);
        return;
    }
    const uint8_t* name = data + 5;
    for (const TwTunPeer& peer : g_twTun.peers) {
        // Lengths are compared first, since the names carry no terminator; this also keeps a
        // prefix such as "ab" from matching "abc".
        if (!peer.inUse || peer.nameLength != nameLength || std::memcmp(peer.name, name, nameLength) != 0)
            continue;
        // The directory entry's type decides here, not the type the client announced in its hello.
        const bool phone = IsPhoneType(peer.deviceType);
        const uint8_t* blob1 = phone ? g_twTun.serverBlob : g_twTun.serverKey;
        const uint16_t blob1Length = phone ? g_twTun.serverBlobLength : kTwCryptKeyBlockLength;
        uint8_t* message = g_twTun.messageBuffer;
        uint8_t* out = PutHeader(message, TT_MSG_TYPE_HELLO2_RESP, port);
        std::memcpy(out, peer.id, kTwTunHashLength);
        std::memcpy(out + kTwTunHashLength, g_twTun.serverValue, kTwTunHashLength);
        // With the id at byte 3 and the server value at 23, the lengths land at 43 and 45 and the
        // blocks at 47, the offsets OnHello2Resp reads on the client. Both lengths are written
        // even if a block is empty.
        out = PutU16(PutU16(out + 2 * kTwTunHashLength, blob1Length), peer.blobLength);
        std::memcpy(out, blob1, blob1Length);
        std::memcpy(out + blob1Length, peer.blob, peer.blobLength);
        out += blob1Length + peer.blobLength;
        TwTunSendMessage(connection, ReplyLevel(connection), ReplyKey(connection), message,
                         static_cast<uint32_t>(out - message));
        SetState(connection, kTwTunStateConnect);
        return;
    }
    DebugPrintf("TCPTunnel:  No devices match name %.*s length %d\r\n", static_cast<int>(nameLength),
                reinterpret_cast<const char*>(name), nameLength);
}

// Ends every other connection of the same client instance, now that the
// new one has proved who it is.
void SupersedeOthers(TwTunConnection* connection)
{
    // A plain CONNECT carries no instance id and leaves it zero. Without this test such a client
    // would match the other connections that have none and end them.
    if (TwTunIsZero(connection->instanceId, kTwTunHashLength))
        return;
    bool any = false;
    for (TwTunConnection& other : g_twTun.connections) {
        if (&other == connection || !other.inUse ||
            std::memcmp(other.instanceId, connection->instanceId, kTwTunHashLength) != 0)
            continue;
        // Marked before the event goes out, so a handler that looks at the connection already
        // finds it ending.
        other.state = kTwTunStateTerminating;
        any = true;
        TwTunDispatch(other.channel, kTwTunEventTerminated, static_cast<uint32_t>(other.socket), nullptr, 0);
    }
    // The loop only marks connections and reports them; the timer is restarted once, however many
    // were marked.
    if (any)
        TwTunRestartTimer(0);
}

// Opens the connection: ends older ones of the same instance, makes a session key, sends it and
// reports the opening. Both the password and the no-password path end here.
void Authenticate(TwTunConnection* connection, uint16_t port)
{
    // Event handlers run during this function and may close the connection or cause its entry to
    // be reused. The index and socket noted now are what the later tests compare against.
    const int index = TwTunConnectionIndex(connection);
    const SOCKET socket = connection->socket;
    SupersedeOthers(connection);
    // The terminated events may have changed this entry; going on would open a connection that is
    // no longer the one that authenticated.
    if (!connection->inUse || connection->socket != socket)
        return;
    // Without a key nothing is sent and the state does not advance.
    if (TwCryptMakeSessionKey(connection->sessionKey) != 0) {
        DebugPrintf("TCPTunnel:  No session key for socket %x\r\n", socket);
        return;
    }
    SetState(connection, kTwTunStateOpen);
    DebugPrintf("TCPTunnel:  Connection authenticated on socket %x.\r\n", socket);
    if (const TwTunChannel* channel = TwTunFindChannelByPort(port))
        connection->channel = channel->id;
    // The reply goes first, so that whatever the service sends from its
    // opened event reaches a client that holds the key.
    uint8_t message[20];
    // Laid out as OnConnectResp reads it: status 0 at byte 3 and the session key from byte 4, 20
    // bytes in total. It is encrypted with the peer's own key, so only the holder of the matching
    // private key can read the session key.
    uint8_t* body = PutHeader(message, TT_MSG_TYPE_CONNECT_RESP, port);
    body[0] = 0;
    std::memcpy(body + 1, connection->sessionKey, kTwCryptSessionKeyLength);
    TwTunSendMessage(connection, PeerLevel(connection), connection->peerKey, message, sizeof message);
    mbedtls_platform_zeroize(message, sizeof message);
    // The opened event is reported only if the entry still holds the same socket after the send.
    if (g_twTun.connections[index].socket == socket)
        TwTunDispatch(connection->channel, kTwTunEventOpened, static_cast<uint32_t>(socket), nullptr, 0);
}

// Level 3 sends in clear: only a channel registered for it may carry it.
bool AcceptableLevel(uint32_t level, uint16_t port)
{
    // AES needs no channel lookup. A clear request on a port whose channel is registered for AES
    // is refused, so a client cannot lower the level by asking.
    if (level == kTwTunLevelAes)
        return true;
    const TwTunChannel* channel = TwTunFindChannelByPort(port);
    return level == kTwTunLevelClear && channel && channel->level == kTwTunLevelClear;
}

// Handles both connect requests. They share the level at byte 3, the network kind at 4 and the
// client id at 5; connect2 adds the instance id at 25, a password digest at 45 and two more bytes
// at 65 and 66. An unknown client or a refused level leaves the connection as it was.
void OnConnect(TwTunConnection* connection, const uint8_t* data, uint16_t port, bool connect2)
{
    const uint32_t level = data[3];
    TWTUN_TRACE(kTwTunTraceHandshake, "TCPTunnel:  Received CONNECT  LVL: %d  Port: %d  NetType: %d\r\n",
                static_cast<int>(level), port, data[4]);
    const TwTunPeer* peer = FindPeerById(data + 5);
    if (!peer) {
        DebugPrintf("TCPTunnel:  Unknown client on socket %x for TT_MSG_TYPE_CONNECT_CMD\r\n", connection->socket);
        return;
    }
    if (!AcceptableLevel(level, port)) {
        DebugPrintf("TCPTunnel:  Refused CONNECT level %d on socket %x\r\n", static_cast<int>(level),
                    connection->socket);
        return;
    }
    // A type is still missing only if the client skipped the hello, as a connection preamble
    // allows; one learned from a hello is kept. For a connect2 request the low bit of byte 65
    // turns a directory type 3 into 7.
    if (connection->peerType == 0)
        connection->peerType = (peer->deviceType == 3 && connect2 && (data[65] & 1)) ? 7 : peer->deviceType;
    connection->level = level;
    connection->netType = data[4];
    connection->netType2 = connect2 ? data[66] : 0;
    // Copied into the connection, so its replies do not depend on the directory entry staying as
    // it is.
    std::memcpy(connection->peerKey, peer->key, kTwCryptKeyBlockLength);
    std::memcpy(connection->peerId, peer->id, kTwTunHashLength);
    if (connect2)
        std::memcpy(connection->instanceId, data + 25, kTwTunHashLength);
    // An all-zero hash in the directory means that the client has no password and is let in by its
    // id.
    bool needed = !TwTunIsZero(peer->passwordHash, kTwTunHashLength);
    if (needed && connect2) {
        // A right digest in the request saves the round trip of asking. A missing or wrong one
        // falls through to the password request below.
        const uint8_t* offered = data + 45;
        if (SameDigest(offered, peer->passwordHash))
            needed = false;
        else if (!TwTunIsZero(offered, kTwTunHashLength))
            DebugPrintf("TCPTunnel:  Password check from CONNECT2 failed.\r\n");
    }
    if (!needed)
        return Authenticate(connection, port);
    TWTUN_TRACE(kTwTunTraceHandshake, "TCPTunnel:  Password required for CONNECT  Port: %d\r\n", port);
    SetState(connection, kTwTunStatePassword);
    TwTunSendSimple(connection, TT_MSG_TYPE_PASSWORD_REQ, port, 0, PeerLevel(connection), connection->peerKey);
}

// The client is looked up again by its stored id, so the check uses the password the directory
// holds now, which may have changed since the connect request.
void OnPasswordResp(TwTunConnection* connection, const uint8_t* data, uint16_t port)
{
    const TwTunPeer* peer = FindPeerById(connection->peerId);
    if (!peer) {
        DebugPrintf("TCPTunnel:  Unknown client on socket %x for TT_MSG_TYPE_PASSWORD_RESP\r\n", connection->socket);
        return;
    }
    if (!TwTunIsZero(peer->passwordHash, kTwTunHashLength) && !SameDigest(peer->passwordHash, data + 3)) {
        DebugPrintf("TCPTunnel:  Password check failed on socket %x.\r\n", connection->socket);
        // Gives the client a full wait for its next try. The state stays at password, where that
        // try is accepted.
        connection->countdown = kTwTunStateCountdowns[kTwTunStatePassword];
        TwTunSendSimple(connection, TT_MSG_TYPE_PASSWORD_STATUS, port, 1, PeerLevel(connection), connection->peerKey);
        CountFailure(connection);
        return;
    }
    Authenticate(connection, port);
}

// The old digest is at byte 3 and the new one at 23, as TwTunSendPasswordChange writes them. The
// reply's status is 0 if the password was changed and 1 if the old digest did not match.
void OnPasswordChangeReq(TwTunConnection* connection, const uint8_t* data, uint16_t port)
{
    TWTUN_TRACE(kTwTunTraceHandshake, "TCPTunnel:  Received PASSWORD CHANGE REQ  Port: %d\r\n", port);
    TwTunPeer* peer = FindPeerById(connection->peerId);
    if (!peer) {
        DebugPrintf("TCPTunnel:  Unknown client on socket %x for TT_MSG_TYPE_PASSWORD_CHANGE_REQ\r\n",
                    connection->socket);
        return;
    }
    uint8_t status = 0;
    if (SameDigest(data + 3, peer->passwordHash)) {
        // Writes to the shared directory, so the next connect of this client is checked against
        // the new digest; this connection stays open.
        std::memcpy(peer->passwordHash, data + 23, kTwTunHashLength);
    } else {
        DebugPrintf("TCPTunnel:  Old password check failed on socket %x.\r\n", connection->socket);
        status = 1;
    }
    TwTunSendSimple(connection, TT_MSG_TYPE_PASSWORD_CHANGE_RESP, port, status, kTwTunLevelAes,
                    connection->sessionKey);
}

} // namespace

// True means that the type fits the current state, even if its handler then refused the content.
// False makes the caller trace a message out of turn. Lengths were checked before the call.
bool TwTunHandleAccepted(TwTunConnection* connection, uint8_t type, uint8_t* data, uint32_t length)
{
    const uint16_t port = ReadU16(data + 1);
    const uint32_t state = connection->state;
    switch (type) {
    case TT_MSG_TYPE_HELLO_IND:
        if (state != kTwTunStateHello)
            return false;
        // A plain hello carries no device type, so the panel type is assumed; a hello2 names its
        // own.
        connection->peerType = kTwTunPanelDeviceType;
        TwTunSendSimple(connection, TT_MSG_TYPE_HELLO_RESP, port, 0, kTwTunLevelRsa, g_twTun.helloReplyEncryptKey);
        SetState(connection, kTwTunStateConnect);
        return true;
    case TT_MSG_TYPE_HELLO2_IND:
        // The phone state is reached through a preamble, the plain one without it; the extended
        // hello may follow either.
        if (state != kTwTunStateHello && state != kTwTunStatePhoneHello)
            return false;
        OnHello2(connection, data, port);
        return true;
    case TT_MSG_TYPE_SYS_PASSWORD_RESP:
        if (state != kTwTunStateSystemPassword)
            return false;
        OnSysPasswordResp(connection, data, port);
        return true;
    case TT_MSG_TYPE_DEVICE_RESP:
        if (state != kTwTunStateDeviceList)
            return false;
        OnDeviceResp(connection, data, length, port);
        return true;
    case TT_MSG_TYPE_CONNECT_CMD:
    case TT_MSG_TYPE_CONNECT2_CMD:
        if (state != kTwTunStateConnect)
            return false;
        OnConnect(connection, data, port, type == TT_MSG_TYPE_CONNECT2_CMD);
        return true;
    case TT_MSG_TYPE_PASSWORD_RESP:
        if (state != kTwTunStatePassword)
            return false;
        OnPasswordResp(connection, data, port);
        return true;
    case TT_MSG_TYPE_PASSWORD_CHANGE_REQ:
        if (state != kTwTunStateOpen)
            return false;
        OnPasswordChangeReq(connection, data, port);
        return true;
    default:
        return false;
    }
}

// A preamble is one RSA-sized block that is zero after its first byte, which selects the mode.
// Anything else returns false with the connection untouched.
bool TwTunCheckPreamble(TwTunConnection* connection, const uint8_t* block, uint32_t length)
{
    if (connection->role != 1 || length != kTwCryptRsaBlockLength || !TwTunIsZero(block + 1, length - 1))
        return false;
    switch (block[0]) {
    case 0:
        DebugPrintf("TCPTunnel:  DBG - DETECTED IPHONE PREAMBLE ==== switching modes\r\n");
        SetState(connection, kTwTunStatePhoneHello);
        connection->level = kTwTunLevelPhoneRsa;
        connection->phoneMode = 1;
        return true;
    // Kinds 1 and 2 go straight to the connect state, so no hello sets the peer type and OnConnect
    // takes it from the directory. Kind 0 still expects the extended hello.
    case 1:
        DebugPrintf("TCPTunnel:  DBG - DETECTED IPHONE CONNECTION PREAMBLE ==== switching modes\r\n");
        SetState(connection, kTwTunStateConnect);
        connection->level = kTwTunLevelPhoneRsa;
        connection->phoneMode = 1;
        return true;
    case 2:
        DebugPrintf("TCPTunnel:  DBG - DETECTED ANDROID CONNECTION PREAMBLE ==== switching modes\r\n");
        SetState(connection, kTwTunStateConnect);
        connection->level = kTwTunLevelRsa;
        // Cleared so that PeerLevel gives the ordinary RSA level to this client.
        connection->phoneMode = 0;
        return true;
    default:
        return false;
    }
}

void TwTunAcceptConnection(SOCKET listener)
{
    const SOCKET socket = WinSocketsAccept(listener, TwTunSocketCB, nullptr);
    if (socket == kInvalidSocket)
        return;
    TWTUN_TRACE(kTwTunTraceSocket, "TCPTunnel:  Server - Got new connection on socket %x\r\n", socket);
    // The connection starts in role 1 and without a channel; Authenticate assigns one from the
    // port in the client's request.
    TwTunConnection* connection = TwTunAllocConnection(1, socket, kTwTunNoChannel, kTwTunLevelRsa, 0, 0);
    if (!connection) {
        DebugPrintf("TCPTunnel:  Server - No free entry for new connection\r\n");
        // Without an entry nothing would own the socket, so it is closed here.
        WinSocketsClose(socket);
        return;
    }
    WinSocketsSetOptions(socket, kWinSocketsNoDelay);
    WinSocketsSetDeadPeerTimeout(socket, kTwTunDeadPeerMs);
    // The client speaks first; the countdown loaded here starts with the wait for its hello or
    // preamble.
    SetState(connection, kTwTunStateHello);
}

// Copies the peer into the first free entry under the tunnel lock. Returns false when the table is
// full. It does not look for an entry with the same id; FindPeerById returns the first one in
// table order.
bool TwTunAddPeer(const TwTunPeer& peer)
{
    CritSectGuard guard(&g_twTunLock);
    for (TwTunPeer& entry : g_twTun.peers) {
        if (entry.inUse)
            continue;
        entry = peer;
        // Set after the copy, so the entry counts as used whatever the caller left in that field.
        entry.inUse = 1;
        return true;
    }
    return false;
}
