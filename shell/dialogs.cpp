/*
 * Describes the program's dialogs as templates and runs them, with handler classes that move
 * values between the controls and the program's state. DialogTemplateOf lists the controls and the
 * handlers look them up by the same kId values, so the two must agree. The password dialogs hold
 * what was typed in their own members for the caller, while the settings pages read Desktop() in
 * OnInit and write it in OnOk. ShowSettingsSheet builds the pages asked for, and these leave their
 * results in SettingsSheet(): the page to open next time and whether the network settings changed.
 */
#include "shell/dialogs.h"

#include "host/message_box.h"
#include "network/tunnel/controller_connection.h"
#include "shell/desktop_settings.h"
#include "shell/device_models.h"
#include "shell/string_table.h"

#include <algorithm>
#include <charconv>
#include <iterator>

using host::DialogControl;
using host::DialogControlKind;
using host::DialogPage;
using host::DialogTemplate;

namespace {

DialogControl Label(std::u16string text)
{
    // Id 0 is for controls that no handler looks up; a label that is filled in later, such as
    // kIdVersion, needs an id and is built without this helper.
    return DialogControl{0, DialogControlKind::Label, std::move(text)};
}

DialogControl PasswordEdit(int id)
{
    return DialogControl{id, DialogControlKind::Password, u"", kPasswordChars};
}

DialogControl CheckBox(int id, std::u16string text)
{
    return DialogControl{id, DialogControlKind::CheckBox, std::move(text)};
}

void WipeText(std::u16string* text)
{
    // clear() only resets the length and would leave the characters in the buffer, so they are
    // overwritten first.
    SecureWipe(text->data(), text->size() * sizeof(char16_t));
    text->clear();
}

// The unsigned number of a port field; 0 for an empty or invalid entry.
uint32_t PortOf(std::u16string_view text)
{
    uint32_t port = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9' || port > 0xFFFFFFFFu / 10)
            return 0;
        port = port * 10 + uint32_t(c - u'0');
    }
    return port;
}

std::u16string PortText(uint32_t port)
{
    // The longest value, 4294967295, has ten digits, so to_chars cannot run out of room.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    return std::u16string(digits, end);
}

// The positions of the pages in the sheet that the start index refers to.
struct SheetPages {
    bool network;
    bool security;
    bool display;
};

class NetworkPage : public host::DialogHandler {
public:
    NetworkPage(int position, host::HWND owner) : position_(position), owner_(owner) {}

    void OnInit(DialogPage& page) override
    {
        const DesktopSettings& s = Desktop();
        page.SetText(kIdHost, s.primaryHost);
        // Port 0 shows as an empty field, which PortOf reads back as 0 and OnOk then refuses.
        page.SetText(kIdPort, s.primaryPort > 0 ? PortText(s.primaryPort) : u"");
        ShowDefaultPort(page, s.primaryPort == kDefaultTunnelPort);
        // OnOk compares the new values with these and puts them back when it refuses the port.
        kept_ = {s.primaryHost, s.secondaryHost, s.primaryPort, s.secondaryPort};
        SettingsSheet().startPage = position_;
    }

    void OnClicked(DialogPage& page, int id) override
    {
        if (id == kIdUseDefault) {
            if (page.Checked(kIdUseDefault))
                page.SetText(kIdPort, PortText(kDefaultTunnelPort));
            // Unticking the box leaves the default number in the field and opens it for editing.
            page.Enable(kIdPort, !page.Checked(kIdUseDefault));
        } else if (id == kIdRevert) {
            // Only the controls change here; the settings take the programmed values when OnOk
            // reads the page.
            const DesktopSettings& s = Desktop();
            page.SetText(kIdHost, s.programmedHost);
            page.SetText(kIdPort, s.programmedPort >= 1 ? PortText(s.programmedPort) : u"");
            ShowDefaultPort(page, s.programmedPort == kDefaultTunnelPort);
        }
    }

    bool OnOk(DialogPage& page) override
    {
        DesktopSettings& s = Desktop();
        // The settings are overwritten before the port is checked, so the failure branch has to
        // restore them before it returns.
        s.primaryHost = page.Text(kIdHost).substr(0, kDesktopHostChars);
        s.primaryPort = PortOf(page.Text(kIdPort));
        if (s.primaryPort == 0) {
            MessageBoxFromResources(owner_, kStringInvalidPort, kStringSettingsError,
                                    host::MB_ICONEXCLAMATION);
            s.primaryHost = kept_.primaryHost;
            s.secondaryHost = kept_.secondaryHost;
            s.primaryPort = kept_.primaryPort;
            s.secondaryPort = kept_.secondaryPort;
            return false;
        }
        // Pressing OK with unchanged values leaves networkChanged as ShowSettingsSheet set it,
        // false.
        if (s.primaryHost != kept_.primaryHost || s.secondaryHost != kept_.secondaryHost ||
            s.primaryPort != kept_.primaryPort || s.secondaryPort != kept_.secondaryPort)
            SettingsSheet().networkChanged = true;
        return true;
    }

private:
    static void ShowDefaultPort(DialogPage& page, bool isDefault)
    {
        // This sets the box and the field's state but not the number, so callers write the port
        // text themselves.
        page.SetChecked(kIdUseDefault, isDefault);
        page.Enable(kIdPort, !isDefault);
    }

    struct Kept {
        std::u16string primaryHost;
        std::u16string secondaryHost;
        uint32_t primaryPort = 0;
        uint32_t secondaryPort = 0;
    };
    int position_;
    host::HWND owner_;
    Kept kept_;
};

class SecurityPage : public host::DialogHandler {
public:
    explicit SecurityPage(int position) : position_(position) {}

    void OnInit(DialogPage& page) override
    {
        page.SetChecked(kIdSavePassword, Desktop().savePassword);
        SettingsSheet().startPage = position_;
    }

    bool OnOk(DialogPage& page) override
    {
        Desktop().savePassword = page.Checked(kIdSavePassword);
        return true;
    }

private:
    int position_;
};

class DisplayPage : public host::DialogHandler {
public:
    explicit DisplayPage(int position) : position_(position) {}

    void OnInit(DialogPage& page) override
    {
        const DesktopSettings& s = Desktop();
        page.SetChecked(kIdAlwaysOnTop, s.alwaysOnTop);
        page.SetChecked(kIdTitleBar, s.titleBar);
        page.SetChecked(kIdBorder, s.border);
        page.SetChecked(kIdFullscreen, s.fullscreen);
        // The rules work from the ticks on the page, so the boxes must be filled first.
        ApplyRules(page);
        SettingsSheet().startPage = position_;
    }

    void OnClicked(DialogPage& page, int id) override
    {
        if (id == kIdTitleBar || id == kIdFullscreen)
            ApplyRules(page);
    }

    bool OnOk(DialogPage& page) override
    {
        DesktopSettings& s = Desktop();
        // Disabled boxes are read too, so the title bar and border choices are stored even while
        // full screen is ticked.
        s.alwaysOnTop = page.Checked(kIdAlwaysOnTop);
        s.titleBar = page.Checked(kIdTitleBar);
        s.border = page.Checked(kIdBorder);
        s.fullscreen = page.Checked(kIdFullscreen);
        return true;
    }

private:
    // Full screen leaves no frame to choose; a title bar needs the border.
    static void ApplyRules(DialogPage& page)
    {
        const bool fullscreen = page.Checked(kIdFullscreen);
        page.Enable(kIdTitleBar, !fullscreen);
        page.Enable(kIdBorder, !fullscreen);
        // This comes after the full screen rule because it overrides it: with full screen off and
        // the title bar ticked, Border is enabled above, then ticked and disabled here. Unticking
        // the title bar later leaves Border ticked but free to change.
        if (page.Checked(kIdTitleBar)) {
            page.SetChecked(kIdBorder, true);
            page.Enable(kIdBorder, false);
        }
    }

    int position_;
};

} // namespace

DialogTemplate DialogTemplateOf(uint32_t dialogId)
{
    switch (dialogId) {
    case kDialogPassword:
        return {u"Enter Password", {Label(u"Password:"), PasswordEdit(kIdPassword), CheckBox(kIdSavePassword, u"Save Password")}};
    case kDialogChangePassword:
        return {u"Change Password",
                {Label(u"Old Password:"), PasswordEdit(kIdOldPassword), Label(u"New Password:"),
                 PasswordEdit(kIdNewPassword), Label(u"Confirm New Password:"), PasswordEdit(kIdConfirmPassword),
                 CheckBox(kIdSavePassword, u"Save Password")}};
    case kDialogNetworkPage:
        return {u"Network",
                {Label(u"External IP/Hostname:"),
                 DialogControl{kIdHost, DialogControlKind::Edit, u"", kDesktopHostChars},
                 Label(u"Port:"), DialogControl{kIdPort, DialogControlKind::Edit, u"", 10, true},
                 CheckBox(kIdUseDefault, u"Use Default"),
                 DialogControl{kIdRevert, DialogControlKind::Button, u"Revert to\nProgrammed"}}};
    case kDialogDisplayPage:
        return {u"Display",
                {CheckBox(kIdAlwaysOnTop, u"Always On Top"), CheckBox(kIdTitleBar, u"Title Bar"),
                 CheckBox(kIdBorder, u"Border"),
                 CheckBox(kIdFullscreen, u"Full Screen (if size matches monitor resolution)")}};
    case kDialogSecurityPage: return {u"Security", {CheckBox(kIdSavePassword, u"Save Password")}};
    case kDialogAboutDevice:
    case kDialogAboutDesktop: {
        DialogTemplate about{u"About",
                             {DialogControl{0, DialogControlKind::Icon, u"", 0, false, kProgramIconId},
                              Label(dialogId == kDialogAboutDesktop ? kDesktopDefaultTitle : u"ZYL Emulator"),
                              Label(u"Runs the display programs of the maker's touch panels and handheld remote "
                                    u"controls."),
                              DialogControl{kIdVersion, DialogControlKind::Label, u""}}};
        about.cancelButton = false;
        return about;
    }
    // An unknown id gives an empty template, not an error.
    default: return {};
    }
}

CPasswordDialog::~CPasswordDialog()
{
    WipeText(&password);
}

int CPasswordDialog::DoModal(host::HWND owner)
{
    return host::RunDialog(owner, DialogTemplateOf(kDialogPassword), *this);
}

void CPasswordDialog::OnInit(DialogPage& page)
{
    // Only OnOk sets this to true, so after a cancelled dialog the caller finds it false.
    ok = false;
    page.SetChecked(kIdSavePassword, savePassword);
}

bool CPasswordDialog::OnOk(DialogPage& page)
{
    // Wiped before the assignment, which may release the old buffer with its characters still in
    // it.
    WipeText(&password);
    password = page.Text(kIdPassword);
    page.SetText(kIdPassword, u"");
    ok = true;
    savePassword = page.Checked(kIdSavePassword);
    return true;
}

CChangePasswordDialog::~CChangePasswordDialog()
{
    WipeText(&oldPassword);
    WipeText(&newPassword);
}

int CChangePasswordDialog::DoModal(host::HWND owner)
{
    // OnOk needs the owner for its message box when the new passwords differ.
    owner_ = owner;
    return host::RunDialog(owner, DialogTemplateOf(kDialogChangePassword), *this);
}

void CChangePasswordDialog::OnInit(DialogPage& page)
{
    ok = false;
    // A dialog object that is used again starts without the passwords of its last run, so after a
    // cancel both are empty.
    WipeText(&oldPassword);
    WipeText(&newPassword);
    page.SetChecked(kIdSavePassword, savePassword);
}

bool CChangePasswordDialog::OnOk(DialogPage& page)
{
    std::u16string confirmation = page.Text(kIdConfirmPassword);
    std::u16string typed = page.Text(kIdNewPassword);
    // Only the two entries of the new password are compared, and two empty ones count as equal.
    // The old password is passed on for the caller to judge.
    const bool same = typed == confirmation;
    WipeText(&confirmation);
    if (!same) {
        // A mismatch leaves the members and the page's fields as they are; only the local copies
        // are wiped.
        WipeText(&typed);
        host::MessageBox(owner_, kConfirmFailureText, u"", host::MB_OK);
        return false;
    }
    oldPassword = page.Text(kIdOldPassword);
    newPassword = std::move(typed);
    for (const int id : {kIdOldPassword, kIdNewPassword, kIdConfirmPassword})
        page.SetText(id, u"");
    ok = true;
    savePassword = page.Checked(kIdSavePassword);
    return true;
}

std::u16string CDialogAbout::VersionText()
{
#ifdef QUARRO_FILE_VERSION
    // The two literals are joined at compile time, so the macro must expand to a string literal.
    // Without the macro the version label stays blank.
    return u"Version " QUARRO_FILE_VERSION;
#else
    return {};
#endif
}

int CDialogAbout::DoModal(host::HWND owner)
{
    return host::RunDialog(owner, DialogTemplateOf(dialogId_), *this);
}

void CDialogAbout::OnInit(DialogPage& page)
{
    page.SetText(kIdVersion, VersionText());
}

SettingsSheetState& SettingsSheet()
{
    // Built on the first call and kept until the process ends, so startPage carries over from one
    // sheet to the next.
    static SettingsSheetState state;
    return state;
}

bool ShowSettingsSheet(host::HWND owner, bool networkPage, bool securityPage, bool displayPage)
{
    std::vector<host::SheetPage> pages;
    int position = 0;
    // Positions count just the pages asked for: without the network page, security gets 0 and
    // display 1. The push_back calls below must keep this same order, because each page stores its
    // position as startPage. The sheet holds pointers to these local handlers, so they have to
    // live until it returns.
    NetworkPage network(networkPage ? position++ : -1, owner);
    SecurityPage security(securityPage ? position++ : -1);
    DisplayPage display(displayPage ? position++ : -1);
    if (networkPage)
        pages.push_back({DialogTemplateOf(kDialogNetworkPage), &network});
    if (securityPage)
        pages.push_back({DialogTemplateOf(kDialogSecurityPage), &security});
    if (displayPage)
        pages.push_back({DialogTemplateOf(kDialogDisplayPage), &display});
    if (pages.empty())
        return false;
    // Cleared before the sheet runs, so that afterwards it tells of this run alone.
    SettingsSheet().networkChanged = false;
    // The stored position may come from a sheet with more pages: 2 becomes 1 when this one has
    // two. The empty case has to return earlier, since clamp needs an upper bound of at least 0.
    const int start = std::clamp(SettingsSheet().startPage, 0, int(pages.size()) - 1);
    return host::RunPropertySheet(owner, u"Settings", pages, start) == host::IDOK;
}
