// Transaction-layer frames as a transport delivers them: the input is a run
// of records [transport][source node][length][frame bytes].
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "platform/win_timer.h"

#include <cstddef>
#include <cstdint>

namespace {

void Send(const TwtOutMsg*) {}
void SendAndReport2(const TwtOutMsg*) { TwtTransportStatus(2, kTwtStatusSent); }
void SendAndReport4(const TwtOutMsg*) { TwtTransportStatus(4, kTwtStatusSent); }

void Receive(const TwtRxFrame* frame)
{
    // Touch every byte the layer hands over, so reading past it shows.
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < frame->length; ++i)
        sum = sum + frame->data[i];
}

void Complete(const TwtCompletion*) {}

void Start()
{
    TwtResetForTests();
    TwtInit();
    const TwtTransportReg transports[] = {
        {2, 1500, 500, SendAndReport2}, {3, 50, 500, Send}, {4, 1500, 500, SendAndReport4}};
    for (const auto& reg : transports)
        TwtRegisterTransport(&reg);
    const TwtServiceReg service{1, Receive, Complete};
    TwtRegisterService(&service);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool timers = WinTimerInit();
    (void)timers;
    Start();
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t transport = data[at] % 5;
        const uint8_t node = data[at + 1];
        size_t length = data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        // A copy of exactly the frame's size, so a read past it is caught.
        uint8_t* frame = new uint8_t[length ? length : 1];
        for (size_t i = 0; i < length; ++i)
            frame[i] = data[at + i];
        const TwtRxFrame rx{transport, node, frame, static_cast<uint16_t>(length)};
        TwtReceiveFrame(&rx);
        delete[] frame;
        at += length;
    }
    return 0;
}
