/*
 * Checks the message queue: the order in which messages come out, what threads other than the UI
 * thread may do, who frees the data a message carries, and how timers and waiting behave. Tests
 * post, inject or arm something, take messages through PeekMessage, GetMessage or
 * DispatchPendingMessages, and look at what reached a RecordingWindow. First paints are often
 * dispatched beforehand, so they do not mix with the messages under test. Exact timing runs on a
 * VirtualClock that the test advances itself, and worker threads are joined before the results
 * they write are read.
 */
#include "host/clock.h"
#include "host/thread.h"
#include "host/window.h"

#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using namespace host;
using quarro::test::RecordedMessage;
using quarro::test::RecordingWindow;
using quarro::test::WindowTest;

using MessageQueueTest = WindowTest;

// A heap record like the ones worker threads post; counts its frees.
struct Record {
    explicit Record(std::atomic<int>* frees) : frees(frees) {}
    ~Record() { frees->fetch_add(1); }
    std::atomic<int>* frees;
    int value = 0;
};

std::vector<UINT> MessagesOf(const RecordingWindow& window)
{
    std::vector<UINT> messages;
    for (const RecordedMessage& recorded : window.messages)
        messages.push_back(recorded.message);
    return messages;
}

TEST_F(MessageQueueTest, MessagesComePostedFirstThenQuitInputPaintAndTimers)
{
    VirtualClock clock(1000);
    RecordingWindow window(RGB(1, 2, 3));
    const HWND hwnd = window.CreateTop(RECT{0, 0, 20, 20});
    DispatchPendingMessages();
    // The sources are set up roughly in reverse of the expected order, so the sequence below comes
    // from priority and not from arrival. Advancing by the full period of 10 makes the timer due
    // before the loop starts.
    SetTimer(hwnd, 1, 10);
    clock.Advance(10);
    InvalidateRect(hwnd, nullptr, false);
    InjectMouseMove(hwnd, 1, 1);
    PostMessage(hwnd, WM_USER, 0, 0);
    PostMessage(hwnd, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    window.messages.clear();

    std::vector<UINT> order;
    MSG msg;
    // Paints have to be dispatched here: until the window has painted, its area stays invalid and
    // PeekMessage would return WM_PAINT again.
    while (PeekMessage(&msg)) {
        order.push_back(msg.message);
        if (msg.message == WM_QUIT)
            EXPECT_EQ(msg.wParam, 3u);
        else
            DispatchMessage(&msg);
    }
    const std::vector<UINT> expected = {WM_USER, WM_USER + 1, WM_QUIT, WM_MOUSEMOVE, WM_PAINT, WM_TIMER};
    EXPECT_EQ(order, expected);
}

TEST_F(MessageQueueTest, SendMessageIsADirectReentrantCall)
{
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    window.handler = [&](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        // Each level adds ten times its wParam and sends one less, until 0 answers 1, which gives
        // 61 for 3. No message loop runs meanwhile, so the calls must reach the handler directly.
        if (message == WM_USER)
            return wParam == 0 ? 1 : LRESULT(wParam) * 10 + SendMessage(hwnd, WM_USER, wParam - 1, 0);
        return std::nullopt;
    };
    EXPECT_EQ(SendMessage(hwnd, WM_USER, 3, 0), 30 + 20 + 10 + 1);
}

TEST_F(MessageQueueTest, OnlyTheUiThreadSendsAndSetsTimers)
{
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    window.messages.clear();
    // These start at values a refused call does not return, so a result the worker never wrote
    // would fail the checks.
    LRESULT sent = -1;
    uintptr_t timer = 1;
    MSG msg;
    bool peeked = true;
    Thread worker;
    ASSERT_TRUE(worker.Start(
        [&] {
            sent = SendMessage(hwnd, WM_USER, 0, 0);
            timer = SetTimer(hwnd, 5, 100);
            peeked = PeekMessage(&msg);
            return 0u;
        },
        "sender"));
    ASSERT_TRUE(worker.Join());
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(timer, 0u);
    EXPECT_FALSE(peeked);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(TimeToNextTimer(), kInfinite);
}

TEST_F(MessageQueueTest, PostsFromManyThreadsAllArriveInEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();
    window.messages.clear();
    std::vector<std::unique_ptr<Thread>> threads;
    // Every post is expected to succeed even if the UI thread has drained nothing yet, so the
    // total of 2000 has to fit within kMaxPostedMessages.
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<Thread>());
        ASSERT_TRUE(threads.back()->Start(
            [hwnd, t] {
                for (int i = 0; i < kPerThread; ++i)
                    EXPECT_TRUE(PostMessage(hwnd, WM_APP, WPARAM(t), LPARAM(i)));
                return 0u;
            },
            "poster"));
    }
    int received = 0;
    std::vector<LPARAM> last(kThreads, -1);
    MSG msg;
    // Drains the queue while the threads still post, sleeping when it is empty. wParam names the
    // thread and lParam counts its posts, so a message must follow the last one of its own thread;
    // order between threads is free. Starting at -1 makes 0 the first number expected.
    while (received < kThreads * kPerThread && GetMessage(&msg) > 0) {
        ASSERT_EQ(msg.message, UINT(WM_APP));
        EXPECT_EQ(msg.lParam, last[msg.wParam] + 1);
        last[msg.wParam] = msg.lParam;
        DispatchMessage(&msg);
        ++received;
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->Join());
    EXPECT_EQ(window.Count(WM_APP), size_t(kThreads * kPerThread));
}

TEST_F(MessageQueueTest, RecordsOfUndeliverableMessagesAreFreedOnce)
{
    std::atomic<int> frees{0};
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();

    // Queued, then the window goes: freed when it is destroyed.
    ASSERT_TRUE(PostMessage(hwnd, WM_APP, 0, LPARAM(new Record(&frees)), DeletePostedRecord<Record>));
    ASSERT_TRUE(PostMessage(hwnd, WM_APP, 0, LPARAM(new Record(&frees)), DeletePostedRecord<Record>));
    RecordingWindow other;
    const HWND otherHwnd = other.CreateTop(RECT{0, 0, 10, 10});
    ASSERT_TRUE(PostMessage(otherHwnd, WM_APP, 0, LPARAM(new Record(&frees)), DeletePostedRecord<Record>));
    // An accepted post hands the record to the queue along with its deleter. Two records wait for
    // this window and one for the other, so the count is 2 and the third stays queued.
    DestroyWindow(hwnd);
    EXPECT_EQ(frees.load(), 2);
    EXPECT_EQ(window.Count(WM_APP), 0u);

    // Taken from the queue, then its window goes before the dispatch.
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg));
    ASSERT_EQ(msg.message, UINT(WM_APP));
    DestroyWindow(otherHwnd);
    // The message carries the third record but its window is gone, so the dispatch reaches no
    // handler and the record must still be freed.
    DispatchMessage(&msg);
    EXPECT_EQ(frees.load(), 3);
    EXPECT_EQ(other.Count(WM_APP), 0u);

    // Refused: the poster keeps its record.
    Record kept(&frees);
    EXPECT_FALSE(PostMessage(hwnd, WM_APP, 0, LPARAM(&kept), DeletePostedRecord<Record>));
    EXPECT_EQ(frees.load(), 3);
}

TEST_F(MessageQueueTest, AFullQueueRefusesPostsAndShutdownFreesWhatItHeld)
{
    std::atomic<int> frees{0};
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    for (size_t i = 0; i < kMaxPostedMessages; ++i)
        ASSERT_TRUE(PostMessage(hwnd, WM_APP, 0, LPARAM(new Record(&frees)), DeletePostedRecord<Record>));
    Record refused(&frees);
    EXPECT_FALSE(PostMessage(hwnd, WM_APP, 0, LPARAM(&refused), DeletePostedRecord<Record>));
    ShutdownWindows();
    // Counts just the accepted records; refused is still alive here and belongs to the test.
    EXPECT_EQ(frees.load(), int(kMaxPostedMessages));
}

TEST_F(MessageQueueTest, GetMessageSleepsUntilAnotherThreadPosts)
{
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();
    Thread poster;
    ASSERT_TRUE(poster.Start(
        [hwnd] {
            // The pause makes it likely that GetMessage is already asleep when the post comes; the
            // result is the same if it is not.
            Sleep(30);
            PostMessage(hwnd, WM_APP + 9, 0, 0);
            return 0u;
        },
        "poster"));
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, UINT(WM_APP + 9));
    ASSERT_TRUE(poster.Join());
}

TEST_F(MessageQueueTest, GetMessageWaitsForTheNextTimerOnTheProcessClock)
{
    VirtualClock clock(500);
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();
    ASSERT_EQ(SetTimer(hwnd, 4, 250), 4u);
    Thread advancer;
    ASSERT_TRUE(advancer.Start(
        [&clock] {
            // The UI thread is the one waiter: move time once it sleeps.
            WaitForWaitingThreads(1);
            // Armed at 500 with a period of 250, the timer is due at 750. This step reaches 749,
            // so GetMessage must go on waiting until the last tick.
            clock.Advance(249);
            WaitForWaitingThreads(1);
            clock.Advance(1);
            return 0u;
        },
        "advancer"));
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    EXPECT_EQ(msg.message, UINT(WM_TIMER));
    EXPECT_EQ(msg.wParam, 4u);
    EXPECT_EQ(clock.Now(), 750u);
    ASSERT_TRUE(advancer.Join());
}

struct TimerCase {
    const char* name;
    uint32_t startTick;
};

class WindowTimerTest : public WindowTest, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(WindowTimerTest, TimersFollowTheirPeriodsAndNeverPileUp)
{
    VirtualClock clock(GetParam().startTick);
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();
    window.messages.clear();
    // Returns how many timer messages this step alone brought, by counting before and after the
    // dispatch.
    auto timersAfter = [&](uint32_t ms) {
        clock.Advance(ms);
        const size_t before = window.Count(WM_TIMER);
        DispatchPendingMessages();
        return window.Count(WM_TIMER) - before;
    };

    ASSERT_EQ(SetTimer(hwnd, 1, 100), 1u);
    EXPECT_EQ(timersAfter(99), 0u);
    EXPECT_EQ(timersAfter(1), 1u);
    // A loop that was busy for ten periods gets one message.
    EXPECT_EQ(timersAfter(1000), 1u);
    // The clock is now 1100 ms past the start and the missed periods are dropped, so the next
    // message is due at 1200.
    EXPECT_EQ(timersAfter(99), 0u);
    EXPECT_EQ(timersAfter(1), 1u);

    // Setting an armed id replaces its period and restarts it.
    EXPECT_EQ(timersAfter(50), 0u);
    // At 1250 the old period would next fire at 1300. The new one counts from this call, so the
    // message comes at 1550.
    SetTimer(hwnd, 1, 300);
    EXPECT_EQ(timersAfter(299), 0u);
    EXPECT_EQ(timersAfter(1), 1u);

    // A period of 0 runs at the minimum.
    SetTimer(hwnd, 2, 0);
    EXPECT_EQ(TimeToNextTimer(), USER_TIMER_MINIMUM);
    // The first call removes the timer and the second finds none. Timer 2 is then the only one
    // left to fire.
    EXPECT_TRUE(KillTimer(hwnd, 1));
    EXPECT_FALSE(KillTimer(hwnd, 1));
    EXPECT_EQ(timersAfter(USER_TIMER_MINIMUM), 1u);
    EXPECT_EQ(window.messages.back().wParam, 2u);

    // Timers die with their window.
    DestroyWindow(hwnd);
    EXPECT_EQ(TimeToNextTimer(), kInfinite);
}

// The second start lies 256 ticks before the 32-bit counter wraps to 0, so the 1000 ms step, begun
// 100 ms in, crosses the wrap and due times must compare correctly on both sides.
INSTANTIATE_TEST_SUITE_P(Clock, WindowTimerTest,
                         ::testing::Values(TimerCase{"Start", 0}, TimerCase{"NearTheWrap", 0xFFFFFF00u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageQueueTest, NestedLoopsDeliverPaintAndTimersAndPassQuitOutwards)
{
    VirtualClock clock;
    RecordingWindow window(RGB(9, 9, 9));
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();
    int nestedTimers = 0;
    window.handler = [&](UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER) {
            // A modal loop inside a handler, running until its timer has
            // fired twice.
            SetTimer(hwnd, 7, 50);
            InvalidateRect(hwnd, nullptr, false);
            struct Context {
                int* fired;
                VirtualClock* clock;
            } context{&nestedTimers, &clock};
            // The condition also drives time: until the timer has fired twice, each call advances
            // the clock by its period of 50. Otherwise the virtual clock would stand still and the
            // timer would not come due. The callback captures nothing, so its state travels
            // through the context pointer, which must stay valid until the loop returns.
            RunMessageLoopWhile(
                [](void* raw) {
                    auto* state = static_cast<Context*>(raw);
                    if (*state->fired < 2)
                        state->clock->Advance(50);
                    return *state->fired < 2;
                },
                &context);
            KillTimer(hwnd, 7);
            return 0;
        }
        if (message == WM_TIMER && wParam == 7)
            ++nestedTimers;
        if (message == WM_APP) {
            PostQuitMessage(42);
            // This condition stays true, so it is the quit that ends the loop, and false reports
            // that.
            EXPECT_FALSE(RunMessageLoopWhile([](void*) { return true; }, nullptr));
            return 0;
        }
        return std::nullopt;
    };
    window.paints.clear();
    SendMessage(hwnd, WM_USER, 0, 0);
    EXPECT_EQ(nestedTimers, 2);
    // The nested loop painted the area invalidated in the handler before SendMessage returned.
    EXPECT_EQ(window.paints.size(), 1u);

    PostMessage(hwnd, WM_APP, 0, 0);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg), 1);
    DispatchMessage(&msg);
    // The nested loop took WM_QUIT and posted it again for this loop.
    ASSERT_EQ(GetMessage(&msg), 0);
    EXPECT_EQ(msg.wParam, 42u);
}

TEST_F(MessageQueueTest, DispatchPendingStopsAtQuitAndLeavesItQueued)
{
    RecordingWindow window;
    const HWND hwnd = window.CreateTop(RECT{0, 0, 10, 10});
    DispatchPendingMessages();
    PostMessage(hwnd, WM_APP, 0, 0);
    // Posted between the two messages, the quit still waits until both are out. It is not in the
    // count of 2, and GetMessage returns 0 because it is still queued.
    PostQuitMessage(1);
    PostMessage(hwnd, WM_APP + 1, 0, 0);
    EXPECT_EQ(DispatchPendingMessages(), 2u); // both posts come before the quit
    MSG msg;
    EXPECT_EQ(GetMessage(&msg), 0);
    EXPECT_EQ(MessagesOf(window).back(), UINT(WM_APP + 1));
}

TEST_F(MessageQueueTest, RegisteredMessagesShareIdsByNameAcrossThreads)
{
    const UINT kill = RegisterWindowMessage(u"QuarroAppKill");
    EXPECT_GE(kill, kFirstRegisteredMessage);
    // Names match without regard to case, on this thread and on others, and an empty name gets 0
    // instead of an id.
    EXPECT_EQ(RegisterWindowMessage(u"quarroappkill"), kill);
    EXPECT_NE(RegisterWindowMessage(u"IdleMessages"), kill);
    EXPECT_EQ(RegisterWindowMessage(u""), 0u);
    std::atomic<UINT> fromThread{0};
    Thread other;
    ASSERT_TRUE(other.Start(
        [&] {
            fromThread = RegisterWindowMessage(u"QUARROAPPKILL");
            return 0u;
        },
        "register"));
    ASSERT_TRUE(other.Join());
    EXPECT_EQ(fromThread.load(), kill);
}

} // namespace
