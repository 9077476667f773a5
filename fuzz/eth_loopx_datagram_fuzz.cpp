// Datagrams on the loopback transport's port. The input is a run of records
// [flags][length][datagram], flags bit 0 choosing the peer's port or another
// one and bit 1 the sender address 127.0.0.1 or 127.0.0.2.
#include "network/transports/eth_loopx.h"
#include "network/transports/eth_loopx_internal.h"
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "platform/win_timer.h"

#include <cstddef>
#include <cstdint>

namespace {

uint8_t g_receive[kEthLoopxReceiveBufferBytes];
uint8_t g_send[kEthLoopxSendBufferBytes];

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
    const TwtTransportReg transport{kTwtTransportEthernet, 1500, 500, EthLoopxSendCB};
    TwtRegisterTransport(&transport);
    const TwtServiceReg service{1, Receive, Complete};
    TwtRegisterService(&service);
    EthLoopxInitWithoutSocket(20, g_receive, g_send, 1);
    const EthLoopxPorts ports;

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
        const uint8_t from[4] = {127, 0, 0, static_cast<uint8_t>(1 + ((flags >> 1) & 1))};
        const uint16_t port = (flags & 1) ? ports.role2Port : ports.role1Port;
        EthLoopxHandleDatagram(datagram, static_cast<int>(length), from, port);
        delete[] datagram;
        at += length;
    }
    return 0;
}
