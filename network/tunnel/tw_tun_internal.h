// Inside of the tunnel module: its tables and the functions its files share.
// Everything here is used with "TWTun CS" held. Tests and the fuzz target
// also reach the message handler and the directory through it.
#pragma once

#include "network/tunnel/tw_crypt.h"
#include "network/tunnel/tw_tun.h"
#include "platform/critsect.h"
#include "platform/win_sockets.h"

#include <cstdint>

struct TwTunChannel {
    uint16_t id = kTwTunNoChannel;
    uint16_t port = 0;
    TwTunChannelCB dispatch = nullptr;
    TwTunChannelCB callback = nullptr;
    void* context = nullptr;
    uint8_t shared = 0;
    uint32_t level = 0;
};

struct TwTunConnection {
    uint32_t role = 0; // 0 client, 1 accepted
    uint32_t netType = 0;
    uint32_t netType2 = 0;
    uint32_t peerType = 0;
    uint16_t deframer = 65535;
    SOCKET socket = kInvalidSocket;
    uint16_t channel = kTwTunNoChannel;
    uint32_t state = 0;
    uint8_t countdown = 0;
    uint8_t inUse = 0;
    uint32_t level = 0;
    uint8_t sessionKey[kTwCryptSessionKeyLength] = {};
    uint8_t peerKey[kTwCryptKeyBlockLength] = {};
    uint8_t instanceId[kTwTunHashLength] = {};
    uint8_t peerId[kTwTunHashLength] = {};
    uint8_t rxBuffer[kTwTunBufferSize] = {};
    uint8_t block[kTwCryptRsaBlockLength] = {};
    uint8_t gathered = 0;
    uint8_t firstBlockPending = 1;
    uint8_t phoneMode = 0;
    uint8_t helloText = 0;
    // Whether the connect now under way goes to the relay port with the
    // JSON hello switched on; decided by the one connect routine.
    uint8_t jsonNow = 0;
    // Accepted side: wrong passwords so far; the connection ends at the
    // third.
    uint8_t passwordFailures = 0;
    // Client: handshake blocks that did not decrypt.
    uint8_t decryptFailures = 0;
    // A close was asked of the socket service; whatever still arrives before
    // it is reported is dropped unread.
    uint8_t closing = 0;
};

// A known client of the accepted side.
struct TwTunPeer {
    uint8_t id[kTwTunHashLength] = {};
    uint8_t inUse = 0;
    uint8_t key[kTwCryptKeyBlockLength] = {};
    uint8_t passwordHash[kTwTunHashLength] = {};
    uint8_t name[kTwTunPeerNameBytes] = {};
    uint16_t nameLength = 0;
    uint32_t deviceType = 0;
    uint8_t blob[kTwTunBlobBytes] = {};
    uint16_t blobLength = 0;
    uint16_t b = 0;
    uint16_t a = 0;
    uint8_t c = 0;
};

struct TwTunState {
    bool initialised = false;
    TwTunChannel channels[kTwTunChannelCount];
    TwTunConnection connections[kTwTunConnectionCount];
    TwTunPeer peers[kTwTunPeerCount];
    uint16_t nextChannelId = 0;

    uint8_t helloEncryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t phoneHelloEncryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t helloDecryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t phoneHelloDecryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t helloReplyEncryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t phoneHelloReplyEncryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t helloReplyDecryptKey[kTwCryptKeyBlockLength] = {};
    uint8_t phoneHelloReplyDecryptKey[kTwCryptKeyBlockLength] = {};

    uint8_t serverKey[kTwCryptKeyBlockLength] = {};
    uint8_t serverPrivateKey[kTwCryptKeyBlockLength] = {};
    uint8_t phoneServerKey[kTwCryptKeyBlockLength] = {};
    uint8_t phoneServerPrivateKey[kTwCryptKeyBlockLength] = {};
    uint8_t serverBlob[kTwTunBlobBytes] = {};
    uint16_t serverBlobLength = 0;
    uint8_t serverValue[kTwTunHashLength] = {};

    uint8_t panelId[kTwTunHashLength] = {};
    uint8_t panelPrivateKey[kTwCryptKeyBlockLength] = {};
    uint8_t instanceId[kTwTunHashLength] = {};
    uint8_t clientBlob[kTwTunBlobBytes] = {};
    uint16_t clientBlobLength = 0;
    uint8_t serverInfoKnown = 0;

    uint8_t passwordHash[kTwTunHashLength] = {};
    uint8_t systemPasswordHash[kTwTunHashLength] = {};
    uint8_t systemPassword[kTwTunHashLength] = {};

    char primaryHost[kTwTunHostBytes + 1] = {};
    uint16_t primaryPort = 0;
    char relayHost[kTwTunHostBytes + 1] = {};
    uint16_t relayPort = 0;
    uint8_t usePrimary = 1;
    uint8_t localNetwork = 0;

    char uid[kTwTunUidBytes + 1] = {};
    uint8_t guid[16] = {};
    uint8_t jsonHello = 0;

    uint32_t sessionOpen = 0;
    uint8_t attempts = 0;
    SOCKET listenSocket = kInvalidSocket;
    uint16_t stateTimerId = 65535;
    TwTunStateCB stateCB = nullptr;
    void* stateContext = nullptr;
    uint16_t traceMask = kTwTunTraceMaskDefault;

    // The frame slot being fed now. A reset from inside one of its frame
    // callbacks keeps the slot taken until the feed ends, so that the rest
    // of the feed never reaches a connection that would take the slot.
    uint16_t receivingSlot = 65535;
    uint16_t deferredSlot = 65535;

    uint8_t messageBuffer[kTwTunBufferSize] = {};
    uint8_t frameBuffer[kTwTunBufferSize] = {};
    uint8_t scratch[kTwTunBufferSize] = {};
};

extern TwTunState g_twTun;
extern CritSect g_twTunLock;

#define TWTUN_TRACE(bit, ...)                 \
    do {                                      \
        if (g_twTun.traceMask & (bit))        \
            DebugPrintf(__VA_ARGS__);         \
    } while (0)

// Tables (tw_tun.cpp).
TwTunChannel* TwTunFindChannel(uint16_t id);
TwTunChannel* TwTunFindChannelByPort(uint16_t port);
TwTunConnection* TwTunFindConnection(SOCKET socket);
int TwTunConnectionIndex(const TwTunConnection* connection);
TwTunConnection* TwTunAllocConnection(uint32_t role, SOCKET socket, uint16_t channel, uint32_t level,
                                      uint8_t phoneMode, uint8_t helloText);
// Closes the socket, frees the frame slot and resets the record, then ends
// the session when no connection is open any more.
void TwTunCloseRecord(TwTunConnection* connection);
void TwTunResetRecord(TwTunConnection* connection);
// Back to state 0 without a socket, for the timer to reconnect: the socket
// is closed and the block gathering and deframer start afresh.
void TwTunDropSocket(TwTunConnection* connection, uint8_t countdown);
void TwTunEndSessionIfIdle();
// Asks the socket service to report the socket closed; from now on the
// connection's incoming bytes are dropped.
void TwTunRequestClose(TwTunConnection* connection);
void TwTunReportState(uint32_t code);
void TwTunDispatch(uint16_t channelId, uint32_t event, uint32_t connection, uint8_t* data, uint32_t length);
bool TwTunIsZero(const uint8_t* bytes, uint32_t length);
// Starts a connect of a client record to the selected host: cut at ':', the
// JSON hello decided by the port. False when it could not start; the record
// then has no socket.
bool TwTunConnect(TwTunConnection* connection);
void TwTunSwitchHosts();
void TwTunRestartTimer(uint32_t ms);

// Messages and handshake (tw_tun_messages.cpp).
void TwTunFrameCB(uint16_t slotId, uint8_t* data, uint32_t length);
void TwTunHandleMessage(TwTunConnection* connection, uint8_t* data, uint32_t length);
void TwTunStartHandshake(TwTunConnection* connection);
bool TwTunSendMessage(TwTunConnection* connection, uint32_t level, const uint8_t* key, const uint8_t* message,
                      uint32_t length);
bool TwTunSendSimple(TwTunConnection* connection, uint8_t type, uint16_t port, uint8_t value, uint32_t level,
                     const uint8_t* key);
bool TwTunSendDataMessage(TwTunConnection* connection, uint16_t port, const uint8_t* data, uint32_t length);
bool TwTunSendHeartbeat(TwTunConnection* connection, uint16_t port);
bool TwTunSendPasswordResp(TwTunConnection* connection, uint16_t port, const uint8_t hash[kTwTunHashLength]);
bool TwTunSendPasswordChange(TwTunConnection* connection, uint16_t port, const uint8_t oldHash[kTwTunHashLength],
                             const uint8_t newHash[kTwTunHashLength]);
uint16_t TwTunConnectionPort(const TwTunConnection* connection);
// Builds the relay hello into out (256 bytes): its length, or 0 when the
// escaped uid does not let it fit 255 characters.
uint32_t TwTunFormatJsonHello(const char* uid, const uint8_t guid[16], char* out);

// Accepted side (tw_tun_server.cpp). Each returns whether the message was
// one of its own.
bool TwTunHandleAccepted(TwTunConnection* connection, uint8_t type, uint8_t* data, uint32_t length);
// The first block of an accepted connection did not decrypt: is it one of
// the preambles of other device types? Switches the connection when it is.
bool TwTunCheckPreamble(TwTunConnection* connection, const uint8_t* block, uint32_t length);
void TwTunAcceptConnection(SOCKET listener);
// Adds a known client to the directory (the accepted side's provisioning);
// false when it is full.
bool TwTunAddPeer(const TwTunPeer& peer);

// Socket events, receive path and state timer (tw_tun_engine.cpp).
void TwTunSocketCB(SOCKET socket, uint32_t event, void* context, uint32_t length, void* data);
uint32_t TwTunReceive(TwTunConnection* connection, const uint8_t* data, uint32_t length);
void TwTunStateTimerCB(uint32_t id);
