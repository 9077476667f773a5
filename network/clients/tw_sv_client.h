// The system-variable client: the panel's subscriptions to variables held
// by processors, on transaction-layer service 4.
//
// The page view hands over the set of variables the page shows, each with
// the transport and node of the processor holding it. The client subscribes
// them (message 6), renews them every kTwSvRenewalMs (message 7; RS-485
// entries only on every sixth run), unsubscribes what is no longer wanted
// (message 8) and writes the values processors send (message 9) into the
// system-variable store, which notifies the view. A value whose
// subscription is dropped, or whose message failed, expires from the store
// kTwSvDbExpiryMs later unless a new value arrives.
//
// Values are taken only from the node a subscription names (or whose
// wildcard, id 65535, is subscribed), and never for the panel's local or
// built-in ids.
//
// Threads and locks: "TWSV Client CS" guards the tables. It is never held
// while calling TwtSend; the transaction layer calls the receive and
// completion callbacks with "TWT CS" held, and they take the client lock
// and then the store's ("TWT CS", "TWSV Client CS", "TWSvDb CS").
#pragma once

#include "network/twt/twt.h"

#include <cstdint>

inline constexpr uint8_t kTwSvServiceId = 4;
inline constexpr uint8_t kTwMsgSvSubscribe = 6;
inline constexpr uint8_t kTwMsgSvRenew = 7;
inline constexpr uint8_t kTwMsgSvUnsubscribe = 8;
inline constexpr uint8_t kTwMsgSvValues = 9;

inline constexpr int kTwSvSubscriptions = 500;
inline constexpr int kTwSvAddresses = 25;
inline constexpr int kTwSvIdsPerMessage = 39;
inline constexpr uint8_t kTwSvRetries = 3;
inline constexpr uint32_t kTwSvRenewalMs = 10000;
inline constexpr uint8_t kTwSvRs485RenewalRuns = 6;
inline constexpr uint16_t kTwSvWildcard = 65535;
inline constexpr uint16_t kTwSvRecordHeader = 5; // id, type, length

// ClientSubscribe flags.
inline constexpr uint8_t kTwSvAddToSet = 0x01;
inline constexpr uint8_t kTwSvDoNotSend = 0x02;
inline constexpr uint8_t kTwSvTrack = 0x04;

inline constexpr int kTwSvNotInitialised = 2;

// Subscription states.
enum TwSvState : uint32_t {
    kTwSvFree = 0,
    kTwSvNew = 1,
    kTwSvSubscribed = 2,
    kTwSvRemoving = 3,
};

struct TwSubscribeItem {
    uint16_t id; // kTwSvWildcard: any id of that node
    uint32_t transport;
    uint8_t node;
};

// 0 ok; 1 when service 4 cannot be registered or the client runs already.
int TwSvClientInit();
// Replaces the whole set; 0, or 2 before init.
int TwSvClientSubscribe(const TwSubscribeItem* items, uint16_t count);
int TwSvClientSubscribeWithFlags(const TwSubscribeItem* items, uint16_t count, uint8_t flags);
int ClientSubscribe(const TwSubscribeItem* items, uint16_t count, uint8_t flags);
// Drops every subscription without a message; 0, or 2 before init.
int TwSvClientUnsubscribe();
// op 0: tracked messages still unanswered; op 1: forget them (0).
uint32_t TwSvClientTrackedRequests(uint32_t op);

void TwSvClientReceive(const TwtRxFrame* frame);
void TwSvClientSendComplete(const TwtCompletion* completion);
