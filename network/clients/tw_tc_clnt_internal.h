// Inside of the command client, for its tests.
#pragma once

#include <cstdint>

// Back to the state before TwTcClntInit; timers still armed are cancelled.
void TwTcClntResetForTests();
// Blocks of the message pool not given out now.
int TwTcClntFreeBuffersForTests();
// The tag the next queued command takes.
void TwTcClntSetTagCounterForTests(uint8_t tag);
