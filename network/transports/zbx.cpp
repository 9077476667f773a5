/*
 * Runs a ZigBee module on a serial link as a transport of the transaction layer, through one state
 * machine kept in g_zbx under g_lock. ZbxInit stores the configuration and ZbxStart asks for the
 * module's network parameters; from there the module's messages, coming in through ZbxRxDispatch,
 * and the state timer drive it through configuration and, in some modes, forming or joining, to
 * ready. ZbxSendData takes one frame at a time and ends it with one status report, after a
 * confirmation, a refusal or a timeout. The transaction layer, the event callback and the send
 * function are called with the lock held.
 */
#include "network/transports/zbx.h"
#include "network/transports/zbx_internal.h"

#include "host/clock.h"
#include "host/sync.h"
#include "network/transports/zbx_codec.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <cstring>
#include <iterator>

namespace {

// Command responses that answer these requests carry extra byte 0x31 when
// the network is up.
constexpr uint8_t kExtraNetworkUp = 0x31;
// Goes with status 0 in a join answer: both together mean the module is already on the network.
constexpr uint8_t kJoinedExtra = 2;
// This status together with kJoinResetExtra makes AnswerJoin reset the module; the status alone
// only leads to waiting for the network.
constexpr uint8_t kJoinResetStatus = 0x0A;
constexpr uint8_t kJoinResetExtra = 4;
// Taken like status 0 by AnswerConfig20, so bringing up goes on to the form or join request.
constexpr uint8_t kConfig20AlreadyStatus = 0x0B;
// Taken like status 0 by AnswerForm.
constexpr uint8_t kFormedAlreadyStatus = 8;
// A data request refused with this status is kept and written again when the network comes up,
// where other refusals fail it at once.
constexpr uint8_t kNoRouteStatus = 4;

// Everything the transport remembers, guarded by g_lock. The two timers run independently:
// stateTimer belongs to the current state, guardTimer to the module's busy signal.
struct ZbxModule {
    // A null send marks a transport that cannot write; shutting down clears it along with the
    // event callback.
    ZbxConfig config{};
    // The transport's own copy, so the caller's buffer is not needed after ZbxInit;
    // config.networkId is pointed here.
    uint8_t networkId[kZbxNetworkIdBytes] = {};
    uint32_t state = kZbxUninitialized;
    // Set by a stack status, by a response with extra byte 0x31 or by a completed form or join.
    // While it is 0, ZbxSendData fails frames without writing them.
    uint8_t networkUp = 0;
    uint8_t busy = 0;
    // Set when configuration 21, 26 or 90 is accepted and cleared by ZbxInit, not by a module
    // reset. It stays 0 in the modes that use configuration 20.
    uint8_t configured = 0;
    uint8_t lastStatus = 0;
    // The id of the running timer. The callback compares it with the id it is given, so it must be
    // overwritten or reset whenever the timer changes.
    uint16_t stateTimer = kWinTimerNone;
    uint16_t guardTimer = kWinTimerNone;
    // The data request in progress: its 3-byte head and a copy of the
    // transaction header (the layer's lives on its stack for the send call
    // only, and the request may be written again later); the payload stays
    // with the layer until the status report.
    uint8_t pendingHead[kZbxDataHeaderBytes] = {};
    uint8_t frameHeader[3] = {};
    uint16_t frameHeaderLength = 0;
    const uint8_t* payload = nullptr;
    uint16_t payloadLength = 0;
    // The last byte is a marker: 0 until a network parameters message has filled the rest, then 1.
    uint8_t networkInfo[kZbxNetworkInfoBytes] = {};
    uint16_t counters[kZbxCounterCount] = {};
    uint8_t lastRssi = kZbxClearedRssi;
    uint8_t lastLqi = 0;
};

// Must allow the owning thread to enter again: ZbxSetModeNormal holds it while WriteModeCommand
// takes it a second time.
CritSect g_lock;
ZbxModule g_zbx;

// Declared ahead because HandleBusy starts the timer, while the callback needs ResetModule and
// sits further down.
void GuardTimerCB(uint32_t id);

// Ignores an index past the table. The counters are 16 bits wide and go from 65535 back to 0.
void Count(uint32_t index)
{
    if (index < kZbxCounterCount)
        ++g_zbx.counters[index];
}

bool ModeIn(uint32_t mode, uint32_t first, uint32_t last)
{
    return mode >= first && mode <= last;
}

// The modes configured by request 20: after it mode 2 forms a network, 1 and 19 join one.
bool UsesConfig20(uint32_t mode)
{
    return mode == 1 || mode == 2 || mode == 19;
}

bool UsesConfig21(uint32_t mode)
{
    return mode == 0 || ModeIn(mode, 3, 17);
}

// Modes 0 and 3 join after the configuration; the others are ready at once.
bool JoinsAfterConfig(uint32_t mode)
{
    return mode == 0 || mode == 3;
}

// The modes of UsesConfig21 and mode 20. Modes 1, 2 and 19 are refused, and so is 18, which has no
// configuration either.
bool ModeCommandsAllowed(uint32_t mode)
{
    return mode == 0 || ModeIn(mode, 3, 17) || mode == 20;
}

// The kind byte for configurations 21 and 26. Mode 0 gives 1, mode 3 gives 2, mode 4 gives 3, and
// 5 to 17 give 4 to 16.
uint8_t ConfigKind(uint32_t mode)
{
    if (mode == 3)
        return 2;
    if (mode == 4)
        return 3;
    if (ModeIn(mode, 5, 17))
        return static_cast<uint8_t>(mode - 1);
    return 1;
}

// True while the layer waits for a status report on a data request, which is what FailOutstanding
// goes by.
bool TxState(uint32_t state)
{
    return state == kZbxTxSent || state == kZbxTxSentGotResp || state == kZbxTxUniFail;
}

// Sends a finished message as the first of three frame parts, the other two empty. False without a
// send function or when that function fails.
bool Write(const uint8_t* message, size_t length)
{
    if (!g_zbx.config.send)
        return false;
    const SerialFrameParts parts{message, nullptr, nullptr, static_cast<uint16_t>(length), 0, 0};
    return g_zbx.config.send(&parts);
}

bool WriteEmpty(uint8_t id)
{
    uint8_t message[kZbxLongestRequest];
    return Write(message, ZbxEncodeEmpty(message, id));
}

// Writes the stored data request from its three parts without joining them. It changes nothing, so
// it can be called again for the same frame, but only until the status report: after that the
// payload is no longer held for this transport.
bool WritePending()
{
    ZbxModule& z = g_zbx;
    if (!z.config.send)
        return false;
    const SerialFrameParts parts{z.pendingHead, z.frameHeader, z.payload, kZbxDataHeaderBytes, z.frameHeaderLength,
                                 z.payloadLength};
    return z.config.send(&parts);
}

// Calls the event callback with g_lock held. What data points to depends on the event and is often
// a local of the caller, so the receiver has to copy what it wants to keep.
void RaiseEvent(uint32_t event, void* data)
{
    if (g_zbx.config.event)
        g_zbx.config.event(event, data);
}

void CancelStateTimer()
{
    WinTimerCancelAndReset(&g_zbx.stateTimer);
}

// There is one state timer, so starting it drops the wait before it. The time is cut to 16 bits:
// 65536 ms would become 0.
void StartStateTimer(uint32_t ms)
{
    CancelStateTimer();
    g_zbx.stateTimer = WinTimerStartOneShot(ZbxStateTimerCB, static_cast<uint16_t>(ms));
}

// Ends the layer's wait for the frame it handed over. Callers put the state back to ready first,
// so the transport is already free when the layer hears of it.
void Report(uint32_t status)
{
    TwtTransportStatus(kTwtTransportZigBee, status);
}

// A data request the layer handed over fails now, so that the transport is
// free again: a reset, a leave or a shut-down would otherwise leave it busy
// for good.
void FailOutstanding()
{
    if (!TxState(g_zbx.state))
        return;
    CancelStateTimer();
    g_zbx.state = kZbxReady;
    Report(kTwtStatusFailed);
}

// For these three states a data request in progress has to fail before the state is overwritten,
// because FailOutstanding recognises it by the old state. Other states are simply set.
void EnterState(uint32_t state)
{
    if (state == kZbxResetting || state == kZbxLeaving || state == kZbxUninitialized)
        FailOutstanding();
    g_zbx.state = state;
}

// Whatever holds the module's reset line keeps the event open and answers
// it; with nobody there the signal goes nowhere, as on a device without it.
void ResetModule()
{
    // With this state set, HandleReset takes the module's next reset message as the one asked for;
    // in another state it would count as unexpected.
    EnterState(kZbxResetting);
    host::Event::CreateNamed(kZbxResetEventName, false, false).Set();
}

// Clears what a module reset makes stale and stops both timers. The state, configuration, counters
// and networkUp are left alone, so callers set the state themselves.
void ResetTransportState()
{
    ZbxModule& z = g_zbx;
    std::memset(z.networkInfo, 0, sizeof z.networkInfo);
    z.busy = 0;
    CancelStateTimer();
    WinTimerCancelAndReset(&z.guardTimer);
    z.lastStatus = 0;
}

void ShutDownTransport()
{
    ZbxModule& z = g_zbx;
    // Comes first so that a frame in progress is reported as failed. Afterwards ZbxRxDispatch
    // drops what the module sends, until the next ZbxInit.
    EnterState(kZbxUninitialized);
    z.config.mode = kZbxModeShutDown;
    z.config.send = nullptr;
    z.config.event = nullptr;
    CancelStateTimer();
    WinTimerCancelAndReset(&z.guardTimer);
}

// Asks for the network parameters; HandleNetworkParams decides by the answer how to go on. When
// none comes, the state timer calls this again, without a limit on the tries.
void StartLocked()
{
    WriteEmpty(kZbxReqNetworkParams);
    StartStateTimer(kZbxGettingIdMs);
    g_zbx.state = kZbxGettingId;
}

// Sets the state directly, past EnterState, so a data request in progress must have been failed
// before the call.
void RestartLocked()
{
    ResetTransportState();
    g_zbx.state = kZbxInitialized;
    StartLocked();
}

// The network configuration of the mode; false when it could not be
// written (or the mode has none).
bool SendConfiguration()
{
    ZbxModule& z = g_zbx;
    const uint32_t mode = z.config.mode;
    const uint8_t own = static_cast<uint8_t>(z.config.ownAddress);
    uint8_t message[kZbxLongestRequest];
    size_t length;
    // Mode 5, for example, sends configuration 26 when shortForm is 1 and 21 otherwise, both with
    // kind 4. Mode 18 matches no branch and returns false with state and timer untouched.
    if (UsesConfig20(mode))
        length = ZbxEncodeConfig20(message, z.networkId, own, z.config.config20Value);
    else if (UsesConfig21(mode) && z.config.shortForm == 1)
        length = ZbxEncodeConfig26(message, own, z.networkId, ConfigKind(mode), z.config.option);
    else if (UsesConfig21(mode))
        length = ZbxEncodeConfig21(message, own, z.networkId, ConfigKind(mode), z.config.option);
    else if (mode == 20)
        length = ZbxEncodeConfig90(message, own, z.networkId);
    else
        return false;
    // The timer runs even if the write fails. AnswerConfig shuts down on false, while
    // HandleNetworkParams ignores the result and leaves it to the timeout, which resets the
    // module.
    StartStateTimer(kZbxInitializingHwMs);
    z.state = kZbxInitializingHw;
    return Write(message, length);
}

// Entering the state first: a leave fails the data request in progress,
// and with it its timer.
void SendStep(uint8_t id, uint32_t ms, uint32_t state)
{
    EnterState(state);
    WriteEmpty(id);
    StartStateTimer(ms);
}

void GoReadyUp()
{
    g_zbx.state = kZbxReady;
    g_zbx.networkUp = 1;
}

// An answer outside kZbxInitializingHw is ignored. A status other than 0 or 0x0B shuts the
// transport down instead of trying again.
void AnswerConfig20(const ZbxCommandResponse& r)
{
    if (g_zbx.state != kZbxInitializingHw)
        return;
    if (r.status == 0 || r.status == kConfig20AlreadyStatus) {
        if (g_zbx.config.mode == 2)
            SendStep(kZbxReqForm, kZbxFormingMs, kZbxForming);
        else
            SendStep(kZbxReqJoin, kZbxJoiningMs, kZbxJoining);
        return;
    }
    DebugPrintf("ZBXport - network configuration refused (%d), shutting down\r\n", r.status);
    ShutDownTransport();
}

// Unlike AnswerConfig20, a refusal here sends the configuration again, and only a failed write
// shuts down. Success leads to a join in modes 0 and 3 and straight to ready in the others.
void AnswerConfig(const ZbxCommandResponse& r)
{
    ZbxModule& z = g_zbx;
    if (z.state != kZbxInitializingHw)
        return;
    if (r.status != 0) {
        if (!SendConfiguration()) {
            DebugPrintf("ZBXport - network configuration cannot be sent again, shutting down\r\n");
            ShutDownTransport();
        }
        return;
    }
    z.configured = 1;
    if (JoinsAfterConfig(z.config.mode))
        SendStep(kZbxReqJoin, kZbxJoiningRespMs, kZbxJoiningResp);
    else
        z.state = kZbxReady;
}

// A refused form request is written again with a fresh timer.
void AnswerForm(const ZbxCommandResponse& r)
{
    if (g_zbx.state == kZbxForming) {
        if (r.status == 0 || r.status == kFormedAlreadyStatus)
            GoReadyUp();
        else
            SendStep(kZbxReqForm, kZbxFormingMs, kZbxForming);
    } else if (g_zbx.state == kZbxLeaving) {
        // HandleCommandResponse has already stopped the state timer, so an answer to an earlier
        // form request that arrives during a leave would end the leave's timeout. Writing the
        // leave again restarts it.
        SendStep(kZbxReqLeave, kZbxLeavingMs, kZbxLeaving);
    }
}

void AnswerJoin(const ZbxCommandResponse& r)
{
    if (g_zbx.state == kZbxJoiningResp) {
        if (r.status == kJoinResetStatus && r.info == kJoinResetExtra) {
            ResetModule();
        } else if (r.status == 0 && r.info == kJoinedExtra) {
            GoReadyUp();
        } else {
            // Other answers leave it open whether the join works. The next stack status with the
            // network up completes it in HandleStackStatus, or the timeout resets the module.
            StartStateTimer(kZbxJoiningMs);
            g_zbx.state = kZbxJoining;
        }
    } else if (g_zbx.state == kZbxLeaving) {
        // As in AnswerForm, this puts back the leave timer that the late answer has stopped.
        SendStep(kZbxReqLeave, kZbxLeavingMs, kZbxLeaving);
    }
}

// A leave that worked is followed by a module reset, after which the transport starts over by
// asking for the network parameters. A refused leave is asked for again.
void AnswerLeave(const ZbxCommandResponse& r)
{
    if (g_zbx.state != kZbxLeaving)
        return;
    if (r.status == 0)
        ResetModule();
    else
        SendStep(kZbxReqLeave, kZbxLeavingMs, kZbxLeaving);
}

// Handles the module's first answer to a data request; one that arrives outside kZbxTxSent changes
// no state here.
void AnswerData(const ZbxCommandResponse& r)
{
    ZbxModule& z = g_zbx;
    if (z.state != kZbxTxSent)
        return;
    if (r.status == 0) {
        Count(kZbxStatDataAccepted);
        if (r.info == kExtraNetworkUp)
            z.networkUp = 1;
        // Status 0 means only that the module took the request. The layer gets its report when
        // HandleDataConfirm sees the delivery result, or at this timeout.
        StartStateTimer(kZbxTxGotRespMs);
        z.state = kZbxTxSentGotResp;
    } else if (r.status == kNoRouteStatus) {
        Count(kZbxStatDataRefused);
        // The frame stays stored, unreported, so HandleStackStatus can write it again if the
        // network comes up within this time.
        StartStateTimer(kZbxTxUniFailMs);
        z.state = kZbxTxUniFail;
    } else {
        Count(kZbxStatDataRefused);
            z.state = kZbxReady;
        Report(kTwtStatusFailed);
    }
}

// Takes the response by value because the event callback gets a writable pointer to it.
void HandleCommandResponse(ZbxCommandResponse r)
{
    ZbxModule& z = g_zbx;
    Count(r.status == 0 ? kZbxStatCommandOk : kZbxStatCommandError);
    // These answers end the wait their request started. Mode commands are left out because they
    // can be written in many states, and their answer must not stop another state's timer.
    switch (r.commandId) {
    case kZbxReqConfig20:
    case kZbxReqConfig21:
    case kZbxReqConfig26:
    case kZbxReqConfig90:
    case kZbxReqForm:
    case kZbxReqJoin:
    case kZbxReqLeave:
    case kZbxReqData: CancelStateTimer(); break;
    default: break;
    }
    switch (r.commandId) {
    case kZbxReqConfig20: AnswerConfig20(r); break;
    case kZbxReqConfig21:
    case kZbxReqConfig26:
    case kZbxReqConfig90: AnswerConfig(r); break;
    case kZbxReqForm: AnswerForm(r); break;
    case kZbxReqJoin: AnswerJoin(r); break;
    case kZbxReqLeave: AnswerLeave(r); break;
    case kZbxReqData: AnswerData(r); break;
    case kZbxReqModeNormal:
        if (r.status == 0) {
            Count(kZbxStatNormalConfirmed);
            RaiseEvent(kZbxEventAwake, &r);
        }
        if (r.info == 0)
            Count(kZbxStatNormalNoExtra);
        if (r.info == kExtraNetworkUp)
            z.networkUp = 1;
        break;
    case kZbxReqModeSlowPoll:
        RaiseEvent(kZbxEventSlowPollAck, &r);
        if (r.info == kExtraNetworkUp)
            z.networkUp = 1;
        break;
    default: break;
    }
}

// A reset that was asked for is followed by a pause, and the state timer then restarts the
// transport. One that was not asked for restarts it at once.
void HandleReset(uint8_t reason)
{
    if (g_zbx.state == kZbxResetting) {
        Count(kZbxStatResetWhileResetting);
        RaiseEvent(kZbxEventModuleReset, &reason);
        StartStateTimer(kZbxAfterResetMs);
        g_zbx.state = kZbxAfterResetWait;
        return;
    }
    // RestartLocked overwrites the state, so the frame in progress has to be failed while it can
    // still be recognised.
    FailOutstanding();
    Count(kZbxStatResetUnexpected);
    RaiseEvent(kZbxEventModuleReset, &reason);
    RestartLocked();
}

void HandleNetworkParams(uint8_t record[kZbxNetworkParamsBytes])
{
    ZbxModule& z = g_zbx;
    // Fills all but the last byte, which then marks the information as present for whoever asks
    // for kZbxEventNetworkInfo.
    std::memcpy(z.networkInfo, record + 19, kZbxNetworkInfoBytes - 1);
    z.networkInfo[kZbxNetworkInfoBytes - 1] = 1;
    CancelStateTimer();
    if (z.state == kZbxGettingId) {
        static constexpr uint8_t kNoNetwork[kZbxNetworkIdBytes] = {};
        const uint8_t* moduleId = record + kZbxParamsNetworkIdAt;
        // The module can be configured when it is on the wanted network or reports an id of zeros.
        // On another network it has to get off first: by a leave request in the modes of
        // configuration 20, by a reset in the others.
        if (std::memcmp(moduleId, z.networkId, kZbxNetworkIdBytes) == 0 ||
            std::memcmp(moduleId, kNoNetwork, kZbxNetworkIdBytes) == 0)
            SendConfiguration();
        else if (UsesConfig20(z.config.mode))
            SendStep(kZbxReqLeave, kZbxLeavingMs, kZbxLeaving);
        else
            ResetModule();
    }
    RaiseEvent(kZbxEventNetworkParams, record);
}

void HandleStackStatus(uint8_t status)
{
    ZbxModule& z = g_zbx;
    // Kept from before the changes below, so that the choice of event goes by the state in which
    // the status arrived.
    const uint32_t state = z.state;
    z.lastStatus = status;
    if (status == kZbxNetworkUp)
        z.networkUp = 1;
    else if (status == kZbxNetworkDown)
        z.networkUp = 0;
    // The network came up while a refused request was waiting, so the same frame is written again
    // and waits for a new response. It then counts twice in kZbxStatDataWritten but is still
    // reported once.
    if (status == kZbxNetworkUp && state == kZbxTxUniFail) {
        WritePending();
        StartStateTimer(kZbxTxSentMs);
        z.state = kZbxTxSent;
        Count(kZbxStatDataWritten);
    } else if (status == kZbxNetworkUp && (state == kZbxForming || state == kZbxJoining)) {
        GoReadyUp();
    }
    // Depends on the numeric order of the states: a state added before kZbxJoining would count as
    // bringing up too. A network-down status is normal in these states and raises no event.
    const bool bringingUp = state <= kZbxJoining || state == kZbxJoiningResp;
    if (!(status == kZbxNetworkDown && bringingUp))
        RaiseEvent(kZbxEventStackStatus, &status);
}

// Busy-on starts the guard time anew each time it arrives and busy-off stops it. A module that
// stays busy for the whole guard time is reset by GuardTimerCB.
void HandleBusy(bool on)
{
    ZbxModule& z = g_zbx;
    z.busy = on ? 1 : 0;
    WinTimerCancelAndReset(&z.guardTimer);
    if (on)
        z.guardTimer = WinTimerStartOneShot(GuardTimerCB, static_cast<uint16_t>(kZbxBusyGuardMs));
    RaiseEvent(kZbxEventBusy, &z.busy);
}

void HandleDataConfirm(const ZbxDataConfirm& confirm)
{
    ZbxModule& z = g_zbx;
    if (z.state != kZbxTxSentGotResp) {
        // A confirmation that comes late belongs to a frame already
        // reported; crediting it to the frame now in progress would report
        // that frame before the module has seen it.
        Count(confirm.status == 0 ? kZbxStatLateConfirmOk : kZbxStatLateConfirmFailed);
        return;
    }
    CancelStateTimer();
    Count(confirm.status == 0 ? kZbxStatDelivered : kZbxStatDeliveryFailed);
    // Ready before the report, so a frame handed over in answer to it finds the transport free.
    z.state = kZbxReady;
    Report(confirm.status == 0 ? kTwtStatusSent : kTwtStatusFailed);
}

// Signal values are stored before the frame is passed up, so the layer can already read those of
// this frame while handling it.
void HandleData(const ZbxDataIndication& data)
{
    g_zbx.lastRssi = data.rssi;
    g_zbx.lastLqi = data.lqi;
    const TwtRxFrame rx{kTwtTransportZigBee, data.source, data.frame, data.frameLength};
    TwtReceiveFrame(&rx);
    Count(kZbxStatDataReceived);
}

// Messages whose decoded record goes to the event callback as it is.
template <class Record>
void DecodeToEvent(bool (*decode)(const uint8_t*, size_t, Record*), const uint8_t* frame, uint32_t length,
                   uint32_t event)
{
    // A decoder returns false when it has filled the record; a frame it refuses raises no event.
    Record record{};
    if (!decode(frame, length, &record))
        RaiseEvent(event, &record);
}

// N has to be the number of bytes the decoder writes, since it gets a bare pointer and cannot
// check the size.
template <size_t N>
void DecodeBytesToEvent(bool (*decode)(const uint8_t*, size_t, uint8_t*), const uint8_t* frame, uint32_t length,
                        uint32_t event)
{
    uint8_t record[N] = {};
    if (!decode(frame, length, record))
        RaiseEvent(event, record);
}

// Picks the handler by message id, with g_lock held by the caller. A known message that does not
// decode is dropped without being counted, while an unknown id goes to kZbxStatOtherMessage.
void Dispatch(const uint8_t* frame, uint32_t length)
{
    switch (ZbxMessageId(frame, length)) {
    case kZbxMsgCommandResponse: {
        ZbxCommandResponse response{};
        if (!ZbxDecodeCommandResponse(frame, length, &response))
            HandleCommandResponse(response);
        break;
    }
    case kZbxMsgReset: {
        uint8_t reason = 0;
        if (!ZbxDecodeReset(frame, length, &reason))
            HandleReset(reason);
        break;
    }
    case kZbxMsgNetworkParams: {
        uint8_t record[kZbxNetworkParamsBytes] = {};
        if (!ZbxDecodeNetworkParams(frame, length, record))
            HandleNetworkParams(record);
        break;
    }
    case kZbxMsgStackStatus: {
        uint8_t status = 0;
        if (!ZbxDecodeStackStatus(frame, length, &status))
            HandleStackStatus(status);
        break;
    }
    case kZbxMsgBusyOn: HandleBusy(true); break;
    case kZbxMsgBusyOff: HandleBusy(false); break;
    case kZbxMsgDataConfirm: {
        ZbxDataConfirm confirm{};
        if (!ZbxDecodeDataConfirm(frame, length, &confirm))
            HandleDataConfirm(confirm);
        break;
    }
    case kZbxMsgData: {
        ZbxDataIndication data{};
        if (!ZbxDecodeData(frame, length, &data))
            HandleData(data);
        break;
    }
    case kZbxMsgCounted43: Count(kZbxStat43); break;
    case kZbxMsgStatus: DecodeBytesToEvent<kZbxStatusBytes>(ZbxDecodeStatus, frame, length, kZbxEventStatus); break;
    case kZbxMsgReply63: DecodeBytesToEvent<8>(ZbxDecodeReply63, frame, length, kZbxEventReply63); break;
    case kZbxMsgReply65: DecodeToEvent<ZbxReply65>(ZbxDecodeReply65, frame, length, kZbxEventReply65); break;
    case kZbxMsgReply67: DecodeBytesToEvent<10>(ZbxDecodeReply67, frame, length, kZbxEventReply67); break;
    case kZbxMsgReply69: DecodeToEvent<ZbxReply69>(ZbxDecodeReply69, frame, length, kZbxEventReply69); break;
    case kZbxMsgReply6B: DecodeToEvent<ZbxReply6B>(ZbxDecodeReply6B, frame, length, kZbxEventReply6B); break;
    case kZbxMsgReply6D: DecodeToEvent<ZbxReply6D>(ZbxDecodeReply6D, frame, length, kZbxEventReply6D); break;
    case kZbxMsgReply8E: DecodeBytesToEvent<5>(ZbxDecodeReply8E, frame, length, kZbxEventReply8E); break;
    case kZbxMsgNoData9C: RaiseEvent(kZbxEvent9C, nullptr); break;
    case kZbxMsgByteB0: DecodeToEvent<uint8_t>(ZbxDecodeByte, frame, length, kZbxEventByteB0); break;
    case kZbxMsgByteB1: DecodeToEvent<uint8_t>(ZbxDecodeByte, frame, length, kZbxEventByteB1); break;
    case kZbxMsgIgnored99: break;
    default: Count(kZbxStatOtherMessage); break;
    }
}

void GuardTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    // A timer cancelled just as it fell due can still call in, so an id that is no longer the
    // current one is ignored.
    if (g_zbx.guardTimer == kWinTimerNone || id != g_zbx.guardTimer)
        return;
    g_zbx.guardTimer = kWinTimerNone;
    DebugPrintf("ZBXport - module busy for %u ms, resetting it\r\n", kZbxBusyGuardMs);
    // The busy flag stays set here; a busy-off message or ResetTransportState during the restart
    // clears it.
    ResetModule();
}

// Refuses a mode command: 3 unless the mode takes them and the transport
// can write.
int ModeCommandRefusal()
{
    return ModeCommandsAllowed(g_zbx.config.mode) && g_zbx.config.send ? kZbxOk : kZbxModeRefused;
}

// Writes a command in whatever state the transport is, if mode and send function allow it. The
// test relies on kZbxOk being 0. The result says the command was let through, not that the write
// succeeded.
int WriteModeCommand(const uint8_t* message, size_t length)
{
    CritSectGuard guard(&g_lock);
    if (const int refusal = ModeCommandRefusal())
        return refusal;
    Write(message, length);
    return kZbxOk;
}

// As WriteModeCommand, but also refused outside kZbxReady, and so while a data request is in
// progress.
int WriteReadyCommand(const uint8_t* message, size_t length)
{
    CritSectGuard guard(&g_lock);
    if (const int refusal = ModeCommandRefusal())
        return refusal;
    if (g_zbx.state != kZbxReady)
        return kZbxNotReady;
    Write(message, length);
    return kZbxOk;
}

} // namespace

int ZbxInit(const ZbxConfig* config)
{
    if (!config || !config->send)
        return kZbxNoSendCallback;
    CritSectGuard guard(&g_lock);
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "ZBXport CS");
    ZbxModule& z = g_zbx;
    // Init may be called on a running transport. The old frame is failed and both timers are
    // stopped before the new configuration replaces the old one.
    FailOutstanding();
    z.configured = 0;
    ResetTransportState();
    z.config = *config;
    if (config->networkId)
        std::memcpy(z.networkId, config->networkId, kZbxNetworkIdBytes);
    else
        std::memset(z.networkId, 0, kZbxNetworkIdBytes);
    // The copied configuration still points at the caller's id, which may not outlive this call.
    z.config.networkId = z.networkId;
    std::memset(z.counters, 0, sizeof z.counters);
    z.lastRssi = kZbxClearedRssi;
    z.lastLqi = 0;
    z.state = kZbxInitialized;
    z.networkUp = 0;
    DebugPrintf("ZBXport - ZbxInit mode %u zylAddr=%u\r\n", config->mode, config->ownAddress);
    return kZbxOk;
}

void ZbxShutdown()
{
    CritSectGuard guard(&g_lock);
    // Both conditions are needed: ZbxInit leaves the uninitialized state and sets a send function,
    // and ShutDownTransport undoes both.
    if (g_zbx.state == kZbxUninitialized && !g_zbx.config.send) {
        DebugPrintf("ZBXport - ZbxShutdown when not running!\r\n");
        return;
    }
    ShutDownTransport();
}

// Works only from the state ZbxInit leaves. It returns once the first request is written; reaching
// ready takes the module's answers and the timers.
int ZbxStart()
{
    CritSectGuard guard(&g_lock);
    if (g_zbx.state == kZbxUninitialized)
        return kZbxNotStarted;
    if (g_zbx.state != kZbxInitialized)
        return kZbxStartedAlready;
    StartLocked();
    return kZbxOk;
}

// Has no return value: refusals too reach the layer as a failed status, from inside this call.
// Once written, the payload must stay valid until the report, as the request may be written a
// second time.
void ZbxSendData(const TwtOutMsg* msg)
{
    CritSectGuard guard(&g_lock);
    ZbxModule& z = g_zbx;
    // Summed as size_t, so a header of 3 and a payload of 65535 are compared as 65538 and not as a
    // wrapped 16-bit value.
    const size_t frameLength = size_t{msg->headerLength} + msg->payloadLength;
    if (z.state != kZbxReady || msg->headerLength > sizeof z.frameHeader || frameLength > kZbxLongestDataFrame) {
        Count(kZbxStatSendNotReady);
        Report(kTwtStatusFailed);
        return;
    }
    if (z.busy) {
        Count(kZbxStatSendBusy);
        Report(kTwtStatusFailed);
        return;
    }
    ZbxEncodeDataHeader(z.pendingHead, msg->node, frameLength);
    std::memcpy(z.frameHeader, msg->header, msg->headerLength);
    z.frameHeaderLength = msg->headerLength;
    z.payload = msg->payloadLength ? msg->payload : nullptr;
    z.payloadLength = msg->payloadLength;
    if (!z.networkUp) {
        Count(kZbxStatDataRefused);
        Report(kTwtStatusFailed);
        return;
    }
    // The result is not checked: a frame that did not get out has no response and is failed by the
    // timer. The lock keeps the response from being handled before the state is set below.
    WritePending();
    StartStateTimer(kZbxTxSentMs);
    z.state = kZbxTxSent;
    Count(kZbxStatDataWritten);
}

void ZbxRxDispatch(uint8_t* frame, uint32_t length)
{
    CritSectGuard guard(&g_lock);
    if (g_zbx.state == kZbxUninitialized)
        return;
    Dispatch(frame, length);
}

// Decides what a silent module means in the current state: the parameter request is repeated, a
// step of bringing up or leaving ends in a module reset, and a data request fails.
void ZbxStateTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    ZbxModule& z = g_zbx;
    // Drops a call from a timer that was cancelled or replaced while this callback waited for the
    // lock.
    if (z.stateTimer == kWinTimerNone || id != z.stateTimer)
        return;
    z.stateTimer = kWinTimerNone;
    switch (z.state) {
    case kZbxGettingId:
        Count(kZbxStatTimeoutGettingId);
        StartLocked();
        break;
    case kZbxInitializingHw:
    case kZbxForming:
    case kZbxJoining:
    case kZbxLeaving:
    case kZbxResetting:
    case kZbxJoiningResp:
        if (z.state == kZbxInitializingHw)
            Count(kZbxStatTimeoutInitializingHw);
        else if (z.state == kZbxJoining)
            Count(kZbxStatTimeoutJoining);
        else if (z.state == kZbxResetting)
            Count(kZbxStatTimeoutResetting);
        ResetModule();
        break;
    // The pause after an expected reset is over, so the module can be asked for its parameters.
    case kZbxAfterResetWait: RestartLocked(); break;
    case kZbxGoingNormal:
        Count(kZbxStatNormalRepeated);
        Count(kZbxStatNormalNoExtra);
        WriteEmpty(kZbxReqModeNormal);
        StartStateTimer(kZbxGoingNormalMs);
        break;
    // Whichever part of the exchange was missing, the layer gets its one failed status here, and
    // the module is not reset.
    case kZbxTxSent:
    case kZbxTxSentGotResp:
    case kZbxTxUniFail:
        Count(kZbxStatDataTimeout);
            z.state = kZbxReady;
        Report(kTwtStatusFailed);
        break;
    default: break;
    }
}

int ZbxSetModeSlowPoll(uint8_t rate, uint16_t timeout)
{
    uint8_t message[kZbxLongestRequest];
    return WriteModeCommand(message, ZbxEncodeSlowPoll(message, rate, timeout));
}

int ZbxSetModeNormal()
{
    uint8_t message[kZbxLongestRequest];
    // Held across the write and the count, so the module's answer cannot be handled and counted
    // before the request is. WriteModeCommand enters the lock a second time.
    CritSectGuard guard(&g_lock);
    const int result = WriteModeCommand(message, ZbxEncodeEmpty(message, kZbxReqModeNormal));
    if (result == kZbxOk)
        Count(kZbxStatNormalAsked);
    return result;
}

int ZbxSetModeOff()
{
    uint8_t message[kZbxLongestRequest];
    return WriteModeCommand(message, ZbxEncodeEmpty(message, kZbxReqModeOff));
}

int ZbxSetRadioPower(uint8_t power)
{
    uint8_t message[kZbxLongestRequest];
    return WriteReadyCommand(message, ZbxEncodeByte(message, kZbxReqRadioPower, power));
}

int ZbxSetPower433(uint8_t value)
{
    uint8_t message[kZbxLongestRequest];
    return WriteReadyCommand(message, ZbxEncodePower433(message, value));
}

int ZbxMfgStart(uint8_t a, uint8_t b, uint16_t c, uint8_t d)
{
    uint8_t message[kZbxLongestRequest];
    return WriteModeCommand(message, ZbxEncodeMfgStart(message, a, b, c, d));
}

// Kinds 0 to 6 index the table below, 10 asks for the network parameters and 11 is answered from
// memory. Answers come later as events, except for kind 11, whose event is raised during the call.
int ZbxSendQuery(uint32_t kind, uint8_t argument)
{
    static constexpr uint8_t kQueryIds[] = {kZbxReqStatus,  kZbxReqQuery62, kZbxReqQuery64, kZbxReqQuery66,
                                            kZbxReqQuery68, kZbxReqQuery6A, kZbxReqQuery6C};
    constexpr uint32_t kNetworkParamsKind = 10;
    constexpr uint32_t kNetworkInfoKind = 11;
    if (kind >= std::size(kQueryIds) && kind != kNetworkParamsKind && kind != kNetworkInfoKind)
        return kZbxUnknownQuery;
    CritSectGuard guard(&g_lock);
    ZbxModule& z = g_zbx;
    // No query is written while a data request waits for its first response or for the network to
    // come back.
    if (z.state == kZbxTxSent || z.state == kZbxTxUniFail)
        return kZbxTxOutstanding;
    if (kind == kNetworkInfoKind) {
        // The callback gets a copy, so writing to it does not change the stored information.
        uint8_t info[kZbxNetworkInfoBytes];
        std::memcpy(info, z.networkInfo, sizeof info);
        RaiseEvent(kZbxEventNetworkInfo, info);
        return kZbxOk;
    }
    uint8_t message[kZbxLongestRequest];
    size_t length;
    if (kind == kNetworkParamsKind)
        length = ZbxEncodeEmpty(message, kZbxReqNetworkParams);
    else if (kind >= 2 && kind <= 5)
        length = ZbxEncodeByte(message, kQueryIds[kind], argument);
    else
        length = ZbxEncodeEmpty(message, kQueryIds[kind]);
    Write(message, length);
    return kZbxOk;
}

// Returns kZbxOk without writing if there is nothing to leave or a leave is already running. A
// data request in progress is failed by SendStep.
int ZbxLeaveNetwork()
{
    CritSectGuard guard(&g_lock);
    ZbxModule& z = g_zbx;
    if (z.state == kZbxUninitialized || z.state == kZbxLeaving)
        return kZbxOk;
    if (z.state == kZbxResetting)
        return kZbxBusyResetting;
    // The restart after the leave configures the module from this copy, so wiping it keeps the old
    // id from being sent again. The next ZbxInit sets it anew.
    std::memset(z.networkId, 0, sizeof z.networkId);
    SendStep(kZbxReqLeave, kZbxLeavingMs, kZbxLeaving);
    return kZbxOk;
}

void ZbxReset()
{
    CritSectGuard guard(&g_lock);
    ResetModule();
}

// Returns 0 once the transport is ready and 1 when the time is up. Called from a callback, which
// runs under g_lock, it would keep other threads from moving the state on and could only time out.
int ZbxResetAndWait(uint16_t ms)
{
    ZbxReset();
    for (uint32_t waited = 0;; waited += kZbxResetWaitStepMs) {
        {
            // Held just for the look at the state: the receiving and timer threads need the lock
            // during the sleep to bring the transport up.
            CritSectGuard guard(&g_lock);
            if (g_zbx.state == kZbxReady)
                return 0;
        }
        // Tested after the state, so a wait of 0 ms still looks once. The time is the sum of the
        // sleep steps, not a clock reading.
        if (waited >= ms)
            return 1;
        host::Sleep(kZbxResetWaitStepMs);
    }
}

uint8_t ZbxIsConfigured()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.configured;
}

void ZbxClearStats()
{
    CritSectGuard guard(&g_lock);
    std::memset(g_zbx.counters, 0, sizeof g_zbx.counters);
}

void ZbxIncStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    Count(index);
}

// An index past the table gives 0, the same as a counter that has not moved.
uint16_t ZbxGetStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    return index < kZbxCounterCount ? g_zbx.counters[index] : 0;
}

// The value of the last data message, or kZbxClearedRssi if none has come since ZbxInit.
uint8_t ZbxGetLastRssi()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.lastRssi;
}

uint8_t ZbxGetLastLqi()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.lastLqi;
}

uint32_t ZbxStateForTests()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.state;
}

uint32_t ZbxModeForTests()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.config.mode;
}

uint8_t ZbxNetworkUpForTests()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.networkUp;
}

uint8_t ZbxBusyForTests()
{
    CritSectGuard guard(&g_lock);
    return g_zbx.busy;
}

void ZbxResetForTests()
{
    CritSectGuard guard(&g_lock);
    // Both timers are cancelled before the assignment, which wipes their ids and would leave them
    // running with no way to stop them. A frame in progress is forgotten without a report.
    CancelStateTimer();
    WinTimerCancelAndReset(&g_zbx.guardTimer);
    g_zbx = ZbxModule{};
}
