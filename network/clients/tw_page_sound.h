// The page-and-sound service: transaction-layer service 5.
//
// The control processor makes the panel jump to a page (message 11) and play
// a sound (message 23); the panel reports a finished sound (message 24). The
// service only hands the requests to the callbacks the page view registers
// and sends the done reports the view asks for.
//
// Threads: the receive callback runs on a transport's thread inside the
// transaction layer's lock, so the registered callbacks must only hand the
// record on. TwPageSoundSendDone runs on the UI thread.
#pragma once

#include "network/twt/twt.h"
#include "platform/buff_pool.h"

#include <cstdint>

inline constexpr uint8_t kTwPageSoundServiceId = 5;
inline constexpr uint8_t kTwMsgPageJump = 11;
inline constexpr uint8_t kTwMsgSound = 23;
inline constexpr uint8_t kTwMsgSoundDone = 24;
inline constexpr uint16_t kTwPageSoundMinLength = 3;
inline constexpr uint8_t kTwPageSoundDoneRetries = 2;
inline constexpr uint8_t kTwSoundNoReport = 0x01; // flags bit 0: no message 24 wanted

// Done reports in flight at once: several sound threads of the view may end
// close together, so the pool holds ten 2-byte buffers.
inline constexpr BuffPoolLayout kTwPageSoundPool{"page-and-sound service", 22, 2, 2, 10};
static_assert(kTwPageSoundPool.bitmapBytes ==
                  BuffPoolBitmapBytes(kTwPageSoundPool.totalSize, kTwPageSoundPool.blockSize) &&
              kTwPageSoundPool.usableBlocks ==
                  BuffPoolUsableBlocks(kTwPageSoundPool.totalSize, kTwPageSoundPool.blockSize));

// Fields a short message does not reach are 0. node is the sender.
struct TwPageJump {
    uint32_t transport;
    uint16_t page;
    uint8_t layer;
    uint8_t flags;
    void* context;
    uint8_t node;
};

struct TwSoundCmd {
    uint32_t transport;
    uint8_t node;
    uint8_t sound;
    uint8_t tag; // echoed in the done report
    uint8_t flags;
    void* context;
};

using TwPageJumpFn = void (*)(TwPageJump* jump);
using TwSoundCmdFn = void (*)(TwSoundCmd* sound);

// 0 ok; 1 when service 5 cannot be registered or the service runs already.
int TwPageSoundInit();
// 0 stored; 1 when fn is null (nothing stored).
int TwPageSoundSetPageCallback(TwPageJumpFn fn, void* ctx);
int TwPageSoundSetSoundCallback(TwSoundCmdFn fn, void* ctx);

void TwPageSoundReceive(const TwtRxFrame* frame);
void TwPageSoundComplete(const TwtCompletion* completion);

// Sends [24][tag] to the node with 2 retries: 0 handed to the transaction
// layer; 1 when no buffer is free or the layer refused it (nothing sent).
int TwPageSoundSendDone(uint32_t transport, uint8_t node, uint8_t tag);
