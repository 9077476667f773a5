// Inside of the transport manager, shared by its source files.
#pragma once

#include "platform/critsect.h"

#include <cstdint>

// Cancels a timer for good: the id is cleared under the lock first, so a
// callback that fires meanwhile finds it gone and does nothing; then waits
// for a callback already running. Never from a timer callback.
void CancelRetryTimer(CritSect* lock, uint16_t* timer);
