// Inside of the transaction layer, for its own files and its tests.
#pragma once

#include "network/twt/twt.h"

#include <cstdint>

inline constexpr int kTwtTransportRecords = 6;
inline constexpr int kTwtServiceRecords = 6;
inline constexpr int kTwtTransactionSlots = 50;
inline constexpr int kTwtSegmentSlots = 10;
inline constexpr int kTwtDuplicateEntries = 255;
inline constexpr int kTwtDuplicateDepth = 4;
inline constexpr int kTwtReachabilityEntries = 255;
inline constexpr uint32_t kTwtReassemblyBytes = 65536;
inline constexpr uint8_t kTwtNoNode = 255;
inline constexpr uint8_t kTwtNoSequence = 255;
inline constexpr uint16_t kTwtNoTimer = 65535;

// Slot states.
enum TwtSlotState : uint32_t {
    kTwtSlotFree = 0,
    kTwtSlotAwaitingAck = 1,
    kTwtSlotReliableReady = 2,
    kTwtSlotDatagram = 3,
    kTwtSlotAckReady = 4,
    kTwtSlotSegmentAwaitingAck = 5,
    kTwtSlotSegmentReady = 6,
    kTwtSlotSegmentAckReady = 7,
    kTwtSlotFailed = 8,
    kTwtSlotAcknowledged = 9,
    kTwtSlotDatagramFailed = 10,
    kTwtSlotDatagramSent = 11,
};

bool TwtIsReadyToSend(uint32_t state);

// The sequence counter: increments and skips 255.
uint8_t TwtNextSeq();
// Segment numbers after 0: 1 to 254, then 1 again.
uint8_t TwtNextSegNum(uint8_t segment);

// The duplicate filter of reliable frames: 2 for sequence 255, 1 when the
// number is one of the node's last four, else 0.
int TwtIsDuplicate(uint8_t node, uint8_t sequence);
bool TwtRememberSeq(uint8_t node, uint8_t sequence);

void TwtIncStat(TwtTransportId transportId, uint32_t index);

// The layer has no shutdown; tests bring it back to the state before
// TwtInit between cases. Timers still armed are cancelled.
void TwtResetForTests();
// Whether transport 4's reachability table marks the node unreachable.
bool TwtNodeUnreachableForTests(uint8_t node);
