// The transaction layer between the processor clients (services) and the
// routed transports.
//
// A client hands a message for a node on a transport to TwtSend; the layer
// numbers it, keeps it in a transaction slot, puts a 2- or 3-byte header in
// front of it and hands it to the transport when the transport is idle (one
// frame outstanding per transport). Reliable frames are retried on one-shot
// timers until the peer acknowledges them; messages longer than a transport
// allows travel as acknowledged segments. Outcomes reach the client's
// completion callback from a 0 ms timer, never from inside the call that
// caused them. Every received payload is offered to every service; each
// picks its own message types by the payload's first byte.
//
// Threads and locks: one lock, "TWT CS", guards every table. Receive and
// completion callbacks run with it held, so a client never holds its own
// lock while it calls in here ("TWT CS" comes first). A transport's send
// function is always called with "TWT CS" released, after the transport is
// marked busy, so it may report its status or deliver frames from inside.
#pragma once

#include <cstddef>
#include <cstdint>

using TwtTransportId = uint8_t;

inline constexpr TwtTransportId kTwtTransportZigBee = 1;
inline constexpr TwtTransportId kTwtTransportEthernet = 2;
inline constexpr TwtTransportId kTwtTransportRs485 = 3;
inline constexpr TwtTransportId kTwtTransportTcp = 4;

// One frame for a transport's send function, valid only during that call:
// the transport sends header and payload as one frame and reports the
// outcome with TwtTransportStatus, later or from inside the call.
struct TwtOutMsg {
    uint8_t node;
    const uint8_t* header;
    uint16_t headerLength; // 2 or 3
    const uint8_t* payload; // null for acknowledgements
    uint16_t payloadLength;
};

using TwtSendFn = void (*)(const TwtOutMsg* msg);

struct TwtTransportReg {
    TwtTransportId transportId;
    uint16_t largestFrame; // header included
    uint16_t retryPeriodMs;
    TwtSendFn send;
};

// A frame a transport delivers (data points at the header). A service's
// receive callback gets the same layout with data behind the header and
// length without it.
struct TwtRxFrame {
    TwtTransportId transportId;
    uint8_t sourceNode;
    const uint8_t* data;
    uint16_t length;
};

struct TwtCompletion {
    uint8_t sequence; // 255 for a plain datagram sent without retries
    uint8_t tag;
    uint8_t* buffer;  // the client returns it to its pool
    uint32_t status;  // 0 delivered (reliable) or handed over (datagram), 1 failed
};

struct TwtServiceReg {
    uint8_t serviceId; // any but 255
    void (*receive)(const TwtRxFrame* frame);
    void (*complete)(const TwtCompletion* completion);
};

struct TwtSendRequest {
    uint8_t serviceId;
    TwtTransportId transportId;
    uint8_t node;
    uint8_t* buffer; // stays the client's; returned through the completion
    uint16_t length;
    uint8_t retries; // 0 sends a datagram
    uint8_t* outSequence; // may be null
    uint8_t tag;
};

// Results. TwtInit refuses a second call with kTwtAlreadyInitialised; the
// other calls before TwtInit refuse with kTwtNotInitialised.
inline constexpr int kTwtOk = 0;
inline constexpr int kTwtNotInitialised = 1;
inline constexpr int kTwtNoSuchTransport = 2;
inline constexpr int kTwtNoFreeSlot = 3;
inline constexpr int kTwtNoFreeSegmentSlot = 4;
inline constexpr int kTwtNoFreeTransportRecord = 5;
inline constexpr int kTwtTransportRegistered = 6;
inline constexpr int kTwtNoFreeServiceRecord = 7;
inline constexpr int kTwtBadServiceId = 8;
inline constexpr int kTwtServiceRegistered = 9;
inline constexpr int kTwtMissingCallback = 10;
inline constexpr int kTwtBadLargestFrame = 11; // 0, or too small to carry a segment
inline constexpr int kTwtNoSuchService = 12;
inline constexpr int kTwtNotTcpTransport = 17;
inline constexpr int kTwtBadNode = 18; // node 255 has no reachability entry
inline constexpr int kTwtAlreadyInitialised = 19;

// Frame types of the header's first byte.
inline constexpr uint8_t kTwtFrameReliable = 1;
inline constexpr uint8_t kTwtFrameDatagram = 2;
inline constexpr uint8_t kTwtFrameSegment = 3;
inline constexpr uint8_t kTwtFrameUnused4 = 4;
inline constexpr uint8_t kTwtFrameAck = 5;
inline constexpr uint8_t kTwtFrameSegmentAck = 6;
inline constexpr uint8_t kTwtFrameUnused7 = 7;
inline constexpr uint8_t kTwtLastSegment = 255;

// Statistics counter indices (per transport id 1 to 7).
enum TwtStat : uint32_t {
    kTwtStatDataSent = 0,
    kTwtStatAckSent = 1,
    kTwtStatAckUnmatched = 2,
    kTwtStatDelivered = 3,
    kTwtStatAckMatched = 4,
    kTwtStatDuplicate = 6,
    kTwtStatReliableFailed = 7,
    kTwtStatRetry = 9,
    kTwtStatNoSlot = 10,
    kTwtStatSegmentSent = 11,
    kTwtStatSegmentAckSent = 12,
    kTwtStatSegmentAckUnmatched = 13,
    kTwtStatSegmentStored = 14,
    kTwtStatSegmentAckMatched = 15,
    kTwtStatSegmentNotFirst = 17,
    kTwtStatSegmentOutOfOrder = 18,
    kTwtStatLongFailed = 19,
    kTwtStatNoSegmentSlot = 20,
    kTwtStatBadFrame = 22,
    kTwtStatHandedOver = 23,
    kTwtStatStatusReceived = 24,
    kTwtStatStatusDone = 25,
    kTwtStatHandedOverToo = 26,
    kTwtStatType7 = 28,
};
inline constexpr uint32_t kTwtStatCount = 29;
inline constexpr uint32_t kTwtStatTransports = 7;

int TwtInit();
int TwtRegisterTransport(const TwtTransportReg* reg);
int TwtRegisterService(const TwtServiceReg* reg);
int TwtSend(TwtSendRequest* request);
void TwtReceiveFrame(const TwtRxFrame* frame);
void TwtTransportStatus(TwtTransportId transportId, uint32_t status);
inline constexpr uint32_t kTwtStatusSent = 1;
inline constexpr uint32_t kTwtStatusFailed = 2;
int TwtSetNodeState(TwtTransportId transportId, uint8_t node, uint32_t unreachable);
void TwtClearStats();
uint16_t TwtGetStat(TwtTransportId transportId, uint32_t index);

// Header helpers. TwtReadHeader returns the type (0 for a first byte of 8
// or more) and the sequence number; the caller has checked that two bytes
// are there (three for TwtReadSegNum). TwtWriteHeader writes 2 bytes, or 3
// for types 3 and 6, and returns the count.
uint8_t TwtReadHeader(const uint8_t* frame, uint8_t* sequence);
uint8_t TwtReadSegNum(const uint8_t* frame);
uint16_t TwtWriteHeader(uint8_t* out, uint8_t type, uint8_t sequence, uint8_t segment);
uint16_t TwtHeaderLength(uint8_t type);

// One line per busy transaction slot, for diagnostics; stops 100 bytes
// before the end of text. Returns the characters written.
size_t TwtDumpSlots(char* text, size_t size);
