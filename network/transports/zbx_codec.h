// The messages of the ZigBee radio module, one per serial frame:
//
//   [id][length][payload]
//
// byte 1 counts the payload bytes; multi-byte payload values are big-endian.
// Encoders write a request into the caller's buffer (at least
// kZbxLongestRequest bytes) and return its length. Decoders check the frame's
// length as received against the message's minimum (they never read byte 1)
// and unpack it into a record; they return false on success and true, with
// the record untouched, when the record pointer is null or the frame is too
// short. Pure functions without state.
#pragma once

#include <cstddef>
#include <cstdint>

// Requests, host to module.
enum ZbxRequestId : uint8_t {
    kZbxReqNetworkParams = 0x04,
    kZbxReqRadioPower = 0x06,
    kZbxReqConfig20 = 0x20,
    kZbxReqConfig21 = 0x21,
    kZbxReqConfig26 = 0x26,
    kZbxReqConfig90 = 0x90,
    kZbxReqForm = 0x30,
    kZbxReqJoin = 0x31,
    kZbxReqLeave = 0x32,
    kZbxReqData = 0x40,
    kZbxReqModeNormal = 0x50,
    kZbxReqModeSlowPoll = 0x51,
    kZbxReqModeOff = 0x52,
    kZbxReqStatus = 0x60,
    kZbxReqQuery62 = 0x62,
    kZbxReqQuery64 = 0x64,
    kZbxReqQuery66 = 0x66,
    kZbxReqQuery68 = 0x68,
    kZbxReqQuery6A = 0x6A,
    kZbxReqQuery6C = 0x6C,
    kZbxReqMfgStart = 0x80,
    kZbxReqPower433 = 0xA2,
};

// Responses and indications, module to host.
enum ZbxMessageIdValue : uint8_t {
    kZbxMsgCommandResponse = 0x01,
    kZbxMsgReset = 0x03,
    kZbxMsgNetworkParams = 0x05,
    kZbxMsgStackStatus = 0x07,
    kZbxMsgBusyOn = 0x09,
    kZbxMsgBusyOff = 0x0A,
    kZbxMsgDataConfirm = 0x41,
    kZbxMsgData = 0x42,
    kZbxMsgCounted43 = 0x43,
    kZbxMsgStatus = 0x61,
    kZbxMsgReply63 = 0x63,
    kZbxMsgReply65 = 0x65,
    kZbxMsgReply67 = 0x67,
    kZbxMsgReply69 = 0x69,
    kZbxMsgReply6B = 0x6B,
    kZbxMsgReply6D = 0x6D,
    kZbxMsgReply8E = 0x8E,
    kZbxMsgIgnored99 = 0x99,
    kZbxMsgNoData9C = 0x9C,
    kZbxMsgByteB0 = 0xB0,
    kZbxMsgByteB1 = 0xB1,
    kZbxNoMessageId = 0xFF, // a frame shorter than 2 bytes
};

// EmberStatus values the transport acts on.
inline constexpr uint8_t kZbxNetworkUp = 0x90;
inline constexpr uint8_t kZbxNetworkDown = 0x91;

inline constexpr size_t kZbxNetworkIdBytes = 8;
inline constexpr size_t kZbxLongestRequest = 16;
inline constexpr size_t kZbxDataHeaderBytes = 3;
// The data request's length byte counts the destination and the frame.
inline constexpr size_t kZbxLongestDataFrame = 254;

// The shortest frame each decoded message may arrive in.
struct ZbxMinimum {
    uint8_t id;
    uint8_t bytes;
};
inline constexpr ZbxMinimum kZbxMinimumLengths[] = {
    {kZbxMsgCommandResponse, 5}, {kZbxMsgReset, 3},    {kZbxMsgNetworkParams, 30}, {kZbxMsgStackStatus, 3},
    // [0x41][len][status][x]: the layout holds four bytes.
    {kZbxMsgDataConfirm, 4},     {kZbxMsgData, 5},     {kZbxMsgStatus, 17},        {kZbxMsgReply63, 10},
    {kZbxMsgReply65, 5},         {kZbxMsgReply67, 12}, {kZbxMsgReply69, 17},       {kZbxMsgReply6B, 9},
    {kZbxMsgReply6D, 7},         {kZbxMsgReply8E, 7},  {kZbxMsgByteB0, 3},         {kZbxMsgByteB1, 3},
};
// The minimum for the id; 0 for a message without a decoder.
uint8_t ZbxMinimumLength(uint8_t id);

inline constexpr size_t kZbxNetworkParamsBytes = 30;
inline constexpr size_t kZbxStatusBytes = 16;
// Where the module's current network id lies in the network parameters.
inline constexpr size_t kZbxParamsNetworkIdAt = 10;

struct ZbxCommandResponse {
    uint32_t commandId; // the request answered
    uint8_t status;     // 0 success
    uint8_t info;
};

struct ZbxDataConfirm {
    uint8_t status; // 0 delivered
    uint8_t extra;
};

struct ZbxDataIndication {
    uint8_t source;
    uint8_t rssi;
    uint8_t lqi;
    const uint8_t* frame; // into the message; null when it carries none
    uint16_t frameLength;
};

struct ZbxReply65 {
    uint8_t first;
    uint16_t value;
};

struct ZbxReply69 {
    uint8_t first;
    uint16_t value;
    uint8_t bytes[12];
};

struct ZbxReply6B {
    uint8_t first;
    uint16_t value1;
    uint16_t value2;
    uint8_t second;
    uint8_t third;
};

struct ZbxReply6D {
    uint8_t first;
    uint16_t value;
    uint8_t second;
    uint8_t third;
};

// Byte 0, or kZbxNoMessageId for a frame shorter than 2 bytes.
uint8_t ZbxMessageId(const uint8_t* frame, size_t length);

// Requests without payload (0x04, 0x30, 0x31, 0x32, 0x50, 0x52, 0x60, 0x62,
// 0x6C) and with one argument byte (0x06, 0x64, 0x66, 0x68, 0x6A).
size_t ZbxEncodeEmpty(uint8_t* out, uint8_t id);
size_t ZbxEncodeByte(uint8_t* out, uint8_t id, uint8_t argument);
size_t ZbxEncodeConfig20(uint8_t* out, const uint8_t networkId[kZbxNetworkIdBytes], uint8_t ownAddress,
                         uint32_t value);
size_t ZbxEncodeConfig21(uint8_t* out, uint8_t ownAddress, const uint8_t networkId[kZbxNetworkIdBytes], uint8_t kind,
                         uint8_t option);
// Only network id bytes 0 and 1 travel.
size_t ZbxEncodeConfig26(uint8_t* out, uint8_t ownAddress, const uint8_t networkId[kZbxNetworkIdBytes], uint8_t kind,
                         uint8_t option);
size_t ZbxEncodeConfig90(uint8_t* out, uint8_t ownAddress, const uint8_t networkId[kZbxNetworkIdBytes]);
// The 3-byte head of a data request; the frame of frameLength bytes (at most
// kZbxLongestDataFrame) follows it in the same serial frame.
size_t ZbxEncodeDataHeader(uint8_t* out, uint8_t destination, size_t frameLength);
size_t ZbxEncodeSlowPoll(uint8_t* out, uint8_t rate, uint16_t timeout);
size_t ZbxEncodeMfgStart(uint8_t* out, uint8_t a, uint8_t b, uint16_t c, uint8_t d);
size_t ZbxEncodePower433(uint8_t* out, uint8_t value);

bool ZbxDecodeCommandResponse(const uint8_t* frame, size_t length, ZbxCommandResponse* out);
bool ZbxDecodeReset(const uint8_t* frame, size_t length, uint8_t* reason);
// The 30-byte record: bytes 0-7 message bytes 3-10; 8-9 bytes 11-12 as a u16
// in host order; 10-17 bytes 22-29 (the module's network id); 18 byte 2;
// 19-23 bytes 13-17; 24 zero; 25 and 26 the high and low nibble of byte 18;
// 27-28 bytes 19-20; 29 byte 21.
bool ZbxDecodeNetworkParams(const uint8_t* frame, size_t length, uint8_t out[kZbxNetworkParamsBytes]);
bool ZbxDecodeStackStatus(const uint8_t* frame, size_t length, uint8_t* status);
bool ZbxDecodeDataConfirm(const uint8_t* frame, size_t length, ZbxDataConfirm* out);
bool ZbxDecodeData(const uint8_t* frame, size_t length, ZbxDataIndication* out);
// The 16-byte record: bytes 0-3 message bytes 2-5 (0 the network state, 2
// joined); 4-5 bytes 6-7 as a u16 in host order; 6 byte 8; 7 byte 2 again;
// 8-13 bytes 10-15; 14 byte 16; 15 zero.
bool ZbxDecodeStatus(const uint8_t* frame, size_t length, uint8_t out[kZbxStatusBytes]);
bool ZbxDecodeReply63(const uint8_t* frame, size_t length, uint8_t out[8]);
bool ZbxDecodeReply65(const uint8_t* frame, size_t length, ZbxReply65* out);
bool ZbxDecodeReply67(const uint8_t* frame, size_t length, uint8_t out[10]);
bool ZbxDecodeReply69(const uint8_t* frame, size_t length, ZbxReply69* out);
bool ZbxDecodeReply6B(const uint8_t* frame, size_t length, ZbxReply6B* out);
bool ZbxDecodeReply6D(const uint8_t* frame, size_t length, ZbxReply6D* out);
bool ZbxDecodeReply8E(const uint8_t* frame, size_t length, uint8_t out[5]);
// 0xB0 and 0xB1.
bool ZbxDecodeByte(const uint8_t* frame, size_t length, uint8_t* out);
