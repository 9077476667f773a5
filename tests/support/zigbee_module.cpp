/*
 * Plays a radio module at one end of a pseudo terminal. A single thread decodes incoming bytes,
 * records each request and writes the answers that the settings select; the same loop sends
 * delayed answers and reacts to the reset event. Tests change settings, inspect requests and send
 * messages of their own from other threads. Start sets up the event and the settings before the
 * thread runs, and Stop joins the thread before it closes the event.
 */
#include "tests/support/zigbee_module.h"

#include "host/pseudo_terminal.h"
#include "host/sync.h"
#include "host/thread.h"
#include "network/transports/zbx.h"
#include "network/transports/zbx_codec.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace quarro::test {

namespace {

using Clock = std::chrono::steady_clock;

// An answer held back until due, measured in real time by the steady clock.
struct Scheduled {
    Clock::time_point due;
    Bytes message;
};

// The second byte counts the bytes after it: command, status and extra make 3.
Bytes CommandResponse(uint8_t command, uint8_t status, uint8_t extra)
{
    return {kZbxMsgCommandResponse, 3, command, status, extra};
}

} // namespace

// mutex guards the settings, the request records, the schedule and the reset count; writeMutex
// guards only writes to the terminal. The loop releases the first before it takes the second, so a
// slow write does not hold up a test that reads the records.
struct ZigBeeModule::Inner {
    host::PseudoTerminal terminal;
    host::Event resetEvent;
    mutable std::mutex mutex;
    std::condition_variable requested;
    ZigBeeModuleSettings settings;
    std::vector<Bytes> requests;
    // Runs parallel to requests, one flag for each, set once WaitForRequest has handed that
    // request out.
    std::vector<bool> returned;
    std::vector<Scheduled> scheduled;
    int resetsAnswered = 0;
    std::mutex writeMutex;
    std::atomic<bool> stop{false};
    host::Thread thread;

    bool Write(const Bytes& message)
    {
        const Bytes frame = WireFrame(message);
        // Both the loop and the test's threads write; the lock keeps their frames from mixing.
        std::lock_guard lock(writeMutex);
        return terminal.Write(frame.data(), frame.size());
    }

    // Under mutex.
    Bytes NetworkParams() const
    {
        Bytes message(30);
        message[0] = kZbxMsgNetworkParams;
        // 28 is the 30 bytes less the first two. Bytes 2 to 21 hold their own index, and the
        // network id fills 22 to 29.
        message[1] = 28;
        for (size_t i = 2; i < 22; ++i)
            message[i] = static_cast<uint8_t>(i);
        std::memcpy(message.data() + 22, settings.networkId, 8);
        return message;
    }

    Bytes Status() const
    {
        Bytes message(17, 0);
        message[0] = kZbxMsgStatus;
        // 15 is the 17 bytes less the first two; bytes not set below stay zero.
        message[1] = 15;
        message[2] = settings.statusByte0;
        message[5] = settings.transmitPower;
        message[6] = 0x12;
        message[7] = 0x34;
        message[8] = 0x56;
        message[15] = settings.power433;
        message[16] = 0x77;
        return message;
    }

    void TakeNetworkId(const Bytes& request, size_t at, size_t count)
    {
        // Cleared first, so a two-byte id leaves zeros behind it, and a request too short for the
        // id leaves it all zero.
        std::memset(settings.networkId, 0, sizeof settings.networkId);
        if (request.size() >= at + count)
            std::memcpy(settings.networkId, request.data() + at, count);
    }

    // The answers to one request, under mutex; written after it is
    // released, the delayed ones scheduled.
    std::vector<Bytes> Answer(const Bytes& request)
    {
        const uint8_t id = request[0];
        const ZigBeeModuleSettings& s = settings;
        switch (id) {
        case kZbxReqNetworkParams: return {NetworkParams()};
        case kZbxReqConfig20:
        case kZbxReqConfig21:
        case kZbxReqConfig26:
        case kZbxReqConfig90:
            // A refused configuration keeps the old network id. The id starts at byte 2 for
            // kZbxReqConfig20 and at byte 3 for the others, where kZbxReqConfig26 carries only two
            // bytes of it.
            if (s.configStatus == 0) {
                if (id == kZbxReqConfig20)
                    TakeNetworkId(request, 2, 8);
                else if (id == kZbxReqConfig26)
                    TakeNetworkId(request, 3, 2);
                else
                    TakeNetworkId(request, 3, 8);
            }
            return {CommandResponse(id, s.configStatus, 0)};
        case kZbxReqForm: return {CommandResponse(id, s.formStatus, 0)};
        case kZbxReqJoin: return {CommandResponse(id, s.joinStatus, s.joinExtra)};
        case kZbxReqLeave:
            // After an accepted leave, kZbxReqNetworkParams reports an id of zeros.
            if (s.leaveStatus == 0)
                std::memset(settings.networkId, 0, sizeof settings.networkId);
            return {CommandResponse(id, s.leaveStatus, 0)};
        case kZbxReqData: {
            // An empty list means silence; Handle has already recorded the request.
            if (!s.answerData)
                return {};
            std::vector<Bytes> answers = {CommandResponse(id, s.dataStatus, s.dataExtra)};
            // A confirmation follows only data that was accepted, and comes after the command
            // response.
            if (s.dataStatus == 0 && s.confirmData)
                answers.push_back({kZbxMsgDataConfirm, 2, s.confirmStatus, 0});
            if (s.dataDelayMs) {
                // Both answers get the same due time. SendDue keeps the order of insertion, so the
                // response still goes out before the confirmation.
                const Clock::time_point due = Clock::now() + std::chrono::milliseconds(s.dataDelayMs);
                for (Bytes& answer : answers)
                    scheduled.push_back({due, std::move(answer)});
                return {};
            }
            return answers;
        }
        case kZbxReqModeNormal:
        case kZbxReqModeSlowPoll:
            if (!s.answerModes)
                return {};
            return {CommandResponse(id, 0, 0)};
        case kZbxReqModeOff:
        case kZbxReqRadioPower:
        case kZbxReqPower433:
        case kZbxReqMfgStart: return {CommandResponse(id, 0, 0)};
        case kZbxReqStatus: return {Status()};
        default: return {};
        }
    }

    void Handle(const Bytes& request)
    {
        std::vector<Bytes> answers;
        {
            // Waiters are told before the answer is written, so a test can see a request whose
            // answer is still on its way.
            std::lock_guard lock(mutex);
            requests.push_back(request);
            returned.push_back(false);
            requested.notify_all();
            // Answer reads the id without checking for an empty request. One shorter than two
            // bytes is recorded but gets no answer.
            if (request.size() >= 2)
                answers = Answer(request);
        }
        for (const Bytes& answer : answers)
            Write(answer);
    }

    void SendDue()
    {
        // Due messages are moved out under the lock and written after it is released. With a delay
        // of 50 ms, an answer leaves in the first round at or after that time.
        std::vector<Bytes> due;
        {
            std::lock_guard lock(mutex);
            const Clock::time_point now = Clock::now();
            for (auto it = scheduled.begin(); it != scheduled.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(it->message));
                    it = scheduled.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Bytes& message : due)
            Write(message);
    }

    void AnswerResetLine()
    {
        // A wait of 0 only polls, so the loop goes on serving requests.
        if (resetEvent.Wait(0) != host::WaitResult::Signaled)
            return;
        uint8_t reason;
        {
            std::lock_guard lock(mutex);
            if (!settings.answerReset)
                return;
            reason = settings.resetReason;
            // Counted before the reply is written, so a test that sees the count rise may still
            // have to wait for the bytes.
            ++resetsAnswered;
        }
        Write({kZbxMsgReset, 1, reason});
    }

    void Run()
    {
        // Lives outside the loop, so a frame split over two reads is completed by the second.
        WireDecoder decoder;
        while (!stop) {
            const std::vector<uint8_t> bytes = terminal.Read(512, 1);
            std::vector<Bytes> messages;
            decoder.Feed(bytes.data(), bytes.size(), &messages);
            for (const Bytes& message : messages)
                Handle(message);
            SendDue();
            AnswerResetLine();
            // Pauses only when nothing came in, which avoids a busy loop without slowing a burst
            // of requests.
            if (bytes.empty())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

ZigBeeModule::ZigBeeModule() : inner_(std::make_unique<Inner>()) {}

ZigBeeModule::~ZigBeeModule()
{
    Stop();
}

bool ZigBeeModule::Start(const ZigBeeModuleSettings& settings)
{
    if (!inner_->terminal.IsOpen())
        return false;
    // Set without the lock, so Start must not be called while the thread runs.
    inner_->settings = settings;
    inner_->resetEvent = host::Event::CreateNamed(kZbxResetEventName, false, false);
    // The event is shared by name and may carry a signal from before; without this the module
    // could answer a reset nobody asked for.
    inner_->resetEvent.Reset();
    // Must precede the thread start: after an earlier Stop the flag is still true and Run would
    // return at once.
    inner_->stop = false;
    return inner_->thread.Start(
        [this] {
            inner_->Run();
            return 0u;
        },
        "ZigBeeModule");
}

void ZigBeeModule::Stop()
{
    // The loop polls the event, so the thread has to end before the event is closed.
    inner_->stop = true;
    if (inner_->thread.IsStarted())
        inner_->thread.Join();
    inner_->resetEvent.Close();
}

const std::string& ZigBeeModule::TerminalPath() const
{
    return inner_->terminal.TerminalPath();
}

void ZigBeeModule::Update(const std::function<void(ZigBeeModuleSettings&)>& change)
{
    // change runs with the mutex held and must not call methods that lock it, such as Count or
    // Requests. It takes effect from the next request handled.
    std::lock_guard lock(inner_->mutex);
    change(inner_->settings);
}

std::vector<Bytes> ZigBeeModule::Requests() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->requests;
}

int ZigBeeModule::Count(uint8_t id) const
{
    std::lock_guard lock(inner_->mutex);
    int count = 0;
    // Counts all recorded requests with this id, including those WaitForRequest has returned.
    for (const Bytes& request : inner_->requests)
        count += !request.empty() && request[0] == id;
    return count;
}

std::optional<Bytes> ZigBeeModule::WaitForRequest(uint8_t id, uint32_t realTimeoutMs)
{
    std::unique_lock lock(inner_->mutex);
    std::optional<Bytes> found;
    // Requests that arrived before the call count too, and each is returned once, oldest first.
    // With two of the same id recorded, two calls return them in turn and a third waits for a new
    // one or gives nothing at the timeout.
    inner_->requested.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        for (size_t i = 0; i < inner_->requests.size(); ++i) {
            if (!inner_->returned[i] && !inner_->requests[i].empty() && inner_->requests[i][0] == id) {
                inner_->returned[i] = true;
                found = inner_->requests[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

int ZigBeeModule::ResetsAnswered() const
{
    std::lock_guard lock(inner_->mutex);
    return inner_->resetsAnswered;
}

bool ZigBeeModule::Send(const Bytes& message)
{
    return inner_->Write(message);
}

bool ZigBeeModule::SendData(uint8_t source, uint8_t rssi, uint8_t lqi, const Bytes& frame)
{
    Bytes message(frame.size() + 5);
    message[0] = kZbxMsgData;
    // Counts source, rssi, lqi and the frame: a 10-byte frame makes a 15-byte message with 13
    // here. The count is one byte, so a frame can have at most 252.
    message[1] = static_cast<uint8_t>(frame.size() + 3);
    message[2] = source;
    message[3] = rssi;
    message[4] = lqi;
    std::copy(frame.begin(), frame.end(), message.begin() + 5);
    return inner_->Write(message);
}

bool ZigBeeModule::SendStackStatus(uint8_t status)
{
    return inner_->Write({kZbxMsgStackStatus, 1, status});
}

} // namespace quarro::test
