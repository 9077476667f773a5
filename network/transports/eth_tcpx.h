// The TCP routing transport (transaction-layer transport 4): carries
// transaction frames to the control processor over the tunnel's service
// port 5152.
//
// Each tunnel connection is a route to one or more nodes. The two ends tell
// each other their node addresses with ROUTE messages [0][address]... and
// carry frames in DATA messages [1][destination][source] + frame. In client
// mode (the desktop edition) the first connection adds a wildcard route that
// carries every destination. Frames for the own address go to the
// transaction layer; in server mode frames for other nodes go on to the
// Ethernet transport. The transport also tells the transaction layer which
// nodes of transport 4 are reachable.
//
// Threads and locks: tunnel events arrive on "WinSockets" with the tunnel's
// lock held, sends come from the thread that transmits for the transaction
// layer, the route timer runs on "WinTimer". Lock "EthTCPXport CS" guards
// the route table and counters and is never held while calling the tunnel,
// the transaction layer or the Ethernet transport.
#pragma once

#include "network/twt/twt.h"

#include <array>
#include <cstdint>

inline constexpr uint8_t ETHTCPX_MSG_TYPE_ROUTE = 0;
inline constexpr uint8_t ETHTCPX_MSG_TYPE_DATA = 1;

inline constexpr uint32_t kEthTCPxModeServer = 0;
inline constexpr uint32_t kEthTCPxModeClient = 1;
inline constexpr int kEthTCPxRouteCount = 100;
inline constexpr uint16_t kEthTCPxMaxFrame = 4093; // header and payload
inline constexpr uint16_t kEthTCPxBufferSize = 4096;
inline constexpr uint32_t kEthTCPxRouteTimerMs = 10000;
inline constexpr uint8_t kEthTCPxAnyAddress = 255;
inline constexpr uint16_t kEthTCPxAnyChannel = 65535;
inline constexpr uint32_t kEthTCPxAnyConnection = 0xFFFFFFFFu;

// The transport's registration with the transaction layer.
inline constexpr uint16_t kEthTCPxLargestFrame = 1500;
inline constexpr uint16_t kEthTCPxRetryPeriodMs = 500;

// Counters, published as diagnostic variables 64950 to 64964.
enum EthTCPxStat : uint32_t {
    kEthTCPxStatFramesSent = 0,
    kEthTCPxStatDataEvents = 1,
    kEthTCPxStatRouteSends = 2,
    kEthTCPxStatNoRoute = 3,
    kEthTCPxStatTooBig = 4,
    kEthTCPxStatNoVirtualAddress = 5,
    kEthTCPxStatNoRouteBuffer = 6,
    kEthTCPxStatTooShort = 7,
    kEthTCPxStatOpened = 8,
    kEthTCPxStatClosed = 9,
    kEthTCPxStatRoutesReceived = 10,
    kEthTCPxStatDataReceived = 11,
    kEthTCPxStatDataNoRoute = 12,
    kEthTCPxStatDelivered = 13,
    kEthTCPxStatForwarded = 14,
};
inline constexpr uint32_t kEthTCPxStatCount = 15;

struct EthTCPxRoute {
    uint16_t channel = kEthTCPxAnyChannel; // 65535 free
    uint32_t connection = kEthTCPxAnyConnection;
    uint8_t address = kEthTCPxAnyAddress;
    uint8_t virtualAddress = kEthTCPxAnyAddress;
    uint8_t inUse = 0;
};

using EthTCPxConnStateCB = void (*)(uint32_t state, void* context);

// 0; 1 when already running. Client mode opens the tunnel channel (level 2)
// and starts the route timer; server mode registers a server channel.
int EthTCPxInit(uint32_t mode, uint8_t ownAddress, uint8_t virtualLow, uint8_t virtualHigh);
void EthTCPxSendCB(const TwtOutMsg* msg);
// 1 sent, 0 not.
int EthTCPxSendData(uint8_t ownAddress, uint8_t destination, const uint8_t* header, uint16_t headerLength,
                    const uint8_t* payload, uint16_t payloadLength);
void EthTCPxTunnelCB(void* context, uint32_t event, uint16_t channel, uint32_t connection, uint8_t* data,
                     uint32_t length);
// Told 0 when a client connection opens and 1 when it closes.
void EthTCPxSetConnStateCB(EthTCPxConnStateCB callback, void* context);
// Stops for good: no re-announcement and no reopening; closes the tunnel
// channels. A later EthTCPxInit starts afresh.
void EthTCPxShutdown();

void EthTCPxClearStats();
void EthTCPxIncStat(uint32_t index);
uint16_t EthTCPxGetStat(uint32_t index);

// The routes in use, for diagnostics and tests.
std::array<EthTCPxRoute, kEthTCPxRouteCount> EthTCPxRoutes();
