// Inside of the list client, for its tests.
#pragma once

#include <cstdint>

struct TwSlListView {
    uint32_t state;
    uint32_t fetchState;
    uint16_t size;
    uint16_t start;
    uint16_t count;
    uint16_t limitAhead;
    uint8_t batch;
    uint8_t generation;
    uint8_t requestTag;
    uint8_t unrequestedCountdown;
    uint8_t failureCountdown;
    uint32_t options;
};

namespace TwSLClient {

// Back to the state before Init; timers still armed are cancelled.
void ResetForTests();
// The record of (listId, transport, node); false when there is none.
bool ListForTests(uint16_t listId, uint32_t transport, uint8_t node, TwSlListView* out);
void SetRequestCounterForTests(uint8_t value);
// Runs one sweep of the expiry timer, or one renewal, now.
void RunExpirySweepForTests();
void RunRenewalForTests();

} // namespace TwSLClient
