// Client messages as the transaction layer delivers them to the services:
// the input is a run of records [source node][length][payload], each offered
// to the variable client, the command client, the page-and-sound service,
// the list client and the batched-value client, with the store behind
// them.
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sl_client.h"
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
    // List 7 at node 1 and list 300 at node 2; node 3 serves none.
    TwSLClient::Init();
    TwSLClient::SetMode(kTwSlModeLinear);
    const TwSubscribeItem lists[] = {{7, kTwtTransportEthernet, 1}, {300, kTwtTransportEthernet, 2}};
    TwSLClient::Subscribe(lists, 2);
    TwSLClient::ConfigureList(7, 65535, 65535, 50, 0);
    TwSLClient::ConfigureList(300, 20, 50, 25, 500);
    TwSLClient::SetWindow(7, 0, 10);
    TwSLClient::SetWindow(300, 5, 10);
    TwDcClntInit();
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
    // A batch waits under (node 1, 1, 7), so replies have one to drop.
    const uint32_t value = runs;
    const TwDcItem item{kTwDcU32, 4, reinterpret_cast<const uint8_t*>(&value)};
    TwDcClntAddValue(1, 1, 7, &item);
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
        TwSLClient::Receive(&rx);
        TwDcClntReceive(&rx);
        delete[] message;
        at += length;
    }
    return 0;
}
