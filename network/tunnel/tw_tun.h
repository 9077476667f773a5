// The TCP tunnel: carries the panel's services to the control processor over
// TCP, directly or through a relay service.
//
// Each service opens a channel named by its service port; every client
// channel gets a TCP connection of its own, which runs the handshake (an RSA
// hello, a connect request naming the panel by the SHA-1 of its public key,
// an optional password exchange, a connect reply with an AES session key)
// and then carries the service's data, framed (tun_frame.h) and encrypted
// (tw_crypt.h). A server channel makes the tunnel listen on the loopback
// address; accepted connections run the other half of the handshake against
// a directory of known clients.
//
// Threads and locks: one recursive lock, "TWTun CS", guards all module state.
// Socket events arrive on the "WinSockets" thread, the 5000 ms state timer
// runs on "WinTimer"; both hold the lock for their whole run, so channel and
// state callbacks run with it held. A service may call tunnel operations from
// inside its callback; a service that takes a lock of its own inside its
// callback must never hold that lock while it calls the tunnel, so that the
// tunnel's lock always comes first.
//
// Secrets: key blocks, session keys and password digests never reach a
// trace, and the module wipes its copies when it no longer needs them.
#pragma once

#include "network/tunnel/tw_crypt.h"

#include <array>
#include <cstdint>
#include <string_view>

// Service ports named in every tunnel message.
inline constexpr uint16_t kTwTunPortTcpRelay = 5150;
inline constexpr uint16_t kTwTunPortHttpProxy = 5151;
inline constexpr uint16_t kTwTunPortRouting = 5152;
inline constexpr uint16_t kTwTunProcessorPort = 4110;
inline constexpr uint16_t kTwTunRelayPort = 8192;

inline constexpr int kTwTunChannelCount = 10;
inline constexpr int kTwTunConnectionCount = 10;
inline constexpr int kTwTunPeerCount = 10;
inline constexpr uint32_t kTwTunBufferSize = 20480;
inline constexpr uint16_t kTwTunNoChannel = 65535;
inline constexpr uint32_t kTwTunNoConnection = 0xFFFFFFFFu;
inline constexpr uint32_t kTwTunHostBytes = 1023;
inline constexpr uint32_t kTwTunUidBytes = 259;
inline constexpr uint32_t kTwTunHashLength = 20;
inline constexpr uint32_t kTwTunBlobBytes = 2048;
inline constexpr uint32_t kTwTunPeerNameBytes = 256;

// The state timer and its countdowns, in ticks of that timer.
inline constexpr uint32_t kTwTunStateTimerMs = 5000;
inline constexpr uint8_t kTwTunNoCountdown = 255;
// A vanished peer is noticed within about a minute (heartbeats keep data in
// flight on every open connection).
inline constexpr uint32_t kTwTunDeadPeerMs = 60000;

// Work bounds of the receive path. Each RSA block costs a private-key
// operation, so one read event of a connection in its handshake takes at
// most this many blocks before the lock is let go; a client connection whose
// handshake replies fail to decrypt this often is not talking to the
// processor and is closed.
inline constexpr uint32_t kTwTunHandshakeBlocksPerRead = 8;
inline constexpr uint8_t kTwTunDecryptFailureLimit = 3;

// Payload bound of a data message. The frame (every byte possibly escaped)
// must also fit the 20480-byte frame buffer, so without escapes the largest
// payload that goes out is 20472 bytes.
inline constexpr uint32_t kTwTunMaxDataPayload = 20475;
inline constexpr uint32_t kTwTunLargestUnescapedPayload = kTwTunBufferSize - 8;

// The panel's own device type in the extended handshake.
inline constexpr uint32_t kTwTunPanelDeviceType = 1;

inline constexpr uint16_t kTwTunTraceMaskDefault = 0xFFF5;
inline constexpr uint16_t kTwTunTraceHandshake = 1;
inline constexpr uint16_t kTwTunTraceData = 2;
inline constexpr uint16_t kTwTunTraceSocket = 4;
inline constexpr uint16_t kTwTunTraceReceive = 8;

// Channel events.
inline constexpr uint32_t kTwTunEventOpened = 0;
inline constexpr uint32_t kTwTunEventOpenFailed = 1;
inline constexpr uint32_t kTwTunEventClosed = 2;
inline constexpr uint32_t kTwTunEventData = 3;
inline constexpr uint32_t kTwTunEventTerminated = 4;

// State codes of TwTunStateCB.
inline constexpr uint32_t kTwTunCodeSessionOpen = 0;
inline constexpr uint32_t kTwTunCodeSessionEnded = 1;
inline constexpr uint32_t kTwTunCodePasswordNeeded = 2;
inline constexpr uint32_t kTwTunCodePasswordChanged = 3;
inline constexpr uint32_t kTwTunCodePasswordChangeRefused = 4;
inline constexpr uint32_t kTwTunCodeWrongPassword = 6;
inline constexpr uint32_t kTwTunCodeClosedInHandshake = 7;
inline constexpr uint32_t kTwTunCodeSystemPasswordNeeded = 8;
inline constexpr uint32_t kTwTunCodeWrongSystemPassword = 9;

// Connection states.
inline constexpr uint32_t kTwTunStateIdle = 0;
inline constexpr uint32_t kTwTunStateHello = 2;
inline constexpr uint32_t kTwTunStatePhoneHello = 3;
inline constexpr uint32_t kTwTunStateDeviceList = 4;
inline constexpr uint32_t kTwTunStateConnect = 5;
inline constexpr uint32_t kTwTunStatePassword = 6;
inline constexpr uint32_t kTwTunStateOpen = 7;
inline constexpr uint32_t kTwTunStateTerminating = 8;
inline constexpr uint32_t kTwTunStateSystemPassword = 9;

// Message types.
inline constexpr uint8_t TT_MSG_TYPE_HELLO_IND = 0;
inline constexpr uint8_t TT_MSG_TYPE_HELLO_RESP = 1;
inline constexpr uint8_t TT_MSG_TYPE_DEVICE_REQ = 4;
inline constexpr uint8_t TT_MSG_TYPE_DEVICE_RESP = 5;
inline constexpr uint8_t TT_MSG_TYPE_CONNECT_CMD = 6;
inline constexpr uint8_t TT_MSG_TYPE_CONNECT_RESP = 7;
inline constexpr uint8_t TT_MSG_TYPE_PASSWORD_REQ = 8;
inline constexpr uint8_t TT_MSG_TYPE_PASSWORD_RESP = 9;
inline constexpr uint8_t TT_MSG_TYPE_PASSWORD_STATUS = 10;
inline constexpr uint8_t TT_MSG_TYPE_PASSWORD_CHANGE_REQ = 11;
inline constexpr uint8_t TT_MSG_TYPE_PASSWORD_CHANGE_RESP = 12;
inline constexpr uint8_t TT_MSG_TYPE_DATA_IND = 13;
inline constexpr uint8_t TT_MSG_TYPE_HEARTBEAT_IND = 14;
inline constexpr uint8_t TT_MSG_TYPE_HELLO2_IND = 15;
inline constexpr uint8_t TT_MSG_TYPE_HELLO2_RESP = 16;
inline constexpr uint8_t TT_MSG_TYPE_CONNECT2_CMD = 17;
inline constexpr uint8_t TT_MSG_TYPE_PING_CMD = 18;
inline constexpr uint8_t TT_MSG_TYPE_PING_RESP = 19;
inline constexpr uint8_t TT_MSG_TYPE_SYS_PASSWORD_REQ = 20;
inline constexpr uint8_t TT_MSG_TYPE_SYS_PASSWORD_RESP = 21;
inline constexpr uint8_t kTwTunMsgSysPasswordStatus = 22;
inline constexpr uint8_t TT_MSG_TYPE_DEVICE2_REQ = 25;

// Every message is [type][u16 service port][body]; this is the smallest
// frame each type may have, the name its wrong-state trace uses and the
// identifier its too-small trace ends in.
struct TwTunMessageInfo {
    uint8_t type;
    uint16_t minLength;
    std::string_view stateName;
    std::string_view identifier;
};

inline constexpr std::array<TwTunMessageInfo, 22> kTwTunMessages = {{
    {TT_MSG_TYPE_HELLO_IND, 4, "HELLO", "TT_MSG_TYPE_HELLO_IND"},
    {TT_MSG_TYPE_HELLO_RESP, 4, "HELLO RESP", "TT_MSG_TYPE_HELLO_RESP"},
    {TT_MSG_TYPE_DEVICE_REQ, 5, "DEVICE REQ", "TT_MSG_TYPE_DEVICE_REQ"},
    {TT_MSG_TYPE_DEVICE_RESP, 5, "DEVICE RESP", "TT_MSG_TYPE_DEVICE_RESP"},
    {TT_MSG_TYPE_CONNECT_CMD, 25, "CONNECT", "TT_MSG_TYPE_CONNECT_CMD"},
    {TT_MSG_TYPE_CONNECT_RESP, 20, "CONNECT RESP", "TT_MSG_TYPE_CONNECT_RESP"},
    {TT_MSG_TYPE_PASSWORD_REQ, 4, "PASSWORD REQ", "TT_MSG_TYPE_PASSWORD_REQ"},
    {TT_MSG_TYPE_PASSWORD_RESP, 23, "PASSWORD RESP", "TT_MSG_TYPE_PASSWORD_RESP"},
    {TT_MSG_TYPE_PASSWORD_STATUS, 4, "PASSWORD STATUS", "TT_MSG_TYPE_PASSWORD_STATUS"},
    {TT_MSG_TYPE_PASSWORD_CHANGE_REQ, 43, "PASSWORD CHANGE REQ", "TT_MSG_TYPE_PASSWORD_CHANGE_REQ"},
    {TT_MSG_TYPE_PASSWORD_CHANGE_RESP, 4, "PASSWORD CHANGE RESP", "TT_MSG_TYPE_PASSWORD_CHANGE_RESP"},
    {TT_MSG_TYPE_DATA_IND, 5, "DATA IND", "TT_MSG_TYPE_DATA_IND"},
    {TT_MSG_TYPE_HEARTBEAT_IND, 4, "HEARTBEAT", "TT_MSG_TYPE_HEARTBEAT_IND"},
    {TT_MSG_TYPE_HELLO2_IND, 4, "HELLO2", "TT_MSG_TYPE_HELLO2_IND"},
    {TT_MSG_TYPE_HELLO2_RESP, 47, "HELLO2 RESP", "TT_MSG_TYPE_HELLO2_RESP"},
    {TT_MSG_TYPE_CONNECT2_CMD, 67, "CONNECT2", "TT_MSG_TYPE_CONNECT2_CMD"},
    {TT_MSG_TYPE_PING_CMD, 7, "PING CMD", "TT_MSG_TYPE_PING_CMD"},
    {TT_MSG_TYPE_PING_RESP, 7, "PING RESP", "TT_MSG_TYPE_PING_RESP"},
    {TT_MSG_TYPE_SYS_PASSWORD_REQ, 4, "SYS PASSWORD REQ", "TT_MSG_TYPE_SYS_PASSWORD_REQ"},
    {TT_MSG_TYPE_SYS_PASSWORD_RESP, 23, "SYS PASSWORD RESP", "TT_MSG_TYPE_SYS_PASSWORD_RESP"},
    {kTwTunMsgSysPasswordStatus, 4, "SYS PASSWORD STATUS", "TT_MSG_TYPE_PASSWORD_STATUS"},
    {TT_MSG_TYPE_DEVICE2_REQ, 5, "DEVICE2 REQ", "TT_MSG_TYPE_DEVICE2_REQ"},
}};

// The row of a message type; null for types outside the set.
const TwTunMessageInfo* TwTunFindMessage(uint8_t type);

// Countdown on entering each state, by state (0 is the reconnect wait).
inline constexpr std::array<uint8_t, 10> kTwTunStateCountdowns = {2, 0, 10, 10, 6, 6, 6, 255, 0, 6};

using TwTunChannelCB = void (*)(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                                uint32_t length);
using TwTunStateCB = void (*)(void* context, uint32_t code);

// The eight hello key blocks (256 bytes each, null for none), by role.
struct TwTunHelloKeys {
    const uint8_t* helloEncryptKey;            // a client encrypts its hello (level 1)
    const uint8_t* phoneHelloEncryptKey;       // ... at level 4
    const uint8_t* helloDecryptKey;            // the accepted side decrypts the hello
    const uint8_t* phoneHelloDecryptKey;
    const uint8_t* helloReplyEncryptKey;       // the accepted side encrypts its replies
    const uint8_t* phoneHelloReplyEncryptKey;
    const uint8_t* helloReplyDecryptKey;       // a client decrypts them
    const uint8_t* phoneHelloReplyDecryptKey;
};

// Resets every table, makes the relay hello's GUID, stores the arguments
// (null keys and hash as zeros, null texts as empty; hosts longer than
// kTwTunHostBytes are cut) and starts the state timer. 0; 1 when already
// initialised. The frame codec (TunFrameInit), the timer and the socket
// services must be running.
uint32_t TwTunInit(const TwTunHelloKeys* keys, const char* primaryHost, uint16_t primaryPort, const char* relayHost,
                   uint16_t relayPort, const uint8_t systemPasswordHash[kTwTunHashLength], const char* uid,
                   uint8_t jsonHello);
// Stops the timer, closes every socket, frees the frame slots and wipes the
// module's secrets. No callback runs. A later TwTunInit may follow.
void TwTunShutdown();

uint32_t TwTunSetServerInfo(const uint8_t* serverKey, const uint8_t* serverPrivateKey, const uint8_t* phoneServerKey,
                            const uint8_t* phoneServerPrivateKey, const uint8_t* blob, uint16_t blobLength,
                            const uint8_t serverValue[kTwTunHashLength]);
uint32_t TwTunSetServerPasswords(const uint8_t* panelPublicKey, const uint8_t* panelPrivateKey, const uint8_t* blob,
                                 uint16_t blobLength, const uint8_t* panelIdGiven, const uint8_t* instanceId);
uint32_t TwTunSetStateCB(TwTunStateCB callback, void* context);

uint8_t TwTunIsConnected();
bool TwTunIsUsingRelay();
// Copies the primary host, or the relay host when the primary is empty, into
// out (kTwTunHostBytes + 1 bytes). 1 with an empty text when both are empty.
uint32_t TwTunGetHostName(char* out);
uint32_t TwTunSelectPrimaryHost(uint8_t usePrimary);
uint32_t TwTunSetHosts(const char* primaryHost, uint16_t primaryPort, const char* relayHost, uint16_t relayPort,
                       uint8_t localNetwork);

// The channel id, or kTwTunNoChannel when no record is free or the level is
// not 2 (AES) or 3 (clear): the RSA levels serve the handshake only.
uint16_t TwTunOpenClientChannel(uint32_t level, uint16_t port, TwTunChannelCB callback, void* context);
uint16_t TwTunOpenServerChannel(uint16_t port, TwTunChannelCB callback, void* context);
// Frees the channel and closes its connections without callbacks. 1 when no
// channel has that id.
uint32_t TwTunCloseChannel(uint16_t channel);
// 0 when the data message went to the socket service; 1 otherwise.
uint32_t TwTunSendData(uint16_t channel, uint32_t connection, uint32_t length, const uint8_t* data);
uint32_t TwTunTxPending(uint16_t channel, uint32_t connection);

// Stores the digest the client presents and answers every connection that
// waits for it. 0.
uint32_t TwTunSubmitPassword(const uint8_t hash[kTwTunHashLength]);
// Sends a password change on the first open AES connection; 0 when sent.
uint32_t TwTunChangePassword(const uint8_t oldHash[kTwTunHashLength], const uint8_t newHash[kTwTunHashLength]);

// The password digest: SHA-1 over the password's UTF-16LE bytes followed by
// the 20-byte salt of the display program. 1 (digest untouched) for more than
// 255 characters, which the wire's 8-bit count cannot describe.
inline constexpr uint32_t kTwTunMaxPasswordChars = 255;
uint32_t TwTunDigestPassword(std::u16string_view password, const uint8_t salt[kTwTunHashLength],
                             uint8_t digest[kTwTunHashLength]);

// The trace mask (bits kTwTunTrace*).
void TwTunSetTraceMask(uint16_t mask);
