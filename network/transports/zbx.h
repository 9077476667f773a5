// The ZigBee transport: transaction-layer transport 1 through a radio module
// on a serial port, one module message per serial frame (zbx_codec.h).
//
// The transport brings the module up (asks its network parameters,
// configures the network, forms or joins it; a module on a foreign network
// is reset or leaves first), sends one data request at a time and waits for
// the module's acceptance and delivery confirmation, hands received data to
// the transaction layer keeping the radio's RSSI and LQI, switches the
// module between normal, slow-poll and off, and reports module events to
// the transport manager through the event callback.
//
// Bring-up: INITIALIZED -> GETTING_ID -> INITIALIZING_HW -> READY, or
// JOINING_RESP -> READY. GETTING_ID asks again every 2000 ms; every other
// time-out before READY resets the module, and every reset ends in a fresh
// start 500 ms after the module's reset message. A reset is asked for by
// setting the named auto-reset event "ZigBeeResetEvent"; whatever holds the
// module's reset line answers it, and the module then sends its reset
// message.
//
// Threads and locks: the dispatcher runs on the radio port's "CommRx"
// thread, timers on "WinTimer", the operations on the caller's thread.
// "ZBXport CS" guards every state and is held while the dispatcher calls
// the transaction layer and the event callback: the order is "ZBXport CS"
// then "TWT CS", and the event callback may call back in here. The send
// callback is called with the lock held as well.
#pragma once

#include "network/twt/twt.h"
#include "platform/win_serial.h"

#include <cstdint>

using ZbxSendFn = bool (*)(const SerialFrameParts* parts);
using ZbxEventFn = void (*)(uint32_t event, void* data);

struct ZbxConfig {
    uint32_t mode;
    uint32_t ownAddress;
    const uint8_t* networkId; // 8 bytes (the installation's SystemId), copied; null is all zeros
    uint32_t config20Value;
    ZbxSendFn send;
    ZbxEventFn event;
    uint8_t shortForm; // 1 configures with 0x26 in place of 0x21
    uint8_t option;    // the last byte of 0x21 and 0x26
};

// Modes with a meaning of their own.
inline constexpr uint32_t kZbxModeShutDown = 18;

enum ZbxState : uint32_t {
    kZbxUninitialized = 0,
    kZbxInitialized = 1,
    kZbxGettingId = 2,
    kZbxInitializingHw = 3,
    kZbxForming = 4,
    kZbxJoining = 5,
    kZbxLeaving = 6,
    kZbxResetting = 7,
    kZbxAfterResetWait = 8,
    kZbxReady = 9,
    kZbxGoingNormal = 10,
    kZbxTxSent = 11,
    kZbxTxSentGotResp = 12,
    kZbxTxUniFail = 13,
    kZbxRadioCheck = 14,
    kZbxJoiningResp = 15,
};
inline constexpr const char* kZbxStateNames[] = {
    "UNINITIALIZED", "INITIALIZED", "GETTING_ID",       "INITIALIZING_HW", "FORMING",     "JOINING",
    "LEAVING",       "RESETTING",   "AFTER_RESET_WAIT", "READY",           "GOING_NORMAL", "TX_SENT",
    "TX_SENT_GOT_RESP", "TX_UNI_FAIL", "RADIO_CHECK",   "JOINING_RESP",
};
static_assert(sizeof kZbxStateNames / sizeof kZbxStateNames[0] == kZbxJoiningResp + 1);

// State timers.
inline constexpr uint32_t kZbxGettingIdMs = 2000;
inline constexpr uint32_t kZbxInitializingHwMs = 2000;
inline constexpr uint32_t kZbxFormingMs = 40000;
inline constexpr uint32_t kZbxJoiningMs = 20000;
inline constexpr uint32_t kZbxLeavingMs = 1000;
inline constexpr uint32_t kZbxAfterResetMs = 500;
inline constexpr uint32_t kZbxGoingNormalMs = 200;
inline constexpr uint32_t kZbxTxSentMs = 100;
inline constexpr uint32_t kZbxTxGotRespMs = 300;
inline constexpr uint32_t kZbxTxUniFailMs = 400;
inline constexpr uint32_t kZbxJoiningRespMs = 500;
inline constexpr uint32_t kZbxBusyGuardMs = 5000;
inline constexpr uint32_t kZbxResetWaitStepMs = 100;

inline constexpr uint16_t kZbxLargestFrame = 70;
inline constexpr uint16_t kZbxRetryPeriodMs = 500;
inline constexpr const char16_t* kZbxResetEventName = u"ZigBeeResetEvent";
inline constexpr size_t kZbxNetworkInfoBytes = 10;
// What the last RSSI reads after clearing: 129, which as a signed byte is
// -127.
inline constexpr uint8_t kZbxClearedRssi = 129;

// Events to the event callback; data points at what the table says, valid
// during the call.
enum ZbxEvent : uint32_t {
    kZbxEventStatus = 0,         // 16-byte status record (0x61)
    kZbxEventReply63 = 1,        // 8 bytes
    kZbxEventReply65 = 2,        // ZbxReply65
    kZbxEventReply67 = 3,        // 10 bytes
    kZbxEventReply69 = 4,        // ZbxReply69
    kZbxEventReply6B = 5,        // ZbxReply6B
    kZbxEventReply6D = 6,        // ZbxReply6D
    kZbxEventModuleReset = 7,    // reason byte (0x03)
    kZbxEventStackStatus = 8,    // EmberStatus byte (0x07)
    kZbxEventAwake = 9,          // ZbxCommandResponse of normal mode with success
    kZbxEventNetworkParams = 10, // 30-byte record (0x05)
    kZbxEventNetworkInfo = 11,   // 10 bytes, on ZbxSendQuery (11)
    kZbxEventBusy = 12,          // the busy flag byte (0x09, 0x0A)
    kZbxEventReply8E = 13,       // 5 bytes
    kZbxEventSlowPollAck = 14,   // ZbxCommandResponse of slow poll
    kZbxEventByteB0 = 15,        // one byte
    kZbxEventByteB1 = 16,        // one byte
    kZbxEvent9C = 17,            // no data
};

enum ZbxCounter : uint32_t {
    kZbxStatCommandOk = 0,
    kZbxStatCommandError = 1,
    kZbxStatResetWhileResetting = 3,
    kZbxStatResetUnexpected = 4,
    kZbxStatDataReceived = 5,
    kZbxStat43 = 6,
    kZbxStatOtherMessage = 7,
    kZbxStatDataWritten = 8,
    kZbxStatDataAccepted = 9,
    kZbxStatDataRefused = 10, // or network down at send
    kZbxStatDelivered = 11,
    kZbxStatDeliveryFailed = 12,
    kZbxStatSendNotReady = 13,
    kZbxStatNormalAsked = 14,
    kZbxStatNormalRepeated = 15,
    kZbxStatNormalConfirmed = 16,
    kZbxStatNormalNoExtra = 17, // also normal mode repeated
    kZbxStatSendBusy = 18,
    kZbxStatLateConfirmOk = 19,
    kZbxStatLateConfirmFailed = 20,
    kZbxStatDataTimeout = 21,
    kZbxStatTimeoutGettingId = 22,
    kZbxStatTimeoutInitializingHw = 23,
    kZbxStatTimeoutJoining = 24,
    kZbxStatTimeoutResetting = 25,
};
inline constexpr uint32_t kZbxCounterCount = 26;

// Results.
inline constexpr int kZbxOk = 0;
inline constexpr int kZbxNoSendCallback = 2;
inline constexpr int kZbxModeRefused = 3; // also: no send callback (shut down)
inline constexpr int kZbxBusyResetting = 4;
inline constexpr int kZbxNotStarted = 5;  // ZbxStart in UNINITIALIZED
inline constexpr int kZbxStartedAlready = 6;
inline constexpr int kZbxTxOutstanding = 7;
inline constexpr int kZbxUnknownQuery = 8;
inline constexpr int kZbxNotReady = 9;

int ZbxInit(const ZbxConfig* config);
// Cancels every timer, fails a data request in progress and clears the
// callbacks; received frames are ignored until the next init.
void ZbxShutdown();
int ZbxStart();
// The send function of transport 1.
void ZbxSendData(const TwtOutMsg* msg);
// The radio port's frame callback.
void ZbxRxDispatch(uint8_t* frame, uint32_t length);
void ZbxStateTimerCB(uint32_t id);

int ZbxSetModeSlowPoll(uint8_t rate, uint16_t timeout);
int ZbxSetModeNormal();
int ZbxSetModeOff();
int ZbxSetRadioPower(uint8_t power);
int ZbxSetPower433(uint8_t value);
int ZbxMfgStart(uint8_t a, uint8_t b, uint16_t c, uint8_t d);
// Kinds 0 to 6 and 10 ask the module; 11 raises the network-info event.
int ZbxSendQuery(uint32_t kind, uint8_t argument);
int ZbxLeaveNetwork();
void ZbxReset();
// 0 once READY, 1 when ms passed first. Waits with the lock released.
int ZbxResetAndWait(uint16_t ms);
uint8_t ZbxIsConfigured();

void ZbxClearStats();
void ZbxIncStat(uint32_t index);
uint16_t ZbxGetStat(uint32_t index);
uint8_t ZbxGetLastRssi(); // read as signed
uint8_t ZbxGetLastLqi();
