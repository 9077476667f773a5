// Feeds arbitrary tunnel data messages to the routing transport's receive
// path, in server mode (routes are added from DATA and ROUTE messages) or
// client mode (after the open event's wildcard route), without a tunnel.
// The first byte picks the mode and the connection; the rest is split into
// messages at every 0xFF byte. Each input starts from an empty table.
#include "network/transports/eth_tcpx.h"
#include "network/transports/eth_tcpx_internal.h"
#include "network/tunnel/tw_tun.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool client = data[0] & 1;
    const uint32_t connection = (data[0] >> 1) & 3;
    EthTCPxInit(client ? kEthTCPxModeClient : kEthTCPxModeServer, 20, 100, 120);
    if (client)
        EthTCPxTunnelCB(nullptr, kTwTunEventOpened, 1, connection, nullptr, 0);
    size_t start = 1;
    for (size_t i = 1; i <= size; ++i) {
        if (i == size || data[i] == 0xFF) {
            EthTCPxTunnelCB(nullptr, kTwTunEventData, 1, connection, const_cast<uint8_t*>(data + start),
                            static_cast<uint32_t>(i - start));
            start = i + 1;
        }
    }
    int inUse = 0;
    for (const EthTCPxRoute& route : EthTCPxRoutes())
        inUse += route.inUse;
    if (inUse > kEthTCPxRouteCount)
        std::abort();
    EthTCPxTunnelCB(nullptr, kTwTunEventClosed, 1, connection, nullptr, 0);
    for (const EthTCPxRoute& route : EthTCPxRoutes()) {
        if (route.inUse && route.connection == connection)
            std::abort();
    }
    EthTCPxShutdown();
    return 0;
}
