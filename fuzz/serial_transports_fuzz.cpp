// Frames from the radio module and the RS-485 bus: the radio module's
// decoders one by one, then the radio transport's dispatcher and the bus
// transport's receive path with the transaction layer behind them. The
// input is a run of records [flags][length][frame], flags bit 0 the bus
// (else the radio), bit 1 a send of a frame before the record.
#include "fuzz/twt_fuzz_support.h"
#include "network/transports/rs485x.h"
#include "network/transports/rs485x_internal.h"
#include "network/transports/zbx.h"
#include "network/transports/zbx_codec.h"
#include "network/transports/zbx_internal.h"

namespace {

constexpr uint8_t kSystemId[8] = {0x51, 0x55, 0x41, 0x52, 0x52, 0x4F, 0x00, 0x01};

// Reads each of the three parts to its end. The volatile sum keeps the compiler from dropping the
// reads, so a length that runs past its data is met here as a bad access.
bool TouchParts(const SerialFrameParts* parts)
{
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < parts->length1; ++i)
        sum = sum + parts->data1[i];
    for (uint16_t i = 0; i < parts->length2; ++i)
        sum = sum + parts->data2[i];
    for (uint16_t i = 0; i < parts->length3; ++i)
        sum = sum + parts->data3[i];
    return true;
}

void TouchEvent(uint32_t, void*) {}

// Runs the decoders one after another on the same frame, whatever its message id, so each also
// meets frames meant for the others. What they decode is thrown away.
void DecodeAll(const uint8_t* frame, size_t length)
{
    ZbxCommandResponse response;
    ZbxDataConfirm confirm;
    ZbxDataIndication data;
    ZbxReply65 r65;
    ZbxReply69 r69;
    ZbxReply6B r6B;
    ZbxReply6D r6D;
    // One scratch array serves the decoders that fill plain bytes, so none of them may write more
    // than kZbxNetworkParamsBytes.
    uint8_t bytes[kZbxNetworkParamsBytes];
    ZbxMessageId(frame, length);
    ZbxDecodeCommandResponse(frame, length, &response);
    ZbxDecodeReset(frame, length, bytes);
    ZbxDecodeNetworkParams(frame, length, bytes);
    ZbxDecodeStackStatus(frame, length, bytes);
    ZbxDecodeDataConfirm(frame, length, &confirm);
    // Zero with a frame pointer set counts as decoded. The last byte is the first to fall outside
    // the input if frameLength is too large.
    if (!ZbxDecodeData(frame, length, &data) && data.frame) {
        volatile uint8_t last = data.frame[data.frameLength - 1];
        (void)last;
    }
    ZbxDecodeStatus(frame, length, bytes);
    ZbxDecodeReply63(frame, length, bytes);
    ZbxDecodeReply65(frame, length, &r65);
    ZbxDecodeReply67(frame, length, bytes);
    ZbxDecodeReply69(frame, length, &r69);
    ZbxDecodeReply6B(frame, length, &r6B);
    ZbxDecodeReply6D(frame, length, &r6D);
    ZbxDecodeReply8E(frame, length, bytes);
    ZbxDecodeByte(frame, length, bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::StartTwt({{kTwtTransportZigBee, kZbxLargestFrame, kZbxRetryPeriodMs, ZbxSendData},
                            {kTwtTransportRs485, kRs485xLargestFrame, kRs485xRetryPeriodMs, Rs485xSend}});
    // Both transports are reset before and after the run, so one input does not start from what
    // another left behind.
    ZbxResetForTests();
    Rs485xResetForTests();
    const ZbxConfig config{0, 20, kSystemId, 0xFFFFFFFFu, TouchParts, TouchEvent, 0, 0};
    ZbxInit(&config);
    ZbxStart();
    Rs485xInit(0, 20, TouchParts);
    fuzz_support::ForEachRecord<1>(data, size, [](const uint8_t* header, uint8_t* frame, size_t length) {
        // Flags 3 sends the four-byte datagram on the bus and then gives the record to the bus;
        // flags 2 does both on the radio.
        if (header[0] & 2) {
            static uint8_t payload[4] = {0xE1, 1, 2, 3};
            const uint8_t twtHeader[2] = {kTwtFrameDatagram, 1};
            const TwtOutMsg msg{9, twtHeader, 2, payload, sizeof payload};
            (header[0] & 1 ? Rs485xSend : ZbxSendData)(&msg);
        }
        if (header[0] & 1) {
            Rs485xReceive(frame, static_cast<uint32_t>(length));
        } else {
            // DecodeAll takes the frame as const, so the dispatcher still gets the record's bytes
            // as they came.
            DecodeAll(frame, length);
            ZbxRxDispatch(frame, static_cast<uint32_t>(length));
        }
    });
    ZbxResetForTests();
    Rs485xResetForTests();
    return 0;
}
