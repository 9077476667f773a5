// Datagrams on the Ethernet transport's two ports: discovery packets, routed
// frames and plain frames. The input is a run of records
// [flags][length][datagram], flags bit 0 the discovery port and bits 1-2 the
// sender (one of four loopback addresses).
#include "fuzz/twt_fuzz_support.h"
#include "network/transports/ethx.h"
#include "network/transports/ethx_internal.h"

namespace {

constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
uint8_t g_receive[kEthxReceiveBufferBytes];
uint8_t g_send[kEthxSendBufferBytes];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::StartTwt({{kTwtTransportEthernet, 1500, 500, EthxSendCB}});
    EthxInitWithoutSockets(20, kSystemId, g_receive, g_send, false);
    fuzz_support::ForEachRecord<1>(data, size, [](const uint8_t* header, uint8_t* datagram, size_t length) {
        const uint8_t from[4] = {127, 0, 0, static_cast<uint8_t>(1 + ((header[0] >> 1) & 3))};
        EthxHandleDatagram(header[0] & 1, datagram, static_cast<int>(length), from);
    });
    return 0;
}
