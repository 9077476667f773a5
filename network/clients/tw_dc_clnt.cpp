// The batched-value client. See tw_dc_clnt.h.
//
// The batch is one static record. It is in use from the first value added
// under a key until it is sent or a reply drops it; its key fields never
// stand for "free" on their own, since 255 is a valid key b.
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_dc_clnt_internal.h"

#include "platform/buff_pool.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kNoNode = 255;

struct TwDcRecord {
    bool inUse = false;
    uint8_t node = kNoNode;
    uint8_t a = 255;
    uint16_t b = 255;
    uint8_t used = 0;
    uint8_t data[kTwDcDataCapacity] = {};
};

struct TwDcState {
    bool initialised = false;
    TwDcRecord record;
    uint8_t poolArea[kBuffPoolBatchedValues.totalSize] = {};
    BuffPool pool{};
};
static_assert(kBuffPoolBatchedValues.blockSize == kTwDcBlockLength);

CritSect g_lock;
TwDcState g_dc;

void ResetRecord()
{
    g_dc.record = TwDcRecord{};
}

bool CarriesKey(const TwDcRecord& record, uint8_t node, uint8_t a, uint16_t b)
{
    return record.inUse && record.node == node && record.a == a && record.b == b;
}

// The record for the key: the one that carries it, else the free one given
// the key; null while the record holds another key.
TwDcRecord* TakeRecord(uint8_t node, uint8_t a, uint16_t b)
{
    TwDcRecord& record = g_dc.record;
    if (CarriesKey(record, node, a, b))
        return &record;
    if (record.inUse)
        return nullptr;
    record.inUse = true;
    record.node = node;
    record.a = a;
    record.b = b;
    return &record;
}

// Bytes of the value a kind writes; 0 for kinds that write nothing.
size_t ValueSize(const TwDcItem& item)
{
    switch (item.kind) {
    case kTwDcByte:
    case kTwDcByte1:
    case kTwDcByte2: return 1;
    case kTwDcU16:
    case kTwDcI16: return 2;
    case kTwDcU32:
    case kTwDcI32: return 4;
    case kTwDcRaw: return item.length;
    default: return 0;
    }
}

// The value in wire form; an area shorter than the kind's value keeps the
// value's leading bytes, as the next item would have overwritten the rest.
void WriteValue(const TwDcItem& item, uint8_t* area)
{
    uint8_t wire[4] = {};
    const size_t size = ValueSize(item);
    if (item.kind == kTwDcRaw) {
        std::memcpy(area, item.data, item.length);
        return;
    }
    if (size == 1) {
        wire[0] = item.data[0];
    } else if (size == 2) {
        uint16_t value;
        std::memcpy(&value, item.data, 2);
        wire[0] = uint8_t(value >> 8);
        wire[1] = uint8_t(value);
    } else if (size == 4) {
        uint32_t value;
        std::memcpy(&value, item.data, 4);
        for (int i = 0; i < 4; ++i)
            wire[i] = uint8_t(value >> (24 - 8 * i));
    }
    std::memcpy(area, wire, std::min<size_t>(size, item.length));
}

int Flush(uint32_t transport, uint8_t node, uint8_t a, uint16_t b, uint8_t retries)
{
    CritSectEnter(&g_lock);
    TwDcRecord* record = TakeRecord(node, a, b);
    if (!record) {
        CritSectLeave(&g_lock);
        return 1;
    }
    auto* block = static_cast<uint8_t*>(BuffPoolGetBuffer(&g_dc.pool));
    if (!block) {
        DebugPrintf("TwDc Client - SendSysCode - NO BUFFER!!\r\n");
        CritSectLeave(&g_lock);
        return 0;
    }
    const size_t length = TwDcBuildValues(a, b, record->data, record->used, block, kTwDcBlockLength);
    if (length == 0) {
        // Cannot happen while adding keeps the batch within a block; the
        // values stay rather than going out half built.
        BuffPoolFreeBuffer(&g_dc.pool, block);
        CritSectLeave(&g_lock);
        return 1;
    }
    ResetRecord();
    CritSectLeave(&g_lock);
    TwtSendRequest request{kTwDcServiceId, static_cast<TwtTransportId>(transport), node, block,
                           static_cast<uint16_t>(length), retries, nullptr, 0};
    if (TwtSend(&request) != kTwtOk)
        BuffPoolFreeBuffer(&g_dc.pool, block);
    return 0;
}

} // namespace

size_t TwDcBuildValues(uint8_t a, uint16_t b, const uint8_t* data, uint8_t used, uint8_t* out, size_t capacity)
{
    const size_t length = kTwDcHeaderLength + used;
    if (!out || capacity < length || (used != 0 && !data))
        return 0;
    out[0] = kTwMsgDcValues;
    out[1] = a;
    out[2] = uint8_t(b >> 8);
    out[3] = uint8_t(b);
    out[4] = used;
    if (used != 0)
        std::memcpy(out + kTwDcHeaderLength, data, used);
    return length;
}

bool TwDcParseReply(const uint8_t* payload, size_t length, TwDcReply* reply)
{
    if (!payload || length < kTwDcReplyLength || payload[0] != kTwMsgDcReply)
        return false;
    reply->a = payload[1];
    reply->b = uint16_t(payload[2] << 8 | payload[3]);
    reply->c = payload[4];
    return true;
}

int TwDcClntInit()
{
    DebugPrintf("TwDcClntInit\r\n");
    CritSectEnter(&g_lock);
    if (g_dc.initialised) {
        CritSectLeave(&g_lock);
        DebugPrintf("TwDcClntInit - already initialised\r\n");
        return 1;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "TWDC Client CS");
    ResetRecord();
    CritSectLeave(&g_lock);
    // Registered without the client lock: "TWT CS" comes first.
    const TwtServiceReg service{kTwDcServiceId, TwDcClntReceive, TwDcClntComplete};
    if (TwtRegisterService(&service) != kTwtOk)
        return 1;
    CritSectGuard guard(&g_lock);
    g_dc.pool.base = g_dc.poolArea;
    g_dc.pool.totalSize = kBuffPoolBatchedValues.totalSize;
    g_dc.pool.blockSize = kBuffPoolBatchedValues.blockSize;
    BuffPoolInit(&g_dc.pool);
    g_dc.initialised = true;
    return 0;
}

int TwDcClntAddValue(uint8_t node, uint8_t a, uint16_t b, const TwDcItem* item)
{
    if (!item || (item->length != 0 && !item->data))
        return 1;
    const size_t room = std::max<size_t>(item->length, ValueSize(*item));
    CritSectGuard guard(&g_lock);
    if (!g_dc.initialised)
        return 1;
    TwDcRecord& record = g_dc.record;
    if (record.inUse && !CarriesKey(record, node, a, b))
        return 1;
    // The whole batch must fit one message block with its header.
    if (record.used + 2 + room > kTwDcDataCapacity)
        return 1;
    TakeRecord(node, a, b);
    uint8_t* at = record.data + record.used;
    at[0] = uint8_t(item->kind);
    at[1] = item->length;
    if (item->length != 0)
        WriteValue(*item, at + 2);
    record.used = uint8_t(record.used + 2 + item->length);
    return 0;
}

int TwDcClntFlush(uint32_t transport, uint8_t node, uint8_t a, uint16_t b)
{
    return Flush(transport, node, a, b, kTwDcFlushRetries);
}

int TwDcClntFlushNoRetry(uint32_t transport, uint8_t node, uint8_t a, uint16_t b)
{
    return Flush(transport, node, a, b, 0);
}

void TwDcClntReceive(const TwtRxFrame* frame)
{
    TwDcReply reply;
    if (!frame || !TwDcParseReply(frame->data, frame->length, &reply))
        return;
    CritSectGuard guard(&g_lock);
    if (CarriesKey(g_dc.record, frame->sourceNode, reply.a, reply.b))
        ResetRecord();
}

void TwDcClntComplete(const TwtCompletion* completion)
{
    if (completion)
        BuffPoolFreeBuffer(&g_dc.pool, completion->buffer);
}

void TwDcClntResetForTests()
{
    CritSectGuard guard(&g_lock);
    ResetRecord();
    g_dc.initialised = false;
}

uint8_t TwDcClntUsedForTests()
{
    CritSectGuard guard(&g_lock);
    return g_dc.record.used;
}

bool TwDcClntInUseForTests()
{
    CritSectGuard guard(&g_lock);
    return g_dc.record.inUse;
}

int TwDcClntFreeBuffersForTests()
{
    void* taken[kBuffPoolBatchedValues.usableBlocks] = {};
    int count = 0;
    while (count < kBuffPoolBatchedValues.usableBlocks && (taken[count] = BuffPoolGetBuffer(&g_dc.pool)))
        ++count;
    for (int i = 0; i < count; ++i)
        BuffPoolFreeBuffer(&g_dc.pool, taken[i]);
    return count;
}
