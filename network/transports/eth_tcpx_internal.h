// Inside of the TCP routing transport, for its tests and fuzz target: the
// receive path and the route table without a tunnel.
#pragma once

#include "network/transports/eth_tcpx.h"

#include <cstdint>

// Handles one tunnel data message as the tunnel callback does.
void EthTCPxProcessRXData(uint16_t channel, uint32_t connection, const uint8_t* data, uint32_t length);

// The first route in use that matches every given key (any: 65535, all
// ones, 255); an entry's own 255 matches any key. -1 when none.
int EthTCPxFindRoute(uint32_t connection, uint16_t channel, uint8_t address, uint8_t virtualAddress);
