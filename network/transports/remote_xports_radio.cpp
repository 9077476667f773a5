// The transport manager's serial transports: the ZigBee radio module and the
// RS-485 bus, their ports, the radio's keep-alive, modes and events. Neither
// starts on this program's own platform codes (11, 12 and 13); the policy
// enables them on the device family's other codes.
#include "network/transports/remote_xports.h"
#include "network/transports/remote_xports_internal.h"

#include "host/clock.h"
#include "network/transports/rs485x.h"
#include "network/transports/zbx.h"
#include "network/twt/twt.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"

#include <cstring>

namespace {

// Both ports are COM1. Codes 23, 24 and 29 without the main application
// enable both; the bus port, opened second, is then refused (the port is
// exclusive) and its transport runs without writes.
constexpr int kRadioComPort = 1;
constexpr uint32_t kRadioBaud = 115200;
constexpr uint32_t kRadioFrameSlot = 1;
constexpr uint32_t kRadioRxBufferBytes = 140;
constexpr int kBusComPort = 1;
constexpr uint32_t kBusBaud = 38400;
constexpr uint32_t kBusFrameSlot = 2;
constexpr uint32_t kBusRxBufferBytes = 100;
constexpr uint8_t kBusId = 0;

constexpr uint32_t kRoamWaitMs = 6000;
constexpr uint32_t kRadioPowerDelayMs = 500;
constexpr uint32_t kLeaveSettleMs = 10;
constexpr uint32_t kPortCloseSettleMs = 100;

// The first rate goes with kSlowPollTimeout or a configured timeout; the second is used when the
// platform has kCapFastSlowPoll, and then with a timeout of 0.
constexpr uint8_t kSlowPollRate = 120;
constexpr uint8_t kFastSlowPollRate = 20;
constexpr uint16_t kSlowPollTimeout = 7200;
constexpr uint32_t kNoSlowPollTimeout = 0xFFFFFFFFu;
constexpr uint8_t kStatusJoined = 2;
constexpr uint8_t kFlashFaultReason = 14;
// Codes handed to userCallback_. RemoteNetwork::ZigBeeStatusCB acts on kUserAwake alone.
constexpr uint32_t kUserJoined = 1;
constexpr uint32_t kUserNotJoined = 2;
constexpr uint32_t kUserAwake = 0;

constexpr TwtTransportReg kRadioReg = {kTwtTransportZigBee, kZbxLargestFrame, kZbxRetryPeriodMs, ZbxSendData};
constexpr TwtTransportReg kBusReg = {kTwtTransportRs485, kRs485xLargestFrame, kRs485xRetryPeriodMs, Rs485xSend};

// The caller number tells the trace lines apart: 1 comes from SetZigBeeSlowPoll, 2 from the first
// status in OnRadioStatus. A result of 0 is success.
void TraceMode(const char* operation, int caller, int result)
{
    if (result == 0)
        DebugPrintf("!!!!!!!!!!!!! %s (%d) - SUCCESS\r\n", operation, caller);
    else
        DebugPrintf("!!!!!!!!!!!!! %s (%d) - failed reason %d\r\n", operation, caller, result);
}

bool FastSlowPoll()
{
    return (g_platform->capabilityFlags & kCapFastSlowPoll) != 0;
}

} // namespace

// Opens the port and configures the transport but does not start it; StartZigBee does that later,
// once RemoteNetwork has installed its callback.
void RemoteXports::InitializeRadio()
{
    const CPlatform& platform = *g_platform;
    // The event and the power setting are ready before the port opens, since the port's thread may
    // deliver radio events that use them.
    slowPollAckEvent_ = host::Event::CreateNamed(kSlowPollAckEventName, true, false);
    radioPower_ = ReadZigBeeRadioPower();
    // A port that does not open leaves the transport without writes; it is
    // started all the same.
    radioPort_.Initialize(kRadioComPort, kRadioBaud, kRadioFrameSlot, kRadioRxBufferBytes, ZigBeeSerialRxCB);
    // The mode leaves its default only when the role switch is on together with exactly one of the
    // other two: radioModeSwitch alone gives 4, radioSwitch alone gives 3.
    ZbxConfig config{};
    if (platform.radioRoleSwitch && platform.radioModeSwitch && !platform.radioSwitch)
        config.mode = 4;
    else if (platform.radioRoleSwitch && platform.radioSwitch && !platform.radioModeSwitch)
        config.mode = 3;
    config.ownAddress = platform.ownZylAddr;
    config.networkId = platform.systemId;
    config.config20Value = 0xFFFFFFFFu;
    config.send = ZigBeeSerialWrite;
    config.event = ZigBeeEventCB;
    ZbxInit(&config);
    radioStarted_ = 1;
}

void RemoteXports::InitializeBus()
{
    // Mode and line flag are set before Initialize opens the port.
    busPort_.SetMode(WinSerial::kModeRs485);
    busPort_.lineFlag = WinSerial::kLineFlagRts;
    busPort_.Initialize(kBusComPort, kBusBaud, kBusFrameSlot, kBusRxBufferBytes, Rs485SerialRxCB);
    Rs485xInit(kBusId, g_platform->ownZylAddr, Rs485SerialWrite);
    TwtRegisterTransport(&kBusReg);
    busStarted_ = 1;
}

bool RemoteXports::StartZigBee()
{
    if (!radioStarted_ || !IsXportEnabled(kXportZigBee))
        return true;
    const CPlatform& platform = *g_platform;
    // The radio needs the role switch and at least one of the other two; otherwise it is switched
    // off, which still counts as success.
    if (!platform.radioRoleSwitch || (!platform.radioModeSwitch && !platform.radioSwitch)) {
        ZbxSetModeOff();
        return true;
    }
    // With only radioModeSwitch on, the radio runs without being registered, so the transaction
    // layer does not send through it.
    if (platform.radioSwitch)
        TwtRegisterTransport(&kRadioReg);
    ZbxStart();
    // Slow poll goes without keep-alive queries; SetZigBeeSlowPoll starts them when it returns to
    // normal mode.
    if (!slowPoll_) {
        RunKeepAlive();
        StartKeepAlive();
    }
    return true;
}

void RemoteXports::RunKeepAlive()
{
    if (ZbxIsConfigured() == 1)
        ZbxSendQuery(0, 0);
}

void RemoteXports::StartKeepAlive()
{
    CritSectGuard guard(&lock_);
    // Test and start share one lock hold, so repeated calls leave a single timer running.
    if (keepAliveTimer_ == kWinTimerNone)
        keepAliveTimer_ = WinTimerStartOneShotCtx(ZigBeeKeepAliveTimerCB, kKeepAlivePeriodMs, this);
}

void RemoteXports::ZigBeeKeepAliveTimerCB(uint32_t id, void* context)
{
    auto* self = static_cast<RemoteXports*>(context);
    {
        CritSectGuard guard(&self->lock_);
        if (self->keepAliveTimer_ == kWinTimerNone || id != self->keepAliveTimer_)
            return;
    }
    // The query is sent with lock_ released. Radio events take lock_ while holding the radio's
    // lock, so calling the radio with lock_ held could deadlock.
    self->RunKeepAlive();
    CritSectGuard guard(&self->lock_);
    // Checked again because slow poll or the shutdown may have cancelled the timer during the
    // query; the id then differs and the chain of one-shot timers ends here.
    if (self->keepAliveTimer_ == id)
        self->keepAliveTimer_ =
            WinTimerStartOneShotCtx(ZigBeeKeepAliveTimerCB, static_cast<uint16_t>(self->keepAlivePeriod_), self);
}

void RemoteXports::SetZigBeeSlowPoll(bool on, bool force)
{
    if (!force && (slowPoll_ != 0) == on)
        return;
    // Stored even when the radio is not enabled, so SendCommand and IsSlowPoll see the requested
    // mode on every platform.
    slowPoll_ = on ? 1 : 0;
    if (!IsXportEnabled(kXportZigBee))
        return;
    if (on) {
        uint8_t rate = kSlowPollRate;
        uint16_t timeout = kSlowPollTimeout;
        // A setting of 0 keeps the default 7200, 0xFFFFFFFF turns into 0, and another value such
        // as 600 is passed on as it is. Fast slow poll then replaces both rate and timeout,
        // whatever was configured.
        const uint32_t configured = g_platform->slowPollTimeout;
        if (configured == kNoSlowPollTimeout)
            timeout = 0;
        else if (configured != 0)
            timeout = static_cast<uint16_t>(configured);
        if (FastSlowPoll()) {
            rate = kFastSlowPollRate;
            timeout = 0;
        }
        // The radio is called before lock_ is taken, to keep the lock order. Cancelling the timer
        // afterwards also stops a keep-alive callback from re-arming.
        TraceMode("ZbxSetModeSlowPoll", 1, ZbxSetModeSlowPoll(rate, timeout));
        CritSectGuard guard(&lock_);
        WinTimerCancelAndReset(&keepAliveTimer_);
        return;
    }
    TraceMode("ZbxSetModeNormal", 1, ZbxSetModeNormal());
    {
        CritSectGuard guard(&lock_);
        keepAlivePeriod_ = kKeepAlivePeriodMs;
    }
    StartKeepAlive();
}

int RemoteXports::ZigBeeRoam()
{
    return ZbxResetAndWait(kRoamWaitMs);
}

bool RemoteXports::ZigBeeSerialWrite(const SerialFrameParts* parts)
{
    // The transport's send callback carries no context, so the port is reached through the global.
    // Without a manager or a frame the write reports failure.
    RemoteXports* self = g_remoteXports;
    return self && parts && self->radioPort_.SendFrame(*parts);
}

bool RemoteXports::Rs485SerialWrite(const SerialFrameParts* parts)
{
    RemoteXports* self = g_remoteXports;
    return self && parts && self->busPort_.SendFrame(*parts);
}

void RemoteXports::ZigBeeSerialRxCB(uint8_t* data, uint32_t length)
{
    ZbxRxDispatch(data, length);
}

void RemoteXports::Rs485SerialRxCB(uint8_t* data, uint32_t length)
{
    Rs485xReceive(data, length);
}

// Arrives on the radio port's thread with "ZBXport CS" held.
void RemoteXports::ZigBeeEventCB(uint32_t event, void* data)
{
    RemoteXports* self = g_remoteXports;
    if (!self || !data)
        return;
    switch (event) {
    case kZbxEventStatus: self->OnRadioStatus(static_cast<const uint8_t*>(data)); break;
    case kZbxEventModuleReset:
        // Only reason 14 is remembered. Nothing here clears the flag, so a later ordinary reset
        // does not hide the fault.
        if (*static_cast<const uint8_t*>(data) == kFlashFaultReason)
            self->flashError_ = 1;
        break;
    case kZbxEventAwake:
        if (self->userCallback_)
            self->userCallback_(kUserAwake, self->userContext_);
        break;
    case kZbxEventNetworkInfo: {
        CritSectGuard guard(&self->radioLock_);
        // The event's data must hold at least the 10 bytes copied here, as a status event's must
        // hold 16.
        std::memcpy(self->networkInfo_, data, sizeof self->networkInfo_);
        break;
    }
    case kZbxEventSlowPollAck: self->slowPollAckEvent_.Set(); break;
    default: break;
    }
}

void RemoteXports::OnRadioStatus(const uint8_t status[16])
{
    // The first status proves that a module answers. Its mode is set once here, from whatever
    // slowPoll_ says by then, and again only after ShutdownRadio has cleared the flag.
    if (!modulePresent_) {
        modulePresent_ = 1;
        const bool fast = FastSlowPoll();
        if (slowPoll_)
            TraceMode("ZbxSetModeSlowPoll", 2,
                      ZbxSetModeSlowPoll(fast ? kFastSlowPollRate : kSlowPollRate, fast ? 0 : kSlowPollTimeout));
        else
            TraceMode("ZbxSetModeNormal", 2, ZbxSetModeNormal());
        ZbxSendQuery(11, 0);
        // The power is set after a pause; waiting here would hold the radio
        // transport's lock on its reader thread and stall its timers.
        if (radioPower_ < 255) {
            CritSectGuard guard(&lock_);
            WinTimerCancelAndReset(&radioPowerTimer_);
            radioPowerTimer_ = WinTimerStartOneShotCtx(RadioPowerTimerCB, kRadioPowerDelayMs, this);
        }
    }
    {
        CritSectGuard guard(&radioLock_);
        std::memcpy(radioStatus_, status, sizeof radioStatus_);
    }
    const bool joined = status[0] == kStatusJoined;
    // Runs before joined_ is updated, so a callback has to go by the code it is given and not by
    // IsZigBeeJoined.
    if (userCallback_)
        userCallback_(joined ? kUserJoined : kUserNotJoined, userContext_);
    if (joined) {
        joined_ = 1;
        CritSectGuard guard(&lock_);
        keepAlivePeriod_ = kKeepAlivePeriodMs;
    } else if (joined_ == 1) {
        joined_ = 0;
    }
}

void RemoteXports::RadioPowerTimerCB(uint32_t id, void* context)
{
    auto* self = static_cast<RemoteXports*>(context);
    {
        CritSectGuard guard(&self->lock_);
        if (self->radioPowerTimer_ == kWinTimerNone || id != self->radioPowerTimer_)
            return;
        // The one-shot timer is spent, so its id is dropped before the radio is called, and the
        // call itself is made outside lock_.
        self->radioPowerTimer_ = kWinTimerNone;
    }
    ZbxSetRadioPower(self->radioPower_);
}

void RemoteXports::CopyRadioStatus(uint8_t out[16]) const
{
    CritSectGuard guard(&radioLock_);
    std::memcpy(out, radioStatus_, sizeof radioStatus_);
}

void RemoteXports::SetRadioStatusByte(uint32_t index, uint8_t value)
{
    CritSectGuard guard(&radioLock_);
    // An index above 15 is ignored. The change lasts until the next status event overwrites the
    // whole record.
    if (index < sizeof radioStatus_)
        radioStatus_[index] = value;
}

void RemoteXports::CopyNetworkInfo(uint8_t out[10]) const
{
    CritSectGuard guard(&radioLock_);
    std::memcpy(out, networkInfo_, sizeof networkInfo_);
}

void RemoteXports::ShutdownRadio()
{
    if (!radioStarted_)
        return;
    // Both cancels wait for a running callback, so no timer uses the radio during the steps below.
    // They need lock_ to be free.
    CancelRetryTimer(&lock_, &keepAliveTimer_);
    CancelRetryTimer(&lock_, &radioPowerTimer_);
    // Sent while the port is still open, and only to a module that has answered. The pause that
    // follows comes between this request and the closing of the port.
    if (modulePresent_)
        ZbxLeaveNetwork();
    host::Sleep(kLeaveSettleMs);
    radioPort_.Close();
    // Later timers and frames of the transport find it shut down.
    ZbxShutdown();
    host::Sleep(kPortCloseSettleMs);
    // On platform code 1 the I/O board holds the module's reset line; its
    // monitor is not part of this program, so the named event is set there
    // too.
    host::Event::CreateNamed(kZbxResetEventName, false, false).Set();
    // Cleared so that after another start the first status sets the mode and the power again.
    modulePresent_ = 0;
    joined_ = 0;
    radioStarted_ = 0;
}

void RemoteXports::ShutdownBus()
{
    if (!busStarted_)
        return;
    // Once the port is closed the writer returns false, so a send that comes before Rs485xShutdown
    // fails without reaching the line.
    busPort_.Close();
    Rs485xShutdown();
    busStarted_ = 0;
}
