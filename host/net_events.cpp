// Event selection over poll.
//
// poll reports levels; the modules were written for events that are
// recorded once and enabled again by the call that consumes them. Each
// socket therefore carries the events it asked for, the ones that may be
// recorded now and the ones recorded, and is polled only for what may be
// recorded: a socket with nothing to wait for is left out of the poll, so a
// lasting level (a hang-up, an unread byte) never spins the thread.
#include "host/net.h"

#include "host/net_internal.h"
#include "host/thread.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace host {
namespace detail {
namespace {

constexpr uint32_t kAllEvents = kNetEventRead | kNetEventWrite | kNetEventAccept | kNetEventConnect | kNetEventClose;

void WriteWake(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

void DrainWake(int fd)
{
    uint64_t count = 0;
    [[maybe_unused]] ssize_t read = ::read(fd, &count, sizeof count);
}

int SocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

int BytesWaiting(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : 0;
}

int BitIndex(uint32_t event)
{
    return __builtin_ctz(event);
}

bool Wanted(const SocketRecord& record, uint32_t event)
{
    return (record.selected & event) && (record.enabled & event);
}

// Returns whether anything was recorded.
bool Record(SocketRecord& record, uint32_t event, int error)
{
    if (!(record.selected & event) || !(record.enabled & event))
        return false;
    record.recorded |= event;
    record.errors[BitIndex(event)] = error;
    record.enabled &= ~event;
    record.announced = false;
    return true;
}

short Interest(const SocketRecord& record)
{
    if (record.closed)
        return 0;
    short events = 0;
    switch (record.phase) {
    case NetPhase::Idle:
    case NetPhase::Done:
        return 0;
    case NetPhase::Connecting:
        return POLLOUT;
    case NetPhase::Listening:
        return Wanted(record, kNetEventAccept) ? POLLIN : 0;
    case NetPhase::Connected:
        if (record.protocol == NetProtocol::Udp) {
            events |= Wanted(record, kNetEventRead) ? POLLIN : 0;
        } else if (record.selected & kNetEventRead) {
            // The peer's close is seen together with reading, so that it
            // comes only once everything received has been read.
            events |= Wanted(record, kNetEventRead) ? (POLLIN | POLLRDHUP) : 0;
        } else if (record.selected & kNetEventClose) {
            events |= POLLRDHUP;
        }
        [[fallthrough]];
    case NetPhase::PeerClosed:
        events |= Wanted(record, kNetEventWrite) ? POLLOUT : 0;
        return events;
    }
    return 0;
}

bool RecordConnect(SocketRecord& record, short revents)
{
    if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
        return false;
    const int error = SocketError(record.fd);
    bool any = Record(record, kNetEventConnect, error);
    if (error != 0) {
        record.phase = NetPhase::Done;
        return any;
    }
    record.phase = NetPhase::Connected;
    if (revents & POLLOUT)
        any |= Record(record, kNetEventWrite, 0);
    return any;
}

bool RecordStream(SocketRecord& record, short revents)
{
    bool any = false;
    const bool reading = (record.selected & kNetEventRead) != 0;
    if (revents & (POLLERR | POLLHUP)) {
        // Reset, or shut down both ways: whatever was received can still be
        // read, and nothing more will come.
        const int error = (revents & POLLERR) ? SocketError(record.fd) : 0;
        if (record.phase == NetPhase::Connected && reading && BytesWaiting(record.fd) > 0)
            any |= Record(record, kNetEventRead, 0);
        if (record.phase == NetPhase::Connected)
            any |= Record(record, kNetEventClose, error);
        record.phase = NetPhase::Done;
        return any;
    }
    if (record.phase == NetPhase::Connected && (revents & (POLLIN | POLLRDHUP))) {
        if (reading && BytesWaiting(record.fd) > 0) {
            any |= Record(record, kNetEventRead, 0);
        } else if (revents & POLLRDHUP) {
            any |= Record(record, kNetEventClose, 0);
            record.phase = NetPhase::PeerClosed;
        }
    }
    if (revents & POLLOUT)
        any |= Record(record, kNetEventWrite, 0);
    return any;
}

bool RecordEvents(SocketRecord& record, short revents)
{
    switch (record.phase) {
    case NetPhase::Connecting:
        return RecordConnect(record, revents);
    case NetPhase::Listening:
        if (revents & POLLERR)
            SocketError(record.fd); // clears it; a listener has no error to report
        return (revents & POLLIN) ? Record(record, kNetEventAccept, 0) : false;
    case NetPhase::Connected:
    case NetPhase::PeerClosed:
        if (record.protocol == NetProtocol::Udp) {
            if (revents & POLLERR)
                SocketError(record.fd); // an ICMP report for an earlier datagram
            bool any = (revents & POLLIN) ? Record(record, kNetEventRead, 0) : false;
            any |= (revents & POLLOUT) ? Record(record, kNetEventWrite, 0) : false;
            return any;
        }
        return RecordStream(record, revents);
    case NetPhase::Idle:
    case NetPhase::Done:
        return false;
    }
    return false;
}

bool HasUnannouncedLocked(const SelectorCore& core)
{
    return std::any_of(core.sockets.begin(), core.sockets.end(),
                       [](const auto& record) { return record->recorded && !record->announced; });
}

// Marks every recorded, unreported event of the set as reported; returns
// whether there was one and collects the Events to set.
bool TakeAnnouncementsLocked(SelectorCore& core, std::vector<Event>* events)
{
    bool any = false;
    for (const auto& record : core.sockets) {
        if (record->recorded && !record->announced) {
            record->announced = true;
            any = true;
            if (events && record->event.IsValid())
                events->push_back(record->event);
        }
    }
    return any;
}

int RemainingMs(std::chrono::steady_clock::time_point deadline, uint32_t timeoutMs)
{
    if (timeoutMs == kInfinite)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// One poll of the set and its wake-up, recording what it finds; the caller
// holds lock on NetMutex(), which is released while polling.
int PollLocked(SelectorCore& core, std::unique_lock<std::mutex>& lock, int timeout)
{
    // The copies keep the descriptors open through the poll.
    std::vector<std::shared_ptr<SocketRecord>> polled = core.sockets;
    std::vector<pollfd> polls(1, pollfd{core.wakeFd, POLLIN, 0});
    for (const auto& record : polled) {
        const short interest = Interest(*record);
        polls.push_back({interest ? record->fd : -1, interest, 0});
    }
    core.waiting = true;
    lock.unlock();
    const int result = ::poll(polls.data(), polls.size(), timeout);
    lock.lock();
    core.waiting = false;
    if (polls[0].revents & POLLIN)
        DrainWake(core.wakeFd);
    for (size_t i = 0; result > 0 && i < polled.size(); ++i) {
        SocketRecord& record = *polled[i];
        if (polls[i + 1].revents && !record.closed && record.selector == &core)
            RecordEvents(record, polls[i + 1].revents);
    }
    return result;
}

// The wait of a selector. Even when it returns at once (a wake-up, events
// already recorded) it polls first, so that whatever the sockets have ready
// by then is recorded, as the system would have recorded it.
bool WaitLocked(SelectorCore& core, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
                std::vector<Event>* events)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
    while (true) {
        const bool due = std::exchange(core.wakeRequested, false) || HasUnannouncedLocked(core);
        const int result = PollLocked(core, lock, due ? 0 : RemainingMs(deadline, timeoutMs));
        const bool woken = std::exchange(core.wakeRequested, false);
        if (TakeAnnouncementsLocked(core, events) || due || woken)
            return true;
        if (result == 0) // the time is up
            return false;
    }
}

struct EventWatcher {
    SelectorCore core;
    bool started = false;
};

EventWatcher& Watcher()
{
    // Lives to the end of the process, like its thread.
    static EventWatcher* watcher = new EventWatcher;
    return *watcher;
}

void WatchEvents()
{
    SetThreadName(CurrentThreadId(), "NetEvents");
    EventWatcher& watcher = Watcher();
    std::vector<Event> events;
    std::unique_lock lock(NetMutex());
    while (true) {
        events.clear();
        WaitLocked(watcher.core, lock, kInfinite, &events);
        lock.unlock();
        for (const Event& event : events)
            event.Set();
        lock.lock();
    }
}

} // namespace

void SelectLocked(const std::shared_ptr<SocketRecord>& record, SelectorCore* core, uint32_t events)
{
    DetachLocked(*record);
    record->selected = events & kAllEvents;
    record->enabled = kAllEvents;
    record->recorded = 0;
    std::fill(std::begin(record->errors), std::end(record->errors), 0);
    record->announced = false;
    if (record->selected == 0 || !core)
        return;
    if (!record->nonBlocking) {
        const int flags = ::fcntl(record->fd, F_GETFL);
        ::fcntl(record->fd, F_SETFL, flags | O_NONBLOCK);
        record->nonBlocking = true;
    }
    record->selector = core;
    core->sockets.push_back(record);
    RepollLocked(*record);
}

void DetachLocked(SocketRecord& record)
{
    SelectorCore* core = record.selector;
    if (!core)
        return;
    RepollLocked(record); // the poller lets go of the descriptor
    record.selector = nullptr;
    record.event = Event();
    auto& sockets = core->sockets;
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [&](const auto& entry) { return entry.get() == &record; }),
                  sockets.end());
}

void EnableLocked(SocketRecord& record, uint32_t event)
{
    if (record.enabled & event)
        return;
    record.enabled |= event;
    RepollLocked(record);
}

void RepollLocked(SocketRecord& record)
{
    if (record.selector && record.selector->waiting)
        WriteWake(record.selector->wakeFd);
}

SelectorCore* EventWatcherLocked()
{
    EventWatcher& watcher = Watcher();
    if (!watcher.started) {
        watcher.core.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (watcher.core.wakeFd < 0)
            return nullptr;
        std::thread(WatchEvents).detach();
        watcher.started = true;
    }
    return &watcher.core;
}

} // namespace detail

using detail::NetMutex;
using detail::SocketRecord;

int NetEventSelect(NetSocket socket, const Event& event, uint32_t events)
{
    std::lock_guard lock(NetMutex());
    std::shared_ptr<SocketRecord> record = detail::FindLocked(socket);
    if (!record) {
        detail::SetNetError(kNetNotSocket);
        return -1;
    }
    detail::SelectorCore* core = events ? detail::EventWatcherLocked() : nullptr;
    if (events && !core) {
        detail::SetNetError(EMFILE);
        return -1;
    }
    detail::SelectLocked(record, core, events);
    if (core)
        record->event = event;
    return 0;
}

int NetEnumNetworkEvents(NetSocket socket, NetNetworkEvents* out)
{
    Event event;
    {
        std::lock_guard lock(NetMutex());
        std::shared_ptr<SocketRecord> record = detail::FindLocked(socket);
        if (!record) {
            detail::SetNetError(kNetNotSocket);
            return -1;
        }
        out->events = record->recorded;
        std::copy(std::begin(record->errors), std::end(record->errors), out->errors);
        record->recorded = 0;
        record->announced = false;
        std::fill(std::begin(record->errors), std::end(record->errors), 0);
        event = record->event;
    }
    event.Reset();
    return 0;
}

NetSelector::NetSelector() : core_(std::make_shared<detail::SelectorCore>())
{
    core_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

NetSelector::~NetSelector()
{
    std::lock_guard lock(NetMutex());
    for (const auto& record : std::vector(core_->sockets)) {
        record->selected = 0;
        detail::DetachLocked(*record);
    }
    if (core_->wakeFd >= 0)
        ::close(core_->wakeFd);
}

bool NetSelector::IsValid() const
{
    return core_->wakeFd >= 0;
}

int NetSelector::Select(NetSocket socket, uint32_t events)
{
    std::lock_guard lock(NetMutex());
    std::shared_ptr<SocketRecord> record = detail::FindLocked(socket);
    if (!record || !IsValid()) {
        detail::SetNetError(record ? EBADF : kNetNotSocket);
        return -1;
    }
    detail::SelectLocked(record, core_.get(), events);
    return 0;
}

bool NetSelector::Wait(uint32_t timeoutMs)
{
    std::unique_lock lock(NetMutex());
    return detail::WaitLocked(*core_, lock, timeoutMs, nullptr);
}

void NetSelector::Wake()
{
    std::lock_guard lock(NetMutex());
    core_->wakeRequested = true;
    if (core_->waiting)
        detail::WriteWake(core_->wakeFd);
}

} // namespace host
