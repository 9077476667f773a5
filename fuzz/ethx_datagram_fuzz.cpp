// Datagrams on the Ethernet transport's two ports: discovery packets, routed
// frames and plain frames. The input is a run of records
// [flags][length][datagram], flags bit 0 the discovery port and bits 1-2 the
// sender (one of four loopback addresses).
#include "network/transports/ethx.h"
#include "network/transports/ethx_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "platform/win_timer.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};
uint8_t g_receive[kEthxReceiveBufferBytes];
uint8_t g_send[kEthxSendBufferBytes];

void Receive(const TwtRxFrame* frame)
{
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < frame->length; ++i)
        sum = sum + frame->data[i];
}

void Complete(const TwtCompletion*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool timers = WinTimerInit();
    (void)timers;
    TwtResetForTests();
    TwtInit();
    const TwtTransportReg transport{kTwtTransportEthernet, 1500, 500, EthxSendCB};
    TwtRegisterTransport(&transport);
    const TwtServiceReg service{1, Receive, Complete};
    TwtRegisterService(&service);
    EthxInitWithoutSockets(20, kSystemId, g_receive, g_send, false);

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        uint8_t* datagram = new uint8_t[length ? length : 1];
        for (size_t i = 0; i < length; ++i)
            datagram[i] = data[at + i];
        const uint8_t from[4] = {127, 0, 0, static_cast<uint8_t>(1 + ((flags >> 1) & 3))};
        EthxHandleDatagram(flags & 1, datagram, static_cast<int>(length), from);
        delete[] datagram;
        at += length;
    }
    return 0;
}
