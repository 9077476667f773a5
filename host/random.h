// Random bytes from the system's source, for nonces.
#pragma once

#include <cstddef>

namespace host {

// Fills out with length random bytes; false when the source fails.
bool RandomBytes(void* out, size_t length);

} // namespace host
