// The main window's commands: the context menu by platform and flag bits,
// Copy Screenshot at the program's size, the Settings sheet applied to the
// window and saved, the external-program runner with its message loop, the
// control panel, the build strings, and the low-memory monitor.
#include "shell/main_window.h"

#include "host/clipboard.h"
#include "host/dialogs.h"
#include "host/files.h"
#include "host/message_box.h"
#include "host/registry.h"
#include "host/shared_event.h"
#include "host/text.h"
#include "network/tunnel/controller_connection.h"
#include "panel/model/data_file.h"
#include "platform/platform.h"
#include "shell/desktop_settings.h"
#include "shell/device_settings.h"
#include "shell/dialogs.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/program_file.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/temp_home.h"
#include "tests/support/temp_runtime.h"
#include "tests/support/timer_settle.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::WaitUntil;

// Reduces a menu to its ids so that a whole menu compares as one list; a separator appears as 0.
std::vector<uint32_t> Ids(const std::vector<host::MenuItem>& items)
{
    std::vector<uint32_t> ids;
    for (const host::MenuItem& item : items)
        ids.push_back(item.id);
    return ids;
}

TEST(ContextMenu, ItemsFollowThePlatformAndTheFlagBits)
{
    const uint32_t about = kCommandAbout, shot = kCommandCopyScreenshot, settings = kCommandSettings,
                   password = kCommandChangePassword, close = kCommandClose;
    // Settings and the password item need the desktop code and a connection; the first row has a
    // connection on a PC and still gets neither. Settings goes when its own flag is set or when
    // both pages are switched off, while one missing page leaves it in. Copy Screenshot is absent
    // on the desktop.
    const struct {
        uint32_t code;
        bool connection;
        uint32_t flags;
        std::vector<uint32_t> ids;
    } cases[] = {
        {kPlatformPc, true, 0, {about, 0, shot, 0, close}},
        {kPlatformQM27, false, 0, {about, 0, shot, 0, close}},
        {kPlatformDesktop, false, 0, {about, 0, close}},
        {kPlatformDesktop, true, 0, {about, 0, settings, 0, password, 0, close}},
        {kPlatformDesktop, true, kConnectionNoSettings, {about, 0, password, 0, close}},
        {kPlatformDesktop, true, kConnectionNoNetworkPage | kConnectionNoDisplayPage, {about, 0, password, 0, close}},
        {kPlatformDesktop, true, kConnectionNoNetworkPage, {about, 0, settings, 0, password, 0, close}},
        {kPlatformDesktop, true, kConnectionNoChangePassword, {about, 0, settings, 0, close}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ids(ContextMenuItems(c.code, c.connection, c.flags)), c.ids) << c.code << " " << c.flags;
    EXPECT_EQ(ContextMenuItems(kPlatformPc, false, 0).back().text, u"&Close\tAlt-F4");
}

// Copies the text without a terminating zero, so the parser has to stop at the length it is given.
std::vector<uint8_t> Bytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(TimeStamp, FourLinesGiveTheBuildStringsAndVersion)
{
    BuildStrings build;
    // The first line is skipped, the next two become the strings and the fourth the version. Only
    // the first string loses its line end.
    ASSERT_TRUE(ParseTimeStamp(Bytes("header\r\nBuild 2024-05-01 12:00:00 rel \r\nimage QM27\r\n3.21.7\r\n"), &build));
    EXPECT_EQ(build.first, "Build 2024-05-01 12:00:00 rel ") << "the blank stays, the line end goes";
    EXPECT_EQ(build.second, "image QM27\r\n");
    EXPECT_EQ(build.version, (std::array<uint32_t, 3>{3, 21, 7}));

    // Long lines are cut to the strings' sizes; a version of two numbers
    // leaves the third at 0.
    ASSERT_TRUE(ParseTimeStamp(Bytes("h\n" + std::string(40, 'a') + "\n" + std::string(25, 'b') + "\n4.5"), &build));
    EXPECT_EQ(build.first, std::string(kBuildString1Bytes, 'a'));
    EXPECT_EQ(build.second, std::string(kBuildString2Bytes, 'b'));
    // The structure still held 7 from the parse above, so the 0 shows that the missing number is
    // written and not left over. The last line also needs no line end.
    EXPECT_EQ(build.version, (std::array<uint32_t, 3>{4, 5, 0}));

    BuildStrings untouched;
    // The line end after the third line does not count as a fourth line. A version of 100 digits
    // and an empty file fail too, and the first string stays empty throughout.
    EXPECT_FALSE(ParseTimeStamp(Bytes("one\ntwo\nthree\n"), &untouched));
    EXPECT_FALSE(ParseTimeStamp(Bytes("1\n2\n3\n" + std::string(100, '9') + "\n"), &untouched));
    EXPECT_FALSE(ParseTimeStamp({}, &untouched));
    EXPECT_TRUE(untouched.first.empty());
}

// Runs a real main window on a program file written by the test, with nobody at the screen. Three
// hooks replace the user: message boxes are recorded and answered with OK, menus are recorded and
// answered with choice, and dialogs are handed to user. Tests set choice or user before they
// trigger a command, because the hooks run inside that call.
class CommandsTest : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        host::SetMessageBoxHook(
            [](host::HWND, std::u16string_view text, std::u16string_view caption, uint32_t, void* context) {
                // The hook lambdas capture nothing, so the fixture arrives through the context
                // pointer given when the hook was set.
                static_cast<CommandsTest*>(context)->boxes.push_back(std::u16string(caption) + u": " +
                                                                     std::u16string(text));
                return host::IDOK;
            },
            this);
        host::SetPopupMenuHook(
            [](host::HWND, int32_t, int32_t, std::span<const host::MenuItem> items, void* context) {
                auto* test = static_cast<CommandsTest*>(context);
                test->menus.emplace_back(items.begin(), items.end());
                // The returned id acts as the picked item; the default 0 picks nothing.
                return test->choice;
            },
            this);
        host::SetDialogHook(
            [](host::DialogSession& session, void* context) {
                auto* test = static_cast<CommandsTest*>(context);
                // Without a user function the dialog gets no input at all.
                if (test->user)
                    test->user(session);
            },
            this);
        host::ClearClipboard();
    }
    void TearDown() override
    {
        // The window goes first, while the platform and the hooks it may call still exist; the
        // platform's pointer is then cleared so that it does not dangle.
        window.reset();
        platform.mainWindow = nullptr;
        WindowTest::TearDown();
        // The hooks hold a pointer to this fixture, so they must be gone before it is destroyed.
        host::SetMessageBoxHook(nullptr, nullptr);
        host::SetPopupMenuHook(nullptr, nullptr);
        host::SetDialogHook(nullptr, nullptr);
        // The command line and the desktop settings are shared by the whole process and would
        // otherwise leak into the next test.
        CDataFile::SetCommandLine({});
        ResetDesktopSettings();
    }

    void Start(DisplayProgramWriter& writer)
    {
        // The program file is in place and the platform knows the window before CreateMainWindow
        // runs. A failed assertion here leaves only this helper; the calling test goes on.
        quarro::test::UseProgramFile(writer.Bytes(), home.Path());
        window = std::make_unique<CMainWindow>();
        platform.mainWindow = window.get();
        ASSERT_TRUE(window->CreateMainWindow());
    }

    // A page of one red element at (10, 20, 40 x 30) on blue.
    void StartRedOnBlue(uint32_t model, uint32_t width, uint32_t height)
    {
        DisplayProgramWriter writer;
        writer.SetModel(model).SetScreen(width, height);
        // Elements are added before the page, because the page refers to them by the numbers
        // AddButton returns.
        const uint32_t red = writer.AddButton(
            ButtonFields{.x = 10, .y = 20, .width = 40, .height = 30, .fillColour = host::RGB(255, 0, 0)});
        writer.AddPage({.backgroundColour = host::RGB(0, 0, 255), .elements = {red}});
        Start(writer);
    }

    // The desktop edition whose connection allows no network.
    void StartDesktop(uint32_t extraFlags)
    {
        DisplayProgramWriter writer;
        writer.SetModel(kModelDesktop).SetScreen(640, 480);
        writer.Settings().processorTransport = 4;
        writer.SetConnection({.host = u"processor.example", .flags = kConnectionRemote | kConnectionNoNetwork | extraFlags});
        writer.AddPage({});
        // The settings key in the registry ends in this number written as its bytes, lowest first:
        // 0x1234 becomes 34120000.
        platform.instanceId = 0x1234;
        Start(writer);
    }

    std::string Script(const std::string& name, const std::string& body)
    {
        const std::string path = home.Path() + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the script is
        // complete on disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    quarro::test::TempHome home;
    quarro::test::TempRuntime runtime;
    CDeviceSettings deviceSettings;
    CPlatform platform;
    quarro::test::ResourceOverlay resources{{}};
    std::unique_ptr<CMainWindow> window;
    std::vector<std::u16string> boxes;
    std::vector<std::vector<host::MenuItem>> menus;
    uint32_t choice = 0;
    std::function<void(host::DialogSession&)> user;
};

// The clipboard gets a 32-bit bottom-up DIB of 44 + w x h x 4 bytes.
TEST_F(CommandsTest, CopyScreenshotPutsThePageOnTheClipboard)
{
    StartRedOnBlue(1, 480, 800);
    choice = kCommandCopyScreenshot;
    // SendMessage returns after the menu was answered and the command carried out, so the
    // clipboard can be read at once.
    host::SendMessage(window->m_hWnd, host::WM_CONTEXTMENU, 0, host::MAKELPARAM(5, 5));
    ASSERT_EQ(menus.size(), 1u);
    const std::vector<uint8_t> dib = host::ClipboardDib();
    ASSERT_EQ(dib.size(), 44u + 480u * 800u * 4u);
    auto u32 = [&](size_t offset) {
        return uint32_t(dib[offset]) | uint32_t(dib[offset + 1]) << 8 | uint32_t(dib[offset + 2]) << 16 |
               uint32_t(dib[offset + 3]) << 24;
    };
    // These are the fields of the Windows bitmap header: its size of 40, the width, the height
    // and, at offset 14, the bits per pixel. A positive height means that the bottom row comes
    // first.
    EXPECT_EQ(u32(0), 40u);
    EXPECT_EQ(u32(4), 480u);
    EXPECT_EQ(u32(8), 800u);
    EXPECT_EQ(dib[14], 32);
    // Bottom-up rows of blue, green, red: (20, 30) is red, (200, 5) blue.
    auto pixel = [&](int32_t x, int32_t y) { return &dib[40 + (size_t(799 - y) * 480 + size_t(x)) * 4]; };
    EXPECT_EQ(std::vector<uint8_t>(pixel(20, 30), pixel(20, 30) + 3), (std::vector<uint8_t>{0, 0, 0xFF}));
    EXPECT_GE(pixel(200, 5)[0], 0xF0);
    EXPECT_EQ(pixel(200, 5)[2], 0);
}

TEST_F(CommandsTest, HalfScaleSkinStillCopiesTheFullSize)
{
    std::vector<quarro::test::TestResource> skin = {
        {"BITMAP", 20008, quarro::test::SkinPng(240, 200, host::POINT{20, 30}, 10)}};
    quarro::test::ResourceOverlay overlay(skin);
    StartRedOnBlue(31, 320, 240);
    // Without a skin the window would not be scaled, and the checks below would prove nothing.
    ASSERT_TRUE(window->IsSkinned());
    window->OnCopyScreenshot();
    const std::vector<uint8_t> dib = host::ClipboardDib();
    // The size follows the program's 320 x 240 screen and not the 240 x 200 skin: 307200 bytes of
    // pixels plus 44.
    ASSERT_EQ(dib.size(), 44u + 320u * 240u * 4u);
    // Looks at the red byte, the third of the pixel, at (20, 30) inside the element. The row is
    // counted from the bottom, 239 - 30 = 209.
    EXPECT_EQ(dib[40 + (size_t(239 - 30) * 320 + 20) * 4 + 2], 0xFF);
}

TEST_F(CommandsTest, NoContextMenuWithFlagBit7)
{
    StartDesktop(kConnectionNoContextMenu);
    // Not even an empty menu may be shown: the hook would have recorded it.
    host::SendMessage(window->m_hWnd, host::WM_CONTEXTMENU, 0, 0);
    EXPECT_TRUE(menus.empty());
}

// The tunnel's processor gets the Network page; its OK is saved and
// applied to the window: topmost, no frame.
TEST_F(CommandsTest, SettingsSheetChangesAreSavedAndApplied)
{
    StartDesktop(0);
    EXPECT_TRUE(window->IsTunnelTransportEnabled());
    size_t pages = 0;
    // Runs while the sheet is open, inside the SendMessage below, so the captured locals are still
    // alive and pages is filled when that call returns.
    user = [&](host::DialogSession& d) {
        pages = d.PageCount();
        // Pages count from 0, so this is the third and last one. The clicks invert the boxes:
        // topmost goes on, title bar and border go off.
        d.SelectPage(2);
        d.Click(kIdAlwaysOnTop);
        d.Click(kIdTitleBar);
        d.Click(kIdBorder);
        d.Click(host::IDOK);
    };
    choice = kCommandSettings;
    host::SendMessage(window->m_hWnd, host::WM_CONTEXTMENU, 0, 0);
    EXPECT_EQ(pages, 3u);
    EXPECT_TRUE(Desktop().alwaysOnTop);
    const uint32_t style = uint32_t(host::GetWindowLongPtr(window->m_hWnd, host::GWL_STYLE));
    EXPECT_EQ(style & host::WS_CAPTION, 0u);
    EXPECT_TRUE(host::GetWindowLongPtr(window->m_hWnd, host::GWL_EXSTYLE) & host::WS_EX_TOPMOST);
    uint32_t saved = 0;
    // Reads the registry directly, since the settings object in memory would show the change even
    // if nothing had been saved.
    EXPECT_EQ(host::RegistryReadDword(host::RegistryRoot::CurrentUser, u"Software\\Orvanta\\Skrimo\\34120000",
                                      u"AlwaysOnTop", &saved),
              host::RegistryStatus::Ok);
    EXPECT_EQ(saved, 1u);
}

// A window minimised when the program ends comes back, normal, where it
// was; the desktop edition is then not centred.
TEST_F(CommandsTest, SavedPlacementIsRestoredAtTheNextStart)
{
    StartDesktop(0);
    // SWP_NOSIZE makes the two zeros for the size irrelevant; only the position changes.
    host::SetWindowPos(window->m_hWnd, nullptr, 70, 80, 0, 0, host::SWP_NOSIZE | host::SWP_NOZORDER);
    host::ShowWindow(window->m_hWnd, host::SW_MINIMIZE);
    EXPECT_FALSE(window->KeepsSavedPlacement());
    window->DestroyWindow();
    window.reset();
    std::vector<uint8_t> stored;
    // Read only after the window is destroyed, when the placement has been stored.
    ASSERT_EQ(host::RegistryReadBinary(host::RegistryRoot::CurrentUser, u"Software\\Orvanta\\Skrimo\\34120000",
                                       u"WindowPlacement", &stored),
              host::RegistryStatus::Ok);
    WindowPlacement placement;
    ASSERT_TRUE(DecodeWindowPlacement(stored, &placement));
    // The window was minimised at the end, but the stored command is the normal one, so the next
    // start does not come up minimised.
    EXPECT_EQ(placement.showCommand, uint32_t(kShowCommandNormal));

    // Clears the window system as the end of a process would. The temporary home stays, and with
    // it the registry from which the second start reads the placement.
    host::ShutdownWindows();
    StartDesktop(0);
    EXPECT_TRUE(window->KeepsSavedPlacement());
    host::RECT rect;
    host::GetWindowRect(window->m_hWnd, &rect);
    EXPECT_EQ(rect.left, 70);
    EXPECT_EQ(rect.top, 80);
    EXPECT_EQ(rect.right - rect.left, 640);
}

TEST_F(CommandsTest, FlagBit9LeavesTheNetworkPageOut)
{
    StartDesktop(kConnectionNoNetworkPage);
    size_t pages = 0;
    // Only counts the pages and presses nothing; without the flag the sheet has three.
    user = [&](host::DialogSession& d) { pages = d.PageCount(); };
    window->OnSettings();
    EXPECT_EQ(pages, 2u);
}

// While the program runs the window is hidden and disabled and its keys do
// nothing, but messages keep flowing; afterwards it comes back topmost.
TEST_F(CommandsTest, ExternalProgramRunsWhileMessagesFlow)
{
    DisplayProgramWriter writer;
    writer.SetScreen(320, 240);
    // The element leads to page 1, so a current page of 0 after the key press shows that the press
    // had no effect.
    const uint32_t key = writer.AddButton(ButtonFields{.x = int16_t(0xFF03), .width = -1, .height = -1, .targetPage = 1});
    writer.AddPage({.elements = {key}});
    writer.AddPage({});
    Start(writer);
    host::ShowWindow(window->m_hWnd, host::SW_SHOW);
    // Each default is the opposite of what is expected or an impossible page, so the checks also
    // fail if the probe never ran.
    struct Seen {
        bool visible = true, enabled = true, running = false;
        uint32_t page = 99;
    } seen;
    quarro::test::RecordingWindow probe;
    ASSERT_TRUE(probe.CreateTop(host::RECT{0, 0, 5, 5}));
    probe.handler = [&](host::UINT message, host::WPARAM, host::LPARAM) -> std::optional<host::LRESULT> {
        if (message != host::WM_USER)
            return std::nullopt;
        // The key is sent before the state is read, so a page change would already be visible in
        // it.
        host::SendMessage(window->m_hWnd, host::WM_KEYDOWN, host::VK_F8, 0);
        seen = {host::IsWindowVisible(window->m_hWnd), host::IsWindowEnabled(window->m_hWnd),
                window->ExternalProgramRunning(), window->View().CurrentPage()};
        return 0;
    };
    // Posted before the program starts, so the message can be dispatched only by the loop inside
    // RunProgramModal.
    host::PostMessage(probe.m_hWnd, host::WM_USER, 0, 0);
    const std::string flag = home.Path() + "/ran";
    // The pause gives that loop time to deliver the probe's message. The result is the program's
    // exit code, and the file shows that the script got past the pause.
    EXPECT_EQ(window->RunProgramModal(Script("child.sh", "sleep 0.3; touch " + flag + "; exit 7")), 7);
    EXPECT_TRUE(host::FileExists(flag));
    EXPECT_FALSE(seen.visible);
    EXPECT_FALSE(seen.enabled);
    EXPECT_TRUE(seen.running);
    EXPECT_EQ(seen.page, 0u) << "keys are ignored meanwhile";
    EXPECT_TRUE(host::IsWindowVisible(window->m_hWnd));
    EXPECT_TRUE(host::IsWindowEnabled(window->m_hWnd));
    EXPECT_FALSE(window->ExternalProgramRunning());
    EXPECT_TRUE(host::GetWindowLongPtr(window->m_hWnd, host::GWL_EXSTYLE) & host::WS_EX_TOPMOST);

    // A program that cannot be started and a path that is not absolute both give -1.
    EXPECT_EQ(window->RunProgramModal(home.Path() + "/missing"), -1);
    EXPECT_EQ(window->RunProgramModal("relative/path"), -1);
}

TEST_F(CommandsTest, QuitDuringAnExternalProgramEndsTheWaitAndThenTheLoop)
{
    StartRedOnBlue(1, 320, 240);
    // The quit message is waiting before the program starts, so the modal loop meets it while the
    // script still sleeps. The result is then -1 and not an exit code.
    host::PostQuitMessage(3);
    EXPECT_EQ(window->RunProgramModal(Script("slow.sh", "sleep 1")), -1);
    EXPECT_TRUE(host::IsWindowEnabled(window->m_hWnd));
    host::MSG message;
    // The loop has to pass the quit on with its code: GetMessage returns 0 again, with 3 in
    // wParam. Otherwise the program's main loop would keep running.
    EXPECT_EQ(host::GetMessage(&message), 0);
    EXPECT_EQ(message.wParam, 3u);
}

TEST_F(CommandsTest, ControlPanelRunsOnlyAConfiguredAbsolutePathOnPlatform13)
{
    StartRedOnBlue(1, 320, 240);
    // The default platform is not code 13, so a note is shown and nothing is started.
    EXPECT_EQ(window->RunControlPanel(), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Note: The Control Panel is not available under the emulator.");

    platform.platformCode = kPlatformQM27;
    EXPECT_EQ(window->RunControlPanel(), -1) << "nothing configured, nothing runs";
    host::RegistryWriteString(host::RegistryRoot::CurrentUser, u"Software\\Orvanta", u"DashelPath",
                              u"C:\\windows\\Dashel.exe");
    // A path with a drive letter does not begin with a slash, so it is not absolute here and is
    // refused.
    EXPECT_EQ(window->RunControlPanel(), -1);
    const std::string panel = Script("panel.sh", "exit 4");
    host::RegistryWriteString(host::RegistryRoot::CurrentUser, u"Software\\Orvanta", u"DashelPath",
                              host::Utf8ToUtf16(panel));
    EXPECT_EQ(window->RunControlPanel(), 4);
    // Still the one note from the start: failures on platform code 13 show no box.
    EXPECT_EQ(boxes.size(), 1u);
    // On platform code 13 the window is not made topmost afterwards.
    EXPECT_FALSE(host::GetWindowLongPtr(window->m_hWnd, host::GWL_EXSTYLE) & host::WS_EX_TOPMOST);
}

TEST_F(CommandsTest, BuildStringsComeFromTheDeviceFileOnPlatform13)
{
    // Maps the device's path to a file on this machine, where the test can write it.
    const std::optional<std::string> path = host::DevicePath(kTimeStampPath);
    ASSERT_TRUE(path);
    host::WriteFileAtomic(*path, Bytes("x\r\nfirst build text\r\nsecond\r\n1.2.3\r\n"));
    // Set before the window is created, so that the device file is already the one to use at that
    // point.
    platform.platformCode = kPlatformQM27;
    StartRedOnBlue(1, 320, 240);
    char first[31] = {'?'}, second[8] = {'?'};
    // The first array has 31 bytes but 30 are offered, so its last byte stays 0. The second is
    // filled completely by the 8 characters of its text and has no terminator, which is why it is
    // compared by length.
    window->GetTimeStampStrings(first, 30, second, sizeof second);
    // The line end that ParseTimeStamp takes off the first string is present again in this copy.
    EXPECT_STREQ(first, "first build text\r\n");
    EXPECT_EQ(std::string(second, sizeof second), std::string("second\r\n", 8)) << "a fixed-length copy";
    EXPECT_EQ(window->Build().version, (std::array<uint32_t, 3>{1, 2, 3}));
}

// Another process of the user sets "ZYLApplicationProcessShutdown": the
// window closes in order. The low-memory signal flushes the pictures on the
// UI thread.
TEST_F(CommandsTest, ShutdownEventFromAnotherProcessClosesTheWindow)
{
    DisplayProgramWriter writer;
    writer.SetScreen(64, 48);
    const uint32_t image = writer.AddImage(2, 8, 8);
    const uint32_t element = writer.AddButton(ButtonFields{.width = 8, .height = 8, .image = int32_t(image)});
    writer.AddPage({.elements = {element}});
    Start(writer);
    // Lets the window paint, which is what realises the picture.
    host::DispatchPendingMessages();
    // Must hold before the signal, or the wait below would succeed on a picture that was never
    // there.
    ASSERT_TRUE(window->DisplayProgram()->Image(0)->IsRealized());
    // The flush happens on the UI thread, so it needs the messages dispatched in the wait below.
    window->LowMemoryMonitor().SignalLowMemory();
    ASSERT_TRUE(WaitUntil([&] {
        host::DispatchPendingMessages();
        return !window->DisplayProgram()->Image(0)->IsRealized();
    }));

    // Setting the event fails when nobody listens, as the last check shows, so the monitor must be
    // waiting before it is set.
    ASSERT_TRUE(window->LowMemoryMonitor().WaitListening(5000));
    ASSERT_TRUE(host::SetSharedEvent(kProcessShutdownEventName));
    ASSERT_TRUE(WaitUntil([&] {
        host::DispatchPendingMessages();
        return !host::IsWindow(window->m_hWnd);
    }));
    EXPECT_FALSE(host::SetSharedEvent(kProcessShutdownEventName)) << "nobody listens once the window is gone";
}

} // namespace
