// The transport manager and the process-wide network object.
//
// RemoteXports decides which transports run on this device (by the platform
// code and option bytes of the platform context), starts them, retries a
// failed Ethernet or loopback start and stops them again. RemoteNetwork adds
// the transaction layer and the processor clients, and carries the panel's
// commands to the command client, waking a sleeping radio link first.
//
// The platform context owns the one RemoteNetwork; the main window starts it
// before the page view exists and shuts it down after the view is gone. The
// transports' callbacks carry no context, so they reach the object through
// g_remoteXports.
//
// Threads and locks: "RemoteXports CS" guards the retry, keep-alive and
// radio power timer ids and is held while a retry callback re-runs a start;
// "RemoteNetwork Wake CS" guards the wake timer and its attempts. Both are
// leaves towards the modules they call: the radio's events arrive with
// "ZBXport CS" held and take them after it, so nothing calls the radio
// while holding either. Radio events run on the radio port's "CommRx"
// thread. Starts and the shutdown run on the UI thread, timer
// callbacks on "WinTimer", the discovery hook on the Ethernet reader thread,
// SendCommand on the UI or macro thread.
#pragma once

#include "host/sync.h"
#include "host/thread.h"
#include "host/window.h"
#include "network/clients/tw_tc_clnt.h"
#include "network/transports/eth_loopx.h"
#include "network/transports/ethx.h"
#include "platform/critsect.h"
#include "platform/win_serial.h"
#include "platform/win_timer.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class CControllerConnection;

// Transport kinds of the policy.
enum XportKind : uint32_t {
    kXportZigBee = 1,
    kXportEthernet = 2,
    kXportRs485 = 3,
    kXportTunnel = 4,
    kXportLoopback = 5,
};

// Every transport is off when this bit of optionWord1 is set.
inline constexpr uint32_t kOptionNoTransports = 1u << 2;

inline constexpr uint32_t kXportRetryMs = 3000;
inline constexpr uint32_t kKeepAlivePeriodMs = 3000;
inline constexpr uint32_t kWakeRetryMs = 500;
inline constexpr uint32_t kWakeAttempts = 3;
// The built-in variable that counts the wake timer's firings.
inline constexpr uint16_t kWakeAttemptsVariable = 64665;
// Where the tunnel is pointed at a processor found on the local network.
inline constexpr uint16_t kDiscoveredTunnelPort = 4110;
inline constexpr uint32_t kXportUidBytes = 260;

// The registry values the manager reads under HKLM "SOFTWARE\ZYL".
inline constexpr const char16_t* kEnableSimControlValue = u"EnableSimControl";
inline constexpr const char16_t* kZigBeeRadioPowerValue = u"ZigBeeRadioPower";
inline constexpr const char16_t* kNoDataFileEventName = u"ZYLApplicationNoDataFile";
inline constexpr const char16_t* kSlowPollAckEventName = u"WaitForSlowPollAckEvent";

using XportUserCallback = void (*)(uint32_t code, void* context);


class RemoteXports {
public:
    RemoteXports();
    ~RemoteXports();
    RemoteXports(const RemoteXports&) = delete;
    RemoteXports& operator=(const RemoteXports&) = delete;

    // Starts the transports the policy enables. False (and nothing started)
    // when the desktop edition's connection forbids the network, or on the
    // platform codes other than 12 and 13 without "EnableSimControl".
    bool Initialize();
    // Stops what Initialize started; nothing when it did not get that far.
    void Shutdown();
    bool StartZigBee();

    bool IsXportEnabled(uint32_t kind) const;
    // For status displays.
    bool IsXportPresent(uint32_t kind) const;
    uint32_t IsZigBeeJoined() const { return joined_; }
    bool HasFlashError() const { return flashError_ != 0; }
    // The radio power setting (255: the module's own), for the built-in
    // variables.
    uint8_t RadioPowerSetting() const { return radioPower_; }
    void SetZigBeeSlowPoll(bool on, bool force);
    // Resets the radio module and waits up to 6000 ms for it to be ready
    // again: 0 ready, 1 timed out. Blocks the calling thread meanwhile.
    int ZigBeeRoam();

    // The radio module's last status record and network information, for
    // the keywords and built-in variables that show them; the power
    // keywords change the status record's transmit power byte in place.
    void CopyRadioStatus(uint8_t out[16]) const;
    void SetRadioStatusByte(uint32_t index, uint8_t value);
    void CopyNetworkInfo(uint8_t out[10]) const;

    // The display program's connection record, which the policy, the tunnel
    // start and the discovery hook read; null when the program has none. The
    // record must outlive Shutdown.
    void SetControllerConnection(const CControllerConnection* connection) { connection_ = connection; }

    static uint8_t ReadZigBeeRadioPower();
    static bool IsSimControlEnabled();

    // Callbacks handed to the transports and the timer service.
    static void DiscoveryHookCB(uint8_t address, int32_t level, const uint8_t ipv4[4]);
    static void EthRetryTimerCB(uint32_t id, void* context);
    static void EthLoopRetryTimerCB(uint32_t id, void* context);
    static uint32_t EthReaderThread();
    // The radio and bus ports' writers and frame callbacks, and the radio
    // transport's event callback. Writers return false when the port is
    // not open.
    static bool ZigBeeSerialWrite(const SerialFrameParts* parts);
    static bool Rs485SerialWrite(const SerialFrameParts* parts);
    static void ZigBeeSerialRxCB(uint8_t* data, uint32_t length);
    static void Rs485SerialRxCB(uint8_t* data, uint32_t length);
    static void ZigBeeEventCB(uint32_t event, void* data);
    static void ZigBeeKeepAliveTimerCB(uint32_t id, void* context);
    static void RadioPowerTimerCB(uint32_t id, void* context);

    bool IsStarted() const { return started_ != 0; }
    // The page view stops the Ethernet transport while a tunnel session
    // reaches the processor on the local network, and starts it again after.
    void InitializeEthxport();
    void ShutdownEthxport();
    bool IsEthernetRunning() const { return ethernetRunning_ != 0; }
    bool IsLoopbackRunning() const { return loopbackRunning_ != 0; }
    bool IsSlowPoll() const { return slowPoll_ != 0; }

protected:
    WinSerial radioPort_;
    WinSerial busPort_;
    CritSect lock_;
    uint16_t keepAliveTimer_ = kWinTimerNone;
    uint16_t ethRetryTimer_ = kWinTimerNone;
    uint16_t loopRetryTimer_ = kWinTimerNone;
    // Written by the radio's events on its "CommRx" thread, read by status
    // displays on the UI thread.
    std::atomic<uint32_t> joined_{0};
    std::atomic<uint8_t> modulePresent_{0};
    uint8_t started_ = 0;
    host::Thread ethReaderThread_;
    // Read by SendCommand on the UI and macro threads, switched by the wake
    // timer too.
    std::atomic<uint8_t> slowPoll_{0};
    std::atomic<uint8_t> flashError_{0};
    // Switched under lock_ by the start, the retry timer and the view's
    // tunnel notices; read without it by status checks on other threads.
    std::atomic<uint8_t> ethernetRunning_{0};
    std::atomic<uint8_t> loopbackRunning_{0};
    // Under radioLock_, a leaf.
    uint8_t radioStatus_[16] = {};
    uint8_t networkInfo_[10] = {};
    mutable CritSect radioLock_;
    uint8_t radioPower_ = 255;
    // Under lock_: the radio power is set 500 ms after the first status.
    uint16_t radioPowerTimer_ = kWinTimerNone;
    XportUserCallback userCallback_ = nullptr;
    void* userContext_ = nullptr;
    uint8_t ethReceiveBuffer_[kEthxReceiveBufferBytes] = {};
    uint8_t ethSendBuffer_[kEthxSendBufferBytes] = {};
    uint8_t loopReceiveBuffer_[kEthLoopxReceiveBufferBytes] = {};
    uint8_t loopSendBuffer_[kEthLoopxSendBufferBytes] = {};
    uint32_t keepAlivePeriod_ = kKeepAlivePeriodMs;
    // Under addressLock_, a leaf: the hook runs on the Ethernet reader
    // thread, which the shutdown joins while holding lock_.
    uint8_t lastProcessorAddress_[4] = {};
    CritSect addressLock_;
    host::Event slowPollAckEvent_;
    char uid_[kXportUidBytes] = {};
    uint8_t jsonHello_ = 0;
    // The shutdown stops what the start began, whatever the policy says by
    // then.
    uint8_t tunnelStarted_ = 0;
    uint8_t radioStarted_ = 0;
    uint8_t busStarted_ = 0;
    const CControllerConnection* connection_ = nullptr;

private:
    void InitializeEthLoopxport();
    void ShutdownEthLoopxport();
    void RetryStart(uint32_t id, uint16_t* timer, void (RemoteXports::*start)());
    void StartTunnel();
    void InitializeRadio();
    void InitializeBus();
    void ShutdownRadio();
    void ShutdownBus();
    void RunKeepAlive();
    void StartKeepAlive();
    void OnRadioStatus(const uint8_t status[16]);
    bool HasLocalNetworkConnection() const;
};

class RemoteNetwork : public RemoteXports {
public:
    RemoteNetwork();
    // Shuts down what is still running: a reader thread left behind would
    // keep the process from ending.
    ~RemoteNetwork();

    // Starts the trace, the transaction layer, every processor client and
    // the transports. True; the transports may still have refused to start
    // (see RemoteXports::Initialize), and commands then fail at the
    // transaction layer.
    bool Initialize();
    void Shutdown();

    // Queues a processor command; true when queued. Transport 0 queues
    // nothing. callback (may be null) is told once when the command leaves
    // the command client's ring.
    bool SendCommand(uint8_t node, uint8_t transport, uint8_t a, uint8_t b, uint16_t code, uint8_t repeat,
                     uint8_t wait, TwTcDoneFn callback, void* context);
    // For the suspend handler.
    void SetSlowPoll(bool on);

    static void ZigBeeStatusCB(uint32_t code, void* context);
    static void WakeRetryTimerCB(uint32_t id, void* context);

    // Posts the network-state message to the window that registered for it
    // (the page view's); nothing when none did or that window is gone.
    static void PostNetworkStatusMessage();
    // The window and message PostNetworkStatusMessage posts; a null window
    // stops the posts. Any thread.
    static void SetStatusWindow(host::HWND window, host::UINT message);

    bool IsInitialised() const { return initialised_ != 0; }
    uint32_t WakeAttempts() const { return wakeAttempts_; }

private:
    void StartWakeUp();

    uint16_t wakeTimer_ = kWinTimerNone;
    CritSect wakeLock_;
    uint32_t wakeAttempts_ = 0;
    uint8_t initialised_ = 0;
};

// The manager that the transports' callbacks reach; null when none exists.
extern RemoteXports* g_remoteXports;

// Whether the processor is reached over the tunnel: the desktop edition with
// the Ethernet switch on, processor transport 4 and a connection record that
// names a host.
bool IsTunnelTransportEnabled(const CControllerConnection* connection);
