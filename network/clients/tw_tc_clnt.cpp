// The command client's ring and state machine. See tw_tc_clnt.h.
//
// All decisions are taken in TwTcClntEvent under the client lock, always
// about the head slot. News from the wire and from the transaction layer
// carries the tag of the command it concerns (and for statuses the sender),
// so a late or foreign event never acts on the command that followed.
#include "network/clients/tw_tc_clnt.h"
#include "network/clients/tw_tc_clnt_internal.h"

#include "host/clock.h"
#include "platform/buff_pool.h"
#include "platform/critsect.h"
#include "platform/debug_trace.h"
#include "platform/win_timer.h"

#include <atomic>
#include <cstdint>

namespace {

constexpr uint32_t kBusyFlags = 8; // transport ids 0 to 7
constexpr uint8_t kDatagramSequence = 255;
// Slots freed between two drains of the callback list; a slot is refilled
// only by a queueing call, which drains the list before it returns, so this
// is more than can ever pile up.
constexpr int kDoneCalls = kTwTcRingSlots * 4;
// Messages that found the pool empty. Each command sends one COMMAND and
// one RELEASE; repeats never wait (the next tick sends again).
constexpr int kWaitingSends = kTwTcRingSlots * 2;

struct TwTcCommand {
    uint32_t state = kTwTcQueued;
    uint32_t transport = 0; // 0: the slot is free
    uint8_t node = 0;
    uint8_t a = 0;
    uint8_t b = 0;
    uint16_t code = 0;
    uint8_t repeat = 0;
    uint8_t wait = 0;
    uint8_t pending = 0;
    TwTcDoneFn callback = nullptr;
    void* ctx = nullptr;
    uint8_t tag = 0;
};

enum Event : uint8_t {
    kEventHold = 0,
    kEventAccepted = 1,
    kEventDone = 2,
    kEventSent = 3,
    kEventSendFailed = 4,
    kEventRepeatTick = 5,
    kEventTimeout = 6,
    // Not about the head: a buffer came back while messages wait for one.
    kEventBufferFree = 7,
};

enum SysCode : uint8_t {
    kKindCommand = 2,
    kKindRepeat = 3,
    kKindRelease = 4,
};

// What an event is about: the command's tag and, for statuses, its sender.
struct EventKey {
    uint8_t tag = 0;
    uint8_t transport = 0;
    uint8_t node = 0;
    bool checkSender = false;
};

struct DoneCall {
    TwTcDoneFn callback;
    void* ctx;
};

struct WaitingSend {
    TwTcCommand slot;
    SysCode kind;
    uint8_t retries;
};

struct TwTcState {
    bool initialised = false;
    // Callbacks of commands that left the ring, called once the event that
    // freed them is fully handled.
    DoneCall doneCalls[kDoneCalls] = {};
    int doneCount = 0;
    TwTcCommand ring[kTwTcRingSlots];
    int head = 0;
    int tail = 0;
    uint8_t tagCounter = 1;
    uint8_t hold = 0;
    uint8_t busy[kBusyFlags] = {};
    uint16_t repeatTimer = kWinTimerNone;
    uint16_t timeoutTimer = kWinTimerNone;
    // Buffers come back only from the transaction layer's completions, which
    // run later on the timer thread; quick presses can use up all ten before
    // then. Messages wait here in order rather than being lost.
    WaitingSend waiting[kWaitingSends] = {};
    int waitingCount = 0;
    // One thread sends the waiting messages at a time, with the client lock
    // released; the others append behind them so the order holds.
    bool sendingWaiting = false;
    // Limits how long the head's COMMAND waits for a buffer.
    uint16_t bufferTimer = kWinTimerNone;
    uint8_t poolArea[kBuffPoolCommandClient.totalSize] = {};
    BuffPool pool{};
    uint16_t stats[kTwTcStatCount] = {};
};

CritSect g_lock;
TwTcState g_tc;
// Set while messages wait for a buffer; read by the completion callback,
// which must not take the client lock.
std::atomic<bool> g_bufferWanted{false};

void Count(uint32_t index)
{
    ++g_tc.stats[index];
}

TwTcCommand& Head()
{
    return g_tc.ring[g_tc.head];
}

bool InUse(const TwTcCommand& slot)
{
    return slot.transport != 0;
}

int SlotsInUse()
{
    int used = 0;
    for (const TwTcCommand& slot : g_tc.ring)
        used += InUse(slot) ? 1 : 0;
    return used;
}

void TwTcClntEvent(Event event, const EventKey& key);
void SendWaiting();

// Runs the callbacks collected so far, with the lock still held. The list
// is taken first: a callback may queue a command, which runs this again.
void RunDoneCalls()
{
    while (g_tc.doneCount > 0) {
        DoneCall calls[kDoneCalls];
        const int count = g_tc.doneCount;
        for (int i = 0; i < count; ++i)
            calls[i] = g_tc.doneCalls[i];
        g_tc.doneCount = 0;
        for (int i = 0; i < count; ++i)
            calls[i].callback(calls[i].ctx);
    }
}

void TwTcClntEventAndCallBack(Event event, const EventKey& key)
{
    TwTcClntEvent(event, key);
    RunDoneCalls();
}

// An event packed into a 0 ms timer's context: it then runs on the timer
// thread, outside the transaction layer's lock.
uintptr_t Pack(Event event, const EventKey& key)
{
    return static_cast<uintptr_t>(event) | static_cast<uintptr_t>(key.checkSender ? 0x80 : 0) |
           static_cast<uintptr_t>(key.tag) << 8 | static_cast<uintptr_t>(key.transport) << 16 |
           static_cast<uintptr_t>(key.node) << 24;
}

void PostedEventCB(uint32_t, void* ctx)
{
    const auto packed = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
    EventKey key;
    key.tag = static_cast<uint8_t>(packed >> 8);
    key.transport = static_cast<uint8_t>(packed >> 16);
    key.node = static_cast<uint8_t>(packed >> 24);
    key.checkSender = (packed & 0x80) != 0;
    CritSectGuard guard(&g_lock);
    const auto event = static_cast<Event>(packed & 0x7F);
    if (event == kEventBufferFree)
        SendWaiting();
    TwTcClntEventAndCallBack(event, key);
}

bool PostEvent(Event event, const EventKey& key)
{
    if (WinTimerStartOneShotCtx(PostedEventCB, 0, reinterpret_cast<void*>(Pack(event, key))) != kWinTimerNone)
        return true;
    DebugPrintf("TwTc Client - no timer for event %d\r\n", event);
    return false;
}

void RepeatTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    if (g_tc.repeatTimer == kWinTimerNone || id != g_tc.repeatTimer)
        return;
    g_tc.repeatTimer = kWinTimerNone;
    TwTcClntEventAndCallBack(kEventRepeatTick, EventKey{Head().tag});
}

void TimeoutTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    if (g_tc.timeoutTimer == kWinTimerNone || id != g_tc.timeoutTimer)
        return;
    g_tc.timeoutTimer = kWinTimerNone;
    Count(kTwTcStatTimedOut);
    TwTcClntEventAndCallBack(kEventTimeout, EventKey{Head().tag});
}

void StartRepeatTimer()
{
    WinTimerCancelAndReset(&g_tc.repeatTimer);
    g_tc.repeatTimer = WinTimerStartOneShot(RepeatTimerCB, kTwTcRepeatMs);
}

void StartTimeoutTimer()
{
    WinTimerCancelAndReset(&g_tc.timeoutTimer);
    g_tc.timeoutTimer = WinTimerStartOneShot(TimeoutTimerCB, kTwTcTimeoutMs);
}

// Builds one message in the buffer and hands it to the transaction layer
// with the client lock released.
void SendInBuffer(const TwTcCommand& slot, SysCode kind, uint8_t retries, uint8_t* buffer)
{
    uint16_t length = 0;
    if (kind == kKindCommand || kind == kKindRepeat) {
        buffer[0] = kTwMsgTcCommand;
        buffer[1] = slot.a;
        buffer[2] = slot.b;
        buffer[3] = static_cast<uint8_t>(slot.code >> 8);
        buffer[4] = static_cast<uint8_t>(slot.code);
        buffer[5] = slot.tag;
        length = kTwTcCommandLength;
        Count(kind == kKindCommand ? kTwTcStatSent : kTwTcStatRepeated);
    } else if (kind == kKindRelease) {
        buffer[0] = kTwMsgTcRelease;
        buffer[1] = slot.tag;
        length = kTwTcReleaseLength;
        Count(kTwTcStatReleased);
    } else {
        DebugPrintf("TwTc Client - SendSysCode - len is zero!!\r\n");
        BuffPoolFreeBuffer(&g_tc.pool, buffer);
        return;
    }
    uint8_t sequence = 0;
    TwtSendRequest request{kTwTcServiceId, static_cast<TwtTransportId>(slot.transport), slot.node, buffer,
                           length, retries, &sequence, slot.tag};
    CritSectLeave(&g_lock);
    const int result = TwtSend(&request);
    CritSectEnter(&g_lock);
    if (result == kTwtOk)
        return;
    DebugPrintf("!!!!!!!!!!!!!!!!!!!  TwTc Client - SendSysCode - twt send failed %d\r\n", result);
    BuffPoolFreeBuffer(&g_tc.pool, buffer);
    PostEvent(kEventSendFailed, EventKey{slot.tag});
}

// A buffer, announcing first that one is wanted: a completion that frees a
// buffer after this call failed then sees the flag and posts kEventBufferFree.
uint8_t* TakeBufferOrWant()
{
    g_bufferWanted.store(true);
    return static_cast<uint8_t*>(BuffPoolGetBuffer(&g_tc.pool));
}

void BufferTimerCB(uint32_t id);

void RemoveWaiting(int index)
{
    --g_tc.waitingCount;
    for (int i = index; i < g_tc.waitingCount; ++i)
        g_tc.waiting[i] = g_tc.waiting[i + 1];
}

// Sends the waiting messages in order while buffers last.
void SendWaiting()
{
    if (g_tc.sendingWaiting)
        return;
    g_tc.sendingWaiting = true;
    while (g_tc.waitingCount > 0) {
        uint8_t* buffer = TakeBufferOrWant();
        if (!buffer)
            break;
        // The message stays first in the list while it is sent, so that a
        // message from another thread cannot overtake it.
        const WaitingSend next = g_tc.waiting[0];
        SendInBuffer(next.slot, next.kind, next.retries, buffer);
        RemoveWaiting(0);
    }
    if (g_tc.waitingCount == 0) {
        g_bufferWanted.store(false);
        WinTimerCancelAndReset(&g_tc.bufferTimer);
    }
    g_tc.sendingWaiting = false;
}

void WaitForBuffer(const TwTcCommand& slot, SysCode kind, uint8_t retries)
{
    if (kind == kKindRepeat || g_tc.waitingCount == kWaitingSends) {
        DebugPrintf("TwTc Client - SendSysCode - NO BUFFER!!\r\n");
        // A COMMAND that cannot go out is a send failure, so the queue never
        // waits for news that will not come.
        if (kind == kKindCommand)
            PostEvent(kEventSendFailed, EventKey{slot.tag});
        return;
    }
    g_tc.waiting[g_tc.waitingCount++] = {slot, kind, retries};
    g_bufferWanted.store(true);
    if (kind == kKindCommand) {
        WinTimerCancelAndReset(&g_tc.bufferTimer);
        g_tc.bufferTimer = WinTimerStartOneShot(BufferTimerCB, kTwTcTimeoutMs);
    }
}

// Messages go out in the order they were made; one that finds no buffer
// waits for the next completion to bring one back.
void TwTcClntSendSysCode(const TwTcCommand slot, SysCode kind, uint8_t retries)
{
    SendWaiting();
    if (g_tc.waitingCount == 0) {
        if (auto* buffer = static_cast<uint8_t*>(BuffPoolGetBuffer(&g_tc.pool))) {
            SendInBuffer(slot, kind, retries, buffer);
            return;
        }
    }
    WaitForBuffer(slot, kind, retries);
    // A buffer may have come back before the flag was raised.
    SendWaiting();
}

// The head's COMMAND that still waits for a buffer when the time is up is
// taken back and counts as a send failure: the pool may stay empty for good
// when a transport holds every buffer.
void BufferTimerCB(uint32_t id)
{
    CritSectGuard guard(&g_lock);
    if (g_tc.bufferTimer == kWinTimerNone || id != g_tc.bufferTimer)
        return;
    g_tc.bufferTimer = kWinTimerNone;
    const TwTcCommand& head = Head();
    // The first message is on its way while another thread sends it.
    for (int i = g_tc.sendingWaiting ? 1 : 0; i < g_tc.waitingCount; ++i) {
        const WaitingSend& send = g_tc.waiting[i];
        if (send.kind != kKindCommand || !InUse(head) || send.slot.tag != head.tag)
            continue;
        RemoveWaiting(i);
        TwTcClntEventAndCallBack(kEventSendFailed, EventKey{head.tag});
        return;
    }
}

void TwTcClntProcessNext()
{
    TwTcCommand& head = Head();
    if (!InUse(head) || head.state != kTwTcQueued)
        return;
    if (head.transport < kBusyFlags && g_tc.busy[head.transport]) {
        Count(kTwTcStatBusyDeferred);
        return;
    }
    head.pending = 1;
    if (g_tc.hold && head.repeat && SlotsInUse() == 1) {
        head.state = kTwTcRepeating;
        StartRepeatTimer();
        TwTcClntSendSysCode(head, kKindCommand, 0);
    } else {
        WinTimerCancelAndReset(&g_tc.repeatTimer);
        head.state = kTwTcSent;
        TwTcClntSendSysCode(head, kKindCommand, kTwTcCommandRetries);
    }
}

// Frees the head; its callback is called once the current event is done,
// so a callback that queues a command meets a settled ring.
void FreeHead()
{
    TwTcCommand& head = Head();
    if (head.callback && g_tc.doneCount < kDoneCalls)
        g_tc.doneCalls[g_tc.doneCount++] = {head.callback, head.ctx};
    else if (head.callback)
        head.callback(head.ctx);
    WinTimerCancelAndReset(&g_tc.timeoutTimer);
    WinTimerCancelAndReset(&g_tc.repeatTimer);
    head = TwTcCommand{};
    g_tc.head = (g_tc.head + 1) % kTwTcRingSlots;
}

void Finished()
{
    TwTcCommand& head = Head();
    const TwTcCommand copy = head;
    if (head.wait && head.pending) {
        head.state = kTwTcWaitingDone;
        StartTimeoutTimer();
    } else {
        FreeHead();
        TwTcClntProcessNext();
    }
    TwTcClntSendSysCode(copy, kKindRelease, 0);
}

// Drops the head and the commands behind it up to the first that waits;
// each has its callback called, since a macro may be waiting on it.
void Abandon()
{
    if (Head().state == kTwTcQueued)
        return;
    FreeHead();
    while (InUse(Head()) && !Head().wait)
        FreeHead();
    TwTcClntProcessNext();
}

bool Concerns(const TwTcCommand& head, const EventKey& key)
{
    if (head.tag != key.tag)
        return false;
    return !key.checkSender || (head.transport == key.transport && head.node == key.node);
}

void TwTcClntEvent(Event event, const EventKey& key)
{
    TwTcCommand& head = Head();
    if (!InUse(head))
        return;
    switch (event) {
    case kEventHold:
        if (head.state == kTwTcSent || head.state == kTwTcRepeating) {
            WinTimerCancelAndReset(&g_tc.repeatTimer);
            if (head.state == kTwTcRepeating)
                Finished();
        }
        break;
    case kEventAccepted:
        if (!Concerns(head, key))
            break;
        head.pending = 1;
        if (head.state == kTwTcWaitingDone)
            StartTimeoutTimer();
        break;
    case kEventDone:
        if (!Concerns(head, key))
            break;
        head.pending = 0;
        if (head.state == kTwTcRepeating) {
            WinTimerCancelAndReset(&g_tc.repeatTimer);
        } else if (head.state == kTwTcWaitingDone) {
            FreeHead();
            TwTcClntProcessNext();
        }
        break;
    case kEventSent:
        if (Concerns(head, key) && head.state == kTwTcSent) {
            WinTimerCancelAndReset(&g_tc.repeatTimer);
            Finished();
        }
        break;
    case kEventSendFailed:
        if (!Concerns(head, key))
            break;
        WinTimerCancelAndReset(&g_tc.repeatTimer);
        Count(kTwTcStatSendFailed);
        Abandon();
        break;
    case kEventRepeatTick:
        if (head.state != kTwTcRepeating)
            break;
        StartRepeatTimer();
        TwTcClntSendSysCode(head, kKindRepeat, 0);
        break;
    case kEventTimeout:
        DebugPrintf("TwTcClient - Command Timeout data %d\r\n", head.code);
        WinTimerCancelAndReset(&g_tc.repeatTimer);
        WinTimerCancelAndReset(&g_tc.timeoutTimer);
        Abandon();
        break;
    case kEventBufferFree:
        break;
    }
}

} // namespace

int TwTcClntInit()
{
    CritSectEnter(&g_lock);
    if (g_tc.initialised) {
        CritSectLeave(&g_lock);
        DebugPrintf("TwTcClntInit - already initialised\r\n");
        return 1;
    }
    CritSectInit(&g_lock);
    CritSectName(&g_lock, "TWTC Clnt CS");
    g_tc.hold = 0;
    g_tc.tagCounter = static_cast<uint8_t>(host::TickCount());
    if (g_tc.tagCounter == 0)
        g_tc.tagCounter = 1;
    g_tc.repeatTimer = kWinTimerNone;
    g_tc.timeoutTimer = kWinTimerNone;
    for (TwTcCommand& slot : g_tc.ring)
        slot = TwTcCommand{};
    g_tc.head = g_tc.tail = 0;
    for (uint8_t& flag : g_tc.busy)
        flag = 0;
    g_tc.pool.base = g_tc.poolArea;
    g_tc.pool.totalSize = kBuffPoolCommandClient.totalSize;
    g_tc.pool.blockSize = kBuffPoolCommandClient.blockSize;
    BuffPoolInit(&g_tc.pool);
    CritSectLeave(&g_lock);
    // Registered without the client lock: "TWT CS" comes first.
    const TwtServiceReg service{kTwTcServiceId, TwTcClntReceive, TwTcClntComplete};
    if (TwtRegisterService(&service) != kTwtOk)
        return 1;
    CritSectGuard guard(&g_lock);
    g_tc.initialised = true;
    return 0;
}

int TwTcClntQueueCommand(uint32_t transport, uint8_t node, uint8_t a, uint8_t b, uint16_t code, uint8_t repeat,
                         uint8_t wait, TwTcDoneFn callback, void* ctx)
{
    CritSectGuard guard(&g_lock);
    TwTcCommand& slot = g_tc.ring[g_tc.tail];
    if (!g_tc.initialised || transport == 0 || transport > 255)
        return 1;
    if (InUse(slot)) {
        Count(kTwTcStatRingFull);
        return 1;
    }
    slot = TwTcCommand{kTwTcQueued, transport, node, a, b, code, repeat, wait, 0, callback, ctx, g_tc.tagCounter};
    g_tc.tagCounter = g_tc.tagCounter == 255 ? 1 : g_tc.tagCounter + 1;
    g_tc.tail = (g_tc.tail + 1) % kTwTcRingSlots;
    TwTcClntProcessNext();
    Count(kTwTcStatQueued);
    RunDoneCalls();
    return 0;
}

void TwTcClntSetHold(uint8_t hold)
{
    CritSectGuard guard(&g_lock);
    g_tc.hold = hold;
    TwTcClntEventAndCallBack(kEventHold, EventKey{});
}

void TwTcClntSetBusy(uint32_t transport, uint8_t busy)
{
    CritSectGuard guard(&g_lock);
    if (transport >= kBusyFlags)
        return;
    g_tc.busy[transport] = busy;
    if (!busy)
        TwTcClntProcessNext();
    RunDoneCalls();
}

void TwTcClntResetStats()
{
    CritSectGuard guard(&g_lock);
    for (uint16_t& counter : g_tc.stats)
        counter = 0;
}

uint16_t TwTcClntGetStat(uint32_t index)
{
    CritSectGuard guard(&g_lock);
    return index < kTwTcStatCount ? g_tc.stats[index] : 0;
}

void TwTcClntReceive(const TwtRxFrame* frame)
{
    if (!frame || frame->length < 3 || frame->data[0] != kTwMsgTcStatus)
        return;
    const EventKey key{frame->data[2], frame->transportId, frame->sourceNode, true};
    PostEvent(frame->data[1] == kTwTcStatusDone ? kEventDone : kEventAccepted, key);
}

void TwTcClntComplete(const TwtCompletion* completion)
{
    BuffPoolFreeBuffer(&g_tc.pool, completion->buffer);
    // The waiting messages go out from the timer thread, outside "TWT CS".
    if (g_bufferWanted.exchange(false) && !PostEvent(kEventBufferFree, EventKey{}))
        g_bufferWanted.store(true);
    // Only a COMMAND sent with retries reports back; datagrams carry 255.
    if (completion->sequence == kDatagramSequence)
        return;
    PostEvent(completion->status == 0 ? kEventSent : kEventSendFailed, EventKey{completion->tag});
}

void TwTcClntResetForTests()
{
    CritSectGuard guard(&g_lock);
    WinTimerCancelAndReset(&g_tc.repeatTimer);
    WinTimerCancelAndReset(&g_tc.timeoutTimer);
    WinTimerCancelAndReset(&g_tc.bufferTimer);
    for (TwTcCommand& slot : g_tc.ring)
        slot = TwTcCommand{};
    g_tc.head = g_tc.tail = 0;
    g_tc.doneCount = 0;
    g_tc.waitingCount = 0;
    g_tc.sendingWaiting = false;
    g_bufferWanted.store(false);
    g_tc.hold = 0;
    for (uint8_t& flag : g_tc.busy)
        flag = 0;
    for (uint16_t& counter : g_tc.stats)
        counter = 0;
    g_tc.initialised = false;
}

int TwTcClntFreeBuffersForTests()
{
    void* taken[kBuffPoolCommandClient.usableBlocks] = {};
    int count = 0;
    while (count < kBuffPoolCommandClient.usableBlocks && (taken[count] = BuffPoolGetBuffer(&g_tc.pool)))
        ++count;
    for (int i = 0; i < count; ++i)
        BuffPoolFreeBuffer(&g_tc.pool, taken[i]);
    return count;
}

void TwTcClntSetTagCounterForTests(uint8_t tag)
{
    CritSectGuard guard(&g_lock);
    g_tc.tagCounter = tag;
}
