// Inside of the loopback transport, for its fuzz target: the receive path
// without a socket.
#pragma once

#include <cstdint>

// Handles one datagram as the socket callback does after reading it.
void EthLoopxHandleDatagram(const uint8_t* data, int length, const uint8_t fromIp[4], uint16_t fromPort);

// Takes address, role and buffers as EthLoopxInit does, with no socket.
void EthLoopxInitWithoutSocket(uint8_t ownAddress, uint8_t* receiveBuffer, uint8_t* sendBuffer, uint32_t role);
