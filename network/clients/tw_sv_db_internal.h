// Inside of the system-variable store, for its tests.
#pragma once

#include <cstdint>

// Brings the store back to the state before TwSvDbInit: values, expiries and
// the change callback are dropped.
void TwSvDbResetForTests();
// Number of values held.
uint32_t TwSvDbCountForTests();
