/*
 * Checks that a named lock has one holder at a time, and that another copy of the program can
 * reach the running one to activate its window or post a registered message to it. The instance
 * name ties the parts together: it is turned into a file stem, and a lock, a channel and a peer's
 * request meet only under the same name. A request that is accepted becomes a window message,
 * which the recording window counts only after pending messages are dispatched. The tests of locks
 * and channels work in a temporary runtime directory.
 */
#include "host/single_instance.h"

#include "host/window.h"
#include "tests/support/temp_runtime.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

using host::InstanceLockResult;
using host::PeerAnswer;
using quarro::test::RecordingWindow;

class SingleInstanceTest : public quarro::test::WindowTest {
protected:
    // The fixture is built anew for each test, so no lock or socket file of one test is met by the
    // next.
    quarro::test::TempRuntime runtime;
};

TEST(InstanceFileStem, KeepsPlainNamesAndMakesTheRestSafeAndDistinct)
{
    EXPECT_EQ(host::InstanceFileStem(u"QuarroAppSingleInstanceMutex"), "quarro-QuarroAppSingleInstanceMutex");
    EXPECT_EQ(host::InstanceFileStem(u"Room-2_b"), "quarro-Room-2_b");
    // The last two names are one letter repeated 63 and 64 times, so merely cutting them to a
    // length could make them the same.
    const std::u16string unsafe[] = {u"../../etc/passwd", u"a/b", u"a b", u"a_b ", u".", u"", u"Zimmer Küche",
                                     std::u16string(63, u'x'), std::u16string(64, u'x')};
    std::set<std::string> stems;
    for (const std::u16string& name : unsafe) {
        const std::string stem = host::InstanceFileStem(name);
        SCOPED_TRACE(stem);
        EXPECT_TRUE(stem.starts_with("quarro-"));
        EXPECT_EQ(stem.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
                  std::string::npos);
        // The stem becomes part of a Unix socket's path, which the system limits to about a
        // hundred bytes, so a long name must not lengthen it without bound.
        EXPECT_LE(stem.size(), 80u);
        stems.insert(stem);
    }
    // "a b" and "a_b " sanitise alike but stay apart, as do names that only
    // differ beyond the kept characters.
    EXPECT_EQ(stems.size(), std::size(unsafe));
}

TEST(PeerRequest, ParsesExactlyTheTwoForms)
{
    host::PeerRequest request;
    // The largest 32-bit id; 4294967296, one more, is among the refused lines. The POST line below
    // likewise uses the largest unsigned and the smallest signed 64-bit numbers.
    ASSERT_TRUE(host::ParsePeerRequest("ACTIVATE 4294967295", &request));
    EXPECT_EQ(request.kind, host::PeerRequest::Kind::Activate);
    EXPECT_EQ(request.instanceId, 4294967295u);
    ASSERT_TRUE(host::ParsePeerRequest("POST QuarroAppKill 18446744073709551615 -9223372036854775808", &request));
    EXPECT_EQ(request.kind, host::PeerRequest::Kind::Post);
    EXPECT_EQ(request.messageName, "QuarroAppKill");
    EXPECT_EQ(request.wParam, 18446744073709551615ull);
    EXPECT_EQ(request.lParam, INT64_MIN);

    // Fields are separated by exactly one blank and nothing may follow the last. Keywords are
    // upper case and numbers plain decimal, with a minus sign accepted for the last field of POST
    // alone.
    const char* refused[] = {
        "",
        "ACTIVATE",
        "ACTIVATE ",
        "ACTIVATE 4294967296",
        "ACTIVATE -1",
        "ACTIVATE +1",
        "ACTIVATE 1 2",
        "ACTIVATE  1",
        "ACTIVATE 1 ",
        "activate 1",
        "ACTIVATE 0x10",
        "POST QuarroAppKill 0",
        "POST QuarroAppKill 0 0 0",
        "POST  QuarroAppKill 0 0",
        "POST Quarro\tKill 0 0",
        "POST QuarroAppKill -1 0",
        "POST QuarroAppKill 0 9223372036854775808",
        "KILL 0",
    };
    for (const char* line : refused)
        EXPECT_FALSE(host::ParsePeerRequest(line, &request)) << '"' << line << '"';
    // A name of exactly the greatest length passes, and one character more is refused.
    EXPECT_TRUE(host::ParsePeerRequest("POST " + std::string(host::kMaxPeerMessageName, 'm') + " 0 0", &request));
    EXPECT_FALSE(host::ParsePeerRequest("POST " + std::string(host::kMaxPeerMessageName + 1, 'm') + " 0 0", &request));
}

TEST_F(SingleInstanceTest, TheLockHasOneHolderUntilReleased)
{
    host::InstanceLock first, second, other;
    EXPECT_EQ(first.Acquire(u"Instance A"), InstanceLockResult::Acquired);
    // A second call on the holder itself gives Failed and not HeldElsewhere, so a caller does not
    // take its own lock for another copy's. The lock goes by object: second is kept out though it
    // is in the same process.
    EXPECT_EQ(first.Acquire(u"Instance A"), InstanceLockResult::Failed);
    EXPECT_EQ(second.Acquire(u"Instance A"), InstanceLockResult::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(other.Acquire(u"Instance B"), InstanceLockResult::Acquired);
    first.Release();
    EXPECT_EQ(second.Acquire(u"Instance A"), InstanceLockResult::Acquired);
}

TEST_F(SingleInstanceTest, NothingIsMadeInARuntimeDirectoryOthersCanEnter)
{
    const std::filesystem::path directory = std::filesystem::path(runtime.Path()) / "quarro";
    std::filesystem::create_directories(directory);
    // Once the group may list and enter the directory, both the lock and the channel must refuse
    // it and leave no file in it.
    std::filesystem::permissions(directory, std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    host::InstanceLock lock;
    EXPECT_EQ(lock.Acquire(u"Instance"), InstanceLockResult::Failed);
    RecordingWindow window;
    host::PeerChannel channel;
    EXPECT_FALSE(channel.Open(u"Instance", window.CreateTop({0, 0, 10, 10}), 1, 0xC123));
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST_F(SingleInstanceTest, ActivationReachesTheWindowOfTheSameInstanceOnly)
{
    RecordingWindow window;
    const host::HWND hwnd = window.CreateTop({0, 0, 10, 10});
    const host::UINT activate = host::RegisterWindowMessage(u"TestActivate");
    EXPECT_EQ(host::AskPeerToActivate(u"Instance", 7, 1000), PeerAnswer::Unreachable);
    host::PeerChannel channel;
    ASSERT_TRUE(channel.Open(u"Instance", hwnd, 7, activate));
    // Opening a channel that is already open fails but leaves it working, as the requests below
    // show.
    EXPECT_FALSE(channel.Open(u"Instance", hwnd, 7, activate));

    // Refused means that a copy answered but has another id, 7 and not 8. Unreachable means that
    // nobody listens under the name.
    EXPECT_EQ(host::AskPeerToActivate(u"Instance", 8, 1000), PeerAnswer::Refused);
    EXPECT_EQ(host::AskPeerToActivate(u"Other instance", 7, 1000), PeerAnswer::Unreachable);
    // Posted messages reach the window only through a dispatch, so without this the count of 0
    // would prove nothing.
    host::DispatchPendingMessages();
    EXPECT_EQ(window.Count(activate), 0u);
    EXPECT_EQ(host::AskPeerToActivate(u"Instance", 7, 1000), PeerAnswer::Done);
    host::DispatchPendingMessages();
    EXPECT_EQ(window.Count(activate), 1u);

    channel.Close();
    EXPECT_EQ(host::AskPeerToActivate(u"Instance", 7, 1000), PeerAnswer::Unreachable);
    // Closing removes the socket file as well, so the next copy finds the directory empty.
    const std::filesystem::path directory = std::filesystem::path(runtime.Path()) / "quarro";
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST_F(SingleInstanceTest, PeersPostRegisteredMessagesWithTheirParameters)
{
    RecordingWindow window;
    const host::HWND hwnd = window.CreateTop({0, 0, 10, 10});
    host::PeerChannel channel;
    ASSERT_TRUE(channel.Open(u"Instance", hwnd, 0, host::RegisterWindowMessage(u"TestActivate")));
    EXPECT_EQ(host::PostPeerMessage(u"Instance", "QuarroAppKill", 3, -4, 1000), PeerAnswer::Done);
    // A blank separates the fields of a request, so a name that contains one is refused.
    EXPECT_EQ(host::PostPeerMessage(u"Instance", "Bad name", 0, 0, 1000), PeerAnswer::Refused);
    host::DispatchPendingMessages();
    // Registering the same name gives the same number, which is how the name sent by a peer is
    // matched to a message here.
    const host::UINT kill = host::RegisterWindowMessage(u"QuarroAppKill");
    ASSERT_EQ(window.Count(kill), 1u);
    for (const quarro::test::RecordedMessage& message : window.messages) {
        if (message.message == kill) {
            EXPECT_EQ(message.wParam, 3u);
            EXPECT_EQ(message.lParam, -4);
        }
    }
    // A window that is gone takes nothing: the peer hears so.
    window.DestroyWindow();
    EXPECT_EQ(host::PostPeerMessage(u"Instance", "QuarroAppKill", 0, 0, 1000), PeerAnswer::Refused);
}

TEST_F(SingleInstanceTest, AChannelReplacesTheSocketFileOfACopyThatEnded)
{
    RecordingWindow window;
    const host::HWND hwnd = window.CreateTop({0, 0, 10, 10});
    const host::UINT activate = host::RegisterWindowMessage(u"TestActivate");
    const std::filesystem::path socket =
        std::filesystem::path(runtime.Path()) / "quarro" / (host::InstanceFileStem(u"Instance") + ".sock");
    std::filesystem::create_directories(socket.parent_path());
    // Sets the rights to the owner's alone; group rights left by the umask would make Open fail as
    // in the test of the shared directory.
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::owner_all);
    { std::ofstream left(socket); }
    // The file is there but nobody listens on it, so the request finds no peer. Open then has to
    // remove it first, since a Unix socket cannot be bound to a name that already exists.
    EXPECT_EQ(host::AskPeerToActivate(u"Instance", 1, 1000), PeerAnswer::Unreachable);
    host::PeerChannel channel;
    ASSERT_TRUE(channel.Open(u"Instance", hwnd, 1, activate));
    EXPECT_EQ(host::AskPeerToActivate(u"Instance", 1, 1000), PeerAnswer::Done);
}

} // namespace
