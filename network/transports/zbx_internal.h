// Inside of the ZigBee transport, for its tests and fuzz target.
#pragma once

#include <cstdint>

uint32_t ZbxStateForTests();
uint32_t ZbxModeForTests();
uint8_t ZbxNetworkUpForTests();
uint8_t ZbxBusyForTests();
// Back to the state before the first ZbxInit, timers cancelled.
void ZbxResetForTests();
