// Feeds arbitrary relay messages (split at every 0xFF byte) to the relay's
// receive path without a tunnel. The queue stays within its bound and
// gives back exactly the bytes of the data messages that were kept.
#include "network/tunnel/tcp_proxy.h"
#include "network/tunnel/tw_tun.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TCPProxy proxy(kTwTunLevelAes);
    std::vector<uint8_t> expected;
    bool closed = false;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0xFF)
            continue;
        const uint8_t* message = data + start;
        const uint32_t length = uint32_t(i - start);
        if (length > 0 && message[0] == TP_MSG_TYPE_DATA_IND)
            expected.insert(expected.end(), message + 1, message + length);
        if (length > 0 && message[0] == TP_MSG_TYPE_CLOSE_IND)
            closed = true;
        proxy.ProcessRXData(1, 2, message, length);
        start = i + 1;
    }
    if (proxy.QueuedBytes() > kTcpProxyQueueLimit)
        std::abort();
    uint32_t status[kTcpProxyStatusWords];
    proxy.GetStatus(status);
    if (closed && !(status[0] & kTcpProxyEventClose))
        std::abort();
    std::vector<uint8_t> got;
    uint8_t buffer[97];
    for (int32_t count; (count = proxy.Receive(buffer, sizeof buffer)) > 0;)
        got.insert(got.end(), buffer, buffer + count);
    if (got != expected)
        std::abort();
    proxy.Close();
    return 0;
}
