// The batched-value client: groups of typed values sent to a processor in
// one message, on transaction-layer service 9.
//
// A slider or an item list adds its values one by one under a key
// (node, a, b) and then flushes the batch, reliably (TwDcClntFlush) or as a
// datagram (TwDcClntFlushNoRetry); it travels as TW_MSG_DC_VALUES. There is
// one batch: values under another key are refused while it holds any. A
// processor's TW_MSG_DC_REPLY for the key of the batch being filled drops
// that batch.
//
// Threads and locks: "TWDC Client CS" guards the batch and is never held
// while calling TwtSend; the transaction layer calls the receive and
// completion callbacks with "TWT CS" held ("TWT CS", then "TWDC Client CS").
// Results are 0 for success and 1 for refusal.
#pragma once

#include "network/twt/twt.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kTwDcServiceId = 9;
inline constexpr uint8_t kTwMsgDcReply = 19;
inline constexpr uint8_t kTwMsgDcValues = 20;
inline constexpr uint8_t kTwDcFlushRetries = 2;
// The message header: type, a, b (2 bytes) and the count.
inline constexpr size_t kTwDcHeaderLength = 5;
inline constexpr size_t kTwDcReplyLength = 5;
// One message fills at most one pool block, header included.
inline constexpr size_t kTwDcBlockLength = 200;
inline constexpr size_t kTwDcDataCapacity = kTwDcBlockLength - kTwDcHeaderLength;

// Item kinds and what each writes into its value area (big-endian).
enum TwDcItemKind : uint32_t {
    kTwDcByte = 0, // kinds 0 to 2: one byte
    kTwDcByte1 = 1,
    kTwDcByte2 = 2,
    kTwDcU16 = 3,
    kTwDcI16 = 4,
    kTwDcU32 = 5, // 5 and 6: four bytes
    kTwDcI32 = 6,
    kTwDcRaw = 7, // length bytes as they are
};

struct TwDcItem {
    uint32_t kind;
    uint8_t length;
    const uint8_t* data; // the value in host byte order (raw bytes for kind 7)
};

struct TwDcReply {
    uint8_t a;
    uint16_t b;
    uint8_t c;
};

// 0 ok; 1 when service 9 cannot be registered or the client runs already.
int TwDcClntInit();
int TwDcClntAddValue(uint8_t node, uint8_t a, uint16_t b, const TwDcItem* item);
// 0 sent (or handed to the transaction layer and failed there), also when
// no buffer was free (the batch then waits for the next flush); 1 when the
// batch holds another key.
int TwDcClntFlush(uint32_t transport, uint8_t node, uint8_t a, uint16_t b);
int TwDcClntFlushNoRetry(uint32_t transport, uint8_t node, uint8_t a, uint16_t b);

void TwDcClntReceive(const TwtRxFrame* frame);
void TwDcClntComplete(const TwtCompletion* completion);

// The message helpers. The builder writes TW_MSG_DC_VALUES into out and
// returns its length, or 0 when capacity is smaller than the message. The
// parser takes a TW_MSG_DC_REPLY of at least kTwDcReplyLength bytes.
size_t TwDcBuildValues(uint8_t a, uint16_t b, const uint8_t* data, uint8_t used, uint8_t* out, size_t capacity);
bool TwDcParseReply(const uint8_t* payload, size_t length, TwDcReply* reply);
