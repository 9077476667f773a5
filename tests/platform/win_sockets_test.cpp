/*
 * Drives the WinSockets service over loopback, with the service's sockets at one end and plain
 * blocking host sockets, owned by the test, at the other. Calls go in from the test thread, and
 * events come back on the service thread into a Recorder, whose mutex and condition variable join
 * the two sides. The fixture starts the service before each test and shuts it down afterwards, and
 * its recorder is destroyed after that shutdown. Claims that something does not happen rest on a
 * short sleep followed by a look at the recorded events. The last test runs without the fixture,
 * to see what the calls return when no service exists.
 */
#include "platform/win_sockets.h"

#include "host/clock.h"
#include "host/net.h"
#include "host/text.h"
#include "platform/debug_trace.h"

#include "tests/support/timer_settle.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarro::test::TraceCapture;
using quarro::test::WaitUntil;

using namespace std::chrono_literals;

// A recorder action that reads whatever a readable event offers in pieces
// of the given size, counting the reads that found nothing.
std::function<void(SOCKET, uint32_t)> ReadInPieces(size_t pieceBytes, std::vector<uint8_t>* received, int* emptyReads)
{
    // The capture copies the two pointers, not what they point to, so the vector and the counter
    // must live as long as the action can be called. Both change under the recorder's lock.
    return [=](SOCKET s, uint32_t event) {
        if (event != kWinSocketsReadable)
            return;
        std::vector<uint8_t> piece(pieceBytes);
        const int count = WinSocketsRecv(s, piece.data(), static_cast<int>(piece.size()));
        *emptyReads += count == 0 ? 1 : 0;
        // The piece has its full size whatever was read, so the count decides how much of it is
        // kept. A negative count is raised to 0 and adds nothing.
        received->insert(received->end(), piece.begin(), piece.begin() + std::max(count, 0));
    };
}

// Collects the events of the sockets it is the callback of. An action, when
// set, runs inside the callback on the service thread, under the recorder's
// lock, before the event is recorded; what it changes is read under the lock.
struct Recorder {
    struct Entry {
        SOCKET socket;
        uint32_t event;
        uint32_t txPending; // of the socket, as the callback ran
    };
    // Guards the events and the action's run, and with it the test variables that an action
    // changes.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> events;
    std::function<void(SOCKET, uint32_t)> action;

    // Static, so that it fits the service's plain callback type; the recorder travels as the
    // context pointer.
    static void Callback(SOCKET socket, uint32_t event, void* ctx, uint32_t length, void* data)
    {
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(data, nullptr);
        auto* self = static_cast<Recorder*>(ctx);
        // Taken before the action runs, so that a send or close made by the action does not show
        // in the number.
        const uint32_t pending = WinSocketsTxPending(socket);
        std::lock_guard lock(self->mutex);
        if (self->action)
            self->action(socket, event);
        // Recorded after the action, so a test that has seen an event can rely on the action's
        // work for it being finished.
        self->events.push_back({socket, event, pending});
        self->changed.notify_all();
    }

    // The condition is evaluated with the mutex held. It must therefore use CountLocked and not
    // Count, which would lock the same mutex a second time. The result is the condition's last
    // value, so false means the time ran out.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    // Events are not removed once recorded, so this returns at once for an event that came before
    // the call. To wait for a repetition, use WaitFor with a count.
    bool WaitForEvent(SOCKET socket, uint32_t event, std::chrono::milliseconds timeout = 5s)
    {
        return WaitFor([&] { return CountLocked(socket, event) > 0; }, timeout);
    }
    // The caller must hold the mutex, as the conditions given to WaitFor do.
    int CountLocked(SOCKET socket, uint32_t event) const
    {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const Entry& entry) {
            return entry.socket == socket && entry.event == event;
        }));
    }
    int Count(SOCKET socket, uint32_t event)
    {
        std::lock_guard lock(mutex);
        return CountLocked(socket, event);
    }
    // Returns a copy in the order the events were raised. It takes the lock itself, so call it
    // before locking the mutex in a test.
    std::vector<uint32_t> EventsOf(SOCKET socket)
    {
        std::lock_guard lock(mutex);
        std::vector<uint32_t> out;
        for (const Entry& entry : events) {
            if (entry.socket == socket)
                out.push_back(entry.event);
        }
        return out;
    }
};

// Sockets here are bound to port 0, which leaves the choice to the system; this asks which port it
// chose. It serves the service's sockets as well, since their handles are ordinary socket handles.
uint16_t LocalPort(host::NetSocket socket)
{
    host::NetAddress address;
    EXPECT_EQ(host::NetGetLocalAddress(socket, &address), 0);
    return address.port;
}

// A plain blocking listener of the test, the far end of the service's
// sockets.
struct Peer {
    host::NetSocket listener = host::NetCreate(host::NetProtocol::Tcp);
    Peer()
    {
        // Port 0 picks a free port, so tests do not collide with each other or with other
        // programs.
        EXPECT_EQ(host::NetBind(listener, host::NetLoopbackAddress(0)), 0);
        EXPECT_EQ(host::NetListen(listener, host::kNetMaxBacklog), 0);
    }
    ~Peer() { host::NetClose(listener); }
    uint16_t Port() { return LocalPort(listener); }
    // Blocks until a connection is there. The returned socket belongs to the caller, who has to
    // close it.
    host::NetSocket Accept() { return host::NetAccept(listener, nullptr); }
};

class WinSocketsTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test runs on a service
    // that did not start.
    void SetUp() override { ASSERT_TRUE(WinSocketsInit()); }
    void TearDown() override { WinSocketsShutdown(); }

    // A service socket connected to the peer; returns it with the peer's end.
    SOCKET Connected(Peer& peer, host::NetSocket* far)
    {
        const SOCKET socket = WinSocketsCreate(false, &Recorder::Callback, &recorder);
        EXPECT_NE(socket, kInvalidSocket);
        // A result of 0 means that the attempt has begun. Whether it succeeded is told later by an
        // event.
        EXPECT_EQ(WinSocketsConnect(socket, "127.0.0.1", peer.Port()), 0);
        *far = peer.Accept();
        // With this event already recorded, a test can compare the complete event list and knows
        // that it starts with the connect.
        EXPECT_TRUE(recorder.WaitForEvent(socket, kWinSocketsConnected));
        return socket;
    }

    // Sends until the service holds data that neither the socket nor the
    // peer can take yet.
    void FillUntilBuffered(SOCKET socket, host::NetSocket far, uint32_t atLeast)
    {
        // Small buffers at both ends make the system take little data, so that the rest soon piles
        // up in the service.
        ASSERT_EQ(host::NetSetOption(socket, host::NetOption::SendBufferBytes, 8192), 0);
        ASSERT_EQ(host::NetSetOption(far, host::NetOption::ReceiveBufferBytes, 16384), 0);
        std::vector<uint8_t> chunk(16384, 0x5A);
        // The amount pending ends up less than one chunk above the target. For a target of 100000,
        // a pending amount of 99999 still gets another 16384 bytes and the loop stops at 116383.
        // The far end must not be reading meanwhile.
        while (WinSocketsTxPending(socket) < atLeast)
            ASSERT_EQ(WinSocketsSend(socket, chunk.data(), static_cast<uint32_t>(chunk.size())), 0);
    }

    Recorder recorder;
};

TEST_F(WinSocketsTest, ConnectToAClosedPortRaisesConnectFailedOnly)
{
    // The inner block destroys the listener, which leaves a port number that was valid a moment
    // ago and has nobody listening on it.
    uint16_t port;
    {
        Peer closed;
        port = closed.Port();
    }
    const SOCKET socket = WinSocketsCreate(false, &Recorder::Callback, &recorder);
    // Even for a closed port the call itself reports success; the refusal arrives as the event
    // awaited next.
    ASSERT_EQ(WinSocketsConnect(socket, "127.0.0.1", port), 0);
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsConnectFailed));
    // Leaves time for a surplus event, such as a Closed after the failure, to show up in the exact
    // comparison below.
    host::Sleep(200);
    EXPECT_EQ(recorder.EventsOf(socket), std::vector<uint32_t>{kWinSocketsConnectFailed});
}

TEST_F(WinSocketsTest, UnconnectedSocketRaisesNothingAndSecondInitChangesNothing)
{
    const SOCKET socket = WinSocketsCreate(false, &Recorder::Callback, &recorder);
    ASSERT_NE(socket, kInvalidSocket);
    // The fixture has already started the service. Had this call started a second thread, the
    // connection made below could report its events twice.
    EXPECT_TRUE(WinSocketsInit());
    Peer peer;
    host::NetSocket far;
    const SOCKET connected = Connected(peer, &far);
    host::Sleep(200);
    EXPECT_TRUE(recorder.EventsOf(socket).empty());
    EXPECT_EQ(recorder.EventsOf(connected), std::vector<uint32_t>{kWinSocketsConnected})
        << "one thread reports each event once";
    host::NetClose(far);
}

TEST_F(WinSocketsTest, BurstReadInSmallPiecesRaisesReadableUntilEmpty)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    std::vector<uint8_t> received;
    int emptyReads = 0;
    // Assigned without the lock, so it has to be in place before the peer sends anything that
    // raises an event.
    recorder.action = ReadInPieces(61, &received, &emptyReads);
    // The factor 7 is odd, so the bytes run through all 256 values before they repeat. Pieces of
    // 61 bytes do not line up with that cycle, and swapping two neighbouring pieces would show in
    // the comparison.
    std::vector<uint8_t> burst(20000);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(host::NetSend(far, burst.data(), burst.size()), static_cast<int>(burst.size()));
    ASSERT_TRUE(recorder.WaitFor([&] { return received.size() == burst.size(); }));
    // A readable event raised after the last byte was taken would now run the action and be
    // counted as an empty read.
    host::Sleep(200);
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(received, burst);
    EXPECT_EQ(emptyReads, 0) << "readable only when data are there";
    // One event takes at most 61 bytes, so 20000 bytes need at least 328 events; the integer
    // division gives 327 as the bound. The burst was sent once, so the service must go on raising
    // the event for data already there, without waiting for new arrivals.
    EXPECT_GE(recorder.CountLocked(socket, kWinSocketsReadable), static_cast<int>(burst.size() / 61));
    EXPECT_EQ(recorder.CountLocked(socket, kWinSocketsClosed), 0);
    host::NetClose(far);
}

TEST_F(WinSocketsTest, PeerCloseWithDataUnreadDeliversTheDataThenClosed)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    std::vector<uint8_t> received;
    int emptyReads = 0;
    recorder.action = ReadInPieces(100, &received, &emptyReads);
    std::vector<uint8_t> data(5000, 0x42);
    ASSERT_EQ(host::NetSend(far, data.data(), data.size()), 5000);
    // Closes straight after the send, so the end of the stream can reach the service while much of
    // the data is unread. At 100 bytes a read, 5000 bytes take at least 50 events.
    host::NetClose(far);
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsClosed));
    host::Sleep(200);
    // Fetched before the lock below, because EventsOf locks the same mutex.
    const std::vector<uint32_t> events = recorder.EventsOf(socket);
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_EQ(emptyReads, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), kWinSocketsClosed) << "nothing after the close";
    EXPECT_EQ(std::count(events.begin(), events.end(), kWinSocketsClosed), 1);
}

TEST_F(WinSocketsTest, ResetOfAnOpenConnectionRaisesClosedAndLaterSendsFailQuietly)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    // With a linger time of 0 the close resets the connection instead of ending it in the orderly
    // way.
    ASSERT_EQ(host::NetSetOption(far, host::NetOption::LingerSeconds, 0), 0);
    host::NetClose(far);
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsClosed));
    // A send on the reset connection must fail, not end the process.
    std::vector<uint8_t> data(1000, 1);
    // A send returns 0 or 1, so the sum is the number of failed sends. It is left open which of
    // the five fails first; the check after it requires that the failure lasts.
    int failures = 0;
    for (int i = 0; i < 5; ++i)
        failures += WinSocketsSend(socket, data.data(), 1000);
    EXPECT_GE(failures, 1);
    EXPECT_EQ(WinSocketsSend(socket, data.data(), 1), 1) << "every send after a failure fails";
}

// A peer that stops taking data (its window stays shut) is given up on
// after the dead-peer time, not the system's quarter of an hour.
TEST_F(WinSocketsTest, DeadPeerTimeoutClosesAConnectionWhosePeerStopsTakingData)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    // A handle the service does not know is refused with 1, as in the other calls.
    EXPECT_EQ(WinSocketsSetDeadPeerTimeout(kInvalidSocket, 500), 1);
    ASSERT_EQ(WinSocketsSetDeadPeerTimeout(socket, 500), 0);
    // The far end does not read, so its window closes and the data in the service cannot move on.
    FillUntilBuffered(socket, far, 64 * 1024);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsClosed, 10s));
    // The clock is read only after the filling, when part of the 500 ms may already have passed;
    // the bound of 400 ms allows for that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    host::NetClose(far);
}

TEST_F(WinSocketsTest, HeldBackCloseWaitsThreeTriesForASlowReader)
{
    TraceCapture traces;
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    // Far more than the shrunken system buffers hold, so data are still pending through all the
    // tries, since nobody reads at the far end.
    FillUntilBuffered(socket, far, 100000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(WinSocketsRequestClose(socket), 0);
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsClosed));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Three ignored tries must take at least 750 ms together, which is 250 ms each on average. The
    // upper bound catches a close that is held for further tries.
    EXPECT_GE(elapsed, 750ms);
    EXPECT_LT(elapsed, 2000ms);
    // Three traces in all, with one of them numbered 3, show that the close went through after the
    // third try.
    EXPECT_EQ(traces.Count("ignoring close temporarily"), 3);
    EXPECT_EQ(traces.Count("try:3,"), 1);
    {
        // The pending amount was noted inside the callback, so it tells what was left at the
        // moment Closed was raised, not now.
        std::lock_guard lock(recorder.mutex);
        EXPECT_GT(recorder.events.back().txPending, 0u) << "given up with data left";
    }
    // Until the owner closes the socket, the service would go on reporting the close.
    WinSocketsClose(socket);
    host::NetClose(far);
}

TEST_F(WinSocketsTest, HeldBackCloseCountsItsTriesAcrossTheTickWrap)
{
    TraceCapture traces;
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    FillUntilBuffered(socket, far, 100000);
    // Starts 256 ticks before the 32-bit counter wraps: 0xFFFFFF00 + 0x100 gives 0. It is in place
    // before the close request, so that the tries are timed by it.
    host::VirtualClock clock(0xFFFFFF00u);
    ASSERT_EQ(WinSocketsRequestClose(socket), 0);
    // The thread looks at the clock at least every hold period of real
    // time; a tick of 0 on the way must count like any other.
    for (int step = 0; step < 6 && recorder.Count(socket, kWinSocketsClosed) == 0; ++step) {
        // Real time has to pass before each step so that the thread sees each tick value. The
        // values it meets are 0, 256, 512 and so on; one large jump would skip the 0.
        std::this_thread::sleep_for(300ms);
        clock.Advance(256);
    }
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsClosed, 1000ms));
    EXPECT_EQ(traces.Count("ignoring close temporarily"), 3);
    // This trace belongs to a try at tick 256 that follows one at tick 0. It would be missing if a
    // last tick of 0 were taken to mean that no try had been made.
    EXPECT_EQ(traces.Count("dwLastTick: 0, tick:256]"), 1);
    WinSocketsClose(socket);
    host::NetClose(far);
}

TEST_F(WinSocketsTest, PeerCloseIsHeldBackUntilTheBufferHasDrained)
{
    TraceCapture traces;
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    FillUntilBuffered(socket, far, 20000);
    // Ends just the sending direction, so the service sees the peer's close while the far end can
    // still read what is pending.
    ASSERT_EQ(host::NetShutdown(far, host::NetDirection::Send), 0);
    // The first try must have been held back before the reading starts; otherwise the buffer could
    // drain before the close was noticed.
    ASSERT_TRUE(WaitUntil([&] { return traces.Count("try:1,") == 1; })) << "the close was never tried";
    EXPECT_EQ(recorder.Count(socket, kWinSocketsClosed), 0) << "held while data wait";
    // The peer reads everything after its close; the service's close event
    // must wait for the buffer.
    size_t received = 0;
    std::vector<uint8_t> buffer(65536);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Reads and looks for the event in turn. The wait of 20 ms keeps the loop from blocking in a
    // receive once no more data come, and the deadline ends it if the event stays out.
    while (recorder.Count(socket, kWinSocketsClosed) == 0 && std::chrono::steady_clock::now() < deadline) {
        const host::NetSocket sockets[] = {far};
        bool readable[1] = {};
        if (host::NetWaitReadable(sockets, readable, 20) == 1)
            received += static_cast<size_t>(std::max(0, host::NetRecv(far, buffer.data(), buffer.size())));
    }
    ASSERT_EQ(recorder.Count(socket, kWinSocketsClosed), 1);
    // Three held tries would mean that the service gave up waiting, as it does for a reader that
    // takes nothing.
    EXPECT_LT(traces.Count("ignoring close temporarily"), 3) << "released by the empty buffer, not the tries";
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.events.back().txPending, 0u) << "closed only once everything went";
    host::NetClose(far);
}

TEST_F(WinSocketsTest, RequestCloseRaisesClosedInTheNextPassUntilClosed)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    // Nothing is pending on this socket, so the close is not held back.
    ASSERT_EQ(WinSocketsRequestClose(socket), 0);
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsClosed));
    // Each further pass reports it again, until the owner closes.
    ASSERT_EQ(host::NetSend(far, "x", 1), 1);
    // The byte sent above gives the thread a reason for another pass, and the close request is
    // still in force then.
    ASSERT_TRUE(recorder.WaitFor([&] { return recorder.CountLocked(socket, kWinSocketsClosed) >= 2; }));
    EXPECT_EQ(WinSocketsClose(socket), 0);
    // The first close removed the socket from the service, so the same handle is now unknown.
    EXPECT_EQ(WinSocketsClose(socket), 1);
    host::NetClose(far);
}

TEST_F(WinSocketsTest, CallbackThatClosesItsSocketGetsNoFurtherEventOfThePass)
{
    Peer peer;
    host::NetSocket closingFar;
    host::NetSocket blockingFar;
    // The closing socket takes the lower entry, so it is dispatched first
    // in the pass that follows the blocked one.
    const SOCKET closing = Connected(peer, &closingFar);
    const SOCKET blocking = Connected(peer, &blockingFar);
    std::mutex gate;
    std::unique_lock held(gate);
    // Atomic because the test polls it without a lock. The blocked callback holds the recorder's
    // mutex, so Count or WaitForEvent would hang until the gate opens.
    std::atomic<bool> blocked{false};
    recorder.action = [&](SOCKET s, uint32_t event) {
        if (s == blocking && event == kWinSocketsReadable) {
            char byte;
            // Takes the byte so that this socket does not stay readable in later passes.
            WinSocketsRecv(s, &byte, 1);
            blocked = true;
            // Stops the service thread until the test unlocks the gate; the guard then lets go
            // again at the end of the block.
            std::lock_guard wait(gate);
        }
        if (s == closing && event == kWinSocketsReadable)
            WinSocketsClose(s);
    };
    ASSERT_EQ(host::NetSend(blockingFar, "b", 1), 1);
    for (int i = 0; i < 5000 && !blocked; ++i)
        host::Sleep(1);
    ASSERT_TRUE(blocked);
    // While the thread is held in a callback, the closing socket gets data
    // and a close request; both are raised in the next pass.
    ASSERT_EQ(host::NetSend(closingFar, "c", 1), 1);
    // This has to return while the service thread sits in a callback, so the service must not keep
    // a lock that this call needs while it runs callbacks.
    ASSERT_EQ(WinSocketsRequestClose(closing), 0);
    host::Sleep(100);
    held.unlock();
    ASSERT_TRUE(recorder.WaitForEvent(closing, kWinSocketsReadable));
    host::Sleep(200);
    // The close request was pending together with the data. The readable callback closed the
    // socket, so the Closed event due in the same pass must be dropped.
    EXPECT_EQ(recorder.Count(closing, kWinSocketsClosed), 0);
    host::NetClose(closingFar);
    host::NetClose(blockingFar);
}

TEST_F(WinSocketsTest, SendBufferIsCappedAndAFullBufferFailsTheSend)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    // Leaves room for the larger chunks that follow. Pending stays below the limit minus 65536
    // plus 16384, so none of the filling sends reaches the limit.
    FillUntilBuffered(socket, far, kWinSocketsTxLimit - 65536);
    std::vector<uint8_t> chunk(65536, 3);
    int result = 0;
    while ((result = WinSocketsSend(socket, chunk.data(), static_cast<uint32_t>(chunk.size()))) == 0) {
    }
    const uint32_t pending = WinSocketsTxPending(socket);
    EXPECT_LE(pending, kWinSocketsTxLimit);
    // A refused chunk means that pending plus 65536 exceeds the limit, which gives this lower
    // bound.
    EXPECT_GT(pending, kWinSocketsTxLimit - chunk.size());
    // One byte more than fits. By the bound above the length is at most 65536, so it stays within
    // the chunk.
    EXPECT_EQ(WinSocketsSend(socket, chunk.data(), kWinSocketsTxLimit - pending + 1), 1);
    EXPECT_EQ(WinSocketsTxPending(socket), pending) << "a refused send adds nothing";
    // Filling the buffer exactly to its limit is allowed, and the refusals before it did not mark
    // the connection as failed.
    EXPECT_EQ(WinSocketsSend(socket, chunk.data(), kWinSocketsTxLimit - WinSocketsTxPending(socket)), 0)
        << "the connection itself is fine";
    host::NetClose(far);
}

TEST_F(WinSocketsTest, ReportWritableRaisesWritableWheneverTheSocketCanSendAgain)
{
    Peer peer;
    const SOCKET socket = WinSocketsCreate(false, &Recorder::Callback, &recorder);
    // Set before connecting, so that the first time the socket can send is reported too.
    ASSERT_EQ(WinSocketsSetOptions(socket, kWinSocketsReportWritable | kWinSocketsNoDelay), 0);
    // Given as a name, so this connect also goes through name resolution.
    ASSERT_EQ(WinSocketsConnect(socket, "localhost", peer.Port()), 0);
    const host::NetSocket far = peer.Accept();
    ASSERT_TRUE(recorder.WaitForEvent(socket, kWinSocketsWritable));
    // Writable follows Connected and is there once, not repeated in each pass while the socket
    // could send.
    EXPECT_EQ(recorder.EventsOf(socket), (std::vector<uint32_t>{kWinSocketsConnected, kWinSocketsWritable}));

    // A target of 1 stops at the first data that the socket did not take, and from then on the
    // service has something to flush.
    FillUntilBuffered(socket, far, 1);
    std::vector<uint8_t> buffer(65536);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (WinSocketsTxPending(socket) > 0 && std::chrono::steady_clock::now() < deadline) {
        const host::NetSocket sockets[] = {far};
        bool readable[1] = {};
        if (host::NetWaitReadable(sockets, readable, 20) == 1)
            host::NetRecv(far, buffer.data(), buffer.size());
    }
    EXPECT_EQ(WinSocketsTxPending(socket), 0u) << "flushed as the socket became writable";
    // The writable event of the pass that flushed runs after the flush.
    EXPECT_TRUE(recorder.WaitFor([&] { return recorder.CountLocked(socket, kWinSocketsWritable) >= 2; }))
        << recorder.Count(socket, kWinSocketsWritable) << " writable events";
    host::NetClose(far);
}

TEST_F(WinSocketsTest, ListenerAcceptsWithThePeersAddressAndServesManySockets)
{
    constexpr int kClients = 80; // more than one wait of 64 handles could take
    const SOCKET listener = WinSocketsCreate(false, &Recorder::Callback, &recorder);
    ASSERT_EQ(WinSocketsBindLocal(listener, 0), 0);
    ASSERT_EQ(WinSocketsListen(listener), 0);
    std::vector<uint16_t> peerPorts;
    std::vector<uint8_t> peerFirstByte;
    // The listener and the accepted sockets share this recorder, so one action serves both: it
    // accepts on the listener and answers on the others.
    recorder.action = [&](SOCKET s, uint32_t event) {
        if (s == listener && event == kWinSocketsAcceptPending) {
            uint16_t port = 0;
            uint8_t ip[4] = {};
            // Accepted sockets get their callback and context here. An accept that finds nothing
            // is passed over, and the wait for 80 ports below notices if one is missing.
            if (WinSocketsAcceptFrom(s, &port, ip, &Recorder::Callback, &recorder) != kInvalidSocket) {
                peerPorts.push_back(port);
                peerFirstByte.push_back(ip[0]);
            }
        } else if (event == kWinSocketsReadable) {
            uint8_t byte;
            if (WinSocketsRecv(s, &byte, 1) == 1) {
                // The answer differs from the question, so a client cannot take its own byte for
                // it; client 79 gets 80 back.
                byte = static_cast<uint8_t>(byte + 1);
                WinSocketsSend(s, &byte, 1);
            }
        }
    };
    std::vector<host::NetSocket> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(host::NetCreate(host::NetProtocol::Tcp));
        ASSERT_EQ(host::NetConnect(clients.back(), host::NetLoopbackAddress(LocalPort(listener))), 0);
    }
    // All clients are connected and accepted before the first byte is sent, so the service has
    // more than 80 sockets to watch at once.
    ASSERT_TRUE(recorder.WaitFor([&] { return peerPorts.size() == kClients; }));
    for (int i = 0; i < kClients; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i);
        ASSERT_EQ(host::NetSend(clients[i], &byte, 1), 1);
    }
    for (int i = 0; i < kClients; ++i) {
        uint8_t answer = 0;
        // A blocking read. The clients are read in order, but the service may answer them in a
        // different one.
        ASSERT_EQ(host::NetRecv(clients[i], &answer, 1), 1);
        EXPECT_EQ(answer, static_cast<uint8_t>(i + 1));
    }
    std::lock_guard lock(recorder.mutex);
    for (int i = 0; i < kClients; ++i)
        EXPECT_NE(std::find(peerPorts.begin(), peerPorts.end(), LocalPort(clients[i])), peerPorts.end());
    EXPECT_EQ(std::count(peerFirstByte.begin(), peerFirstByte.end(), 127), kClients);
    for (host::NetSocket client : clients)
        host::NetClose(client);
}

TEST_F(WinSocketsTest, DatagramsGoBothWaysWithTheSendersAddress)
{
    const SOCKET receiver = WinSocketsCreate(true, &Recorder::Callback, &recorder);
    const SOCKET sender = WinSocketsCreate(true, &Recorder::Callback, &recorder);
    ASSERT_EQ(WinSocketsBindLocal(receiver, 0), 0);
    // Binds the sender as well, so that its port is known and can be compared with the one the
    // receiver reports.
    ASSERT_EQ(WinSocketsBindLocal(sender, 0), 0);
    // The escape ends before the h, which is no hex digit, so the text has six bytes: one of value
    // 7 and the five letters.
    ASSERT_EQ(WinSocketsSendTo(sender, "127.0.0.1", LocalPort(receiver), "\x07hello", 6), 0);
    ASSERT_TRUE(recorder.WaitForEvent(receiver, kWinSocketsReadable));
    char buffer[16];
    uint16_t port = 0;
    uint8_t ip[4] = {};
    ASSERT_EQ(WinSocketsRecvFrom(receiver, &port, ip, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "\x07hello");
    EXPECT_EQ(port, LocalPort(sender));
    EXPECT_EQ((std::vector<uint8_t>{ip, ip + 4}), (std::vector<uint8_t>{127, 0, 0, 1}));
    // An empty datagram socket gives 0 at once and does not block the caller.
    EXPECT_EQ(WinSocketsRecv(receiver, buffer, sizeof buffer), 0) << "nothing more to read";
}

TEST_F(WinSocketsTest, ConnectRefusesEmptyAndUnknownHostsWithTheirTraces)
{
    TraceCapture traces;
    const SOCKET socket = WinSocketsCreate(false, &Recorder::Callback, &recorder);
    EXPECT_EQ(WinSocketsConnect(socket, "", 80), 1);
    EXPECT_EQ(WinSocketsConnect(socket, nullptr, 80), 1);
    EXPECT_EQ(traces.Count("WinSockets:"), 0) << "an empty host fails before anything is tried";
    // The ending .invalid is reserved and does not resolve, so the result does not depend on the
    // network the test runs in.
    EXPECT_EQ(WinSocketsConnect(socket, "no-such-host.invalid", 80), 1);
    EXPECT_EQ(traces.Count("ResolveName - failed for host: no-such-host.invalid"), 1);
    EXPECT_EQ(traces.Count("WinSockets:  Could not resolve host name"), 1);
    host::Sleep(100);
    // A connect refused by its return value raises no ConnectFailed event; that one is for
    // attempts that had begun.
    EXPECT_TRUE(recorder.EventsOf(socket).empty());
}

TEST_F(WinSocketsTest, StopEndsTheThreadAndShutdownClosesTheSocketsStillOpen)
{
    Peer peer;
    host::NetSocket far;
    const SOCKET socket = Connected(peer, &far);
    // Ends the thread but keeps the sockets, unlike the shutdown further down.
    WinSocketsStop();
    EXPECT_EQ(WinSocketsCreate(false, &Recorder::Callback, &recorder), kInvalidSocket);
    ASSERT_EQ(WinSocketsSend(socket, "after stop", 10), 0) << "the table outlives the thread";
    char buffer[16];
    // The data arrive although no service thread is left, so a send with nothing pending writes to
    // the socket in the calling thread.
    ASSERT_EQ(host::NetRecv(far, buffer, sizeof buffer), 10);
    ASSERT_EQ(host::NetSend(far, "unread", 6), 6);
    host::Sleep(100);
    EXPECT_EQ(recorder.Count(socket, kWinSocketsReadable), 0) << "no thread, no events";

    WinSocketsShutdown();
    // The service's end was closed with unread data, so the far end may see a reset or a plain end
    // of stream; the check takes both.
    EXPECT_LE(host::NetRecv(far, buffer, sizeof buffer), 0) << "the service's socket is gone";
    EXPECT_EQ(WinSocketsTxPending(socket), 0u);
    EXPECT_EQ(WinSocketsSend(socket, "x", 1), 1);
    host::NetClose(far);

    ASSERT_TRUE(WinSocketsInit()) << "the service starts again after a shutdown";
    // The fixture's own shutdown closes this socket at the end of the test.
    EXPECT_NE(WinSocketsCreate(true, &Recorder::Callback, &recorder), kInvalidSocket);
}

// Each call must come back with its failure value when nothing was started: the calls that return
// a socket give kInvalidSocket, the receives and the pending count 0, the others 1. Stop and
// Shutdown must simply return.
TEST(WinSocketsWithoutService, EveryOperationFailsWithItsValue)
{
    uint16_t port = 0;
    uint8_t ip[4] = {};
    char buffer[4];
    const SOCKET unknown = 12345;
    EXPECT_EQ(WinSocketsCreate(false, nullptr, nullptr), kInvalidSocket);
    EXPECT_EQ(WinSocketsClose(unknown), 1);
    EXPECT_EQ(WinSocketsRequestClose(unknown), 1);
    EXPECT_EQ(WinSocketsSetOptions(unknown, kWinSocketsNoDelay), 1);
    EXPECT_EQ(WinSocketsConnect(unknown, "127.0.0.1", 1), 1);
    EXPECT_EQ(WinSocketsBindLocal(unknown, 0), 1);
    EXPECT_EQ(WinSocketsListen(unknown), 1);
    EXPECT_EQ(WinSocketsAcceptFrom(unknown, &port, ip, nullptr, nullptr), kInvalidSocket);
    EXPECT_EQ(WinSocketsSend(unknown, "x", 1), 1);
    EXPECT_EQ(WinSocketsSendTo(unknown, "127.0.0.1", 9, "x", 1), 1);
    EXPECT_EQ(WinSocketsRecvFrom(unknown, &port, ip, buffer, sizeof buffer), 0);
    EXPECT_EQ(WinSocketsRecv(unknown, buffer, sizeof buffer), 0);
    EXPECT_EQ(WinSocketsTxPending(unknown), 0u);
    WinSocketsStop();
    WinSocketsShutdown();

    // With the service running, a socket that is not the service's is
    // refused the same way.
    ASSERT_TRUE(WinSocketsInit());
    // An open, working handle, but not one the service created. The refusal must therefore come
    // from the service's own table and not from an error of the system.
    const host::NetSocket foreign = host::NetCreate(host::NetProtocol::Udp);
    EXPECT_EQ(WinSocketsBindLocal(foreign, 0), 1);
    EXPECT_EQ(WinSocketsSend(foreign, "x", 1), 1);
    EXPECT_EQ(WinSocketsClose(foreign), 1);
    // Refusing the handle must leave it open, so the test closes it itself.
    host::NetClose(foreign);
    WinSocketsShutdown();
}

} // namespace
