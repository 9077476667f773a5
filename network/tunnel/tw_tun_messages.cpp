// Tunnel messages: the checks every received frame passes, the client half
// of the handshake that the panel runs, the open connection's messages, the
// writers through which every message leaves, and the relay's JSON hello.
#include "network/tunnel/tw_tun_internal.h"

#include "network/tunnel/tun_frame.h"
#include "platform/debug_trace.h"

#include <mbedtls/platform_util.h>

#include <cstdio>
#include <cstring>

namespace {

// Counts characters without the terminator, so the buffers that hold the text are one larger, 256
// bytes.
constexpr uint32_t kJsonHelloMaxChars = 255;

// Multi-byte fields travel high byte first: the bytes 0x01 0x2C read as 300. It reads two bytes
// unchecked, so the caller must have tested the length already.
uint16_t ReadU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Writes the three bytes that a message starts with, the type and then the port high byte first,
// and returns where the body begins. Body offset 0 is therefore data[3] for the handler that
// receives the message.
uint8_t* PutHeader(uint8_t* out, uint8_t type, uint16_t port)
{
    out[0] = type;
    out[1] = static_cast<uint8_t>(port >> 8);
    out[2] = static_cast<uint8_t>(port);
    return out + 3;
}

// The level and key that open connections send with. Only AES and clear
// connections are ever opened; anything else is refused here as well, so
// that a session key is never taken for an RSA key block.
bool OpenLevel(const TwTunConnection* connection, uint32_t* level)
{
    if (connection->level != kTwTunLevelAes && connection->level != kTwTunLevelClear) {
        DebugPrintf("TCPTunnel:  Refused open-connection level %u on socket %x\r\n",
                    static_cast<unsigned>(connection->level), connection->socket);
        // The output level stays unset on refusal, so a caller must test the result before it uses
        // the level.
        return false;
    }
    *level = connection->level;
    return true;
}

// Only traces. The message is dropped, and the connection keeps its state and its running
// countdown. The name is printed with an explicit length because a string view need not end in a
// zero byte.
void WrongState(const TwTunMessageInfo& info, const TwTunConnection* connection)
{
    TWTUN_TRACE(kTwTunTraceHandshake, "TCPTunnel:  Wrong state to receive %.*s state %d\r\n",
                static_cast<int>(info.stateName.size()), info.stateName.data(), static_cast<int>(connection->state));
}

// The state is also the index into the countdown table, so it must be one the table covers.
// Entering a state reloads its countdown, even when the connection is in that state already; a
// caller that wants another value sets it afterwards, as OnConnectResp does.
void SetState(TwTunConnection* connection, uint32_t state)
{
    connection->state = state;
    connection->countdown = kTwTunStateCountdowns[state];
}

// Answers the hello reply with the connect request. Its 25 bytes are 3 of header, the level, the
// network kind and the 20-byte panel id. The level named here is the one wanted once the
// connection is open; the request itself goes out under RSA with the server's key.
void OnHelloResp(TwTunConnection* connection, uint16_t port)
{
    const TwTunState& s = g_twTun;
    uint8_t message[25];
    uint8_t* body = PutHeader(message, TT_MSG_TYPE_CONNECT_CMD, port);
    body[0] = static_cast<uint8_t>(connection->level);
    body[1] = s.localNetwork ? 1 : 2;
    std::memcpy(body + 2, s.panelId, kTwTunHashLength);
    TwTunSendMessage(connection, kTwTunLevelRsa, s.serverKey, message, sizeof message);
    SetState(connection, kTwTunStateConnect);
}

// An all-zero digest means that no password is stored. The connection then parks in the password
// state until TwTunSubmitPassword supplies one, puts it back in the connect state and sends the
// response. With a digest at hand the state stays at connect, which is where the status and the
// connect response are accepted.
void OnPasswordReq(TwTunConnection* connection, uint16_t port)
{
    TwTunState& s = g_twTun;
    if (TwTunIsZero(s.passwordHash, kTwTunHashLength)) {
        SetState(connection, kTwTunStatePassword);
        TwTunReportState(kTwTunCodePasswordNeeded);
        return;
    }
    TwTunSendPasswordResp(connection, port, s.passwordHash);
}

// Acts on status 1 alone; with another value the digest and the countdown stay as they are.
void OnPasswordStatus(TwTunConnection* connection, const uint8_t* data)
{
    if (data[3] != 1)
        return;
    // A refused digest is forgotten at once, so that the next attempt asks
    // the application again instead of presenting it once more.
    mbedtls_platform_zeroize(g_twTun.passwordHash, kTwTunHashLength);
    // Cuts the wait short instead of letting the connect state's full countdown run. The state
    // itself does not change.
    connection->countdown = 1;
    TwTunReportState(kTwTunCodeWrongPassword);
}

// Takes the session key and opens the connection. Byte 3 is the status, where only 0 means
// accepted, and the key follows from byte 4. On another status the connection stays in the connect
// state.
void OnConnectResp(TwTunConnection* connection, const uint8_t* data, uint16_t port)
{
    TwTunState& s = g_twTun;
    if (data[3] != 0)
        return;
    // The key must be in place before the opened event goes out, because a service may send from
    // that event and the open-connection writers encrypt with this key.
    std::memcpy(connection->sessionKey, data + 4, kTwCryptSessionKeyLength);
    SetState(connection, kTwTunStateOpen);
    // The flag is shared by the whole tunnel, not kept per connection. Only the connection that
    // finds it clear reports the session and resets the attempt count; later ones open without a
    // second report.
    if (!s.sessionOpen) {
        s.sessionOpen = 1;
        TwTunReportState(kTwTunCodeSessionOpen);
        s.attempts = 0;
    }
    // Replaces the countdown that SetState has just loaded, so it has to come after that call.
    connection->countdown = kTwTunNoCountdown;
    if (const TwTunChannel* channel = TwTunFindChannelByPort(port))
        connection->channel = channel->id;
    // Comes last, when the state, key and channel are final, since the service's handler may act
    // on the connection at once.
    TwTunDispatch(connection->channel, kTwTunEventOpened, static_cast<uint32_t>(connection->socket), nullptr, 0);
}

// The payload starts at byte 5, after the header and a two-byte length. The frame may be longer
// than the declared payload; the surplus is not passed on.
void OnDataInd(TwTunConnection* connection, uint8_t* data, uint32_t length)
{
    const uint32_t declared = ReadU16(data + 3);
    // A frame of 12 bytes can carry at most 7, so a declared 7 passes and 8 is refused. The
    // subtraction is unsigned and relies on the minimum length checked in TwTunHandleMessage being
    // at least 5 for this type.
    if (declared > length - 5) {
        DebugPrintf("TCPTunnel:  Message length too big %d on socket %x for TT_MSG_TYPE_DATA_IND\r\n",
                    static_cast<int>(declared), connection->socket);
        return;
    }
    TwTunDispatch(connection->channel, kTwTunEventData, static_cast<uint32_t>(connection->socket), data + 5, declared);
}

// Echoes the four bytes after the header unchanged, so the sender can match the reply to its ping.
// The reply is 3 + 4 = 7 bytes.
void OnPingCmd(TwTunConnection* connection, const uint8_t* data, uint16_t port)
{
    uint32_t level = 0;
    if (!OpenLevel(connection, &level))
        return;
    uint8_t message[7];
    std::memcpy(PutHeader(message, TT_MSG_TYPE_PING_RESP, port), data + 3, 4);
    TwTunSendMessage(connection, level, connection->sessionKey, message, sizeof message);
}

// The messages of an open connection, for both roles. Returns whether the
// type was one of them.
bool HandleOpen(TwTunConnection* connection, const TwTunMessageInfo& info, uint8_t* data, uint32_t length,
                uint16_t port)
{
    switch (info.type) {
    case TT_MSG_TYPE_DATA_IND:
    case TT_MSG_TYPE_HEARTBEAT_IND:
    case TT_MSG_TYPE_PING_CMD:
    case TT_MSG_TYPE_PING_RESP:
        break;
    default:
        return false;
    }
    if (connection->state != kTwTunStateOpen) {
        WrongState(info, connection);
        // Still counts as handled, so that the caller neither offers the message to the handshake
        // handlers nor traces it a second time.
        return true;
    }
    if (info.type == TT_MSG_TYPE_DATA_IND)
        OnDataInd(connection, data, length);
    else if (info.type == TT_MSG_TYPE_PING_CMD)
        OnPingCmd(connection, data, port);
    // Heartbeats and ping replies also end here; they are accepted but need no action of their
    // own.
    return true;
}

// The device list of the extended handshake. This program never chooses a
// device, so its entries go unread and the connection waits for the list's
// time-out.
void OnDeviceList(TwTunConnection* connection)
{
    SetState(connection, kTwTunStateDeviceList);
}

// Stores what the panel hands out and answers with the connect2 request. The panel id is at byte
// 3, the server value at 23, the two block lengths at 43 and 45, and the blocks themselves from 47
// on.
void OnHello2Resp(TwTunConnection* connection, const uint8_t* data, uint32_t length, uint16_t port)
{
    TwTunState& s = g_twTun;
    std::memcpy(s.panelId, data + 3, kTwTunHashLength);
    std::memcpy(s.serverValue, data + 23, kTwTunHashLength);
    const uint32_t length1 = ReadU16(data + 43);
    const uint32_t length2 = ReadU16(data + 45);
    // Both lengths are at most 65535, so the 32-bit sum cannot wrap. Nothing is copied unless both
    // blocks lie inside the message, and a block is taken only at the exact length of its
    // destination; otherwise the key held before stays in use.
    if (47 + length1 + length2 <= length) {
        if (length1 == kTwCryptKeyBlockLength)
            std::memcpy(s.serverKey, data + 47, kTwCryptKeyBlockLength);
        // The second block is found by the declared length of the first, whether or not the first
        // was taken.
        if (length2 == kTwCryptKeyBlockLength)
            std::memcpy(s.panelPrivateKey, data + 47 + length1, kTwCryptKeyBlockLength);
    }
    s.serverInfoKnown = 1;
    // The 67 bytes are 3 of header, 2 of level and network kind, three 20-byte values and 2 last
    // bytes that stay zero from the initializer. The accepted side reads those two at offsets 65
    // and 66.
    uint8_t message[67] = {};
    uint8_t* body = PutHeader(message, TT_MSG_TYPE_CONNECT2_CMD, port);
    body[0] = static_cast<uint8_t>(connection->level);
    body[1] = s.localNetwork ? 1 : 2;
    std::memcpy(body + 2, s.panelId, kTwTunHashLength);
    std::memcpy(body + 22, s.instanceId, kTwTunHashLength);
    // With no password stored this field is all zero, which OnConnect on the accepted side takes
    // as no password offered, and it then asks for one.
    std::memcpy(body + 42, s.passwordHash, kTwTunHashLength);
    TwTunSendMessage(connection, kTwTunLevelRsa, s.serverKey, message, sizeof message);
    // The buffer held the password digest. A plain memset on a local about to go out of scope
    // could be optimized away; this call is not.
    mbedtls_platform_zeroize(message, sizeof message);
    SetState(connection, kTwTunStateConnect);
}

// As with the tunnel password, an all-zero value means that none is stored, and the application is
// asked.
void OnSysPasswordReq(TwTunConnection* connection, uint16_t port)
{
    TwTunState& s = g_twTun;
    if (TwTunIsZero(s.systemPassword, kTwTunHashLength)) {
        SetState(connection, kTwTunStateSystemPassword);
        TwTunReportState(kTwTunCodeSystemPasswordNeeded);
        return;
    }
    uint8_t message[23];
    std::memcpy(PutHeader(message, TT_MSG_TYPE_SYS_PASSWORD_RESP, port), s.systemPassword, kTwTunHashLength);
    // Uses the hello key, because the handshake delivers the server key only later, with the
    // hello2 response.
    TwTunSendMessage(connection, kTwTunLevelRsa, s.helloEncryptKey, message, sizeof message);
    mbedtls_platform_zeroize(message, sizeof message);
    // Back to the state in which the device list, the hello2 response or a repeated request is
    // accepted, with a fresh countdown.
    SetState(connection, kTwTunStatePhoneHello);
}

// The client's state table: each message type is accepted in a single state. A handled message
// returns from its case; a break means the type came at the wrong time and falls to the trace at
// the end.
void HandleClient(TwTunConnection* connection, const TwTunMessageInfo& info, uint8_t* data, uint32_t length,
                  uint16_t port)
{
    const uint32_t state = connection->state;
    switch (info.type) {
    case TT_MSG_TYPE_HELLO_RESP:
        if (state == kTwTunStateHello)
            return OnHelloResp(connection, port);
        break;
    case TT_MSG_TYPE_PASSWORD_REQ:
        if (state == kTwTunStateConnect)
            return OnPasswordReq(connection, port);
        break;
    case TT_MSG_TYPE_PASSWORD_STATUS:
        if (state == kTwTunStateConnect)
            return OnPasswordStatus(connection, data);
        break;
    case TT_MSG_TYPE_CONNECT_RESP:
        if (state == kTwTunStateConnect)
            return OnConnectResp(connection, data, port);
        break;
    case TT_MSG_TYPE_PASSWORD_CHANGE_RESP:
        if (state == kTwTunStateOpen)
            return TwTunReportState(data[3] == 0 ? kTwTunCodePasswordChanged : kTwTunCodePasswordChangeRefused);
        break;
    // The extended handshake of other device types: the panel (type 1)
    // never enters state 3, so only the system password status reaches it.
    case TT_MSG_TYPE_DEVICE_REQ:
    case TT_MSG_TYPE_DEVICE2_REQ:
        if (state == kTwTunStatePhoneHello)
            return OnDeviceList(connection);
        break;
    case TT_MSG_TYPE_HELLO2_RESP:
        if (state == kTwTunStatePhoneHello)
            return OnHello2Resp(connection, data, length, port);
        break;
    case TT_MSG_TYPE_SYS_PASSWORD_REQ:
        if (state == kTwTunStatePhoneHello)
            return OnSysPasswordReq(connection, port);
        break;
    case kTwTunMsgSysPasswordStatus:
        if (state == kTwTunStateConnect) {
            if (data[3] == 1) {
                connection->countdown = 1;
                TwTunReportState(kTwTunCodeWrongSystemPassword);
            }
            return;
        }
        break;
    default:
        // The accepted side's messages.
        break;
    }
    WrongState(info, connection);
}

void AppendEscaped(const char* text, char* out, size_t* length, size_t capacity, bool* fits)
{
    for (const char* p = text; *p && *fits; ++p) {
        char escaped[8];
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character in the test below.
        const auto byte = static_cast<unsigned char>(*p);
        int count;
        if (byte == '"' || byte == '\\')
            count = std::snprintf(escaped, sizeof escaped, "\\%c", byte);
        else if (byte < 0x20)
            count = std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        else
            count = std::snprintf(escaped, sizeof escaped, "%c", byte);
        if (*length + static_cast<size_t>(count) > capacity) {
            *fits = false;
            return;
        }
        std::memcpy(out + *length, escaped, static_cast<size_t>(count));
        *length += static_cast<size_t>(count);
    }
}

// Goes straight to the socket, neither framed nor encrypted, unlike the messages sent through
// TwTunSendMessage. A failure is only logged, and the binary hello still follows.
void SendJsonHello(TwTunConnection* connection)
{
    char text[kJsonHelloMaxChars + 1];
    const uint32_t length = TwTunFormatJsonHello(g_twTun.uid, g_twTun.guid, text);
    if (length == 0 || WinSocketsSend(connection->socket, text, length) != 0) {
        DebugPrintf("TCPTunnel:  DBG - CONNECT failed to send JSON on socket %X\r\n", connection->socket);
        return;
    }
    TWTUN_TRACE(kTwTunTraceSocket, "SocketCallback() %s\r\n", text);
}

} // namespace

// Returns the length of the text, or 0 if it does not fit. The output must have room for 256
// characters. A null uid is written as an empty string.
uint32_t TwTunFormatJsonHello(const char* uid, const uint8_t guid[16], char* out)
{
    char escapedUid[kJsonHelloMaxChars + 1];
    size_t uidLength = 0;
    bool fits = true;
    AppendEscaped(uid ? uid : "", escapedUid, &uidLength, kJsonHelloMaxChars, &fits);
    if (!fits)
        return 0;
    escapedUid[uidLength] = '\0';
    // Widened before shifting, so that a first byte of 0x80 or more does not shift into the sign
    // bit of an int. The bytes 12 34 56 78 (hex) print as 12345678.
    const uint32_t data1 =
        (uint32_t{guid[0]} << 24) | (uint32_t{guid[1]} << 16) | (uint32_t{guid[2]} << 8) | uint32_t{guid[3]};
    // snprintf returns the length the full text would have had, which is how the check below
    // detects a cut: 255 is accepted, 256 refused. A uid that fitted on its own can still fail
    // here, once the fixed text is added.
    const int length = std::snprintf(
        out, kJsonHelloMaxChars + 1,
        "{ \"protocol\": %i, \"uid\": \"%s\", \"guid\": \"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\", "
        "\"role\": \"%s\" }",
        1, escapedUid, data1, ReadU16(guid + 4), ReadU16(guid + 6), guid[8], guid[9], guid[10], guid[11], guid[12],
        guid[13], guid[14], guid[15], "skrimo");
    // Cut JSON would be refused by the relay and could end inside an escape.
    if (length < 0 || static_cast<uint32_t>(length) > kJsonHelloMaxChars) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<uint32_t>(length);
}

// Returns 0 when the connection has no channel.
uint16_t TwTunConnectionPort(const TwTunConnection* connection)
{
    const TwTunChannel* channel = TwTunFindChannel(connection->channel);
    return channel ? channel->port : 0;
}

// The common way out: the message is framed into the shared frame buffer, encrypted there in
// place, and sent. The message must therefore not lie in the frame buffer itself, and two sends
// must not overlap. False means that a step failed; the connection's state is left to the caller.
bool TwTunSendMessage(TwTunConnection* connection, uint32_t level, const uint8_t* key, const uint8_t* message,
                      uint32_t length)
{
    TwTunState& s = g_twTun;
    if (connection->socket == kInvalidSocket)
        return false;
    const uint32_t framed = TunFrameEncode(message, length, s.frameBuffer, kTwTunBufferSize);
    if (framed == 0 || framed == kTunFrameNoFit)
        return false;
    // Encryption may lengthen the data, so it gets the buffer's full capacity, and its result, not
    // the framed length, is what is sent.
    const uint32_t encrypted = TwTunEncrypt(level, key, s.frameBuffer, framed, kTwTunBufferSize);
    if (encrypted == 0)
        return false;
    if (WinSocketsSend(connection->socket, s.frameBuffer, encrypted) != 0) {
        DebugPrintf("TCPTunnel:  Write failed on socket %x  gle %d\r\n", connection->socket, host::NetLastError());
        return false;
    }
    return true;
}

// Sends a message whose body is a single byte, four bytes in total.
bool TwTunSendSimple(TwTunConnection* connection, uint8_t type, uint16_t port, uint8_t value, uint32_t level,
                     const uint8_t* key)
{
    uint8_t message[4];
    PutHeader(message, type, port)[0] = value;
    return TwTunSendMessage(connection, level, key, message, sizeof message);
}

// Refuses empty, null and oversized data before anything is written. For 300 bytes the length
// field is 0x01 0x2C and the message is 305 bytes long.
bool TwTunSendDataMessage(TwTunConnection* connection, uint16_t port, const uint8_t* data, uint32_t length)
{
    if (length == 0 || !data)
        return false;
    if (length > kTwTunMaxDataPayload) {
        DebugPrintf("TCPTunnel:  Message to big to send.  Size %d\r\n", static_cast<int>(length));
        return false;
    }
    uint32_t level = 0;
    if (!OpenLevel(connection, &level))
        return false;
    // Built in the message buffer because TwTunSendMessage writes the framed form to the frame
    // buffer while reading this one.
    uint8_t* message = g_twTun.messageBuffer;
    uint8_t* body = PutHeader(message, TT_MSG_TYPE_DATA_IND, port);
    body[0] = static_cast<uint8_t>(length >> 8);
    body[1] = static_cast<uint8_t>(length);
    std::memcpy(body + 2, data, length);
    return TwTunSendMessage(connection, level, connection->sessionKey, message, length + 5);
}

bool TwTunSendHeartbeat(TwTunConnection* connection, uint16_t port)
{
    uint32_t level = 0;
    return OpenLevel(connection, &level) &&
           TwTunSendSimple(connection, TT_MSG_TYPE_HEARTBEAT_IND, port, 0, level, connection->sessionKey);
}

// Leaves the state alone: a caller must have the connection in the connect state, or the panel's
// answer is dropped as out of turn.
bool TwTunSendPasswordResp(TwTunConnection* connection, uint16_t port, const uint8_t hash[kTwTunHashLength])
{
    uint8_t message[23];
    std::memcpy(PutHeader(message, TT_MSG_TYPE_PASSWORD_RESP, port), hash, kTwTunHashLength);
    const bool sent = TwTunSendMessage(connection, kTwTunLevelRsa, g_twTun.serverKey, message, sizeof message);
    mbedtls_platform_zeroize(message, sizeof message);
    return sent;
}

// The old digest goes first, then the new one: 3 + 20 + 20 = 43 bytes. The level is fixed, so the
// connection must be an open AES one, as TwTunChangePassword selects.
bool TwTunSendPasswordChange(TwTunConnection* connection, uint16_t port, const uint8_t oldHash[kTwTunHashLength],
                             const uint8_t newHash[kTwTunHashLength])
{
    uint8_t message[43];
    uint8_t* body = PutHeader(message, TT_MSG_TYPE_PASSWORD_CHANGE_REQ, port);
    std::memcpy(body, oldHash, kTwTunHashLength);
    std::memcpy(body + kTwTunHashLength, newHash, kTwTunHashLength);
    const bool sent = TwTunSendMessage(connection, kTwTunLevelAes, connection->sessionKey, message, sizeof message);
    mbedtls_platform_zeroize(message, sizeof message);
    return sent;
}

void TwTunStartHandshake(TwTunConnection* connection)
{
    // Set before the channel lookup, so the hello countdown is loaded even when the connection has
    // no channel and nothing is sent.
    SetState(connection, kTwTunStateHello);
    const TwTunChannel* channel = TwTunFindChannel(connection->channel);
    if (!channel)
        return;
    // The JSON text has to precede the binary hello, and it is sent only if the tunnel and this
    // connection both ask for it and a hello text is set.
    if (g_twTun.jsonHello && connection->jsonNow && connection->helloText)
        SendJsonHello(connection);
    if (!TwTunSendSimple(connection, TT_MSG_TYPE_HELLO_IND, channel->port, 0, kTwTunLevelRsa,
                         g_twTun.helloEncryptKey))
        TwTunDropSocket(connection, 2);
}

// Finds the connection that owns the deframer slot. The in-use test comes first, since a free
// entry may still carry an old slot number.
void TwTunFrameCB(uint16_t slotId, uint8_t* data, uint32_t length)
{
    for (TwTunConnection& connection : g_twTun.connections) {
        if (connection.inUse && connection.deframer == slotId)
            return TwTunHandleMessage(&connection, data, length);
    }
    DebugPrintf("TCPTunnel:  No channel object for message\r\n");
}

// Checks run from general to specific: a readable header, a known type, that type's minimum
// length, then a port with a registered channel. A frame that fails one is logged and dropped
// without touching the connection.
void TwTunHandleMessage(TwTunConnection* connection, uint8_t* data, uint32_t length)
{
    if (length < 3) {
        DebugPrintf("TCPTunnel:  Framed rx too small %d on socket %x\r\n", static_cast<int>(length),
                    connection->socket);
        return;
    }
    const TwTunMessageInfo* info = TwTunFindMessage(data[0]);
    if (!info) {
        DebugPrintf("TCPTunnel:  Unknown message type %d\r\n", data[0]);
        return;
    }
    // This is what lets the handlers read their fixed offsets without testing the length again. A
    // handler that reads further needs a larger minimum in the message table; variable parts are
    // checked by the handlers themselves.
    if (length < info->minLength) {
        DebugPrintf("TCPTunnel:  Framed rx too small %d on socket %x for %.*s\r\n", static_cast<int>(length),
                    connection->socket, static_cast<int>(info->identifier.size()), info->identifier.data());
        return;
    }
    const uint16_t port = ReadU16(data + 1);
    if (!TwTunFindChannelByPort(port)) {
        DebugPrintf("TCPTunnel:  No connection object for message\r\n");
        return;
    }
    // Tried before the roles part, because data, heartbeats and pings are the same for both ends.
    if (HandleOpen(connection, *info, data, length, port))
        return;
    if (connection->role == 1) {
        if (!TwTunHandleAccepted(connection, info->type, data, length))
            WrongState(*info, connection);
        return;
    }
    HandleClient(connection, *info, data, length, port);
}
