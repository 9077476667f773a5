// SIGTERM, SIGINT and SIGHUP reach the window as its close message instead
// of ending the process where it stands.
#include "host/termination_signals.h"

#include "host/window.h"
#include "tests/support/timer_settle.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using quarro::test::RecordingWindow;
using quarro::test::WaitUntil;

class TerminationSignalsTest : public quarro::test::WindowTest {};

TEST_F(TerminationSignalsTest, EachSignalPostsTheMessageUntilClosed)
{
    RecordingWindow window;
    const host::HWND hwnd = window.CreateTop({0, 0, 10, 10});
    const host::UINT end = host::RegisterWindowMessage(u"TestEnd");
    host::TerminationSignals signals;
    ASSERT_TRUE(signals.Open(hwnd, end));
    host::TerminationSignals second;
    EXPECT_FALSE(second.Open(hwnd, end)) << "one object owns the signals";

    size_t expected = 0;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        // Unhandled, each of these signals would end the test process, so the raise has to come
        // after Open.
        ASSERT_EQ(std::raise(number), 0);
        ++expected;
        // The message is posted, so the queue is dispatched until it arrives. The count must match
        // exactly, so a signal that posted twice would fail.
        EXPECT_TRUE(WaitUntil([&] {
            host::DispatchPendingMessages();
            return window.Count(end) == expected;
        }));
    }

    signals.Close();
    EXPECT_FALSE(signals.IsOpen());
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        // The handler in place can be read here only by setting one, and SIG_DFL is what should be
        // there already.
        const auto previous = std::signal(number, SIG_DFL);
        EXPECT_EQ(previous, SIG_DFL) << "the handling the signal had before came back";
    }
    EXPECT_TRUE(second.Open(hwnd, end)) << "free again once closed";
}

// A program started with a signal ignored (nohup, a background job of a
// shell) keeps it ignored.
TEST_F(TerminationSignalsTest, AnIgnoredSignalStaysIgnored)
{
    RecordingWindow window;
    const host::HWND hwnd = window.CreateTop({0, 0, 10, 10});
    const host::UINT end = host::RegisterWindowMessage(u"TestEnd");
    // Has to come before Open, which takes the handling it finds into account.
    std::signal(SIGHUP, SIG_IGN);
    host::TerminationSignals signals;
    ASSERT_TRUE(signals.Open(hwnd, end));
    // Sets the same value it expects, so the check changes nothing.
    EXPECT_EQ(std::signal(SIGHUP, SIG_IGN), SIG_IGN) << "no handler was put in its place";
    // Raised before SIGTERM, so a message for it would be counted along with the other and push
    // the count past 1.
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([&] {
        host::DispatchPendingMessages();
        return window.Count(end) == 1;
    })) << "SIGTERM is still handled";
    signals.Close();
    // Checks that Close kept the signal ignored, and puts the default back for later tests.
    EXPECT_EQ(std::signal(SIGHUP, SIG_DFL), SIG_IGN);
}

} // namespace
