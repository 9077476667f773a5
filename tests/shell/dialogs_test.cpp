// The dialogs driven by their control ids, as a user would: the password
// prompt, Change Password with its confirmation, the Settings sheet's three
// pages with their rules and its start page, and the About box.
#include "shell/dialogs.h"

#include "host/dialogs.h"
#include "host/message_box.h"
#include "shell/desktop_settings.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using host::DialogSession;

// One recorded message box. The strings are copies, because the hook receives views that need not
// outlive the call.
struct Box {
    std::u16string text, caption;
    uint32_t type;
};

// The fixture answers dialogs and message boxes in place of a user. Each dialog that opens is
// counted, its caption is kept, and then the test's user function, if set, drives the session
// while DoModal is still running. When DoModal returns, the results can be checked directly.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDesktopSettings();
        // The sheet's state is shared by the process and remembers the start page and
        // networkChanged, so a test would otherwise depend on the tests before it.
        SettingsSheet() = SettingsSheetState{};
        // The hook is a plain function with a context pointer, so the lambda captures nothing and
        // gets the fixture back from context.
        host::SetDialogHook(
            [](DialogSession& session, void* context) {
                auto* test = static_cast<DialogsTest*>(context);
                ++test->shown;
                test->captions.push_back(session.Caption());
                if (test->user)
                    test->user(session);
            },
            this);
        host::SetMessageBoxHook(
            [](host::HWND, std::u16string_view text, std::u16string_view caption, uint32_t type, void* context) {
                static_cast<DialogsTest*>(context)->boxes.push_back(
                    {std::u16string(text), std::u16string(caption), type});
                // Each message box is answered with OK at once, so a test that raises one can't
                // block.
                return host::IDOK;
            },
            this);
    }
    void TearDown() override
    {
        // Both hooks hold a pointer to this fixture and must be gone before it is destroyed.
        host::SetDialogHook(nullptr, nullptr);
        host::SetMessageBoxHook(nullptr, nullptr);
        ResetDesktopSettings();
    }

    // The program's string table.
    quarro::test::ResourceOverlay resources_{{}};
    std::function<void(DialogSession&)> user;
    int shown = 0;
    std::vector<std::u16string> captions;
    std::vector<Box> boxes;
};

TEST_F(DialogsTest, PasswordPromptTakesTheTextAndTheSaveChoice)
{
    CPasswordDialog prompt;
    prompt.savePassword = true;
    user = [](DialogSession& s) {
        EXPECT_TRUE(s.Current().Checked(kIdSavePassword)) << "preset by the caller";
        // More is typed than the field takes; the rest is cut off and the dialog still accepts the
        // input.
        s.Type(kIdPassword, std::u16string(300, u'x'));
        // The box was preset, so this click clears it, and the result differs from what the caller
        // passed in.
        s.Click(kIdSavePassword);
        s.Click(host::IDOK);
    };
    EXPECT_EQ(prompt.DoModal(host::HWND{}), host::IDOK);
    EXPECT_TRUE(prompt.ok);
    EXPECT_FALSE(prompt.savePassword);
    EXPECT_EQ(prompt.password, std::u16string(kPasswordChars, u'x')) << "253 characters at most";
    EXPECT_EQ(captions.back(), u"Enter Password");

    // After Cancel the typed text isn't handed over: password stays empty, so a caller can't pick
    // up a half-entered one.
    CPasswordDialog cancelled;
    user = [](DialogSession& s) {
        s.Type(kIdPassword, u"secret");
        s.Click(host::IDCANCEL);
    };
    EXPECT_EQ(cancelled.DoModal(host::HWND{}), host::IDCANCEL);
    EXPECT_FALSE(cancelled.ok);
    EXPECT_TRUE(cancelled.password.empty());
}

// The confirmation must match exactly, letter case included; a mismatch
// says so and keeps the dialog open.
TEST_F(DialogsTest, ChangePasswordNeedsAnExactConfirmation)
{
    CChangePasswordDialog dialog;
    bool stayedOpen = false;
    user = [&](DialogSession& s) {
        s.Type(kIdOldPassword, u"old");
        s.Type(kIdNewPassword, u"NewPass");
        // Differs from the new password in letter case alone, so a comparison that ignores case
        // would wrongly pass.
        s.Type(kIdConfirmPassword, u"newpass");
        s.Click(host::IDOK);
        // Has to be read between the two OK clicks, because the second one ends the dialog.
        stayedOpen = !s.Ended();
        s.Type(kIdConfirmPassword, u"NewPass");
        s.Click(kIdSavePassword);
        s.Click(host::IDOK);
    };
    EXPECT_EQ(dialog.DoModal(host::HWND{}), host::IDOK);
    EXPECT_TRUE(stayedOpen);
    // One box for two OK clicks: the mismatch raised it, and the corrected confirmation raised
    // none.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"New password confirm failure.");
    EXPECT_EQ(boxes[0].caption, u"");
    EXPECT_TRUE(dialog.ok);
    EXPECT_TRUE(dialog.savePassword);
    EXPECT_EQ(dialog.oldPassword, u"old");
    EXPECT_EQ(dialog.newPassword, u"NewPass");
}

TEST_F(DialogsTest, NetworkPageShowsTheDefaultPortAndRefusesPortZero)
{
    DesktopSettings& s = Desktop();
    s.primaryHost = u"processor.example";
    s.primaryPort = kDefaultTunnelPort;
    s.programmedHost = u"programmed.example";
    s.programmedPort = 5000;
    std::vector<bool> checks;
    user = [&](DialogSession& d) {
        // An ASSERT inside the lambda leaves just the lambda; the test goes on after the sheet
        // returns, and its later checks fail as well.
        ASSERT_EQ(d.PageCount(), 3u);
        host::DialogPage& page = d.Current();
        EXPECT_EQ(page.Text(kIdHost), u"processor.example");
        EXPECT_EQ(page.Text(kIdPort), u"4110");
        // A stored port equal to the default is shown as "use default", and the number field is
        // locked until the box is cleared.
        EXPECT_TRUE(page.Checked(kIdUseDefault));
        EXPECT_FALSE(page.Enabled(kIdPort));
        d.Click(kIdUseDefault);
        EXPECT_TRUE(page.Enabled(kIdPort));
        // Revert puts the programmed host and port into the page, not into the settings. Port 5000
        // isn't the default, so the box stays clear and the port can be edited.
        d.Click(kIdRevert);
        EXPECT_EQ(page.Text(kIdHost), u"programmed.example");
        EXPECT_EQ(page.Text(kIdPort), u"5000");
        EXPECT_FALSE(page.Checked(kIdUseDefault));
        // An empty and a zero port are refused, and the settings keep
        // their values.
        for (const char16_t* port : {u"", u"0"}) {
            d.Type(kIdPort, port);
            d.Click(host::IDOK);
            // A refusal counts if the sheet is open, still on the network page, and nothing was
            // stored. The host is the telling part: the page already shows the programmed one, so
            // a check that stored the host before testing the port would be caught.
            checks.push_back(!d.Ended() && d.CurrentPage() == 0 && Desktop().primaryHost == u"processor.example" &&
                             Desktop().primaryPort == kDefaultTunnelPort);
        }
        d.Type(kIdPort, u"4111");
        d.Click(host::IDOK);
    };
    EXPECT_TRUE(ShowSettingsSheet(host::HWND{}, true, true, true));
    EXPECT_EQ(checks, (std::vector<bool>{true, true}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Invalid port value.");
    EXPECT_EQ(boxes[0].caption, u"Settings Error");
    EXPECT_EQ(boxes[0].type, host::MB_ICONEXCLAMATION);
    // s refers to the live settings, so the accepted values show here: the host from Revert and
    // the port typed last.
    EXPECT_EQ(s.primaryHost, u"programmed.example");
    EXPECT_EQ(s.primaryPort, 4111u);
    EXPECT_TRUE(SettingsSheet().networkChanged);
    EXPECT_EQ(captions.back(), u"Settings");
}

TEST_F(DialogsTest, DisplayPageFollowsItsRulesAndOnlyOkChangesTheSettings)
{
    Desktop().titleBar = true;
    Desktop().border = true;
    user = [](DialogSession& d) {
        // Without the network page the sheet has two pages, and the display page moves to index 1.
        ASSERT_EQ(d.PageCount(), 2u);
        d.SelectPage(1);
        host::DialogPage& page = d.Current();
        EXPECT_TRUE(page.Checked(kIdBorder));
        EXPECT_FALSE(page.Enabled(kIdBorder)) << "a title bar needs the border";
        d.Click(kIdTitleBar);
        EXPECT_TRUE(page.Enabled(kIdBorder));
        d.Click(kIdBorder);
        // Full screen has no frame, so both frame choices are locked while it is on.
        d.Click(kIdFullscreen);
        EXPECT_FALSE(page.Enabled(kIdTitleBar));
        EXPECT_FALSE(page.Enabled(kIdBorder));
        d.Click(kIdAlwaysOnTop);
        d.Click(host::IDCANCEL);
    };
    EXPECT_FALSE(ShowSettingsSheet(host::HWND{}, false, true, true));
    // The clicks changed the page's controls alone; Cancel dropped them.
    EXPECT_TRUE(Desktop().titleBar);
    EXPECT_FALSE(Desktop().fullscreen);

    user = [](DialogSession& d) {
        d.SelectPage(1);
        // The order of these clicks matters. The border is locked while the title bar is on, and
        // both are locked once full screen is on, so the title bar goes first, then the border,
        // then full screen.
        d.Click(kIdTitleBar);
        d.Click(kIdBorder);
        d.Click(kIdFullscreen);
        d.Click(kIdAlwaysOnTop);
        // Going to another page must keep the edits of the one left behind, since OK stores both
        // pages together.
        d.SelectPage(0);
        d.Click(kIdSavePassword);
        d.Click(host::IDOK);
    };
    EXPECT_TRUE(ShowSettingsSheet(host::HWND{}, false, true, true));
    EXPECT_FALSE(Desktop().titleBar);
    EXPECT_FALSE(Desktop().border);
    EXPECT_TRUE(Desktop().fullscreen);
    EXPECT_TRUE(Desktop().alwaysOnTop);
    EXPECT_TRUE(Desktop().savePassword);
}

// The sheet opens on the page that was initialised last, as far as the
// sheet has pages.
TEST_F(DialogsTest, SheetStartsOnTheLastInitialisedPageThatExists)
{
    std::vector<size_t> starts;
    // Makes a user that notes the start page and cancels, visiting the last page first if asked.
    // selectLast is captured by value because the parameter is gone once record returns; starts
    // outlives the calls and is captured by reference.
    auto record = [&](bool selectLast) {
        return [&, selectLast](DialogSession& d) {
            starts.push_back(d.CurrentPage());
            if (selectLast)
                d.SelectPage(d.PageCount() - 1);
            d.Click(host::IDCANCEL);
        };
    };
    user = record(true);
    ShowSettingsSheet(host::HWND{}, false, true, true);
    user = record(false);
    ShowSettingsSheet(host::HWND{}, false, true, true);
    ShowSettingsSheet(host::HWND{}, true, true, true);
    user = record(true);
    ShowSettingsSheet(host::HWND{}, true, true, true);
    user = record(false);
    ShowSettingsSheet(host::HWND{}, false, true, false);
    // Traced in order: the first sheet opens on 0 and visits 1; the next two open on 1, although
    // the second of them has three pages; the fourth opens on 1 and visits 2; the last sheet has
    // no page 2 and opens on 0. Cancel doesn't undo the remembered page.
    EXPECT_EQ(starts, (std::vector<size_t>{0, 1, 1, 1, 0}));
}

TEST_F(DialogsTest, AboutShowsTheIconAndTheVersionControl)
{
    const host::DialogTemplate about = DialogTemplateOf(kDialogAboutDesktop);
    EXPECT_FALSE(about.cancelButton);
    bool hasIcon = false;
    // Kind and icon id must match on the same control; an icon with another picture doesn't count.
    for (const host::DialogControl& control : about.controls)
        hasIcon |= control.kind == host::DialogControlKind::Icon && control.iconId == kProgramIconId;
    EXPECT_TRUE(hasIcon);
    // A start value that no version text is expected to equal, so a hook that didn't run isn't
    // taken for an empty version.
    std::u16string version = u"unset";
    user = [&](DialogSession& d) {
        version = d.Current().Text(kIdVersion);
        d.Click(host::IDOK);
    };
    EXPECT_EQ(CDialogAbout(kDialogAboutDesktop).DoModal(host::HWND{}), host::IDOK);
    EXPECT_EQ(version, CDialogAbout::VersionText());
}

// Headless, with nobody to answer, a dialog ends as cancelled.
TEST_F(DialogsTest, HeadlessDialogWithoutAHookIsCancelled)
{
    // SetUp installed a hook, so it is taken out again to reach the path with nobody to answer.
    host::SetDialogHook(nullptr, nullptr);
    CPasswordDialog prompt;
    EXPECT_EQ(prompt.DoModal(host::HWND{}), host::IDCANCEL);
    EXPECT_FALSE(prompt.ok);
}

} // namespace
