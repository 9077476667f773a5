/*
 * Builds the radio module's requests byte by byte and unpacks its messages into records. Each
 * encoder lets Head write bytes 0 and 1 and puts its payload at fixed offsets from byte 2, so the
 * length it returns is the payload length plus 2; the data header alone leaves part of the counted
 * payload to its caller. Each decoder first passes Refused, which looks the message's minimum up
 * through ZbxMinimumLength, and only then reads at fixed offsets. Those offsets and the minimum
 * table must therefore change together.
 */
#include "network/transports/zbx_codec.h"

#include <cstring>

namespace {

// Assembles the value by shifting, so the result does not depend on the host's byte order: 0x12
// 0x34 gives 0x1234.
uint16_t ReadU16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// Copies bytes because the target lies inside a byte record and need not be aligned for a
// uint16_t. The value lands in host order, so on a little-endian host 0x1234 is stored as 34 12.
void StoreU16(uint8_t* out, uint16_t value)
{
    std::memcpy(out, &value, sizeof value);
}

// The payload length is not checked against what the caller writes afterwards; each encoder keeps
// the two in step by hand.
size_t Head(uint8_t* out, uint8_t id, uint8_t payloadLength)
{
    out[0] = id;
    out[1] = payloadLength;
    return 2;
}

// Whether a frame for the record may be decoded.
template <class Record>
bool Refused(uint8_t id, const uint8_t* frame, size_t length, Record* out)
{
    // An id missing from the minimum table yields 0 and would let a frame of any length through,
    // so every message decoded here needs an entry there.
    return out == nullptr || frame == nullptr || length < ZbxMinimumLength(id);
}

} // namespace

uint8_t ZbxMinimumLength(uint8_t id)
{
    for (const ZbxMinimum& entry : kZbxMinimumLengths)
        if (entry.id == id)
            return entry.bytes;
    return 0;
}

uint8_t ZbxMessageId(const uint8_t* frame, size_t length)
{
    return frame != nullptr && length >= 2 ? frame[0] : uint8_t{kZbxNoMessageId};
}

size_t ZbxEncodeEmpty(uint8_t* out, uint8_t id)
{
    return Head(out, id, 0);
}

size_t ZbxEncodeByte(uint8_t* out, uint8_t id, uint8_t argument)
{
    Head(out, id, 1);
    out[2] = argument;
    return 3;
}

size_t ZbxEncodeConfig20(uint8_t* out, const uint8_t networkId[kZbxNetworkIdBytes], uint8_t ownAddress,
                         uint32_t value)
{
    // 14 is the 8 id bytes, the address, the constant 3 and the 4 value bytes; with the head this
    // fills kZbxLongestRequest exactly.
    Head(out, kZbxReqConfig20, 14);
    std::memcpy(out + 2, networkId, kZbxNetworkIdBytes);
    out[10] = ownAddress;
    out[11] = 3;
    // Most significant byte first: 0x01020304 goes out as 01 02 03 04.
    out[12] = static_cast<uint8_t>(value >> 24);
    out[13] = static_cast<uint8_t>(value >> 16);
    out[14] = static_cast<uint8_t>(value >> 8);
    out[15] = static_cast<uint8_t>(value);
    return 16;
}

size_t ZbxEncodeConfig21(uint8_t* out, uint8_t ownAddress, const uint8_t networkId[kZbxNetworkIdBytes], uint8_t kind,
                         uint8_t option)
{
    Head(out, kZbxReqConfig21, 11);
    out[2] = ownAddress;
    std::memcpy(out + 3, networkId, kZbxNetworkIdBytes);
    out[11] = kind;
    out[12] = option;
    return 13;
}

size_t ZbxEncodeConfig26(uint8_t* out, uint8_t ownAddress, const uint8_t networkId[kZbxNetworkIdBytes], uint8_t kind,
                         uint8_t option)
{
    Head(out, kZbxReqConfig26, 5);
    out[2] = ownAddress;
    out[3] = networkId[0];
    out[4] = networkId[1];
    out[5] = kind;
    out[6] = option;
    return 7;
}

size_t ZbxEncodeConfig90(uint8_t* out, uint8_t ownAddress, const uint8_t networkId[kZbxNetworkIdBytes])
{
    Head(out, kZbxReqConfig90, 9);
    out[2] = ownAddress;
    std::memcpy(out + 3, networkId, kZbxNetworkIdBytes);
    return 11;
}

size_t ZbxEncodeDataHeader(uint8_t* out, uint8_t destination, size_t frameLength)
{
    // The extra 1 is the destination byte. A frame of 254 bytes gives 255, the most the byte can
    // hold; 255 would wrap to 0.
    Head(out, kZbxReqData, static_cast<uint8_t>(frameLength + 1));
    out[2] = destination;
    return kZbxDataHeaderBytes;
}

size_t ZbxEncodeSlowPoll(uint8_t* out, uint8_t rate, uint16_t timeout)
{
    Head(out, kZbxReqModeSlowPoll, 3);
    out[2] = rate;
    out[3] = static_cast<uint8_t>(timeout >> 8);
    out[4] = static_cast<uint8_t>(timeout);
    return 5;
}

size_t ZbxEncodeMfgStart(uint8_t* out, uint8_t a, uint8_t b, uint16_t c, uint8_t d)
{
    Head(out, kZbxReqMfgStart, 5);
    out[2] = a;
    out[3] = b;
    out[4] = static_cast<uint8_t>(c >> 8);
    out[5] = static_cast<uint8_t>(c);
    out[6] = d;
    return 7;
}

size_t ZbxEncodePower433(uint8_t* out, uint8_t value)
{
    Head(out, kZbxReqPower433, 8);
    // Clears the whole payload before the value is set in its second byte; the other seven go out
    // as zero.
    std::memset(out + 2, 0, 8);
    out[3] = value;
    return 10;
}

bool ZbxDecodeCommandResponse(const uint8_t* frame, size_t length, ZbxCommandResponse* out)
{
    if (Refused(kZbxMsgCommandResponse, frame, length, out))
        return true;
    *out = {frame[2], frame[3], frame[4]};
    return false;
}

bool ZbxDecodeReset(const uint8_t* frame, size_t length, uint8_t* reason)
{
    if (Refused(kZbxMsgReset, frame, length, reason))
        return true;
    *reason = frame[2];
    return false;
}

bool ZbxDecodeNetworkParams(const uint8_t* frame, size_t length, uint8_t out[kZbxNetworkParamsBytes])
{
    if (Refused(kZbxMsgNetworkParams, frame, length, out))
        return true;
    std::memcpy(out, frame + 3, 8);
    StoreU16(out + 8, ReadU16(frame + 11));
    std::memcpy(out + kZbxParamsNetworkIdAt, frame + 22, kZbxNetworkIdBytes);
    out[18] = frame[2];
    // Message bytes 13 to 17 fill record bytes 19 to 23. The record is not cleared beforehand, so
    // byte 24 has to be written explicitly below.
    std::memcpy(out + 19, frame + 13, 5);
    out[24] = 0;
    // Splits one message byte in two: 0xA3 gives 10 here and 3 in the next byte.
    out[25] = static_cast<uint8_t>(frame[18] >> 4);
    out[26] = static_cast<uint8_t>(frame[18] & 0x0F);
    out[27] = frame[19];
    out[28] = frame[20];
    out[29] = frame[21];
    return false;
}

bool ZbxDecodeStackStatus(const uint8_t* frame, size_t length, uint8_t* status)
{
    if (Refused(kZbxMsgStackStatus, frame, length, status))
        return true;
    *status = frame[2];
    return false;
}

bool ZbxDecodeDataConfirm(const uint8_t* frame, size_t length, ZbxDataConfirm* out)
{
    if (Refused(kZbxMsgDataConfirm, frame, length, out))
        return true;
    *out = {frame[2], frame[3]};
    return false;
}

// The record's frame pointer refers to the caller's buffer, so it is valid only as long as that
// buffer is.
bool ZbxDecodeData(const uint8_t* frame, size_t length, ZbxDataIndication* out)
{
    // The frame length is a u16: nothing the serial port delivers is
    // longer, and a longer one is refused rather than cut.
    if (Refused(kZbxMsgData, frame, length, out) || length - 5 > UINT16_MAX)
        return true;
    // Cannot wrap below zero, since Refused has already turned away anything under 5 bytes.
    // Exactly 5 bytes give length 0 and a null pointer.
    const size_t frameLength = length - 5;
    *out = {frame[2], frame[3], frame[4], frameLength ? frame + 5 : nullptr, static_cast<uint16_t>(frameLength)};
    return false;
}

bool ZbxDecodeStatus(const uint8_t* frame, size_t length, uint8_t out[kZbxStatusBytes])
{
    if (Refused(kZbxMsgStatus, frame, length, out))
        return true;
    // Byte 15 has no source: the record is cleared so that it reads 0.
    std::memset(out, 0, kZbxStatusBytes);
    std::memcpy(out, frame + 2, 4);
    StoreU16(out + 4, ReadU16(frame + 6));
    out[6] = frame[8];
    out[7] = frame[2];
    // Message byte 9 is skipped and reaches no field of the record.
    std::memcpy(out + 8, frame + 10, 6);
    out[14] = frame[16];
    return false;
}

bool ZbxDecodeReply63(const uint8_t* frame, size_t length, uint8_t out[8])
{
    if (Refused(kZbxMsgReply63, frame, length, out))
        return true;
    std::memcpy(out, frame + 2, 8);
    return false;
}

bool ZbxDecodeReply65(const uint8_t* frame, size_t length, ZbxReply65* out)
{
    if (Refused(kZbxMsgReply65, frame, length, out))
        return true;
    *out = {frame[2], ReadU16(frame + 3)};
    return false;
}

bool ZbxDecodeReply67(const uint8_t* frame, size_t length, uint8_t out[10])
{
    if (Refused(kZbxMsgReply67, frame, length, out))
        return true;
    std::memcpy(out, frame + 2, 10);
    return false;
}

bool ZbxDecodeReply69(const uint8_t* frame, size_t length, ZbxReply69* out)
{
    if (Refused(kZbxMsgReply69, frame, length, out))
        return true;
    out->first = frame[2];
    out->value = ReadU16(frame + 3);
    // Takes message bytes 5 to 16, which is why the minimum for this message is 17.
    std::memcpy(out->bytes, frame + 5, sizeof out->bytes);
    return false;
}

bool ZbxDecodeReply6B(const uint8_t* frame, size_t length, ZbxReply6B* out)
{
    if (Refused(kZbxMsgReply6B, frame, length, out))
        return true;
    *out = {frame[2], ReadU16(frame + 3), ReadU16(frame + 5), frame[7], frame[8]};
    return false;
}

bool ZbxDecodeReply6D(const uint8_t* frame, size_t length, ZbxReply6D* out)
{
    if (Refused(kZbxMsgReply6D, frame, length, out))
        return true;
    *out = {frame[2], ReadU16(frame + 3), frame[5], frame[6]};
    return false;
}

bool ZbxDecodeReply8E(const uint8_t* frame, size_t length, uint8_t out[5])
{
    if (Refused(kZbxMsgReply8E, frame, length, out))
        return true;
    std::memcpy(out, frame + 2, 5);
    return false;
}

// Serves two messages but checks against the minimum of 0xB0 only. That holds because both entries
// are 3; if they came to differ, this decoder would need the id.
bool ZbxDecodeByte(const uint8_t* frame, size_t length, uint8_t* out)
{
    if (Refused(kZbxMsgByteB0, frame, length, out))
        return true;
    *out = frame[2];
    return false;
}
