// Inside of the Ethernet transport, for its tests and fuzz targets: the
// receive path without sockets.
#pragma once

#include <cstdint>

// Handles one datagram as the reader thread does after reading it.
void EthxHandleDatagram(bool discoveryPort, const uint8_t* data, int length, const uint8_t fromIp[4]);

// Takes address, system id and buffers as EthxInit does, with no sockets and
// no discovery timer, so the receive path can be fed bytes directly.
void EthxInitWithoutSockets(uint8_t ownAddress, const uint8_t systemId[8], uint8_t* receiveBuffer,
                            uint8_t* sendBuffer, bool composite);
