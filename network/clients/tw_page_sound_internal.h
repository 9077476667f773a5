// Inside of the page-and-sound service, for its tests.
#pragma once

// Back to the state before TwPageSoundInit: callbacks dropped.
void TwPageSoundResetForTests();
