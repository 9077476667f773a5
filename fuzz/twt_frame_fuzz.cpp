// Transaction-layer frames as a transport delivers them: the input is a run
// of records [transport][source node][length][frame bytes].
#include "fuzz/twt_fuzz_support.h"

namespace {

void Send(const TwtOutMsg*) {}
void SendAndReport2(const TwtOutMsg*) { TwtTransportStatus(2, kTwtStatusSent); }
void SendAndReport4(const TwtOutMsg*) { TwtTransportStatus(4, kTwtStatusSent); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::StartTwt({{2, 1500, 500, SendAndReport2}, {3, 50, 500, Send}, {4, 1500, 500, SendAndReport4}});
    fuzz_support::ForEachRecord<2>(data, size, [](const uint8_t* header, uint8_t* frame, size_t length) {
        const TwtRxFrame rx{static_cast<uint8_t>(header[0] % 5), header[1], frame, static_cast<uint16_t>(length)};
        TwtReceiveFrame(&rx);
    });
    return 0;
}
