// Datagrams on the loopback transport's port. The input is a run of records
// [flags][length][datagram], flags bit 0 choosing the peer's port or another
// one and bit 1 the sender address 127.0.0.1 or 127.0.0.2.
#include "fuzz/twt_fuzz_support.h"
#include "network/transports/eth_loopx.h"
#include "network/transports/eth_loopx_internal.h"

namespace {

uint8_t g_receive[kEthLoopxReceiveBufferBytes];
uint8_t g_send[kEthLoopxSendBufferBytes];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::StartTwt({{kTwtTransportEthernet, 1500, 500, EthLoopxSendCB}});
    EthLoopxInitWithoutSocket(20, g_receive, g_send, 1);
    fuzz_support::ForEachRecord<1>(data, size, [](const uint8_t* header, uint8_t* datagram, size_t length) {
        const EthLoopxPorts ports;
        const uint8_t from[4] = {127, 0, 0, static_cast<uint8_t>(1 + ((header[0] >> 1) & 1))};
        const uint16_t port = (header[0] & 1) ? ports.role2Port : ports.role1Port;
        EthLoopxHandleDatagram(datagram, static_cast<int>(length), from, port);
    });
    return 0;
}
