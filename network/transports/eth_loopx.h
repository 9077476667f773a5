// The loopback transport: transaction frames between this program and one
// co-resident program over UDP on 127.0.0.1.
//
// Datagram: [source zylAddr] then the transaction frame. Role 1 (this
// program) binds 4102 and sends to 4101; role 2 the other way round. The
// peer's node address is learnt from the first byte of its datagrams, which
// are taken only from 127.0.0.1 and the peer's port. Role 1 registers as
// transaction-layer transport 2 and role 2 reports as 5. When the Ethernet
// transport runs too it owns id 2 and relays to this one (composite mode).
//
// The socket belongs to the socket service: reads happen on its thread.
// Lock "EthLoopXport CS" is released before TwtReceiveFrame; the Ethernet
// transport may call EthLoopxSendDataMessage with its own lock held
// ("EthXport CS" comes first).
#pragma once

#include "network/twt/twt.h"

#include <cstdint>

inline constexpr int kEthLoopxReceiveBufferBytes = 4096;
inline constexpr int kEthLoopxSendBufferBytes = 256;
inline constexpr uint8_t kEthLoopxNoPeer = 255;
inline constexpr uint32_t kEthLoopxCounterSent = 0;
inline constexpr uint32_t kEthLoopxCounterReceived = 1;

inline constexpr int kEthLoopxOk = 0;
inline constexpr int kEthLoopxAlreadyRunning = 1;
inline constexpr int kEthLoopxNoSocket = 2;
inline constexpr int kEthLoopxBindFailed = 3;

// The two ports; the program keeps the defaults, tests pick free ones.
// Role 1 binds role1Port and sends to role2Port. Set before EthLoopxInit.
struct EthLoopxPorts {
    uint16_t role1Port = 4102;
    uint16_t role2Port = 4101;
};
void EthLoopxSetPorts(const EthLoopxPorts* ports);

struct EthLoopxDataMessage {
    uint8_t source;
    uint8_t destination; // not sent: everything received is for the receiver
    const uint8_t* header;
    uint16_t headerLength;
    const uint8_t* payload;
    uint16_t payloadLength;
};

int EthLoopxInit(uint8_t ownAddress, uint8_t* receiveBuffer, uint8_t* sendBuffer, uint32_t role);
void EthLoopxSendCB(const TwtOutMsg* msg);
int EthLoopxSendDataMessage(const EthLoopxDataMessage* message); // 0 sent, 1 refused
uint8_t EthLoopxGetRemoteAddr();
void EthLoopxStop();
void EthLoopxCloseSocket();
void EthLoopxClearStats();
void EthLoopxIncStat(uint32_t index);
uint16_t EthLoopxGetStat(uint32_t index);
