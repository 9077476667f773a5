// The desktop edition logging in over the tunnel to the test peer with a
// password: the prompt, a wrong password, the right one kept, the next
// start logging in without a prompt, and a refused password change that
// keeps the old credential. Sockets and the peer run in real time, the
// tunnel's state timer on a virtual clock.
#include "host/dialogs.h"
#include "host/message_box.h"
#include "host/registry.h"
#include "host/text.h"
#include "network/tunnel/controller_connection.h"
#include "network/tunnel/tw_tun.h"
#include "panel/model/data_file.h"
#include "platform/platform.h"
#include "shell/desktop_settings.h"
#include "shell/device_settings.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/program_file.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/temp_home.h"
#include "tests/support/temp_runtime.h"
#include "tests/support/timer_settle.h"
#include "tests/support/tunnel_peer.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>

namespace {

using quarro::test::Digest;
using quarro::test::DisplayProgramWriter;
using quarro::test::SharedTunnelKeys;
using quarro::test::TunnelPeer;
using quarro::test::TunnelPeerScript;

// Hashes with the salt that StartWindow also puts in the program file, so that digests made here
// can be compared with what the panel stores and what the peer holds.
Digest DigestOf(const std::u16string& password)
{
    Digest digest{};
    EXPECT_EQ(TwTunDigestPassword(password, SharedTunnelKeys().salt.data(), digest.data()), 0u);
    return digest;
}

// Digest and credential are separate types; the copy needs a credential at least as long as the
// digest.
DesktopCredential AsCredential(const Digest& digest)
{
    DesktopCredential credential;
    std::copy(digest.begin(), digest.end(), credential.begin());
    return credential;
}

// Runs a real main window against a peer on the local machine. The dialog hook types the answers
// queued in typed_ and change_, the message box hook collects the texts in boxes_, and Pump drives
// both sides until a test's condition holds.
class TunnelLoginTest : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        const auto& keys = SharedTunnelKeys();
        // The panel's ends of the two hello exchanges: the public block to encrypt its hello and
        // the private block to decrypt the reply. They must be stored before a window starts the
        // tunnel.
        host::RegistryWriteBinary(host::RegistryRoot::CurrentUser, u"Software\\Orvanta\\Tunnel", u"HelloEncryptKey",
                                  keys.hello.publicBlock.data(), keys.hello.publicBlock.size());
        host::RegistryWriteBinary(host::RegistryRoot::CurrentUser, u"Software\\Orvanta\\Tunnel",
                                  u"HelloReplyDecryptKey", keys.helloReply.privateBlock.data(),
                                  keys.helloReply.privateBlock.size());
        TunnelPeerScript script;
        script.password = DigestOf(u"right");
        // Started before any window, because StartWindow writes the peer's port into the program
        // file.
        ASSERT_TRUE(peer_.Start(script));
        // The hooks are plain functions with a context pointer, so the fixture is passed as that
        // pointer.
        host::SetDialogHook(
            [](host::DialogSession& session, void* context) {
                static_cast<TunnelLoginTest*>(context)->Answer(session);
            },
            this);
        host::SetMessageBoxHook(
            [](host::HWND, std::u16string_view text, std::u16string_view, uint32_t, void* context) {
                static_cast<TunnelLoginTest*>(context)->boxes_.push_back(std::u16string(text));
                return host::IDOK;
            },
            this);
        // Also the key under which the tests save and reload the desktop settings.
        platform_.instanceId = 0x1234;
    }

    void TearDown() override
    {
        // The window goes first, while the peer and the hooks it may still use are there, and the
        // platform's pointer to it is cleared straight after.
        window_.reset();
        platform_.mainWindow = nullptr;
        WindowTest::TearDown();
        peer_.Stop();
        // Both hooks carry a pointer to this fixture and would dangle in the next test.
        host::SetDialogHook(nullptr, nullptr);
        host::SetMessageBoxHook(nullptr, nullptr);
        CDataFile::SetCommandLine({});
        // Desktop settings outlive the window and the fixture, so without this reset a credential
        // kept by one test would log in the next.
        ResetDesktopSettings();
    }

    // The prompt takes the next typed password with Save Password on;
    // Change Password takes the next old and new ones.
    void Answer(host::DialogSession& session)
    {
        if (session.Caption() == u"Enter Password") {
            // Counted before the check for an empty queue, so a prompt that no test expected still
            // shows in prompts_.
            ++prompts_;
            if (typed_.empty())
                return;
            session.Type(kIdPassword, typed_.front());
            typed_.pop_front();
            // A click toggles the box, so it is clicked only while off; otherwise a prompt that
            // opens with it on would turn it off.
            if (!session.Current().Checked(kIdSavePassword))
                session.Click(kIdSavePassword);
            // A request that comes while the prompt is open is ignored.
            host::SendMessage(window_->View().m_hWnd, WM_VIEW_TUNNEL_NOTIFY, kTwTunCodePasswordNeeded, 0);
            session.Click(host::IDOK);
        } else if (session.Caption() == u"Change Password") {
            // The new password is typed twice, the second time as its confirmation, so the outcome
            // rests on the old password alone.
            session.Type(kIdOldPassword, change_[0]);
            session.Type(kIdNewPassword, change_[1]);
            session.Type(kIdConfirmPassword, change_[1]);
            session.Click(host::IDOK);
        }
    }

    void StartWindow()
    {
        const auto& keys = SharedTunnelKeys();
        DisplayProgramWriter writer;
        writer.SetModel(kModelDesktop).SetScreen(320, 240);
        writer.Settings().processorTransport = 4;
        quarro::test::ConnectionFields connection;
        connection.host = u"127.0.0.1";
        // The port is known only once the peer is running.
        connection.port = peer_.Port();
        connection.processorKey = keys.processor.publicBlock;
        connection.panelPublicKey = keys.panel.publicBlock;
        connection.panelPrivateKey = keys.panel.privateBlock;
        // Must be the salt DigestOf uses; with another one even the right password would give a
        // digest the peer refuses.
        connection.passwordSalt = keys.salt;
        connection.flags = kConnectionRemote;
        writer.SetConnection(connection);
        writer.AddPage({});
        // The window gets its connection from this file, so it is put in place before the window
        // is made.
        quarro::test::UseProgramFile(writer.Bytes(), home_.Path());
        window_ = std::make_unique<CMainWindow>();
        platform_.mainWindow = window_.get();
        ASSERT_TRUE(window_->CreateMainWindow());
    }

    void StopWindow()
    {
        // Unlike TearDown, destroys the window explicitly and shuts the window system down last,
        // when neither window_ nor the platform refers to it. TearDown then finds window_ empty
        // and has nothing left to delete.
        window_->DestroyWindow();
        window_.reset();
        platform_.mainWindow = nullptr;
        host::ShutdownWindows();
    }

    // Runs the window's messages and the tunnel's timer until done holds.
    bool Pump(const std::function<bool()>& done)
    {
        // The bound makes a login that never finishes fail the test instead of hanging it.
        for (int round = 0; round < 200; ++round) {
            host::DispatchPendingMessages();
            if (done())
                return true;
            // Waits in real time for the sockets and dispatches messages while waiting. If
            // anything arrived, the round ends without touching the clock, so the tunnel's timer
            // doesn't run ahead of a peer that is still answering.
            if (quarro::test::WaitUntil([&] { return done() || host::DispatchPendingMessages() > 0; }, 50))
                continue;
            // Nothing happened for the whole wait, so the virtual clock moves by one timer period
            // and the tunnel takes its next step.
            clock_.Advance(kTwTunStateTimerMs);
            quarro::test::SettleTimers();
        }
        return false;
    }

    bool Count(const std::u16string& text) const { return std::count(boxes_.begin(), boxes_.end(), text); }

    // Declared first, so it exists before the members that may set timers and is destroyed after
    // them.
    host::VirtualClock clock_{1000};
    quarro::test::WithoutSessionBus noBus_;
    quarro::test::TempHome home_;
    quarro::test::TempRuntime runtime_;
    CDeviceSettings deviceSettings_;
    CPlatform platform_;
    quarro::test::ResourceOverlay resources_{{}};
    TunnelPeer peer_;
    std::unique_ptr<CMainWindow> window_;
    std::deque<std::u16string> typed_;
    std::u16string change_[2];
    int prompts_ = 0;
    std::vector<std::u16string> boxes_;
};

TEST_F(TunnelLoginTest, PromptWrongThenRightPasswordIsKeptForTheNextStart)
{
    // Each prompt takes one entry, so the first login fails and the second succeeds.
    typed_ = {u"wrong", u"right"};
    StartWindow();
    ASSERT_TRUE(Pump([&] { return Count(u"Incorrect password.") == 1; }));
    EXPECT_EQ(prompts_, 1);
    ASSERT_TRUE(Pump([&] { return TwTunIsConnected() != 0; }));
    EXPECT_EQ(prompts_, 2) << "the refused password brings the prompt back";
    // Being connected isn't the last step: the settings are examined only once the good login has
    // been noted in them.
    ASSERT_TRUE(Pump([&] { return Desktop().lastGoodNetWasA; }));
    EXPECT_TRUE(Desktop().savePassword);
    // The digest is kept, not the typed text.
    EXPECT_EQ(Desktop().credential, AsCredential(DigestOf(u"right")));
    StopWindow();
    // What the next start finds.
    ResetDesktopSettings();
    // Memory was just cleared, so the values checked below can come only from the store. The key
    // has to be set before loading, since it selects which instance's settings are read.
    SetDesktopSettingsKey(platform_.instanceId);
    LoadDesktopSettings();
    EXPECT_TRUE(Desktop().savePassword);
    EXPECT_EQ(Desktop().credential, AsCredential(DigestOf(u"right")));
}

// The next start (a new process: the settings saved by the last one) offers
// the kept credential and asks nobody.
TEST_F(TunnelLoginTest, NextStartLogsInWithTheKeptCredential)
{
    // Plays the earlier run: saves a complete set of settings under this instance's key, then
    // clears memory so that the window must load them. The host and port are those StartWindow
    // puts in the program file.
    SetDesktopSettingsKey(platform_.instanceId);
    Desktop().primaryHost = u"127.0.0.1";
    Desktop().primaryPort = peer_.Port();
    Desktop().savePassword = true;
    Desktop().credential = AsCredential(DigestOf(u"right"));
    SaveDesktopSettings();
    ResetDesktopSettings();
    StartWindow();
    ASSERT_TRUE(Pump([&] { return TwTunIsConnected() != 0; }));
    // No password is queued, so the login can't have come from an answered prompt.
    EXPECT_EQ(prompts_, 0);
    EXPECT_TRUE(boxes_.empty());
    // The peer did ask for and receive a password response, so the login wasn't simply waved
    // through.
    const auto response = peer_.WaitForType(TT_MSG_TYPE_PASSWORD_RESP);
    ASSERT_TRUE(response);
}

// The processor refuses a change whose old password is wrong: the old
// credential stays, in memory and stored; an accepted change replaces it.
TEST_F(TunnelLoginTest, RefusedChangeKeepsTheOldCredential)
{
    typed_ = {u"right"};
    StartWindow();
    // Waits for the note of the good login too, so that the first credential is settled before the
    // change starts.
    ASSERT_TRUE(Pump([&] { return TwTunIsConnected() != 0 && Desktop().lastGoodNetWasA; }));
    const DesktopCredential right = AsCredential(DigestOf(u"right"));

    change_[0] = u"not the old one";
    change_[1] = u"newer";
    // Opens Change Password, which Answer fills in from change_.
    host::SendMessage(window_->m_hWnd, host::WM_COMMAND, kCommandChangePassword, 0);
    ASSERT_TRUE(Pump([&] { return Count(u"Unable to change password.") == 1; }));
    EXPECT_EQ(Desktop().credential, right);
    // A refused change must not stay pending, or a later login could still act on it.
    EXPECT_FALSE(Desktop().changePending);
    // Rereads the store, since the check above saw only the copy in memory.
    ResetDesktopSettings();
    SetDesktopSettingsKey(platform_.instanceId);
    LoadDesktopSettings();
    EXPECT_EQ(Desktop().credential, right) << "the stored one too";

    // Only the old password is corrected; change_[1] still holds "newer".
    change_[0] = u"right";
    host::SendMessage(window_->m_hWnd, host::WM_COMMAND, kCommandChangePassword, 0);
    ASSERT_TRUE(Pump([&] { return Count(u"Password successfully changed.") == 1; }));
    EXPECT_EQ(Desktop().credential, AsCredential(DigestOf(u"newer")));
    // Both ends must move together, or the next login would fail.
    EXPECT_EQ(peer_.Password(), DigestOf(u"newer"));
}

} // namespace
