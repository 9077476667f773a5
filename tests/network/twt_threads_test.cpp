// The transaction layer with real threads and the real clock: clients on
// several threads, a peer thread that reports status and acknowledges, the
// timer thread retrying and completing. Built for ThreadSanitizer.
#include "network/twt/twt.h"
#include "network/twt/twt_internal.h"

#include "host/thread.h"
#include "platform/win_timer.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr TwtTransportId kTransport = 3;
constexpr uint8_t kPeer = 9;
constexpr int kSenders = 4;
constexpr int kMessagesPerSender = 60;

// The mutex guards frames and stop; ready is signalled with the mutex held, both for a new frame
// and for the stop.
struct Wire {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Bytes> frames;
    bool stop = false;
};
// Points at the test's local Wire. WireSend and PeerLoop use it unchecked, so it is set before the
// transport is registered and cleared only after the peer has been joined and the layer reset.
Wire* g_wire = nullptr;
std::atomic<int> g_delivered{0};
std::atomic<int> g_failed{0};
std::atomic<int> g_peerMessages{0};

void WireSend(const TwtOutMsg* msg)
{
    // Header and payload are copied into one frame, because the peer reads it later on its own
    // thread, when the message's pointers may no longer hold.
    Bytes frame(msg->header, msg->header + msg->headerLength);
    if (msg->payload)
        frame.insert(frame.end(), msg->payload, msg->payload + msg->payloadLength);
    std::lock_guard lock(g_wire->mutex);
    g_wire->frames.push_back(std::move(frame));
    g_wire->ready.notify_one();
}

void Receive(const TwtRxFrame* frame)
{
    // 0xEE marks the peer's own frames. It is their third byte on the wire but the first one here,
    // since the two header bytes are taken off before delivery.
    if (frame->length > 0 && frame->data[0] == 0xEE)
        g_peerMessages.fetch_add(1);
}

void Complete(const TwtCompletion* completion)
{
    (completion->status == 0 ? g_delivered : g_failed).fetch_add(1);
    // Accepting a send hands the sender's new[] buffer over to this callback, which frees it on
    // success and failure alike.
    delete[] completion->buffer;
}

// The peer: reports every frame sent, acknowledges what needs it, and now
// and then sends a reliable frame of its own.
uint32_t PeerLoop()
{
    uint8_t ownSequence = 0;
    int handled = 0;
    for (;;) {
        Bytes frame;
        {
            std::unique_lock lock(g_wire->mutex);
            g_wire->ready.wait(lock, [] { return g_wire->stop || !g_wire->frames.empty(); });
            // Tests the queue and not stop, so frames still queued when the stop arrives are
            // handled before the thread ends.
            if (g_wire->frames.empty())
                return 0;
            // Taken out under the lock but handled without it: WireSend locks the same
            // non-recursive mutex, so a send made from within the calls below would otherwise
            // deadlock.
            frame = std::move(g_wire->frames.front());
            g_wire->frames.pop_front();
        }
        TwtTransportStatus(kTransport, kTwtStatusSent);
        Bytes reply;
        // The acknowledgement echoes the byte after the frame type, and for a segment the byte
        // after that too. Other frame types get the sent status but no reply.
        if (frame[0] == kTwtFrameReliable)
            reply = {kTwtFrameAck, frame[1]};
        else if (frame[0] == kTwtFrameSegment)
            reply = {kTwtFrameSegmentAck, frame[1], frame[2]};
        if (!reply.empty()) {
            const TwtRxFrame rx{kTransport, kPeer, reply.data(), static_cast<uint16_t>(reply.size())};
            TwtReceiveFrame(&rx);
        }
        if (++handled % 7 == 0) {
            // Runs 1, 2, up to 254, then 0, because (254 + 1) % 255 is 0; the value 255 is not
            // used.
            ownSequence = static_cast<uint8_t>((ownSequence + 1) % 255);
            Bytes own = {kTwtFrameReliable, ownSequence, 0xEE};
            const TwtRxFrame rx{kTransport, kPeer, own.data(), static_cast<uint16_t>(own.size())};
            TwtReceiveFrame(&rx);
        }
    }
}

TEST(TwtThreadsTest, ConcurrentSendersAllComplete)
{
    Wire wire;
    g_wire = &wire;
    ASSERT_TRUE(WinTimerInit());
    ASSERT_EQ(TwtInit(), kTwtOk);
    const TwtTransportReg transport{kTransport, 40, 500, WireSend};
    ASSERT_EQ(TwtRegisterTransport(&transport), kTwtOk);
    const TwtServiceReg service{1, Receive, Complete};
    ASSERT_EQ(TwtRegisterService(&service), kTwtOk);

    host::Thread peer;
    ASSERT_TRUE(peer.Start(PeerLoop, "peer"));
    std::vector<std::unique_ptr<host::Thread>> senders;
    std::atomic<int> refused{0};
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(std::make_unique<host::Thread>());
        ASSERT_TRUE(senders.back()->Start(
            [s, &refused] {
                for (int i = 0; i < kMessagesPerSender; ++i) {
                    // Every fifth message is long enough to be segmented.
                    const uint16_t length = (i % 5 == 0) ? 100 : 10;
                    // A new buffer for each message, since Complete deletes it while later
                    // messages are still being sent.
                    uint8_t* buffer = new uint8_t[length]();
                    TwtSendRequest request{1, kTransport, kPeer, buffer, length, 3, nullptr,
                                           static_cast<uint8_t>(s)};
                    // The same request is offered again after a pause, which relies on a refused
                    // send leaving the buffer with the caller and not completing it.
                    while (TwtSend(&request) != kTwtOk) {
                        refused.fetch_add(1);
                        host::Sleep(1);
                    }
                }
                return uint32_t{0};
            },
            "sender"));
    }
    for (auto& sender : senders)
        ASSERT_TRUE(sender->Join(20000));

    const int total = kSenders * kMessagesPerSender;
    // Waits for the sum, 4 * 60 = 240, so a failed message ends the wait too and shows up in the
    // separate counts below.
    EXPECT_TRUE(quarro::test::WaitUntil([&] { return g_delivered.load() + g_failed.load() == total; }, 30000));
    EXPECT_EQ(g_delivered.load(), total);
    EXPECT_EQ(g_failed.load(), 0);
    EXPECT_GT(g_peerMessages.load(), 0);

    {
        // Setting stop under the mutex keeps the peer from missing the wake-up between testing its
        // condition and going to sleep.
        std::lock_guard lock(wire.mutex);
        wire.stop = true;
        wire.ready.notify_one();
    }
    // The peer calls into the layer, so it has to be gone before the layer is reset.
    ASSERT_TRUE(peer.Join(5000));
    TwtResetForTests();
    WinTimerShutdown();
    g_wire = nullptr;
}

} // namespace
