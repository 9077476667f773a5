/*
 * Binds a TCP socket to loopback port 0, so the system picks the port, then closes it and returns
 * the number.
 */
#include "tests/support/free_ports.h"

#include "host/net.h"

namespace quarro::test {

uint16_t FreeTcpPort()
{
    const host::NetSocket socket = host::NetCreate(host::NetProtocol::Tcp);
    host::NetAddress address = host::NetLoopbackAddress(0);
    host::NetBind(socket, address);
    host::NetGetLocalAddress(socket, &address);
    host::NetClose(socket);
    return address.port;
}

} // namespace quarro::test
