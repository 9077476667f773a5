/*
 * Exercises sockets, their recorded network events and readiness waits over real loopback
 * connections. A socket is selected on an event or a selector with a mask of event kinds; a wait
 * ends once something is recorded, and enumerating takes the recorded set with its error codes.
 * The rule that runs through the event tests is that a kind is reported once and comes back only
 * after the call that re-enables it: a receive for read, an accept for accept, a send that would
 * block for write. Short waits that must time out show that nothing is repeated.
 */
#include "host/net.h"

#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using host::NetNetworkEvents;
using host::NetSocket;

// Selecting every kind makes a test that expects one exact set fail when an unexpected kind comes
// along with it.
constexpr uint32_t kAll = host::kNetEventRead | host::kNetEventWrite | host::kNetEventAccept |
                          host::kNetEventConnect | host::kNetEventClose;

// Sockets here are bound to port 0, which lets the system pick a free port; this reads back the
// one it picked.
uint16_t LocalPort(NetSocket socket)
{
    host::NetAddress address;
    EXPECT_EQ(host::NetGetLocalAddress(socket, &address), 0);
    return address.port;
}

// The zero time-out makes this a poll that does not block. Only a result of 1 counts, so a failed
// wait reads as not readable.
bool Readable(NetSocket socket)
{
    const NetSocket sockets[] = {socket};
    bool readable[1] = {};
    return host::NetWaitReadable(sockets, readable, 0) == 1;
}

// Port 0 keeps tests that run side by side from clashing over a number. The caller has to close
// the socket.
NetSocket Listener()
{
    const NetSocket listener = host::NetCreate(host::NetProtocol::Tcp);
    EXPECT_EQ(host::NetBind(listener, host::NetLoopbackAddress(0)), 0);
    EXPECT_EQ(host::NetListen(listener, host::kNetMaxBacklog), 0);
    return listener;
}

// A client selected on an Event, connected to a blocking server end.
struct SelectedPair {
    NetSocket listener = host::kNoSocket;
    NetSocket client = host::kNoSocket;
    NetSocket server = host::kNoSocket;
    host::Event event = host::Event::Create(false, false);

    SelectedPair()
    {
        listener = Listener();
        client = host::NetCreate(host::NetProtocol::Tcp);
        // Selecting comes before connecting because it makes the client non-blocking: the connect
        // below returns -1 with a would-block error, and its outcome arrives later as an event. An
        // unselected client would wait in the connect and return 0.
        EXPECT_EQ(host::NetEventSelect(client, event, kAll), 0);
        EXPECT_EQ(host::NetConnect(client, host::NetLoopbackAddress(LocalPort(listener))), -1);
        EXPECT_EQ(host::NetLastError(), host::kNetWouldBlock);
        // This waits until the connection has arrived. The client's connect and write events are
        // still untaken when the constructor ends, so a test calls Next first to get them out of
        // the way.
        server = host::NetAccept(listener, nullptr);
        EXPECT_NE(server, host::kNoSocket);
    }
    ~SelectedPair()
    {
        host::NetClose(client);
        host::NetClose(server);
        host::NetClose(listener);
    }

    // Waits for the next recorded events of the client (none on time-out).
    NetNetworkEvents Next(uint32_t timeoutMs = 2000)
    {
        NetNetworkEvents events;
        if (event.Wait(timeoutMs) == host::WaitResult::Signaled) {
            EXPECT_EQ(host::NetEnumNetworkEvents(client, &events), 0);
        }
        return events;
    }
    // A passing call costs the full 300 ms. Events that do turn up are taken as well as returned,
    // so a later Next does not see them again.
    uint32_t Quiet() { return Next(300).events; }
};

TEST(NetEvents, ReadIsReportedOnceUntilAReceiveAndAgainWhileDataRemain)
{
    SelectedPair pair;
    NetNetworkEvents connected = pair.Next();
    // A new connection has room in its send buffer, so write is reported together with connect.
    EXPECT_EQ(connected.events, host::kNetEventConnect | host::kNetEventWrite);
    EXPECT_EQ(connected.errors[host::kNetConnectBit], 0);

    ASSERT_EQ(host::NetSend(pair.server, "0123456789", 10), 10);
    EXPECT_EQ(pair.Next().events, host::kNetEventRead);
    EXPECT_EQ(pair.Quiet(), 0u) << "nothing new until the data are read";

    char buffer[16];
    // A receive re-enables the read event. Four of the ten bytes go here, so it is reported again
    // at once; the next receive takes the other six, and then there is nothing left to report.
    ASSERT_EQ(host::NetRecv(pair.client, buffer, 4), 4);
    EXPECT_EQ(pair.Next().events, host::kNetEventRead) << "six bytes remain";
    ASSERT_EQ(host::NetRecv(pair.client, buffer, sizeof buffer), 6);
    EXPECT_EQ(pair.Quiet(), 0u);

    ASSERT_EQ(host::NetShutdown(pair.server), 0);
    NetNetworkEvents closed = pair.Next();
    EXPECT_EQ(closed.events, host::kNetEventClose) << "a close with nothing to read is not a read";
    EXPECT_EQ(closed.errors[host::kNetCloseBit], 0);
    EXPECT_EQ(pair.Quiet(), 0u);
}

TEST(NetEvents, PeerCloseComesAfterTheDataItSentHaveBeenRead)
{
    SelectedPair pair;
    pair.Next();
    ASSERT_EQ(host::NetSend(pair.server, "abc", 3), 3);
    ASSERT_EQ(host::NetShutdown(pair.server), 0);
    // Gives both the data and the end of the stream time to arrive, so a close that was not held
    // back would show up in the next set.
    host::Sleep(50);
    EXPECT_EQ(pair.Next().events, host::kNetEventRead);
    char buffer[8];
    // Two of the three bytes go, so read is reported once more; the close comes only after the
    // last byte has been taken.
    ASSERT_EQ(host::NetRecv(pair.client, buffer, 2), 2);
    EXPECT_EQ(pair.Next().events, host::kNetEventRead);
    ASSERT_EQ(host::NetRecv(pair.client, buffer, sizeof buffer), 1);
    EXPECT_EQ(pair.Next().events, host::kNetEventClose);
}

TEST(NetEvents, ResetIsACloseWithItsError)
{
    SelectedPair pair;
    pair.Next();
    // With a linger time of zero, closing a TCP socket sends a reset in place of an orderly end,
    // and the other side sees ECONNRESET.
    ASSERT_EQ(host::NetSetOption(pair.server, host::NetOption::LingerSeconds, 0), 0);
    ASSERT_EQ(host::NetClose(pair.server), 0);
    // The id is stale after the close; clearing it keeps the destructor from closing it again.
    pair.server = host::kNoSocket;
    NetNetworkEvents events = pair.Next();
    EXPECT_TRUE(events.events & host::kNetEventClose);
    EXPECT_EQ(events.errors[host::kNetCloseBit], ECONNRESET);
    EXPECT_EQ(pair.Quiet(), 0u);
}

TEST(NetEvents, WriteComesBackOnlyAfterASendThatWouldBlock)
{
    SelectedPair pair;
    pair.Next();
    // A small send buffer fills sooner. Nothing reads at the server end during the loop below, so
    // the sends must at last fail, and that failure is what re-enables the write event.
    ASSERT_EQ(host::NetSetOption(pair.client, host::NetOption::SendBufferBytes, 4096), 0);
    std::vector<char> chunk(65536, 'x');
    // This ends only because the client is selected and so non-blocking; a blocking send would
    // hang here once the buffers are full.
    while (host::NetSend(pair.client, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(host::NetLastError(), host::kNetWouldBlock);

    // Drain the peer until the client can send again.
    uint32_t seen = 0;
    // Each round waits up to 20 ms for an event and then empties the server end, so without a
    // write event the loop gives up after about 200 x 20 ms = 4 s of waiting. The events are
    // gathered in seen because each Next takes them. The server socket blocks, so Readable has to
    // be asked before each receive, or the last one would hang.
    for (int round = 0; round < 200 && !(seen & host::kNetEventWrite); ++round) {
        seen |= pair.Next(20).events;
        while (Readable(pair.server) && host::NetRecv(pair.server, chunk.data(), chunk.size()) > 0) {
        }
    }
    EXPECT_TRUE(seen & host::kNetEventWrite);
    EXPECT_EQ(pair.Quiet(), 0u) << "writable again only after another send that would block";
}

TEST(NetEvents, ConnectFailureIsReportedOnceWithItsError)
{
    // Opening a listener and closing it again yields a port number on which nobody listens, so the
    // connect below is refused.
    const NetSocket closedPort = Listener();
    const uint16_t port = LocalPort(closedPort);
    host::NetClose(closedPort);

    host::Event event = host::Event::Create(false, false);
    const NetSocket client = host::NetCreate(host::NetProtocol::Tcp);
    ASSERT_EQ(host::NetEventSelect(client, event, kAll), 0);
    // The result is left unchecked because the outcome is judged by the recorded event.
    host::NetConnect(client, host::NetLoopbackAddress(port));
    ASSERT_EQ(event.Wait(2000), host::WaitResult::Signaled);
    NetNetworkEvents events;
    ASSERT_EQ(host::NetEnumNetworkEvents(client, &events), 0);
    EXPECT_EQ(events.events, host::kNetEventConnect);
    EXPECT_EQ(events.errors[host::kNetConnectBit], ECONNREFUSED);
    EXPECT_EQ(event.Wait(300), host::WaitResult::TimedOut) << "no close after a failed connect";
    host::NetClose(client);
}

TEST(NetEvents, UnconnectedTcpSocketReportsNothing)
{
    host::Event event = host::Event::Create(false, false);
    const NetSocket socket = host::NetCreate(host::NetProtocol::Tcp);
    ASSERT_EQ(host::NetEventSelect(socket, event, kAll), 0);
    // Linux polls a TCP socket that was never connected as writable and hung up; neither may come
    // through as a write or a close.
    EXPECT_EQ(event.Wait(300), host::WaitResult::TimedOut);
    host::NetClose(socket);
}

TEST(NetEvents, AcceptIsReportedAgainAfterAnAccept)
{
    host::NetSelector selector;
    ASSERT_TRUE(selector.IsValid());
    const NetSocket listener = Listener();
    ASSERT_EQ(selector.Select(listener, kAll), 0);
    std::vector<NetSocket> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(host::NetCreate(host::NetProtocol::Tcp));
        // These clients are not selected, so the connect waits and returns 0. The system completes
        // it through the listener's backlog, before any accept is called.
        ASSERT_EQ(host::NetConnect(clients.back(), host::NetLoopbackAddress(LocalPort(listener))), 0);
    }
    // Both connections are already queued, yet each round gets one accept event: the accept in the
    // first round re-enables it, and the second connection raises it again. After the second
    // accept the queue is empty and the wait below times out.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(selector.Wait(2000));
        NetNetworkEvents events;
        ASSERT_EQ(host::NetEnumNetworkEvents(listener, &events), 0);
        EXPECT_EQ(events.events, host::kNetEventAccept);
        host::NetAddress peer;
        const NetSocket accepted = host::NetAccept(listener, &peer);
        ASSERT_NE(accepted, host::kNoSocket);
        EXPECT_EQ(peer.ip[0], 127);
        // Connections leave the queue in the order they were made, so accept number i belongs to
        // client i.
        EXPECT_EQ(peer.port, LocalPort(clients[i]));
        host::NetClose(accepted);
    }
    EXPECT_FALSE(selector.Wait(200));
    for (NetSocket client : clients)
        host::NetClose(client);
    host::NetClose(listener);
}

TEST(NetEvents, UdpDatagramIsReadWithItsSender)
{
    host::NetSelector selector;
    const NetSocket receiver = host::NetCreate(host::NetProtocol::Udp);
    const NetSocket sender = host::NetCreate(host::NetProtocol::Udp);
    ASSERT_EQ(host::NetBind(receiver, host::NetLoopbackAddress(0)), 0);
    // Binding the sender as well gives it a known port, which the address of the received datagram
    // is compared with.
    ASSERT_EQ(host::NetBind(sender, host::NetLoopbackAddress(0)), 0);
    ASSERT_EQ(selector.Select(receiver, host::kNetEventRead), 0);
    ASSERT_EQ(host::NetSendTo(sender, "ping", 4, host::NetLoopbackAddress(LocalPort(receiver))), 4);
    ASSERT_TRUE(selector.Wait(2000));
    NetNetworkEvents events;
    ASSERT_EQ(host::NetEnumNetworkEvents(receiver, &events), 0);
    EXPECT_EQ(events.events, host::kNetEventRead);
    char buffer[8];
    host::NetAddress from;
    ASSERT_EQ(host::NetRecvFrom(receiver, buffer, sizeof buffer, &from), 4);
    EXPECT_EQ(from.port, LocalPort(sender));
    EXPECT_EQ(from.ip[0], 127);
    EXPECT_EQ(from.ip[3], 1);
    host::NetClose(sender);
    host::NetClose(receiver);
}

TEST(NetSelector, WakeEndsAWaitFromAnotherThreadAndIsNotLost)
{
    host::NetSelector selector;
    // A wake is kept until a wait takes it, and one wait uses it up: the first returns at once
    // despite its infinite time-out, the second times out.
    selector.Wake();
    EXPECT_TRUE(selector.Wait(host::kInfinite)) << "a wake before the wait counts";
    EXPECT_FALSE(selector.Wait(50));
    host::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        // The delay makes it likely that the main thread is already waiting; if it is not, the
        // wake is kept and the test still passes.
        host::Sleep(50);
        selector.Wake();
        return 0u;
    }, "waker"));
    EXPECT_TRUE(selector.Wait(host::kInfinite));
    thread.Join();
}

TEST(NetSockets, IdsAreNotReusedAndStaleIdsFail)
{
    const NetSocket first = host::NetCreate(host::NetProtocol::Udp);
    ASSERT_NE(first, host::kNoSocket);
    ASSERT_EQ(host::NetClose(first), 0);
    // The system hands out the lowest free descriptor number, so an id that was a bare descriptor
    // could come back here, and calls with the old id would reach the new socket.
    const NetSocket second = host::NetCreate(host::NetProtocol::Udp);
    EXPECT_NE(second, first);
    char byte = 0;
    EXPECT_EQ(host::NetSendTo(first, &byte, 1, host::NetLoopbackAddress(9)), -1);
    EXPECT_EQ(host::NetLastError(), host::kNetNotSocket);
    EXPECT_EQ(host::NetClose(first), -1);
    host::NetClose(second);
}

TEST(NetSockets, CloseWakesAReadinessWaitAndABlockedReceive)
{
    const NetSocket waited = host::NetCreate(host::NetProtocol::Udp);
    const NetSocket received = host::NetCreate(host::NetProtocol::Udp);
    ASSERT_EQ(host::NetBind(waited, host::NetLoopbackAddress(0)), 0);
    ASSERT_EQ(host::NetBind(received, host::NetLoopbackAddress(0)), 0);
    // Both results start at 1, which the checks at the end reject, so a thread that never stored
    // its result cannot pass.
    std::atomic<int> waitResult{1};
    std::atomic<int> receiveResult{1};
    host::Thread waiter;
    host::Thread receiver;
    ASSERT_TRUE(waiter.Start([&] {
        const NetSocket sockets[] = {waited};
        bool readable[1] = {};
        waitResult = host::NetWaitReadable(sockets, readable, host::kInfinite);
        return 0u;
    }, "waiter"));
    ASSERT_TRUE(receiver.Start([&] {
        char buffer[4];
        receiveResult = host::NetRecv(received, buffer, sizeof buffer);
        return 0u;
    }, "receiver"));
    // Lets both threads get into their blocking calls; closing sooner would only test calls on a
    // stale id.
    host::Sleep(100);
    host::NetClose(waited);
    host::NetClose(received);
    EXPECT_TRUE(waiter.Join(2000));
    EXPECT_TRUE(receiver.Join(2000));
    EXPECT_EQ(waitResult.load(), -1);
    // The receive may end as an error or as zero bytes, while the wait must report -1.
    EXPECT_LE(receiveResult.load(), 0);
}

TEST(NetSockets, WaitReadableMarksTheSocketsWithData)
{
    const NetSocket quiet = host::NetCreate(host::NetProtocol::Udp);
    const NetSocket busy = host::NetCreate(host::NetProtocol::Udp);
    ASSERT_EQ(host::NetBind(quiet, host::NetLoopbackAddress(0)), 0);
    ASSERT_EQ(host::NetBind(busy, host::NetLoopbackAddress(0)), 0);
    // Flags go by position, readable[i] for sockets[i], and the result is the number of ready
    // sockets, or 0 on a time-out.
    const NetSocket sockets[] = {quiet, busy};
    bool readable[2] = {};
    EXPECT_EQ(host::NetWaitReadable(sockets, readable, 50), 0);
    ASSERT_EQ(host::NetSendTo(quiet, "x", 1, host::NetLoopbackAddress(LocalPort(busy))), 1);
    EXPECT_EQ(host::NetWaitReadable(sockets, readable, 2000), 1);
    EXPECT_FALSE(readable[0]);
    EXPECT_TRUE(readable[1]);
    host::NetClose(quiet);
    host::NetClose(busy);
}

TEST(NetNames, ResolvesNamesAndDottedAddresses)
{
    host::NetAddress address;
    // Resolving fills in the address and must leave a port set beforehand alone.
    address.port = 77;
    ASSERT_TRUE(host::NetResolve("localhost", &address));
    EXPECT_EQ(address.ip[0], 127);
    EXPECT_EQ(address.ip[3], 1);
    EXPECT_EQ(address.port, 77);
    ASSERT_TRUE(host::NetResolve("10.1.2.3", &address));
    EXPECT_EQ(address.ip[0], 10);
    EXPECT_EQ(address.ip[2], 2);
    EXPECT_FALSE(host::NetResolve("", &address));
    // The top-level name invalid is reserved and never resolves, so this fails with or without a
    // network.
    EXPECT_FALSE(host::NetResolve("no-such-host.invalid", &address));
}

TEST(NetInterfaces, BroadcastListHoldsTheLoopbackNetwork)
{
    std::vector<uint32_t> broadcasts;
    ASSERT_TRUE(host::NetInterfaceBroadcastAddresses(&broadcasts));
    EXPECT_NE(std::find(broadcasts.begin(), broadcasts.end(), 0x7FFFFFFFu), broadcasts.end());
}

} // namespace
