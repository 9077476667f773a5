// The RS-485 transport: transaction-layer transport 3 on a shared bus.
//
// Frame on the bus (the content of one serial frame):
//
//   [bus id][source zylAddr][destination zylAddr] + transaction frame
//
// Every node hears every frame, its sender included. A frame counts as sent
// when its sender hears it come back (the echo) and 10 ms have passed
// quietly; without an echo within 50 ms it is written once more after a
// back-off that grows with the node's address (10 to 40 ms), and then fails.
// The transaction layer hands over one frame at a time.
//
// Threads and locks: sends run on the transaction layer's transmitting
// thread, receptions on the bus port's "CommRx" thread, timers on
// "WinTimer". "485Xport CS" guards the state and is released around every
// call into the transaction layer and the send function.
#pragma once

#include "network/twt/twt.h"
#include "platform/win_serial.h"

#include <cstdint>

// Writes one frame on the bus; false when it could not be written.
using Rs485xSendFn = bool (*)(const SerialFrameParts* parts);

inline constexpr uint16_t kRs485xLargestFrame = 50;
inline constexpr uint16_t kRs485xRetryPeriodMs = 500;
inline constexpr uint32_t kRs485xEchoWaitMs = 50;
inline constexpr uint32_t kRs485xConfirmMs = 10;
inline constexpr uint8_t kRs485xNoNode = 255;
// [bus id][source][destination].
inline constexpr uint16_t kRs485xBusHeaderBytes = 3;

// The back-off before the one retry: 10 to 40 ms by the node's address.
constexpr uint32_t Rs485xBackoffMs(uint8_t ownAddress)
{
    return 10 + ownAddress * 30u / 255u;
}

enum Rs485xCounter : uint32_t {
    kRs485xStatConfirmed = 0,
    kRs485xStatSendFailed = 1, // busy, or no echo after the retry
    kRs485xStatRetry = 2,
    kRs485xStatEchoTimeout = 3,
    kRs485xStatReceived = 4, // frames for this node
    kRs485xStatForeign = 5,  // frames for others or of another bus
};
inline constexpr uint32_t kRs485xCounterCount = 6;

inline constexpr int kRs485xOk = 0;
inline constexpr int kRs485xAlreadyRunning = 1;
inline constexpr int kRs485xNoSendFunction = 2;

int Rs485xInit(uint8_t busId, uint8_t ownAddress, Rs485xSendFn send);
// Cancels the state timer and fails a frame in progress; later frames are
// ignored and sends fail until the next init.
void Rs485xShutdown();
// The send function of transport 3.
void Rs485xSend(const TwtOutMsg* msg);
// The bus port's frame callback.
void Rs485xReceive(uint8_t* frame, uint32_t length);
void Rs485xTimerCB(uint32_t id);

void Rs485xClearStats();
void Rs485xIncStat(uint32_t index);
uint16_t Rs485xGetStat(uint32_t index);
