#include "network/transports/rs485x.h"
#include "network/transports/rs485x_internal.h"

#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <cstring>

namespace {

// A frame for this node carries the bus header and at least the 2-byte
// transaction header.
constexpr uint32_t kShortestDelivered = kRs485xBusHeaderBytes + 2;

struct Rs485xModule {
    uint32_t state = kRs485xIdle;
    bool running = false;
    uint8_t busId = 0;
    uint8_t ownAddress = kRs485xNoNode;
    // The transaction header is copied: the layer's lives on its stack for
    // the send call only, and the retry is written after that call. The
    // payload stays with the layer until the status report.
    uint8_t header[3] = {};
    uint16_t headerLength = 0;
    const uint8_t* payload = nullptr;
    uint16_t payloadLength = 0;
    uint8_t busHeader[kRs485xBusHeaderBytes] = {};
    uint16_t retries = 0;
    uint16_t timer = kWinTimerNone;
    Rs485xSendFn send = nullptr;
    uint16_t counters[kRs485xCounterCount] = {};
};

CritSect g_lock;
Rs485xModule g_485;

void Count(uint32_t index)
{
    if (index < kRs485xCounterCount)
        ++g_485.counters[index];
}

void ArmTimer(uint32_t ms)
{
    WinTimerCancelAndReset(&g_485.timer);
    g_485.timer = WinTimerStartOneShot(Rs485xTimerCB, static_cast<uint16_t>(ms));
}

void ForgetFrame()
{
    g_485.state = kRs485xIdle;
    g_485.payload = nullptr;
    g_485.headerLength = g_485.payloadLength = 0;
}

// The frame in progress as the send function takes it; taken under the lock,
// written after it is released.
SerialFrameParts FrameParts()
{
    return SerialFrameParts{g_485.busHeader, g_485.header, g_485.payload, kRs485xBusHeaderBytes,
                            g_485.headerLength, g_485.payloadLength};
}

// Writes with the lock released; the state already says what the echo or
// the timer will find.
void WriteUnlocked(const SerialFrameParts& parts, Rs485xSendFn send)
{
    CritSectLeave(&g_lock);
    if (send)
        send(&parts);
    CritSectEnter(&g_lock);
}

void ReportUnlocked(uint32_t status)
{
    CritSectLeave(&g_lock);
    TwtTransportStatus(kTwtTransportRs485, status);
    CritSectEnter(&g_lock);
}

void EchoTimedOut()
{
    Count(kRs485xStatEchoTimeout);
    if (g_485.retries >= 1) {
        ForgetFrame();
        Count(kRs485xStatSendFailed);
        ReportUnlocked(kTwtStatusFailed);
        return;
    }
    Count(kRs485xStatRetry);
    g_485.retries = 1;
    g_485.state = kRs485xBackingOff;
    ArmTimer(Rs485xBackoffMs(g_485.ownAddress));
}

} // namespace

int Rs485xInit(uint8_t busId, uint8_t ownAddress, Rs485xSendFn send)
{
    CritSectGuard guard(&g_lock);
    if (g_485.running) {
        DebugPrintf("485Xport - Rs485xInit while running!\r\n");
        return kRs485xAlreadyRunning;
    }
    if (!send)
        return kRs485xNoSendFunction;
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "485Xport CS");
    g_485 = Rs485xModule{};
    g_485.busId = busId;
    g_485.ownAddress = ownAddress;
    g_485.send = send;
    g_485.running = true;
    DebugPrintf("485Xport - Rs485xInit bus %d zylAddr=%d\r\n", busId, ownAddress);
    return kRs485xOk;
}

void Rs485xShutdown()
{
    CritSectGuard guard(&g_lock);
    if (!g_485.running) {
        DebugPrintf("485Xport - Rs485xShutdown when not running!\r\n");
        return;
    }
    g_485.running = false;
    g_485.send = nullptr;
    WinTimerCancelAndReset(&g_485.timer);
    const bool inProgress = g_485.state != kRs485xIdle;
    ForgetFrame();
    // The layer waits for a report on the frame it handed over.
    if (inProgress)
        ReportUnlocked(kTwtStatusFailed);
}

void Rs485xSend(const TwtOutMsg* msg)
{
    CritSectGuard guard(&g_lock);
    Rs485xModule& s = g_485;
    // An empty frame would leave the layer waiting for a status that never
    // comes; it fails like a busy transport.
    const bool empty = msg->headerLength == 0 && msg->payloadLength == 0;
    if (!s.running || s.state != kRs485xIdle || empty || msg->headerLength > sizeof s.header) {
        Count(kRs485xStatSendFailed);
        ReportUnlocked(kTwtStatusFailed);
        return;
    }
    std::memcpy(s.header, msg->header, msg->headerLength);
    s.headerLength = msg->headerLength;
    s.payload = msg->payloadLength ? msg->payload : nullptr;
    s.payloadLength = msg->payloadLength;
    s.busHeader[0] = s.busId;
    s.busHeader[1] = s.ownAddress;
    s.busHeader[2] = msg->node;
    s.retries = 0;
    s.state = kRs485xAwaitingEcho;
    ArmTimer(kRs485xEchoWaitMs);
    WriteUnlocked(FrameParts(), s.send);
}

void Rs485xReceive(uint8_t* frame, uint32_t length)
{
    CritSectGuard guard(&g_lock);
    Rs485xModule& s = g_485;
    // Shorter frames have no addresses; reading them would pass their end.
    if (!s.running || length < kRs485xBusHeaderBytes)
        return;
    const uint8_t source = frame[1];
    const uint8_t destination = frame[2];
    if (frame[0] != s.busId) {
        Count(kRs485xStatForeign);
    } else if (destination == s.ownAddress) {
        if (length < kShortestDelivered || length - kRs485xBusHeaderBytes > UINT16_MAX) {
            DebugPrintf("485Xport - short frame of %u bytes from %d dropped\r\n", length, source);
            return;
        }
        Count(kRs485xStatReceived);
        const TwtRxFrame rx{kTwtTransportRs485, source, frame + kRs485xBusHeaderBytes,
                            static_cast<uint16_t>(length - kRs485xBusHeaderBytes)};
        CritSectLeave(&g_lock);
        TwtReceiveFrame(&rx);
        CritSectEnter(&g_lock);
    } else if (source == s.ownAddress && s.state == kRs485xAwaitingEcho) {
        s.state = kRs485xEchoHeard;
        ArmTimer(kRs485xConfirmMs);
    } else {
        Count(kRs485xStatForeign);
    }
}

void Rs485xTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    Rs485xModule& s = g_485;
    // A timer cancelled after it was due, or an id handed out anew.
    if (s.timer == kWinTimerNone || id != s.timer)
        return;
    s.timer = kWinTimerNone;
    switch (s.state) {
    case kRs485xAwaitingEcho: EchoTimedOut(); break;
    case kRs485xBackingOff:
        s.state = kRs485xAwaitingEcho;
        ArmTimer(kRs485xEchoWaitMs);
        WriteUnlocked(FrameParts(), s.send);
        break;
    case kRs485xEchoHeard:
        ForgetFrame();
        Count(kRs485xStatConfirmed);
        ReportUnlocked(kTwtStatusSent);
        break;
    default: break;
    }
}

void Rs485xClearStats()
{
    CritSectGuard guard(&g_lock);
    std::memset(g_485.counters, 0, sizeof g_485.counters);
}

void Rs485xIncStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    Count(index);
}

uint16_t Rs485xGetStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    return index < kRs485xCounterCount ? g_485.counters[index] : 0;
}

uint32_t Rs485xStateForTests()
{
    CritSectGuard guard(&g_lock);
    return g_485.state;
}

void Rs485xResetForTests()
{
    CritSectGuard guard(&g_lock);
    WinTimerCancelAndReset(&g_485.timer);
    g_485 = Rs485xModule{};
}
