// A loopback TCP port for a test's server or a port nobody answers on.
#pragma once

#include <cstdint>

namespace quarro::test {

// A loopback TCP port that nothing listens on right now; another process
// may take it before the caller binds it, so servers try again on failure.
uint16_t FreeTcpPort();

} // namespace quarro::test
