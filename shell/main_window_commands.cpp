// The main window's commands: the context menu, About, Copy Screenshot, the
// Settings sheet and what its changes do to the window and the tunnel,
// Change Password, the external-program runner and the device's build
// strings. UI thread only.
#include "shell/main_window.h"

#include "host/clipboard.h"
#include "host/files.h"
#include "host/message_box.h"
#include "host/process.h"
#include "host/registry.h"
#include "host/text.h"
#include "network/transports/remote_xports.h"
#include "network/tunnel/tw_tun.h"
#include "panel/model/data_file.h"
#include "panel/model/display_image_pixels.h"
#include "platform/platform.h"
#include "shell/desktop_settings.h"
#include "shell/device_settings.h"
#include "shell/dialogs.h"
#include "shell/io_monitor.h"
#include "shell/skin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kTimeStampLines = 4;
constexpr size_t kTimeStampLineBytes = 255;
// Four lines of 255 bytes: 4 * 255 = 1020. Bytes past this are not looked at.
constexpr size_t kTimeStampInputBytes = 1020;
constexpr size_t kTimeStampVersionLineBytes = 100;
constexpr const char16_t* kControlPanelKey = u"Software\\Orvanta";
constexpr const char16_t* kControlPanelValue = u"DashelPath";
constexpr size_t kControlPanelPathChars = 256;
constexpr size_t kDibHeaderBytes = 40;
constexpr size_t kDibSlackBytes = 4;

// Writes the least significant byte first, as the DIB header needs: 40 becomes 28 00 00 00 in hex.
void PutU32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// The digest of a password for the tunnel, 20 zero bytes for an empty one;
// false when it cannot be made.
bool ChangeDigest(const std::u16string& password, const CControllerConnection& connection,
                  DesktopCredential* digest)
{
    // The zeros come first, so an empty password succeeds without a digest call and keeps them.
    digest->fill(0);
    return password.empty() || TwTunDigestPassword(password, connection.passwordSalt, digest->data()) == 0;
}

} // namespace

// Takes the second and third lines as texts and the fourth as a dotted version. The first line
// must be there but its text is not used, and lines after the fourth are ignored. On false *out is
// unchanged, because the result is built in a local and moved over at the end.
bool ParseTimeStamp(std::span<const uint8_t> file, BuildStrings* out)
{
    std::vector<std::string> lines;
    std::string line;
    const size_t length = std::min(file.size(), kTimeStampInputBytes);
    for (size_t i = 0; i < length && lines.size() < kTimeStampLines; ++i) {
        line += char(file[i]);
        if (file[i] != '\n')
            continue;
        // "text \r\n" keeps its blank and loses its line end.
        if (line.size() >= 3 && line[line.size() - 3] == ' ')
            line.resize(line.size() - 2);
        lines.push_back(line.substr(0, kTimeStampLineBytes));
        line.clear();
    }
    // The last line may end without a line feed, at the end of the file or at the 1020-byte limit.
    if (!line.empty() && lines.size() < kTimeStampLines)
        lines.push_back(line.substr(0, kTimeStampLineBytes));
    if (lines.size() != kTimeStampLines || lines[3].size() >= kTimeStampVersionLineBytes)
        return false;
    BuildStrings parsed;
    parsed.first = lines[1].substr(0, kBuildString1Bytes);
    parsed.second = lines[2].substr(0, kBuildString2Bytes);
    std::string_view version = lines[3];
    // Takes one number per dot: "5.10" gives 5, then 10. Missing parts keep the value BuildStrings
    // starts with, and parts beyond the array are dropped. atoi stops after the digits, so a line
    // end left on the text changes nothing.
    for (size_t part = 0; part < parsed.version.size() && !version.empty(); ++part) {
        const size_t dot = version.find('.');
        parsed.version[part] = uint32_t(std::atoi(std::string(version.substr(0, dot)).c_str()));
        version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
    }
    *out = std::move(parsed);
    return true;
}

// Each optional group brings its own empty item after it, so leaving a group out never puts two
// empty items together, and Close stays last. A desktop without a connection gets just About and
// Close.
std::vector<host::MenuItem> ContextMenuItems(uint32_t platformCode, bool hasConnection, uint32_t flags)
{
    std::vector<host::MenuItem> items = {{kCommandAbout, u"&About"}, {}};
    if (platformCode != kPlatformDesktop) {
        items.push_back({kCommandCopyScreenshot, u"&Copy Screenshot"});
        items.push_back({});
    }
    if (platformCode == kPlatformDesktop && hasConnection) {
        // Both page flags together remove Settings, as kConnectionNoSettings does. With only one
        // set the item stays and OnSettings withholds that page.
        const bool noPages = (flags & kConnectionNoNetworkPage) && (flags & kConnectionNoDisplayPage);
        if (!(flags & kConnectionNoSettings) && !noPages) {
            items.push_back({kCommandSettings, u"Settings"});
            items.push_back({});
        }
        if (!(flags & kConnectionNoChangePassword)) {
            items.push_back({kCommandChangePassword, u"Change Password"});
            items.push_back({});
        }
    }
    items.push_back({kCommandClose, u"&Close\tAlt-F4"});
    return items;
}

// Lays out a header, 32-bit rows and zero slack in one buffer. The pixels come top row first with
// red in the low byte, as ReadBitmapPixels gives them. For 2 by 3 pixels count is 6 and the buffer
// 40 + 24 + 4 = 68 bytes. Width and height must not be negative, since they are turned into
// size_t.
std::vector<uint8_t> ScreenshotDib(std::span<const uint32_t> pixels, int32_t width, int32_t height)
{
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint8_t> dib(kDibHeaderBytes + count * 4 + kDibSlackBytes, 0);
    PutU32(&dib[0], kDibHeaderBytes);
    PutU32(&dib[4], uint32_t(width));
    PutU32(&dib[8], uint32_t(height));
    // One plane and 32 bits per pixel. Both are 16-bit fields whose high bytes are already zero.
    dib[12] = 1;
    dib[14] = 32;
    PutU32(&dib[20], uint32_t(count * 4));
    // With fewer pixels than count nothing is copied and the picture stays zero, so the loop does
    // not read past the end.
    for (int32_t y = 0; y < height && pixels.size() >= count; ++y) {
        // Bottom-up rows of blue, green, red and a zero byte.
        uint8_t* row = &dib[kDibHeaderBytes + size_t(height - 1 - y) * size_t(width) * 4];
        // For 2 by 3 pixels, y = 0 lands at 40 + 2 * 2 * 4 = 56, the last stored row. The colour
        // 0x112233 is written as 11 22 33, followed by the zero already there.
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t colour = pixels[size_t(y) * size_t(width) + size_t(x)];
            row[4 * x] = uint8_t(colour >> 16);
            row[4 * x + 1] = uint8_t(colour >> 8);
            row[4 * x + 2] = uint8_t(colour);
        }
    }
    return dib;
}

// Without a connection the flags count as 0 and the menu still opens. A result of 0 from the menu
// runs no command.
void CMainWindow::OnContextMenu(int32_t screenX, int32_t screenY)
{
    const CControllerConnection* connection = displayProgram_ ? displayProgram_->Connection() : nullptr;
    if (connection && (connection->flags & kConnectionNoContextMenu))
        return;
    const std::vector<host::MenuItem> items =
        ContextMenuItems(g_platform->platformCode, connection != nullptr, connection ? connection->flags : 0);
    if (const uint32_t chosen = host::TrackPopupMenu(m_hWnd, screenX, screenY, items))
        OnCommand(chosen);
}

void CMainWindow::OnAbout()
{
    CDialogAbout about(g_platform->platformCode == kPlatformDesktop ? kDialogAboutDesktop : kDialogAboutDevice);
    about.DoModal(m_hWnd);
}

// The page at the program's full size, also on a half-scale skin.
void CMainWindow::OnCopyScreenshot()
{
    if (!displayProgram_ || !host::IsWindow(view_.m_hWnd))
        return;
    void* bits = nullptr;
    host::HBITMAP picture = CreateDisplayDIBSection(screenWidth_, -screenHeight_, &bits, trueColour_ ? 24 : 16);
    if (!picture)
        return;
    host::HDC dc = host::CreateCompatibleDC(nullptr);
    host::HBITMAP previous = host::SelectObject(dc, picture);
    // Black shows wherever PaintPage draws nothing.
    host::FillRect(dc, host::RECT{0, 0, screenWidth_, screenHeight_}, host::GetStockBrush(host::StockBrush::Black));
    view_.PaintPage(dc, nullptr, false, 0);
    // The picture must leave the context before it is deleted below, since GDI does not delete a
    // bitmap that is still selected.
    host::SelectObject(dc, previous);
    host::DeleteDC(dc);
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    // Going through 32-bit pixels gives 16-bit and 24-bit pictures the same clipboard form. If the
    // read fails, the clipboard is left as it was.
    if (ReadBitmapPixels(picture, &pixels, &width, &height))
        host::SetClipboardDib(ScreenshotDib(pixels, width, height));
    host::DeleteObject(picture);
}

void CMainWindow::OnSettings()
{
    const CControllerConnection* connection = displayProgram_ ? displayProgram_->Connection() : nullptr;
    const uint32_t flags = connection ? connection->flags : 0;
    // The network page needs a connection that does not use the local network. The display page is
    // withheld only by its flag, so it is allowed without a connection too.
    const bool networkAllowed = !(flags & kConnectionNoNetworkPage) && connection && !connection->UseLocalNetwork();
    const bool displayAllowed = !(flags & kConnectionNoDisplayPage);
    ShowSettings(networkAllowed, displayAllowed, true);
}

// Nothing is saved or applied unless the sheet returns true. The network page needs the tunnel
// transport as well as the caller's permission.
void CMainWindow::ShowSettings(bool networkAllowed, bool displayAllowed, bool security)
{
    if (!ShowSettingsSheet(m_hWnd, IsTunnelTransportEnabled() && networkAllowed, security, displayAllowed))
        return;
    SaveDesktopSettings();
    ApplyWindowSettings();
    if (SettingsSheet().networkChanged)
        HandOverNetworkSettings();
    // cursorShown_ holds what the last call here asked for, so ShowCursor runs once per change.
    // Win32 counts these calls, and a repeated one would need an extra opposite call to undo it.
    if (Desktop().showCursor != cursorShown_) {
        cursorShown_ = Desktop().showCursor;
        host::ShowCursor(cursorShown_);
    }
}

void CMainWindow::ApplyWindowSettings()
{
    const DesktopSettings& desktop = Desktop();
    // A title bar brings a border with it: with titleBar on and border off, the third option is
    // still true.
    options_ = WindowOptions{desktop.alwaysOnTop, desktop.titleBar, desktop.border || desktop.titleBar,
                             desktop.fullscreen, desktop.showCursor};
    // Only the stacking order changes here. The flags make the zero position and size count for
    // nothing and leave activation alone.
    host::SetWindowPos(m_hWnd, options_.alwaysOnTop ? host::HWND_TOPMOST : host::HWND_NOTOPMOST, 0, 0, 0, 0,
                       host::SWP_NOMOVE | host::SWP_NOSIZE | host::SWP_NOACTIVATE);
    ApplyFrameAndSize(true);
}

// The connection record takes the new hosts too, so that a restart of the
// tunnel keeps them.
void CMainWindow::HandOverNetworkSettings()
{
    const DesktopSettings& desktop = Desktop();
    CControllerConnection* connection = displayProgram_ ? displayProgram_->Connection() : nullptr;
    if (connection) {
        connection->SetPrimary(desktop.primaryHost.empty() ? nullptr : desktop.primaryHost.c_str(),
                               desktop.primaryPort);
        connection->SetSecondary(desktop.secondaryHost.empty() ? nullptr : desktop.secondaryHost.c_str(),
                                 desktop.secondaryPort);
    }
    const std::string primary = host::Utf16ToUtf8Cut(desktop.primaryHost, kTwTunHostBytes);
    const std::string secondary = host::Utf16ToUtf8Cut(desktop.secondaryHost, kTwTunHostBytes);
    // An empty secondary host is passed as null, an empty primary one as an empty string. The call
    // is made without a connection too, with 0 as the last argument.
    TwTunSetHosts(primary.c_str(), uint16_t(desktop.primaryPort), secondary.empty() ? nullptr : secondary.c_str(),
                  uint16_t(desktop.secondaryPort), connection && connection->UseLocalNetwork() ? 1 : 0);
}

// The new digest becomes the saved credential only when the processor
// confirms the change (the view's tunnel notice, code 3); until then the
// old one stays, in memory and stored.
void CMainWindow::OnChangePassword()
{
    const CControllerConnection* connection = displayProgram_ ? displayProgram_->Connection() : nullptr;
    if (!connection)
        return;
    CChangePasswordDialog dialog;
    dialog.savePassword = Desktop().savePassword;
    if (dialog.DoModal(m_hWnd) != host::IDOK || !dialog.ok)
        return;
    DesktopCredential oldDigest, newDigest;
    // The && stops at the first failure, so the tunnel is asked only when both digests were made
    // with this connection's salt.
    const bool digested =
        ChangeDigest(dialog.oldPassword, *connection, &oldDigest) && ChangeDigest(dialog.newPassword, *connection, &newDigest);
    if (digested && TwTunChangePassword(oldDigest.data(), newDigest.data()) == 0) {
        DesktopSettings& desktop = Desktop();
        // This is a copy, so it outlives the wipe of newDigest below.
        desktop.pendingCredential = newDigest;
        desktop.pendingSavePassword = dialog.savePassword;
        desktop.changePending = true;
    }
    // Reached on success and failure alike, so neither local digest is left behind in memory.
    SecureWipe(oldDigest.data(), oldDigest.size());
    SecureWipe(newDigest.data(), newDigest.size());
}

// Hides and disables the window while the program runs. Returns its exit code, or -1 when it did
// not start or the wait did not see it end. Start comes first, so a failure there leaves the
// window and the I/O monitor untouched.
int CMainWindow::RunProgramModal(const std::string& path)
{
    host::ChildProcess child;
    if (!child.Start(path))
        return -1;
    host::SetWindowPos(m_hWnd, host::HWND_NOTOPMOST, 0, 0, 0, 0,
                       host::SWP_NOMOVE | host::SWP_NOSIZE | host::SWP_NOACTIVATE);
    host::EnableWindow(m_hWnd, false);
    host::ShowWindow(m_hWnd, host::SW_HIDE);
    if (g_platform->ioMonitor)
        g_platform->ioMonitor->Close();
    FlushImages(true, true);
    // Set before the wait because messages are still dispatched during it, and OnKeyDown ignores
    // keys while this is true.
    externalProgramRunning_ = true;
    const bool ended = child.WaitWhileDispatching();
    const int exitCode = ended ? child.ExitCode() : -1;
    if (g_platform->ioMonitor)
        g_platform->ioMonitor->Open();
    // The window is shown and enabled before it is brought to the front, since a disabled window
    // cannot take the input.
    host::ShowWindow(m_hWnd, host::SW_SHOW);
    host::EnableWindow(m_hWnd, true);
    host::SetForegroundWindow(m_hWnd);
    const uint32_t code = g_platform->platformCode;
    // On these three platform codes the window stays out of the topmost group, as it was put
    // above; on the others it goes back on top.
    if (code != kPlatformQM27 && code != 28 && code != 29)
        host::SetWindowPos(m_hWnd, host::HWND_TOPMOST, 0, 0, 0, 0, host::SWP_NOMOVE | host::SWP_NOSIZE);
    externalProgramRunning_ = false;
    // Read again only after the program has ended, so that settings it stored are picked up, and
    // before ApplyIOOption runs.
    if (g_deviceSettings)
        g_deviceSettings->Load();
    g_platform->ApplyIOOption();
    return exitCode;
}

// Always on the UI thread: the keyword processor, the macro engine and the
// page display call it from there.
int CMainWindow::RunControlPanel()
{
    if (g_platform->platformCode != kPlatformQM27) {
        host::MessageBox(m_hWnd, u"The Control Panel is not available under the emulator.", u"Note",
                         host::MB_ICONINFORMATION);
        return -1;
    }
    // Only an absolute path that the user's settings name runs; without one
    // nothing does.
    std::u16string path;
    // The emptiness test must come before path[0] is read. A path of 1 to 256 UTF-16 units that
    // starts with a slash passes; "tools/panel" gives -1, the same result as a program that does
    // not start.
    if (host::RegistryReadString(host::RegistryRoot::CurrentUser, kControlPanelKey, kControlPanelValue, &path) !=
            host::RegistryStatus::Ok ||
        path.size() > kControlPanelPathChars || path.empty() || path[0] != u'/')
        return -1;
    return RunProgramModal(host::Utf16ToUtf8(path));
}

bool CMainWindow::IsTunnelTransportEnabled() const
{
    // The leading :: picks the free function; without it the name would find this member, which
    // takes no argument.
    return ::IsTunnelTransportEnabled(displayProgram_ ? displayProgram_->Connection() : nullptr);
}

void CMainWindow::ReadBuildStrings()
{
    // build_ keeps its values when there is no path, the file cannot be read or ParseTimeStamp
    // refuses it.
    const std::optional<std::string> path = host::DevicePath(kTimeStampPath);
    std::vector<uint8_t> file;
    if (path && host::ReadWholeFile(*path, &file))
        ParseTimeStamp(file, &build_);
}

// Treats each buffer as a fixed-size field: with length 8, "abc" is followed by five zeros, while
// a text of 8 bytes or more fills the field with no terminating zero. A null buffer is skipped.
void CMainWindow::GetTimeStampStrings(char* out1, uint32_t length1, char* out2, uint32_t length2) const
{
    auto copy = [](const std::string& text, char* out, uint32_t length) {
        if (!out)
            return;
        std::memset(out, 0, length);
        std::memcpy(out, text.data(), std::min<size_t>(text.size(), length));
    };
    copy(build_.first, out1, length1);
    copy(build_.second, out2, length2);
}
