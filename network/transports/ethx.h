// The Ethernet transport (transaction-layer transport 2) with broadcast
// discovery.
//
// Two blocking UDP sockets: the plain port (4100) carries bare transaction
// frames between peers that know each other's address (level 0); the
// discovery port (4200) carries discovery packets and routed frames that
// name their source and destination (level 1). A discovery table maps each
// peer's zylAddr to its IPv4 address and level. The reader thread, owned by
// the transport manager, runs EthxReaderLoop and with it the whole receive
// path. In composite mode frames for the co-resident loopback peer are
// relayed to the loopback transport.
//
// Anyone on the LAN can send to both ports, so a routed frame is taken only
// from the address the discovery table holds for its source node, and a
// known node that shows up at a new address keeps its old one until the
// old address has stopped answering a probe.
//
// Lock "EthXport CS" guards sockets, table, counters and the send buffer;
// it is released around TwtReceiveFrame and the discovery hook, and taken
// after "TWT CS" is released (the transaction layer calls EthxSendCB with
// its lock released). Order with the loopback transport: "EthXport CS",
// then "EthLoopXport CS".
#pragma once

#include "network/twt/twt.h"

#include <cstdint>

inline constexpr int kEthxTableEntries = 255;
inline constexpr int kEthxMaxBroadcastAddresses = 20;
inline constexpr int kEthxReceiveBufferBytes = 4096;
inline constexpr int kEthxSendBufferBytes = 255;
inline constexpr int kEthxMaxDatagram = 255; // prefix included
inline constexpr int kEthxCounterCount = 2;
inline constexpr uint32_t kEthxCounterSent = 0;
inline constexpr uint32_t kEthxCounterDelivered = 1;

inline constexpr uint8_t kEthxDiscoveryRequest = 0;
inline constexpr uint8_t kEthxDiscoveryAnnounce = 1;
inline constexpr uint8_t kEthxDiscoveryLevel1Request = 2;
inline constexpr uint8_t kEthxDiscoveryLevel1Announce = 3;
inline constexpr uint8_t kEthxRoutedData = 4;
inline constexpr uint8_t kEthxDeviceInformation = 6;
inline constexpr int kEthxDiscoveryBytes = 10; // types 0, 1 and 2; type 3 has one more

inline constexpr uint32_t kEthxFirstDiscoveryMs = 500;
inline constexpr uint32_t kEthxSearchPeriodMs = 3000;
inline constexpr uint32_t kEthxAnnouncePeriodMs = 60000;
inline constexpr uint8_t kEthxSearchRoundsAfterAnswer = 20;
// How long a known node's old address has to answer a probe before a new
// address replaces it.
inline constexpr uint32_t kEthxMoveConfirmMs = 3000;

// Results of EthxInit.
inline constexpr int kEthxOk = 0;
inline constexpr int kEthxAlreadyRunning = 1;
inline constexpr int kEthxNoSocket = 2;
inline constexpr int kEthxBindFailed = 3;

// Where the transport listens and sends. The program keeps the defaults;
// tests move everything onto free ports of the loopback interface so they
// can run side by side. Must be set before EthxInit.
struct EthxNetworkConfig {
    uint8_t bindAddress[4] = {0, 0, 0, 0}; // any local address
    uint16_t plainPort = 4100;
    uint16_t discoveryPort = 4200;
    uint16_t peerPlainPort = 4100;
    uint16_t peerDiscoveryPort = 4200;
    // Broadcast targets in host order; none: every interface's directed
    // broadcast address.
    uint32_t broadcastTargets[kEthxMaxBroadcastAddresses] = {};
    int broadcastTargetCount = 0;
};
void EthxSetNetworkConfig(const EthxNetworkConfig* config);

// One data message for EthxSendDataMessage.
struct EthxDataMessage {
    uint8_t source;
    uint8_t destination;
    int32_t minimumLevel;
    const uint8_t* header;
    uint16_t headerLength;
    const uint8_t* payload;
    uint16_t payloadLength;
};

using EthxDiscoveryHook = void (*)(uint8_t address, int32_t level, const uint8_t ipv4[4]);

int EthxInit(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer, uint8_t* sendBuffer);
int EthxInitComposite(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer,
                      uint8_t* sendBuffer);
void EthxSendCB(const TwtOutMsg* msg);
int EthxSendDataMessage(const EthxDataMessage* message); // 0 sent, 1 not
void EthxReaderLoop();
void EthxStop();
void EthxCloseSockets();
void EthxEnableLevel2Discovery(uint8_t on);
void EthxSetDiscoveryHook(EthxDiscoveryHook hook);
int GetIpFromZylAddr(uint8_t address, uint8_t ipv4[4], int32_t* level); // 0, or 4 not found
int EthxGetZylAddrFromIp(const uint8_t ipv4[4], uint8_t* address);   // 0, or 5 not found
void EthxClearStats();
void EthxIncStat(uint32_t index);
uint16_t EthxGetStat(uint32_t index);
