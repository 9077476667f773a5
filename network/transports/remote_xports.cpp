/*
 * Chooses which transports run from the platform code, switches and connection record, and starts,
 * retries and stops them. RemoteNetwork::Initialize brings up the transaction layer and its
 * clients first, then the transports, then the radio, because transports register with the
 * transaction layer as they start. A command passes through SendCommand, which wakes a
 * slow-polling radio before queueing; the radio's awake event or the last wake timer then releases
 * what waits. Retry timers are matched by id under lock_, the wake timer under wakeLock_, so a
 * late callback can tell that it was cancelled. Shutdown cancels timers and joins the reader
 * thread before it deletes the locks they use.
 */
#include "network/transports/remote_xports.h"
#include "network/transports/remote_xports_internal.h"

#include "host/registry.h"
#include "host/text.h"
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_page_sound.h"
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sv_client.h"
#include "network/clients/tw_sv_db.h"
#include "network/transports/eth_tcpx.h"
#include "network/tunnel/controller_connection.h"
#include "network/tunnel/tun_frame.h"
#include "network/tunnel/tw_crypt.h"
#include "network/tunnel/tw_tun.h"
#include "network/twt/twt.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "platform/ser_frame.h"
#include "shell/desktop_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

RemoteXports* g_remoteXports = nullptr;

namespace {

// Platform codes of the policy table.
constexpr uint32_t kZigBeePlatforms[] = {1, 5, 6, 7, 8, 14, 15, 16, 19, 21, 22};
constexpr uint32_t kRs485Platforms[] = {2, 4, 10, 17, 18, 20, 25, 26, 27};
// Codes where a co-resident main application takes the radio and bus over.
constexpr uint32_t kMainAppPlatforms[] = {23, 24, 29};

// The registry's string read goes through a buffer of this many bytes.
constexpr size_t kRadioPowerBufferBytes = 20;
constexpr size_t kTunnelHostBytes = 1023;

// The second and third fields are the largest frame and the retry period, as the named constants
// of kTunnelReg show. Ethernet and loopback share one transport id and differ only in the send
// function, so the order in which they register matters.
constexpr TwtTransportReg kEthernetReg = {kTwtTransportEthernet, 1500, 500, EthxSendCB};
constexpr TwtTransportReg kLoopbackReg = {kTwtTransportEthernet, 1500, 500, EthLoopxSendCB};
constexpr TwtTransportReg kTunnelReg = {kTwtTransportTcp, kEthTCPxLargestFrame, kEthTCPxRetryPeriodMs,
                                        EthTCPxSendCB};

bool CodeIn(std::span<const uint32_t> codes, uint32_t code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Where network status messages go; set by the window that shows them.
struct StatusTarget {
    CritSect lock;
    host::HWND window;
    host::UINT message = 0;
};

// Shared by the whole process rather than held in RemoteNetwork, because the functions that set
// and use it are static. The lock keeps window and message a matching pair.
StatusTarget g_statusTarget;

bool ConnectionDiscovers(const CControllerConnection* connection)
{
    return connection && (connection->flags & kConnectionDiscoverProcessor) != 0;
}

} // namespace

// Cancels a retry timer for good: the id is cleared under the lock first, so
// a callback that fires meanwhile finds it gone and does nothing.
void CancelRetryTimer(CritSect* lock, uint16_t* timer)
{
    uint16_t id;
    {
        CritSectGuard guard(lock);
        id = *timer;
        *timer = kWinTimerNone;
    }
    // The wait stays outside the guard: the callback takes the same lock, so waiting with it held
    // would deadlock against a callback already running. For the same reason the caller must not
    // hold that lock.
    if (id != kWinTimerNone) {
        const host::Event done = host::Event::Create(true, false);
        WinTimerCancelWait(id, &done);
    }
}

bool IsTunnelTransportEnabled(const CControllerConnection* connection)
{
    // A true result also proves that the connection record exists and has a host, and StartTunnel
    // dereferences both without a check of its own. kOptionNoTransports is not looked at here,
    // only in IsXportEnabled.
    if (!g_platform || !g_platform->ethernetSwitch || g_platform->platformCode != kPlatformDesktop ||
        g_platform->processorTransport != kTwtTransportTcp || !connection)
        return false;
    const char16_t* host = connection->GetHost();
    return host && host[0] != u'\0';
}

RemoteXports::RemoteXports()
{
    g_remoteXports = this;
}

RemoteXports::~RemoteXports()
{
    Shutdown();
    // The pointer is cleared only while it still names this object; one constructed later has put
    // itself there and must stay reachable.
    if (g_remoteXports == this)
        g_remoteXports = nullptr;
}

bool RemoteXports::IsXportEnabled(uint32_t kind) const
{
    if (!g_platform)
        return false;
    const CPlatform& platform = *g_platform;
    // Tested before the kinds are told apart, so this bit overrides every switch and platform code
    // below.
    if (platform.optionWord1 & kOptionNoTransports)
        return false;
    const uint32_t code = platform.platformCode;
    // Code 23 with mainAppPresent at 0 enables the radio and, with rs485Switch on, the bus. With
    // mainAppPresent set, both are off for that code and the loopback is on instead.
    const bool mainAppCode = CodeIn(kMainAppPlatforms, code) && !platform.mainAppPresent;
    switch (kind) {
    case kXportZigBee: return CodeIn(kZigBeePlatforms, code) || mainAppCode;
    case kXportEthernet:
        // The desktop edition reaching its processor over the tunnel needs
        // the local network only to discover that processor.
        if (code == kPlatformDesktop && platform.processorTransport == kTwtTransportTcp &&
            !ConnectionDiscovers(connection_))
            return false;
        return platform.ethernetSwitch != 0;
    case kXportRs485: return platform.rs485Switch && (CodeIn(kRs485Platforms, code) || mainAppCode);
    case kXportTunnel: return IsTunnelTransportEnabled(connection_);
    case kXportLoopback: return platform.mainAppPresent != 0;
    default: return false;
    }
}

bool RemoteXports::IsXportPresent(uint32_t kind) const
{
    if (!IsXportEnabled(kind))
        return false;
    switch (kind) {
    // Enabled is not enough for the radio: modulePresent_ is set by the first status the module
    // sends and cleared again by ShutdownRadio.
    case kXportZigBee: return modulePresent_ != 0;
    case kXportEthernet: return (g_platform->capabilityFlags & kCapEthernet) != 0;
    case kXportRs485: return true;
    case kXportTunnel: return g_platform->platformCode == kPlatformDesktop || g_platform->mainAppPresent;
    case kXportLoopback: return g_platform->mainAppPresent != 0;
    default: return false;
    }
}

uint8_t RemoteXports::ReadZigBeeRadioPower()
{
    std::u16string text;
    if (host::RegistryReadString(host::RegistryRoot::LocalMachine, kZylKey, kZigBeeRadioPowerValue, &text) !=
        host::RegistryStatus::Ok)
        return 255;
    // A text that does not fit the buffer with its terminator is not read.
    if ((text.size() + 1) * sizeof(char16_t) > kRadioPowerBufferBytes)
        return 255;
    const std::string digits = host::Utf16ToUtf8(text);
    // With two bytes per character, nine characters and the terminator fill the 20 bytes exactly
    // and are read; ten are refused. Only 255 stands for no setting, so a text without digits,
    // which converts to 0, still counts as one.
    return static_cast<uint8_t>(std::strtol(digits.c_str(), nullptr, 10));
}

bool RemoteXports::IsSimControlEnabled()
{
    uint32_t value = 0;
    // A value that is absent, unreadable or anything other than 1 counts as off.
    return host::RegistryReadDword(host::RegistryRoot::LocalMachine, kZylKey, kEnableSimControlValue, &value) ==
               host::RegistryStatus::Ok &&
           value == 1;
}

bool RemoteXports::HasLocalNetworkConnection() const
{
    return connection_ && connection_->UseLocalNetwork();
}

RemoteNetwork::RemoteNetwork() = default;

RemoteNetwork::~RemoteNetwork()
{
    // The base destructor calls its own Shutdown afterwards, which returns at once because
    // started_ is 0 by then.
    Shutdown();
}

bool RemoteNetwork::SendCommand(uint8_t node, uint8_t transport, uint8_t a, uint8_t b, uint16_t code, uint8_t repeat,
                                uint8_t wait, TwTcDoneFn callback, void* context)
{
    if (transport == 0)
        return false;
    // StartWakeUp clears slowPoll_, so a burst of commands starts one wake-up, not one for each
    // command. It runs before the queueing so that the radio is already marked busy when the
    // command arrives in the queue.
    if (slowPoll_)
        StartWakeUp();
    return TwTcClntQueueCommand(transport, node, a, b, code, repeat, wait, callback, context) == 0;
}

void RemoteNetwork::StartWakeUp()
{
    {
        CritSectGuard guard(&wakeLock_);
        // A wake-up already under way starts over with a fresh timer and a zero count. The old
        // callback, if it is due, finds a different id and returns.
        if (wakeTimer_ != kWinTimerNone)
            WinTimerCancel(wakeTimer_);
        wakeTimer_ = WinTimerStartOneShotCtx(WakeRetryTimerCB, kWakeRetryMs, this);
        wakeAttempts_ = 0;
    }
    // Commands on the radio wait until it is awake or the attempts run out.
    TwTcClntSetBusy(kTwtTransportZigBee, 1);
    SetZigBeeSlowPoll(false, false);
}

void RemoteNetwork::WakeRetryTimerCB(uint32_t id, void* context)
{
    auto* self = static_cast<RemoteNetwork*>(context);
    bool again;
    {
        CritSectGuard guard(&self->wakeLock_);
        // A cancelled timer whose callback was already due.
        if (self->wakeTimer_ == kWinTimerNone || id != self->wakeTimer_)
            return;
        // The timer fires up to four times: at counts 0, 1 and 2 it re-arms and asks the radio
        // again, at count 3 it gives up. With 500 ms between firings that is about 2000 ms after
        // StartWakeUp.
        again = self->wakeAttempts_ < kWakeAttempts;
        if (again) {
            ++self->wakeAttempts_;
            self->wakeTimer_ = WinTimerStartOneShotCtx(WakeRetryTimerCB, kWakeRetryMs, self);
        } else {
            self->wakeTimer_ = kWinTimerNone;
        }
    }
    int32_t fired = 0; // no value yet counts as 0
    TwSvDbGetInt(kWakeAttemptsVariable, &fired);
    TwSvDbSetInt(kWakeAttemptsVariable, fired + 1);
    if (again) {
        // Forced, because slowPoll_ is already 0 since StartWakeUp and an unforced call would
        // return without reaching the radio. It runs after wakeLock_ is released, since radio
        // events take that lock while holding the radio's own.
        self->SetZigBeeSlowPoll(false, true);
        return;
    }
    // Give up waiting: clearing the busy flag sends what waits.
    TwTcClntSetBusy(kTwtTransportZigBee, 1);
    TwTcClntSetBusy(kTwtTransportZigBee, 0);
    PostNetworkStatusMessage();
}

void RemoteNetwork::ZigBeeStatusCB(uint32_t code, void* context)
{
    // Code 0 is the awake event. The joined and not-joined codes, 1 and 2, end here and neither
    // stop the wake timer nor post a message.
    if (code != 0)
        return;
    auto* self = static_cast<RemoteNetwork*>(context);
    {
        // Clearing the id under wakeLock_ makes a wake callback that is already due return before
        // it counts or re-arms.
        CritSectGuard guard(&self->wakeLock_);
        WinTimerCancelAndReset(&self->wakeTimer_);
    }
    TwTcClntSetBusy(kTwtTransportZigBee, 0);
    PostNetworkStatusMessage();
}

void RemoteNetwork::SetSlowPoll(bool on)
{
    host::Event noDataFile = host::Event::OpenNamed(kNoDataFileEventName);
    // An event that exists and is set means no program is loaded, and the poll mode is then left
    // alone. An event that cannot be opened counts as a loaded program.
    const bool noProgram = noDataFile.IsValid() && noDataFile.IsSet();
    noDataFile.Close();
    if (noProgram || (slowPoll_ != 0) == on)
        return;
    // With a module present StartWakeUp already leaves slow poll, and the call below then finds
    // nothing to change. Without one, no wake timer or busy flag is set and the call below makes
    // the switch.
    if (!on && modulePresent_)
        StartWakeUp();
    SetZigBeeSlowPoll(on, false);
}

void RemoteNetwork::PostNetworkStatusMessage()
{
    CritSectGuard guard(&g_statusTarget.lock);
    // The window may have been destroyed since it registered, so it is tested at each post.
    // Posting only queues the message, so the lock is not held while the window handles it.
    if (host::IsWindow(g_statusTarget.window))
        host::PostMessage(g_statusTarget.window, g_statusTarget.message, 0, 0);
}

void RemoteNetwork::SetStatusWindow(host::HWND window, host::UINT message)
{
    CritSectGuard guard(&g_statusTarget.lock);
    g_statusTarget.window = window;
    g_statusTarget.message = message;
}

bool RemoteXports::Initialize()
{
    if (!g_platform)
        return false;
    const CPlatform& platform = *g_platform;
    jsonHello_ = 0;
    if (platform.platformCode == kPlatformDesktop) {
        if (connection_ && (connection_->flags & kConnectionNoNetwork))
            return false;
    } else if (platform.platformCode != kPlatformQM27 && !IsSimControlEnabled()) {
        return false;
    }
    uid_[0] = '\0';
    if (connection_ && (connection_->flags & kConnectionRelay)) {
        // The cut leaves one of the 260 bytes for the terminator, which the copy below includes
        // through size() + 1.
        const std::string uid = host::Utf16ToUtf8Cut(connection_->RelayUidText(), kXportUidBytes - 1);
        std::memcpy(uid_, uid.c_str(), uid.size() + 1);
        jsonHello_ = 1;
    }

    // Set after the last refusal and before the first start: a refused Initialize leaves Shutdown
    // nothing to do, while a start that fails part way is still cleaned up.
    started_ = 1;
    CritSectInit(&lock_);
    CritSectName(&lock_, "RemoteXports CS");
    SerFrameInit();
    TunFrameInit();
    // Only the tunnel's fallback identifiers read this generator; its keys
    // and padding come from the system's entropy.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    TwCryptSeedRandom();

    if (IsXportEnabled(kXportZigBee))
        InitializeRadio();
    if (IsXportEnabled(kXportRs485))
        InitializeBus();
    // Ethernet goes before the loopback so that it is first to register the transport id they
    // share. A start that fails does not change the result; true means only that the policy let
    // the manager run.
    if (IsXportEnabled(kXportEthernet))
        InitializeEthxport();
    if (IsXportEnabled(kXportLoopback))
        InitializeEthLoopxport();
    if (IsXportEnabled(kXportTunnel))
        StartTunnel();
    return true;
}

void RemoteXports::InitializeEthxport()
{
    CritSectGuard guard(&lock_);
    ethernetRunning_ = 0;
    if (g_platform->platformCode == kPlatformQM27)
        EthxEnableLevel2Discovery(0);
    static constexpr uint8_t kNoSystemId[8] = {};
    const uint8_t* systemId = g_platform->systemId ? g_platform->systemId : kNoSystemId;
    const uint8_t own = g_platform->ownZylAddr;
    // When the loopback is enabled too, the composite form is chosen, in which the Ethernet
    // transport also serves the loopback's side.
    const int result = IsXportEnabled(kXportLoopback)
                           ? EthxInitComposite(own, systemId, ethReceiveBuffer_, ethSendBuffer_)
                           : EthxInit(own, systemId, ethReceiveBuffer_, ethSendBuffer_);
    if (result != kEthxOk) {
        DebugPrintf("RemoteXports - EthxInit failed %d\r\n", result);
        // The timer fires once, but a retry comes back through this function, so a repeated
        // failure arms the next one. Attempts thus go on every 3000 ms until one succeeds or the
        // timer is cancelled. Connections that do not use the local network get no retry.
        if (HasLocalNetworkConnection())
            ethRetryTimer_ = WinTimerStartOneShotCtx(EthRetryTimerCB, kXportRetryMs, this);
        return;
    }
    TwtRegisterTransport(&kEthernetReg);
    ethernetRunning_ = 1;
    // ethernetRunning_ stays 1 even when the thread does not start, so ShutdownEthxport still
    // stops the transport and closes its sockets.
    if (!ethReaderThread_.Start(EthReaderThread, "EthxReader"))
        DebugPrintf("RemoteXports - no Ethernet reader thread\r\n");
}

void RemoteXports::EthRetryTimerCB(uint32_t id, void* context)
{
    auto* self = static_cast<RemoteXports*>(context);
    self->RetryStart(id, &self->ethRetryTimer_, &RemoteXports::InitializeEthxport);
}

// A retry timer's callback: the start runs again under the lock, unless the
// timer was cancelled (or its id handed out anew) meanwhile.
void RemoteXports::RetryStart(uint32_t id, uint16_t* timer, void (RemoteXports::*start)())
{
    // The start functions take lock_ again on this thread, so the lock has to be re-entrant.
    CritSectGuard guard(&lock_);
    // The id is cleared before the start runs, because a start that fails stores a new timer id in
    // the same field and clearing it afterwards would lose that timer.
    if (*timer == kWinTimerNone || id != *timer)
        return;
    *timer = kWinTimerNone;
    (this->*start)();
}

void RemoteXports::InitializeEthLoopxport()
{
    CritSectGuard guard(&lock_);
    loopbackRunning_ = 0;
    const int result = EthLoopxInit(g_platform->ownZylAddr, loopReceiveBuffer_, loopSendBuffer_, 1);
    if (result != kEthLoopxOk) {
        DebugPrintf("RemoteXports - EthLoopxInit failed %d\r\n", result);
        if (HasLocalNetworkConnection())
            loopRetryTimer_ = WinTimerStartOneShotCtx(EthLoopRetryTimerCB, kXportRetryMs, this);
        return;
    }
    // With the Ethernet transport holding id 2 this fails, and the Ethernet
    // transport relays to the loopback instead.
    TwtRegisterTransport(&kLoopbackReg);
    loopbackRunning_ = 1;
}

void RemoteXports::EthLoopRetryTimerCB(uint32_t id, void* context)
{
    auto* self = static_cast<RemoteXports*>(context);
    self->RetryStart(id, &self->loopRetryTimer_, &RemoteXports::InitializeEthLoopxport);
}

uint32_t RemoteXports::EthReaderThread()
{
    EthxReaderLoop();
    return 0;
}

void RemoteXports::StartTunnel()
{
    // Reached only when IsXportEnabled accepted the tunnel, which guarantees a connection record
    // with a non-empty host.
    const CControllerConnection& connection = *connection_;
    const std::string primary = host::Utf16ToUtf8Cut(connection.GetHost(), kTunnelHostBytes);
    const std::string secondary =
        connection.secondaryHost ? host::Utf16ToUtf8Cut(*connection.secondaryHost, kTunnelHostBytes) : std::string();
    // The host that answered last goes first: the secondary one only when
    // the last session ran over it.
    TwTunSelectPrimaryHost(!Desktop().lastGoodNetWasA && !secondary.empty() ? 0 : 1);

    uint8_t helloEncryptKey[kTwCryptKeyBlockLength];
    uint8_t helloReplyDecryptKey[kTwCryptKeyBlockLength];
    TwCryptReadHelloKeys(helloEncryptKey, helloReplyDecryptKey);
    // This holds pointers into the two stack arrays above, so it is valid only within this
    // function. The arrays are wiped as soon as TwTunInit returns.
    TwTunHelloKeys keys = {};
    keys.helloEncryptKey = helloEncryptKey;
    keys.helloReplyDecryptKey = helloReplyDecryptKey;
    TwTunInit(&keys, primary.c_str(), static_cast<uint16_t>(connection.GetPort()), secondary.c_str(),
              static_cast<uint16_t>(connection.secondaryPort), nullptr, uid_, jsonHello_);
    SecureWipe(helloEncryptKey, sizeof helloEncryptKey);
    SecureWipe(helloReplyDecryptKey, sizeof helloReplyDecryptKey);

    TwTunSetServerInfo(connection.processorKey, nullptr, nullptr, nullptr, nullptr, 0, connection.passwordSalt);
    TwTunSetServerPasswords(connection.panelPublicKey, connection.panelPrivateKey, nullptr, 0, nullptr, nullptr);
    EthTCPxInit(kEthTCPxModeClient, g_platform->ownZylAddr, kEthTCPxAnyAddress, kEthTCPxAnyAddress);
    TwtRegisterTransport(&kTunnelReg);
    // Set last because the Ethernet reader thread may already be running, and the hook re-points
    // the tunnel, which must be set up by then.
    EthxSetDiscoveryHook(DiscoveryHookCB);
    tunnelStarted_ = 1;
}

void RemoteXports::DiscoveryHookCB(uint8_t address, int32_t level, const uint8_t ipv4[4])
{
    (void)level;
    RemoteXports* self = g_remoteXports;
    if (!self)
        return;
    const CControllerConnection* connection = self->connection_;
    if (!ConnectionDiscovers(connection) || address != connection->processorAddress)
        return;
    {
        // Guards only the comparison and the copy. Processors announce themselves repeatedly, and
        // an unchanged address must not point the tunnel at its host again.
        CritSectGuard guard(&self->addressLock_);
        if (std::memcmp(ipv4, self->lastProcessorAddress_, 4) == 0)
            return;
        std::memcpy(self->lastProcessorAddress_, ipv4, 4);
    }
    // Four numbers of up to three digits, three dots and the terminator make exactly 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", ipv4[0], ipv4[1], ipv4[2], ipv4[3]);
    // A connection that uses the local network gets the found address as its first host; otherwise
    // it goes into the second host's place.
    if (connection->UseLocalNetwork())
        TwTunSetHosts(text, kDiscoveredTunnelPort, nullptr, 0, 1);
    else
        TwTunSetHosts(nullptr, 0, text, kDiscoveredTunnelPort, 0);
}

void RemoteXports::Shutdown()
{
    if (!started_)
        return;
    ShutdownRadio();
    ShutdownBus();
    if (tunnelStarted_) {
        // The reader thread would otherwise re-point a tunnel that is gone.
        EthxSetDiscoveryHook(nullptr);
        EthTCPxShutdown();
        TwTunShutdown();
        tunnelStarted_ = 0;
    }
    // Follows the removal of the hook and ends with the reader thread joined. lock_ is deleted
    // only after this and the loopback's shutdown, as both still take it.
    ShutdownEthxport();
    ShutdownEthLoopxport();
    slowPollAckEvent_.Close();
    CritSectDelete(&lock_);
    started_ = 0;
}

void RemoteXports::ShutdownEthxport()
{
    // Comes before the guard, because the cancel waits for a running retry callback and that
    // callback needs lock_.
    CancelRetryTimer(&lock_, &ethRetryTimer_);
    CritSectGuard guard(&lock_);
    if (!ethernetRunning_)
        return;
    ethernetRunning_ = 0;
    // The stop and the closed sockets let the reader loop end; joining first would wait on a
    // thread still blocked in a receive.
    EthxStop();
    EthxCloseSockets();
    ethReaderThread_.Join();
}

void RemoteXports::ShutdownEthLoopxport()
{
    CancelRetryTimer(&lock_, &loopRetryTimer_);
    CritSectGuard guard(&lock_);
    if (!loopbackRunning_)
        return;
    loopbackRunning_ = 0;
    EthLoopxStop();
    EthLoopxCloseSocket();
}

bool RemoteNetwork::Initialize()
{
    if (initialised_) {
        DebugPrintf("RemoteNetwork::Initialize ! already initialised\r\n");
        return false;
    }
    DebugSetTraceEnabled(true);
    TwtInit();
    TwPageSoundInit();
    TwTcClntInit();
    TwSvDbInit();
    TwSvClientInit();
    TwSLClient::Init();
    TwDcClntInit();
    // The result is not passed on. After a refusal radioStarted_ is 0, so StartZigBee below
    // returns without touching the radio.
    RemoteXports::Initialize();
    CritSectInit(&wakeLock_);
    CritSectName(&wakeLock_, "RemoteNetwork Wake CS");
    // Installed once wakeLock_ exists, since ZigBeeStatusCB takes it, and before StartZigBee, so
    // that the events of the start are seen.
    userCallback_ = ZigBeeStatusCB;
    userContext_ = this;
    StartZigBee();
    TwSvDbSetInt(kWakeAttemptsVariable, 0);
    initialised_ = 1;
    return true;
}

void RemoteNetwork::Shutdown()
{
    if (!initialised_)
        return;
    // The transports stop before wakeLock_ is deleted, because the radio's awake event leads to
    // ZigBeeStatusCB, which takes that lock.
    RemoteXports::Shutdown();
    TwSLClient::Shutdown();
    TwSvDbClear();
    {
        CritSectGuard guard(&wakeLock_);
        WinTimerCancelAndReset(&wakeTimer_);
    }
    CritSectDelete(&wakeLock_);
    initialised_ = 0;
}
