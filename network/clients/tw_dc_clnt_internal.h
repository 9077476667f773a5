// Inside of the batched-value client, for its tests.
#pragma once

#include <cstdint>

// Back to the state before TwDcClntInit.
void TwDcClntResetForTests();
// Bytes of the batch in use, and whether it holds a key.
uint8_t TwDcClntUsedForTests();
bool TwDcClntInUseForTests();
// Blocks of the message pool not given out now.
int TwDcClntFreeBuffersForTests();
