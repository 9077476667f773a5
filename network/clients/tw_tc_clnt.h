// The command client: the panel's commands to the control processor on
// transaction-layer service 1.
//
// Commands wait in a ring of kTwTcRingSlots and are worked off one at a time,
// in order. The head goes out as a COMMAND message with two retries or,
// while the user holds a repeatable control and nothing waits behind it, as
// a datagram repeated every kTwTcRepeatMs. Each finished command is followed
// by a RELEASE with the same tag. The processor's STATUS messages accept a
// command or report it done; a command that waits for completion stays at
// the head until the done status, or until kTwTcTimeoutMs pass without news.
// A transport marked busy holds the queue.
//
// Every command that leaves the ring, finished or dropped, has its callback
// called once; the callback runs with the client's lock held and must only
// hand the news on.
//
// Threads and locks: "TWTC Clnt CS" guards the ring and is released around
// TwtSend. The receive and completion callbacks, which the transaction layer
// calls with "TWT CS" held, never take it: they pass their news to the state
// machine through 0 ms timers, so it runs on the "WinTimer" thread.
#pragma once

#include "network/twt/twt.h"

#include <cstdint>

inline constexpr uint8_t kTwTcServiceId = 1;
inline constexpr int kTwTcRingSlots = 10;
inline constexpr uint32_t kTwTcRepeatMs = 100;
inline constexpr uint32_t kTwTcTimeoutMs = 3000;
inline constexpr uint8_t kTwTcCommandRetries = 2;

inline constexpr uint8_t kTwMsgTcCommand = 2;
inline constexpr uint8_t kTwMsgTcRelease = 4;
inline constexpr uint8_t kTwMsgTcStatus = 5;
inline constexpr uint8_t kTwTcStatusDone = 2; // any other status accepts
inline constexpr uint16_t kTwTcCommandLength = 6;
inline constexpr uint16_t kTwTcReleaseLength = 2;

// Counter indices; 7 and 9 are kept but never counted.
enum TwTcStat : uint32_t {
    kTwTcStatQueued = 0,
    kTwTcStatRingFull = 1,
    kTwTcStatSent = 2,
    kTwTcStatRepeated = 3,
    kTwTcStatReleased = 4,
    kTwTcStatTimedOut = 5,
    kTwTcStatSendFailed = 6,
    kTwTcStatBusyDeferred = 8,
};
inline constexpr uint32_t kTwTcStatCount = 10;

// Slot states.
enum TwTcState : uint32_t {
    kTwTcQueued = 0,
    kTwTcSent = 1,
    kTwTcRepeating = 2,
    kTwTcWaitingDone = 3,
};

using TwTcDoneFn = void (*)(void* ctx);

// 0 ok; 1 when the service cannot be registered or the client runs already.
int TwTcClntInit();

// 0 queued; 1 ring full (or no transport given). a is the panel's device
// id, b the caller's parameter byte.
int TwTcClntQueueCommand(uint32_t transport, uint8_t node, uint8_t a, uint8_t b, uint16_t code, uint8_t repeat,
                         uint8_t wait, TwTcDoneFn callback, void* ctx);

// 1 while the user holds a control, 0 when it is let go.
void TwTcClntSetHold(uint8_t hold);
// Holds the queue while a transport cannot send; clearing starts the head.
void TwTcClntSetBusy(uint32_t transport, uint8_t busy);

// The counters work without TwTcClntInit.
void TwTcClntResetStats();
uint16_t TwTcClntGetStat(uint32_t index);

// Service 1's callbacks for the transaction layer.
void TwTcClntReceive(const TwtRxFrame* frame);
void TwTcClntComplete(const TwtCompletion* completion);
