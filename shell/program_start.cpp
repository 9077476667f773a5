#include "shell/program_start.h"

#include "host/files.h"
#include "host/message_box.h"
#include "host/single_instance.h"
#include "host/termination_signals.h"
#include "host/text.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/firewall_manager.h"
#include "shell/instance_record.h"
#include "shell/main_window.h"

#include <curl/curl.h>

#include <algorithm>

namespace {

// Centres the window on the screen, keeping its top left on the screen.
void CentreWindow(host::HWND window)
{
    host::RECT rect;
    host::GetWindowRect(window, &rect);
    const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    const int32_t x = std::max(0, (host::GetSystemMetrics(host::SM_CXSCREEN) - width) / 2);
    const int32_t y = std::max(0, (host::GetSystemMetrics(host::SM_CYSCREEN) - height) / 2);
    host::SetWindowPos(window, nullptr, x, y, 0, 0, host::SWP_NOSIZE | host::SWP_NOZORDER | host::SWP_NOACTIVATE);
}

int RunMessageLoop()
{
    host::MSG message;
    int result;
    while ((result = host::GetMessage(&message)) > 0)
        host::DispatchMessage(&message);
    return result == 0 ? int(message.wParam) : 0;
}

// Whether the instance runs already and took the request to come to the
// front; the lock is left held when this process is the first copy.
bool RunsAlready(host::InstanceLock* lock, const InstanceRecord& record)
{
    // An empty name makes an unnamed mutex on the panel's platform: no rule.
    if (record.mutexName.empty())
        return false;
    if (lock->Acquire(record.mutexName) != host::InstanceLockResult::HeldElsewhere)
        return false;
    // A copy whose window does not exist yet, or one of another instance
    // under the same name, does not stop this one.
    return host::AskPeerToActivate(record.mutexName, record.instanceId, kPeerAnswerTimeoutMs) ==
           host::PeerAnswer::Done;
}

} // namespace

bool IsFirewallUpdate(std::span<const std::u16string> arguments)
{
    return arguments.size() == 1 && arguments[0] == kUpdateFirewallOption;
}

int UpdateFirewall()
{
    const std::u16string path = host::Utf8ToUtf16(host::ProgramPath());
    FirewallManager manager;
    if (manager.Initialise()) {
        int32_t result = kFirewallOk;
        manager.AddAuthorised(kFirewallRuleName, path.c_str(), &result);
    }
    manager.Uninitialise();
    return 0;
}

int ProgramMain(std::span<const std::u16string> arguments)
{
    if (IsFirewallUpdate(arguments))
        return UpdateFirewall();
    const InstanceRecord record = ReadInstanceRecord();
    g_platform->instanceId = record.instanceId;
    if (record.title)
        g_platform->SetTitle(record.title->c_str());
    host::InstanceLock lock;
    const bool runsAlready = RunsAlready(&lock, record);
    curl_global_init(CURL_GLOBAL_ALL);
    int exitCode = 0;
    if (!runsAlready) {
        // The desktop application comes first: the window's fonts and text
        // need it, and message boxes need its dialogs.
        host::CreateDesktopApplication();
        if (host::EnableScreen()) {
            exitCode = RunMainLoop(kShowNormal, lock.IsHeld() ? std::u16string_view(record.mutexName) : u"");
        } else {
            host::MessageBox(nullptr, u"There is no display to show the window on (set DISPLAY).",
                             u"Application Error", host::MB_ICONERROR);
            exitCode = kExitNoDisplay;
        }
    }
    lock.Release();
    curl_global_cleanup();
    return exitCode;
}

int RunMainLoop(int showCommand, std::u16string_view peerName)
{
    CMainWindow window;
    g_platform->mainWindow = &window;
    if (!window.CreateMainWindow()) {
        g_platform->mainWindow = nullptr;
        return g_platform->platformCode == kPlatformQM27 ? kExitCreationFailedQM27 : 0;
    }
    host::PeerChannel peers;
    if (!peerName.empty() && !peers.Open(peerName, window.m_hWnd, g_platform->instanceId, window.ActivateMessage()))
        DebugPrintf("Program start: other processes cannot reach the window\r\n");
    // A signal to end is a close request like "QuarroAppKill".
    host::TerminationSignals signals;
    if (!signals.Open(window.m_hWnd, host::RegisterWindowMessage(kKillMessageName)))
        DebugPrintf("Program start: SIGTERM, SIGINT and SIGHUP end the program at once\r\n");
    if (!window.KeepsSavedPlacement())
        CentreWindow(window.m_hWnd);
    host::ShowWindow(window.m_hWnd, showCommand);
    const int exitCode = RunMessageLoop();
    signals.Close();
    peers.Close();
    g_platform->mainWindow = nullptr;
    return exitCode;
}
