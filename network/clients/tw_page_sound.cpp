// The page-and-sound service. See tw_page_sound.h.
//
// The callbacks are registered from the UI thread and read on transport
// threads; a small lock keeps each (function, context) pair whole. It is
// held only to copy the pair, never while a callback runs.
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_page_sound_internal.h"

#include "platform/critsect.h"
#include "platform/debug_trace.h"

namespace {

// Turns received page-jump and sound messages into records for one registered callback each, and
// sends reports of finished sounds. TwPageSoundReceive picks the handler by the first byte, and
// the handler calls its callback on the same thread. TwPageSoundInit prepares the pool before it
// registers the service. A report's buffer comes from that pool and goes back through
// TwPageSoundComplete, or at once when TwtSend refuses it.
struct TwPageSoundState {
    bool initialised = false;
    TwPageJumpFn pageCallback = nullptr;
    void* pageContext = nullptr;
    TwSoundCmdFn soundCallback = nullptr;
    void* soundContext = nullptr;
    uint8_t poolArea[kTwPageSoundPool.totalSize] = {};
    BuffPool pool{};
};

CritSect g_lock;
TwPageSoundState g_ps;

// Byte at offset of a received message, 0 past its end.
uint8_t ByteAt(const TwtRxFrame& frame, uint16_t offset)
{
    return offset < frame.length ? frame.data[offset] : 0;
}

void DeliverPageJump(const TwtRxFrame& frame)
{
    TwPageJump jump{};
    TwPageJumpFn callback = nullptr;
    {
        CritSectGuard guard(&g_lock);
        callback = g_ps.pageCallback;
        jump.context = g_ps.pageContext;
    }
    if (!callback)
        return;
    jump.transport = frame.transportId;
    // Big-endian: bytes 1 and 2 of 0x01 0x2C give page 300. The minimum length of 3 makes both
    // present, while layer and flags may lie past the end and read as 0.
    jump.page = static_cast<uint16_t>(ByteAt(frame, 1) << 8 | ByteAt(frame, 2));
    jump.layer = ByteAt(frame, 3);
    jump.flags = ByteAt(frame, 4);
    jump.node = frame.sourceNode;
    // The record lives on this stack frame, so a callback that passes it to another thread has to
    // copy it.
    callback(&jump);
}

void DeliverSound(const TwtRxFrame& frame)
{
    TwSoundCmd sound{};
    TwSoundCmdFn callback = nullptr;
    {
        CritSectGuard guard(&g_lock);
        callback = g_ps.soundCallback;
        sound.context = g_ps.soundContext;
    }
    if (!callback)
        return;
    sound.transport = frame.transportId;
    sound.node = frame.sourceNode;
    sound.sound = ByteAt(frame, 1);
    sound.flags = ByteAt(frame, 2);
    sound.tag = ByteAt(frame, 3);
    callback(&sound);
}

} // namespace

int TwPageSoundInit()
{
    CritSectEnter(&g_lock);
    if (g_ps.initialised) {
        CritSectLeave(&g_lock);
        DebugPrintf("TwPageSoundInit - already initialised\r\n");
        return 1;
    }
    g_ps.pool.base = g_ps.poolArea;
    g_ps.pool.totalSize = kTwPageSoundPool.totalSize;
    g_ps.pool.blockSize = kTwPageSoundPool.blockSize;
    BuffPoolInit(&g_ps.pool);
    CritSectLeave(&g_lock);
    // The service lock is released first: TwPageSoundReceive takes it inside the transaction
    // layer's lock, so registering with it held could take the two in the opposite order.
    const TwtServiceReg service{kTwPageSoundServiceId, TwPageSoundReceive, TwPageSoundComplete};
    if (TwtRegisterService(&service) != kTwtOk)
        return 1;
    CritSectGuard guard(&g_lock);
    // Set only after registration succeeded, so a failed call can be repeated.
    g_ps.initialised = true;
    return 0;
}

int TwPageSoundSetPageCallback(TwPageJumpFn fn, void* ctx)
{
    // A null fn is refused, so a registered callback can be replaced but not removed through this
    // call.
    if (!fn)
        return 1;
    CritSectGuard guard(&g_lock);
    g_ps.pageCallback = fn;
    g_ps.pageContext = ctx;
    return 0;
}

int TwPageSoundSetSoundCallback(TwSoundCmdFn fn, void* ctx)
{
    if (!fn)
        return 1;
    CritSectGuard guard(&g_lock);
    g_ps.soundCallback = fn;
    g_ps.soundContext = ctx;
    return 0;
}

void TwPageSoundReceive(const TwtRxFrame* frame)
{
    if (!frame || frame->length < kTwPageSoundMinLength)
        return;
    if (frame->data[0] == kTwMsgPageJump)
        DeliverPageJump(*frame);
    else if (frame->data[0] == kTwMsgSound)
        DeliverSound(*frame);
}

void TwPageSoundComplete(const TwtCompletion* completion)
{
    BuffPoolFreeBuffer(&g_ps.pool, completion->buffer);
}

int TwPageSoundSendDone(uint32_t transport, uint8_t node, uint8_t tag)
{
    if (transport == 0 || transport > 255)
        return 1;
    auto* buffer = static_cast<uint8_t*>(BuffPoolGetBuffer(&g_ps.pool));
    if (!buffer)
        return 1;
    buffer[0] = kTwMsgSoundDone;
    buffer[1] = tag;
    TwtSendRequest request{kTwPageSoundServiceId, static_cast<TwtTransportId>(transport), node, buffer, 2,
                           kTwPageSoundDoneRetries, nullptr, 0};
    const int result = TwtSend(&request);
    if (result == kTwtOk)
        return 0;
    DebugPrintf("TwPageSound - done report not sent %d\r\n", result);
    // After a refusal the buffer is still held here. After kTwtOk TwPageSoundComplete returns it,
    // so freeing it on that path too would give it back twice.
    BuffPoolFreeBuffer(&g_ps.pool, buffer);
    return 1;
}

void TwPageSoundResetForTests()
{
    CritSectGuard guard(&g_lock);
    g_ps.pageCallback = nullptr;
    g_ps.pageContext = nullptr;
    g_ps.soundCallback = nullptr;
    g_ps.soundContext = nullptr;
    g_ps.initialised = false;
}
