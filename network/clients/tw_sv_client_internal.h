// Inside of the system-variable client, for its tests.
#pragma once

#include <cstdint>

// Back to the state before TwSvClientInit; the renewal timer is cancelled.
void TwSvClientResetForTests();
// The state of the entry for (transport, node, id); kTwSvFree when none.
uint32_t TwSvClientStateForTests(uint32_t transport, uint8_t node, uint16_t id);
void TwSvClientSetTagCounterForTests(uint8_t tag);
