// Client messages as the transaction layer delivers them to the services:
// the input is a run of records [source node][length][payload], each offered
// to the variable client, the command client and the page-and-sound
// service, with the store behind them.
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/twt/twt.h"

#include "platform/win_timer.h"

#include <cstddef>
#include <cstdint>

namespace {

void Send(const TwtOutMsg*) {}

void OnPage(TwPageJump* jump)
{
    volatile uint32_t sink = jump->page + jump->layer + jump->flags;
    (void)sink;
}

void OnSound(TwSoundCmd* sound)
{
    volatile uint32_t sink = sound->sound + sound->tag + sound->flags;
    (void)sink;
}

bool Start()
{
    WinTimerInit();
    TwSvDbInit();
    TwtInit();
    const TwtTransportReg transport{kTwtTransportEthernet, 1500, 500, Send};
    TwtRegisterTransport(&transport);
    TwSvClientInit();
    TwTcClntInit();
    TwPageSoundInit();
    TwPageSoundSetPageCallback(OnPage, nullptr);
    TwPageSoundSetSoundCallback(OnSound, nullptr);
    // Node 1 has a wildcard, node 2 two plain subscriptions, node 3 none.
    const TwSubscribeItem items[] = {{kTwSvWildcard, kTwtTransportEthernet, 1},
                                     {10, kTwtTransportEthernet, 2},
                                     {0x0A0B, kTwtTransportEthernet, 2}};
    TwSvClientSubscribeWithFlags(items, 3, kTwSvDoNotSend);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    // Bounds the store's memory over a long run.
    static unsigned runs = 0;
    if (++runs % 512 == 0)
        TwSvDbClear();
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t node = static_cast<uint8_t>(1 + data[at] % 3);
        size_t length = data[at + 1] | (data[at] & 0xF0) << 4;
        at += 2;
        if (length > size - at)
            length = size - at;
        // A copy of exactly the message's size, so a read past it is caught.
        uint8_t* message = new uint8_t[length ? length : 1];
        for (size_t i = 0; i < length; ++i)
            message[i] = data[at + i];
        const TwtRxFrame rx{kTwtTransportEthernet, node, message, static_cast<uint16_t>(length)};
        TwSvClientReceive(&rx);
        TwTcClntReceive(&rx);
        TwPageSoundReceive(&rx);
        delete[] message;
        at += length;
    }
    return 0;
}
