// The list client: the panel's subscriptions to lists held by processors,
// on transaction-layer service 7.
//
// The page view hands over the lists of the page, each with the transport
// and node of the processor that serves it. The client subscribes them
// (message 12), renews them every kTwSlTimerMs (13), learns each list's
// size and state from the processor's statuses (16), fetches the elements
// around the visible window in batches (15) and writes them into the
// system-variable store under (list id, element index) (17), where the
// item-list bindings read them. A list no page asks for any more is dropped
// silently after kTwSlUnrequestedSweeps sweeps.
//
// Statuses and elements are taken only for a list this panel subscribed
// from the transport and node they come from; messages too short for their
// header are dropped and counted.
//
// Threads and locks: "TWSL Client CS" guards the tables. It is released
// around every TwtSend and every call of the event callback; the
// transaction layer calls the receive and completion callbacks with
// "TWT CS" held ("TWT CS", "TWSL Client CS", "TWSvDb CS"; never the
// reverse). The callback must not block: the page view copies the event and
// posts it.
#pragma once

#include "network/clients/tw_sv_client.h"
#include "network/twt/twt.h"

#include <cstdint>

inline constexpr uint8_t kTwSlServiceId = 7;
inline constexpr uint8_t kTwMsgSlSubscribe = 12;
inline constexpr uint8_t kTwMsgSlRenew = 13;
inline constexpr uint8_t kTwMsgSlUnsubscribe = 14;
inline constexpr uint8_t kTwMsgSlGetElements = 15;
inline constexpr uint8_t kTwMsgSlStatus = 16;
inline constexpr uint8_t kTwMsgSlElements = 17;
inline constexpr uint8_t kTwMsgSlPosition = 25;

inline constexpr int kTwSlLists = 50;
inline constexpr int kTwSlChangedMax = 100;
inline constexpr uint16_t kTwSlAllLists = 65535;
inline constexpr uint32_t kTwSlTimerMs = 10000;
inline constexpr uint32_t kTwSlRetryMs = 3000;
inline constexpr uint8_t kTwSlRetries = 3;
inline constexpr uint8_t kTwSlUnrequestedSweeps = 31;
inline constexpr uint8_t kTwSlFailureSweeps = 3;
// Linear mode counts at least this many elements as visible.
inline constexpr uint16_t kTwSlLinearWindowMin = 50;

// The shortest messages that hold their header: a status's size and flags,
// an element message's value type and generation.
inline constexpr uint16_t kTwSlStatusMinLength = 6;
inline constexpr uint16_t kTwSlStatusPositionLength = 10;
inline constexpr uint16_t kTwSlElementsMinLength = 5;

// Status flags.
inline constexpr uint8_t kTwSlStatusDropLast = 0x10;
inline constexpr uint8_t kTwSlStatusEmptied = 0x20;
inline constexpr uint8_t kTwSlStatusCleared = 0x21; // either bit
inline constexpr uint8_t kTwSlStatusExpire = 0x40;
inline constexpr uint8_t kTwSlStatusPosition = 0x80;

// Event bits.
inline constexpr uint8_t kTwSlEventWindowSet = 0x01;
inline constexpr uint8_t kTwSlEventChangedListed = 0x02;
inline constexpr uint8_t kTwSlEventChangedUnlisted = 0x04;

// Mode bit 0: linear window arithmetic (else ring).
inline constexpr uint8_t kTwSlModeLinear = 0x01;

// Element flags handed to the store's change callback: bit 1 a list
// element, bit 2 outside the visible window.
inline constexpr uint8_t kTwSlFlagInWindow = 2;
inline constexpr uint8_t kTwSlFlagOutsideWindow = 6;

enum TwSlState : uint32_t {
    kTwSlFree = 0,
    kTwSlNew = 1,
    kTwSlSubscribed = 2,
    kTwSlRemoving = 3,
};

enum TwSlFetchState : uint32_t {
    kTwSlFetchIdle = 0,
    kTwSlFetchTimerArmed = 1,
    kTwSlFetchWaiting = 2,
    kTwSlFetchSendFailed = 3,
};

// Counters; the first five are published as built-in variables.
enum TwSlStat : uint32_t {
    kTwSlStatNoBuffer = 0,
    kTwSlStatRequestSendFailed = 1,
    kTwSlStatElementSendFailed = 2,
    kTwSlStatRequestFailed = 3,
    kTwSlStatElementFailed = 4,
    kTwSlStatMalformed = 5,
};
inline constexpr uint32_t kTwSlStatCount = 6;
inline constexpr uint32_t kTwSlStatPublished = 5;

struct TwSlEvent {
    uint16_t listId;
    uint16_t size;
    uint16_t selection;
    uint16_t changed[kTwSlChangedMax];
    uint16_t changedCount;
    uint16_t top;
    uint16_t first;
    uint16_t last;
    void* context; // the callback's context
    uint8_t statusFlags;
    uint8_t eventBits;
};

using TwSlEventFn = void (*)(TwSlEvent* event);

namespace TwSLClient {

// 0 ok; 1 when service 7 cannot be registered or the client runs already.
int Init();
// Cancels the timers and frees every list; a later Init is refused, as the
// service stays registered.
void Shutdown();
void SetMode(uint8_t mode);
void SetCallback(TwSlEventFn callback, void* context);
uint16_t GetStat(uint32_t index);

// Replaces the set of lists the pages ask for; 0, or 2 before init.
int Subscribe(const TwSubscribeItem* items, uint16_t count);
int SubscribeEx(const TwSubscribeItem* items, uint16_t count, uint8_t track);
// listId kTwSlAllLists: every list. 1 when the list is not in the table.
int Unsubscribe(uint16_t listId, uint8_t track);
// Each 1 when the list is not in the table.
int ConfigureList(uint16_t listId, uint16_t limitBehind, uint16_t limitAhead, uint8_t batch,
                  uint16_t elementTimeout);
int SetWindow(uint16_t listId, uint16_t start, uint16_t count);
int ReportPosition(uint16_t listId, uint16_t selection, uint16_t top);
// op 0: tracked requests still pending; op 1: forget them (0).
uint32_t TrackedRequests(uint32_t op);

// Service 7's callbacks for the transaction layer.
void Receive(const TwtRxFrame* frame);
void SendComplete(const TwtCompletion* completion);

} // namespace TwSLClient
