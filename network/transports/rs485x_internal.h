// Inside of the RS-485 transport, for its tests and fuzz target.
#pragma once

#include <cstdint>

enum Rs485xState : uint32_t {
    kRs485xIdle = 0,
    kRs485xAwaitingEcho = 1,
    kRs485xBackingOff = 2,
    kRs485xEchoHeard = 3,
};

uint32_t Rs485xStateForTests();
// Back to the state before Rs485xInit, the timer cancelled.
void Rs485xResetForTests();
