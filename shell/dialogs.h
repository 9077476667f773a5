// The program's modal dialogs: the tunnel password prompt, Change
// Password, the desktop edition's Settings sheet and the About box. Each is
// a template of controls with the ids the program drives them by (see
// host/dialogs.h); their results go back to the caller or to the desktop
// settings. The typed passwords are wiped when the dialog object goes.
#pragma once

#include "host/dialogs.h"
#include "host/window.h"

#include <cstdint>
#include <string>

inline constexpr uint32_t kDialogPassword = 126;
inline constexpr uint32_t kDialogChangePassword = 127;
inline constexpr uint32_t kDialogNetworkPage = 129;
inline constexpr uint32_t kDialogDisplayPage = 130;
inline constexpr uint32_t kDialogSecurityPage = 131;
inline constexpr uint32_t kDialogAboutDevice = 113;
inline constexpr uint32_t kDialogAboutDesktop = 132;

// Control ids.
inline constexpr int kIdVersion = 1000;
inline constexpr int kIdPassword = 1001;
inline constexpr int kIdNewPassword = 1002;
inline constexpr int kIdOldPassword = 1003;
inline constexpr int kIdConfirmPassword = 1004;
inline constexpr int kIdHost = 1005;
inline constexpr int kIdPort = 1010;
inline constexpr int kIdUseDefault = 1012;
inline constexpr int kIdSavePassword = 1016;
inline constexpr int kIdRevert = 1017;
inline constexpr int kIdAlwaysOnTop = 1004;
inline constexpr int kIdTitleBar = 1007;
inline constexpr int kIdBorder = 1008;
inline constexpr int kIdFullscreen = 1009;

inline constexpr uint32_t kPasswordChars = 253;
inline constexpr uint32_t kProgramIconId = 20501;
inline constexpr const char16_t* kConfirmFailureText = u"New password confirm failure.";

// The string table ids the dialogs and their callers use.
inline constexpr uint32_t kStringSettingsError = 103;
inline constexpr uint32_t kStringInvalidPort = 105;
inline constexpr uint32_t kStringChangePassword = 107;
inline constexpr uint32_t kStringPasswordChanged = 108;
inline constexpr uint32_t kStringPasswordNotChanged = 109;
inline constexpr uint32_t kStringNetwork = 111;
inline constexpr uint32_t kStringIncorrectPassword = 112;

class CPasswordDialog : public host::DialogHandler {
public:
    ~CPasswordDialog() override;
    // IDOK or IDCANCEL.
    int DoModal(host::HWND owner);

    void OnInit(host::DialogPage& page) override;
    bool OnOk(host::DialogPage& page) override;

    std::u16string password;
    bool ok = false;
    bool savePassword = false;
};

class CChangePasswordDialog : public host::DialogHandler {
public:
    ~CChangePasswordDialog() override;
    int DoModal(host::HWND owner);

    void OnInit(host::DialogPage& page) override;
    bool OnOk(host::DialogPage& page) override;

    std::u16string oldPassword;
    std::u16string newPassword;
    bool ok = false;
    bool savePassword = false;

private:
    host::HWND owner_;
};

class CDialogAbout : public host::DialogHandler {
public:
    explicit CDialogAbout(uint32_t dialogId) : dialogId_(dialogId) {}
    int DoModal(host::HWND owner);
    void OnInit(host::DialogPage& page) override;

    // "Version " and the program's file version; empty without one.
    static std::u16string VersionText();

private:
    uint32_t dialogId_;
};

// The Settings sheet's state between its openings.
struct SettingsSheetState {
    int startPage = 0;
    bool networkChanged = false;
};
SettingsSheetState& SettingsSheet();

// The Settings property sheet over the desktop settings: the Network page
// when asked, the Security page, the Display page, in that order. True when
// it ended with OK; the settings then hold the pages' values.
bool ShowSettingsSheet(host::HWND owner, bool networkPage, bool securityPage, bool displayPage);

// The templates, for tests that look at them.
host::DialogTemplate DialogTemplateOf(uint32_t dialogId);
