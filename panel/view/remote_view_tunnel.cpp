// The tunnel's state codes on the UI thread: which host worked, the local
// Ethernet transport around a session, password requests answered from the
// saved credential or the prompt, and the outcome of a password change.
//
// The tunnel reports the codes on its socket thread; the callback only
// posts them (remote_view_workers.cpp), and a code that arrives before the
// view registered, or after it left, is dropped there. The prompt and the
// notices may let further codes in while they are open: one prompt or
// wrong-password notice at a time, later requests meanwhile ignored.
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"

#include "host/message_box.h"
#include "network/transports/remote_xports.h"
#include "network/tunnel/controller_connection.h"
#include "network/tunnel/tw_tun.h"
#include "panel/model/data_file.h"
#include "shell/desktop_settings.h"
#include "shell/dialogs.h"
#include "shell/string_table.h"

namespace {

bool LocalNetworkSession(const CDataFile* program)
{
    const CControllerConnection* connection = program ? program->Connection() : nullptr;
    return connection && connection->UseLocalNetwork() && g_platform && g_platform->network;
}

} // namespace

void CRemoteView::OnTunnelLoginEvent(uint32_t code)
{
    DesktopSettings& desktop = Desktop();
    switch (code) {
    case kTwTunCodeSessionOpen:
        desktop.lastGoodNetWasA = !TwTunIsUsingRelay();
        SaveDesktopSettings();
        if (LocalNetworkSession(program_))
            g_platform->network->ShutdownEthxport();
        break;
    case kTwTunCodeSessionEnded:
        credentialOffered = false;
        // Only what the session's start stopped is started again.
        if (LocalNetworkSession(program_) && !g_platform->network->IsEthernetRunning())
            g_platform->network->InitializeEthxport();
        break;
    case kTwTunCodePasswordNeeded:
        if (!credentialOffered && desktop.savePassword && !IsZeroCredential(desktop.credential)) {
            TwTunSubmitPassword(desktop.credential.data());
            credentialOffered = true;
        } else if (!passwordPromptOpen) {
            PromptForPassword();
        }
        break;
    case kTwTunCodePasswordChanged:
        // The change is confirmed: the new digest is the credential now.
        if (desktop.changePending) {
            desktop.credential = desktop.pendingCredential;
            desktop.savePassword = desktop.pendingSavePassword;
            desktop.changePending = false;
            SecureWipe(desktop.pendingCredential.data(), desktop.pendingCredential.size());
            SaveDesktopSettings();
        }
        MessageBoxFromResources(m_hWnd, kStringPasswordChanged, kStringChangePassword, host::MB_OK);
        TwTunSubmitPassword(desktop.credential.data());
        break;
    case kTwTunCodePasswordChangeRefused:
        // The old digest stays what the processor knows.
        desktop.changePending = false;
        SecureWipe(desktop.pendingCredential.data(), desktop.pendingCredential.size());
        MessageBoxFromResources(m_hWnd, kStringPasswordNotChanged, kStringChangePassword, host::MB_ICONEXCLAMATION);
        break;
    case kTwTunCodeWrongPassword:
        if (!passwordPromptOpen) {
            passwordPromptOpen = true;
            MessageBoxFromResources(m_hWnd, kStringIncorrectPassword, kStringNetwork, host::MB_ICONEXCLAMATION);
            passwordPromptOpen = false;
        }
        break;
    default: break;
    }
}

// A typed password counts as the session's offer too, so that a refused
// one brings the prompt back rather than the same digest again.
void CRemoteView::PromptForPassword()
{
    const CControllerConnection* connection = program_ ? program_->Connection() : nullptr;
    if (!connection)
        return;
    DesktopSettings& desktop = Desktop();
    passwordPromptOpen = true;
    CPasswordDialog prompt;
    prompt.savePassword = desktop.savePassword;
    if (prompt.DoModal(m_hWnd) == host::IDOK && prompt.ok) {
        desktop.savePassword = prompt.savePassword;
        DesktopCredential digest{};
        if (TwTunDigestPassword(prompt.password, connection->passwordSalt, digest.data()) == 0) {
            desktop.credential = digest;
            SaveDesktopSettings();
            TwTunSubmitPassword(digest.data());
            credentialOffered = true;
        }
        SecureWipe(digest.data(), digest.size());
    }
    passwordPromptOpen = false;
}
