/*
 * Drives the main window from a display program file to a live window, and checks what it shows,
 * stores and leaves behind. A typical test writes a program into a temporary home, creates a
 * CMainWindow on a headless screen, then reads window styles, surface pixels, message boxes and
 * the shared platform object. Much of the state involved is global (command line, registry, cursor
 * count, named events), so the fixture resets part of it and looping tests undo the rest
 * themselves. Settings must be in place before CreateMainWindow, and loops destroy the window
 * before calling ShutdownWindows.
 */
#include "shell/main_window.h"

#include "host/message_box.h"
#include "host/registry.h"
#include "host/single_instance.h"
#include "host/text.h"
#include "network/transports/ethx.h"
#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "platform/platform.h"
#include "platform/win_timer.h"
#include "shell/device_settings.h"
#include "shell/program_start.h"
#include "shell/skin.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/process_threads.h"
#include "tests/support/processor_simulator.h"
#include "tests/support/program_file.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/temp_home.h"
#include "tests/support/temp_runtime.h"
#include "tests/support/timer_settle.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

namespace {

using quarro::test::DisplayProgramWriter;
using quarro::test::ResourceOverlay;
using quarro::test::SurfacePixels;
using quarro::test::ThreadsNamed;
using quarro::test::WaitUntil;

// One message box as the fixture's hook saw it. The strings are owned copies, because the hook
// receives only views of the caller's text.
struct ShownBox {
    std::u16string text;
    std::u16string caption;
    uint32_t type;
};

// Lets a unique_ptr own a GDI bitmap, which has to go back through DeleteObject and not through
// delete. A null pointer never reaches this operator.
struct BitmapDeleter {
    void operator()(host::GdiBitmap* bitmap) const { host::DeleteObject(bitmap); }
};
using Bitmap = std::unique_ptr<host::GdiBitmap, BitmapDeleter>;

// Places in the test skins where the emulated screen starts. They reappear as the left and top of
// the expected view: a 120x160 screen at {37, 52} gives {37, 52, 157, 212}.
constexpr host::POINT kShapedMarker{37, 52};
constexpr host::POINT kHalfScaleMarker{20, 30};

// Skins for models whose housings the program does not carry: model 6
// (shaped) and model 31 (shaped, half scale).
std::vector<quarro::test::TestResource> TestSkins()
{
    // The sizes 200x300 and 240x200 are also the window sizes expected for models 6 and 31, so a
    // change here must be carried into the case tables and the press points.
    return {
        {"BITMAP", 20000, quarro::test::SkinPng(200, 300, kShapedMarker, 20)},
        {"BITMAP", 20008, quarro::test::SkinPng(240, 200, kHalfScaleMarker, 10)},
    };
}

// Holds the surroundings a main window needs and captures its message boxes. The window is not
// handed the platform object, yet its effects are read from the fixture's one, so each test works
// on that single shared instance.
class MainWindowTest : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        // The hook answers IDOK at once, so no test waits for a user. It carries a raw pointer to
        // the fixture, and TearDown has to remove it before the boxes vector dies.
        host::SetMessageBoxHook(
            [](host::HWND, std::u16string_view text, std::u16string_view caption, uint32_t type, void* context) {
                auto* test = static_cast<MainWindowTest*>(context);
                test->boxes.push_back({std::u16string(text), std::u16string(caption), type});
                return host::IDOK;
            },
            this);
        host::SetHeadlessScreenSize(1920, 1080);
        // The desktop edition starts the Ethernet transport: keep it, and
        // its discovery broadcasts, on the loopback interface.
        const uint8_t loopback[4] = {127, 0, 0, 1};
        // Two distinct ports are needed, one for plain traffic and one for discovery. The size
        // check below stops SetUp before a short list could be indexed.
        const auto ports = quarro::test::PickFreeUdpPorts(2, loopback);
        ASSERT_EQ(ports.size(), 2u);
        std::memcpy(ethernet.bindAddress, loopback, 4);
        // Own and peer ports are set to the same number, so the transport sends to the port number
        // it listens on.
        ethernet.plainPort = ethernet.peerPlainPort = ports[0];
        ethernet.discoveryPort = ethernet.peerDiscoveryPort = ports[1];
        // The only broadcast target is a second loopback address, different from the one bound
        // above.
        ethernet.broadcastTargets[0] = 0x7F000002;
        ethernet.broadcastTargetCount = 1;
        // The configuration is a member and not a local of SetUp, so the pointer stays valid for
        // the whole test, until TearDown withdraws it.
        EthxSetNetworkConfig(&ethernet);
    }

    // Undoes the global state in SetUp and in the tests, also after a failed assertion has cut a
    // test short.
    void TearDown() override
    {
        // The base class goes first, so whatever it takes down still finds the hook and the
        // loopback configuration in place.
        WindowTest::TearDown();
        EthxSetNetworkConfig(nullptr);
        host::SetMessageBoxHook(nullptr, nullptr);
        host::SetHeadlessScreenSize(1920, 1080);
        // The command line and the two flags below are globals that outlive the fixture. Left set,
        // they would steer the next test's window into device or test mode, or to a file that is
        // gone.
        CDataFile::SetCommandLine({});
        g_devicePath = false;
        g_testMode = false;
    }

    void UseProgram(DisplayProgramWriter& writer) { UseBytes(writer.Bytes()); }

    // Takes raw bytes so that a test can also supply a damaged program, which the writer would not
    // produce.
    void UseBytes(const std::vector<uint8_t>& bytes) { quarro::test::UseProgramFile(bytes, home.Path()); }

    // The platform context as a new process has it.
    void ResetPlatform()
    {
        // Creating a window changes these fields: the model table expects codes 11 and 12 and
        // several capability words. A loop that skipped this reset would start a case with the
        // results of the one before.
        platform.platformCode = kPlatformPc;
        platform.capabilityFlags = kDefaultCapabilities;
        platform.SetTitle(nullptr);
    }

    // ShowCursor returns the count after its change, so the current value is read by raising it
    // and taking one off. From 0 the first call returns 1, the result is 0, and the second call
    // brings the count back to 0.
    int CursorCount()
    {
        const int count = host::ShowCursor(true) - 1;
        host::ShowCursor(false);
        return count;
    }

    // Declared first and therefore destroyed last, so the directory outlasts the other members.
    quarro::test::TempHome home;
    CDeviceSettings deviceSettings;
    CPlatform platform;
    ResourceOverlay resources{TestSkins()};
    // In order of appearance. Tests that loop over several failures clear it themselves, since it
    // is emptied only with the fixture.
    std::vector<ShownBox> boxes;
    EthxNetworkConfig ethernet;
};

host::RECT WindowRect(host::HWND hwnd)
{
    host::RECT rect;
    host::GetWindowRect(hwnd, &rect);
    return rect;
}

// WS_CAPTION is two bits, one of which is WS_BORDER. The masked value therefore tells three frames
// apart: WS_CAPTION for a title bar, WS_BORDER for a plain border and 0 for none.
uint32_t FrameStyle(host::HWND hwnd)
{
    return uint32_t(host::GetWindowLongPtr(hwnd, host::GWL_STYLE)) & host::WS_CAPTION;
}

TEST_F(MainWindowTest, EachModelKindGetsItsTitleSizeViewAndCapabilities)
{
    // The housing for model 82 comes from the program's own resources, so its size and screen
    // position are measured here and not written into the table. A redrawn picture then needs no
    // change to the test.
    const Bitmap framedSkin(LoadBitmapResource(20016));
    ASSERT_TRUE(framedSkin);
    host::BITMAP framed;
    host::GetObject(framedSkin.get(), &framed);
    const host::POINT framedScreen = FindScreenMarker(framedSkin.get());

    // For a skinned model the window has the skin's size and the view starts at the marker. Model
    // 31 shows its screen at half scale: 320x240 becomes 160x120, and from {20, 30} that ends at
    // {180, 150}. Without a skin, window and view both have the program's screen size.
    const struct {
        uint32_t model;
        int32_t screenWidth, screenHeight;
        std::u16string title;
        int32_t windowWidth, windowHeight;
        host::RECT view;
        uint32_t capabilities;
        uint32_t frame;
        bool skinned;
        uint32_t platformCode;
        bool trueColour;
    } cases[] = {
        {6, 120, 160, u"ZYL QM26 Emulator", 200, 300, {37, 52, 157, 212}, 0x18, 0, true, 11, false},
        {31, 320, 240, u"ZYL QM12 Emulator", 240, 200, {20, 30, 180, 150}, 0x1218, 0, true, 11, false},
        {82, 480, 640, u"ZYL QM2 Emulator", framed.bmWidth, framed.bmHeight,
         {framedScreen.x, framedScreen.y, framedScreen.x + 480, framedScreen.y + 640}, 0x218, host::WS_CAPTION, true,
         11, false},
        // A framed model whose housing the program lacks is shown unskinned.
        {24, 320, 240, u"ZYL QM20 Emulator", 320, 240, {0, 0, 320, 240}, 0x18, host::WS_CAPTION, false, 11, false},
        {14, 640, 480, u"ZYL QM25 Emulator", 640, 480, {0, 0, 640, 480}, 0x18, host::WS_CAPTION, false, 11, false},
        {43, 800, 480, u"ZYL QM24 Emulator", 800, 480, {0, 0, 800, 480}, 0x18, host::WS_CAPTION, false, 11, true},
        {21, 1024, 768, u"ZYL Skrimo", 1024, 768, {0, 0, 1024, 768}, 0x18, host::WS_CAPTION, false, 12, true},
        {94, 800, 600, u"", 800, 600, {0, 0, 800, 600}, 0x218, host::WS_CAPTION, false, 11, false},
        {1, 800, 480, u"", 800, 480, {0, 0, 800, 480}, 0x18, host::WS_CAPTION, false, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ResetPlatform();
        DisplayProgramWriter writer;
        writer.SetModel(c.model).SetScreen(uint32_t(c.screenWidth), uint32_t(c.screenHeight));
        writer.AddPage({});
        UseProgram(writer);
        CMainWindow window;
        const host::HWND hwnd = window.CreateMainWindow();
        ASSERT_TRUE(hwnd);
        EXPECT_EQ(host::GetClassName(hwnd), u"ZYLQuarroAppFrame");
        EXPECT_EQ(host::GetWindowText(hwnd), c.title);
        // This is the outer rectangle. Cases with a caption expect exactly the screen size too, so
        // the frame must not add to it.
        const host::RECT rect = WindowRect(hwnd);
        EXPECT_EQ(rect.right - rect.left, c.windowWidth);
        EXPECT_EQ(rect.bottom - rect.top, c.windowHeight);
        EXPECT_EQ(window.ViewRect(), c.view);
        EXPECT_EQ(platform.capabilityFlags, c.capabilities);
        EXPECT_EQ(platform.platformCode, c.platformCode);
        EXPECT_EQ(FrameStyle(hwnd), c.frame);
        EXPECT_EQ(window.IsSkinned(), c.skinned);
        EXPECT_EQ(window.TrueColour(), c.trueColour);
        EXPECT_TRUE(boxes.empty());
        // The window is destroyed explicitly, while its object still lives, and only then is the
        // window system shut down for the next model.
        window.DestroyWindow();
        host::ShutdownWindows();
    }
}

TEST_F(MainWindowTest, TheDesktopEditionTakesItsTitleFromTheInstanceRecord)
{
    DisplayProgramWriter writer;
    writer.SetModel(kModelDesktop).SetScreen(640, 480);
    writer.AddPage({});
    UseProgram(writer);
    // Has to precede CreateMainWindow, which is where the window gets its title. The desktop model
    // has no fixed name, unlike the emulator models in the table above.
    platform.SetTitle(u"Kitchen panel");
    CMainWindow window;
    ASSERT_TRUE(window.CreateMainWindow());
    EXPECT_EQ(host::GetWindowText(window.m_hWnd), u"Kitchen panel");
}

// A shaped window shows through its skin's key colour: colour-keyed unless
// "Enable Layered Window" is 0, cut to the skin's region then. Either way a
// press on the key colour misses the window and one on the housing reaches
// it. A key-colour spot drawn on the housing and a corner drawn over tell
// the two apart: the key follows the pixels shown, the region the skin.
TEST_F(MainWindowTest, AShapedWindowIsCutToItsSkin)
{
    // An absent registry value must act like 1, so it is a case of its own, held as nullopt.
    const struct {
        const char* name;
        std::optional<uint32_t> enableLayered;
        bool layered;
    } cases[] = {{"absent", std::nullopt, true}, {"1", 1, true}, {"0", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is either written or deleted in each pass, so no case depends on what an
        // earlier one left in the registry.
        if (c.enableLayered)
            ASSERT_TRUE(host::RegistryWriteDword(host::RegistryRoot::CurrentUser, kEmulatorKey,
                                                 kEnableLayeredWindowValue, *c.enableLayered));
        else
            host::RegistryDeleteValue(host::RegistryRoot::CurrentUser, kEmulatorKey, kEnableLayeredWindowValue);
        DisplayProgramWriter writer;
        writer.SetModel(6).SetScreen(120, 160);
        writer.AddPage({});
        UseProgram(writer);
        CMainWindow window;
        const host::HWND hwnd = window.CreateMainWindow();
        ASSERT_TRUE(hwnd);
        host::ShowWindow(hwnd, host::SW_SHOW);
        host::UpdateWindow(hwnd);
        // Made after the skin is painted and drawing nothing itself, so the
        // skin's pixels stay on the surface under it.
        quarro::test::RecordingWindow cover;
        // The cover spans the whole 200x300 window. Presses that get through land on it, and its
        // message record shows whether a point was hit.
        cover.CreateChild(hwnd, {0, 0, 200, 300});
        host::DispatchPendingMessages();
        // These two rectangles hold the last two press points: (105, 15) lies in the key-coloured
        // spot, (197, 2) in the black corner. Moving one means moving the other.
        quarro::test::FillThroughWindowDC(cover.m_hWnd, {100, 10, 110, 20}, kSkinKeyColour);
        quarro::test::FillThroughWindowDC(cover.m_hWnd, {190, 0, 200, 10}, host::RGB(0, 0, 0));

        host::COLORREF key = 0;
        uint8_t alpha = 0;
        uint32_t flags = 0;
        // The call also serves as a test: it must fail for the window cut by a region, which has
        // no layered attributes.
        const bool hasKey = host::GetLayeredWindowAttributes(hwnd, &key, &alpha, &flags);
        EXPECT_EQ(hasKey, c.layered);
        EXPECT_EQ((host::GetWindowLongPtr(hwnd, host::GWL_EXSTYLE) & host::WS_EX_LAYERED) != 0, c.layered);
        if (hasKey) {
            EXPECT_EQ(key, host::RGB(255, 0, 255));
            EXPECT_EQ(flags, host::LWA_COLORKEY);
        }
        // The first four points give the same answer in both modes. Only the last two differ, and
        // they swap: with a colour key the drawn spot is a hole and the drawn corner is solid,
        // with a region it is the reverse.
        const struct {
            host::POINT point;
            bool hits;
        } presses[] = {
            {{2, 2}, false},                // outside, of the skin's key colour
            {{197, 297}, false},            // the opposite corner
            {{100, 5}, true},               // housing
            {{5, 150}, true},               // housing at the left edge
            {{105, 15}, !c.layered},        // key colour drawn on the housing
            {{197, 2}, c.layered},          // outside, drawn over
        };
        for (const auto& press : presses) {
            SCOPED_TRACE(testing::Message() << press.point.x << "," << press.point.y);
            // Cleared before each press, so the count below is 0 or 1 for this point alone. Button
            // down is followed by button up, so no button stays held into the next press.
            cover.messages.clear();
            host::InjectMouseButton(hwnd, press.point.x, press.point.y, host::MouseButton::Left, true);
            host::InjectMouseButton(hwnd, press.point.x, press.point.y, host::MouseButton::Left, false);
            host::DispatchPendingMessages();
            EXPECT_EQ(cover.Count(host::WM_LBUTTONDOWN), press.hits ? 1u : 0u);
        }
        window.DestroyWindow();
        host::ShutdownWindows();
    }
}

// Compares the window's surface with the page colour inside the view and, outside it, with the
// skin's pixels or white.
TEST_F(MainWindowTest, PaintsItsSkinOrWhite)
{
    constexpr host::COLORREF kPage = host::RGB(0, 0, 255);
    const Bitmap skin(LoadBitmapResource(20016));
    std::vector<uint32_t> skinPixels;
    int32_t width = 0, height = 0;
    // The pixels come back as one flat array with the top row first, so point (x, y) is found at y
    // * width + x. For (7, 300) that is 300 * width + 7.
    ASSERT_TRUE(ReadBitmapPixels(skin.get(), &skinPixels, &width, &height));
    const struct {
        uint32_t model;
        int32_t screenWidth, screenHeight;
    } cases[] = {{82, 480, 640}, {14, 320, 240}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        DisplayProgramWriter writer;
        writer.SetModel(c.model).SetScreen(uint32_t(c.screenWidth), uint32_t(c.screenHeight));
        writer.AddPage({.backgroundColour = kPage});
        UseProgram(writer);
        CMainWindow window;
        const host::HWND hwnd = window.CreateMainWindow();
        ASSERT_TRUE(hwnd);
        host::ShowWindow(hwnd, host::SW_SHOW);
        host::UpdateWindow(hwnd);
        host::DispatchPendingMessages();
        const SurfacePixels pixels(hwnd);
        const host::RECT view = window.ViewRect();
        for (const host::POINT point : {host::POINT{0, 0}, host::POINT{7, 300}, host::POINT{100, 800}}) {
            // One list of points serves both window sizes. Those beyond the smaller surface are
            // passed over, since they have no pixel to read.
            if (point.x >= pixels.Width() || point.y >= pixels.Height())
                continue;
            if (host::PtInRect(view, point)) {
                // The page view covers the screen, the skin's marker included.
                EXPECT_EQ(pixels.At(point.x, point.y), kPage);
            } else if (window.IsSkinned()) {
                EXPECT_EQ(pixels.At(point.x, point.y), skinPixels[size_t(point.y) * size_t(width) + size_t(point.x)]);
            } else {
                EXPECT_EQ(pixels.At(point.x, point.y), host::RGB(255, 255, 255));
            }
        }
        // The view's first pixel is where the skin carries its marker. Checking it for every case
        // shows that the page starts exactly there and not one pixel later.
        EXPECT_EQ(pixels.At(view.left, view.top), kPage);
        window.DestroyWindow();
        host::ShutdownWindows();
    }
}

TEST_F(MainWindowTest, ConnectionFlagsSetTheDesktopWindowOptions)
{
    // The program's screen is 1920x1080 in every case. Fullscreen drops the frame only when the
    // monitor has that same size; on 1280x1024 the caption stays. The no-border flag has an effect
    // only together with the no-title-bar flag.
    const struct {
        uint32_t flags;
        int32_t monitorWidth, monitorHeight;
        uint32_t frame;
        bool topmost;
        bool cursorHidden;
    } cases[] = {
        {0, 1920, 1080, host::WS_CAPTION, false, false},
        {kConnectionNoTitleBar, 1920, 1080, host::WS_BORDER, false, false},
        {kConnectionNoBorder, 1920, 1080, host::WS_CAPTION, false, false},
        {kConnectionNoTitleBar | kConnectionNoBorder, 1920, 1080, 0, false, false},
        {kConnectionFullscreen, 1920, 1080, 0, false, false},
        {kConnectionFullscreen, 1280, 1024, host::WS_CAPTION, false, false},
        {kConnectionAlwaysOnTop | kConnectionRemote, 1920, 1080, host::WS_CAPTION, true, false},
        {kConnectionHideCursor, 1920, 1080, host::WS_CAPTION, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ResetPlatform();
        // The monitor size is compared during creation, so it must be set before the window
        // exists.
        host::SetHeadlessScreenSize(c.monitorWidth, c.monitorHeight);
        DisplayProgramWriter writer;
        writer.SetModel(kModelDesktop).SetScreen(1920, 1080);
        writer.SetConnection({.flags = c.flags});
        writer.AddPage({});
        UseProgram(writer);
        // Read before the window is created, so that the check below sees a change and does not
        // depend on the absolute count.
        const int cursorBefore = CursorCount();
        CMainWindow window;
        const host::HWND hwnd = window.CreateMainWindow();
        ASSERT_TRUE(hwnd);
        EXPECT_EQ(FrameStyle(hwnd), c.frame);
        const bool topmost = host::GetWindowLongPtr(hwnd, host::GWL_EXSTYLE) & host::WS_EX_TOPMOST;
        EXPECT_EQ(topmost, c.topmost);
        EXPECT_EQ(CursorCount() < cursorBefore, c.cursorHidden);
        // The local network needs the firewall's authorisation, which every
        // program has here: no message.
        EXPECT_TRUE(boxes.empty());
        window.DestroyWindow();
        // Raises the count again after a case that lowered it; otherwise the cursor would stay
        // hidden for whatever runs next.
        if (c.cursorHidden)
            host::ShowCursor(true);
        host::ShutdownWindows();
    }
}

TEST(WindowOptions, ComeFromTheConnectionFlagWord)
{
    // Bits are written as shifts and not with the named constants, which ties the test to the
    // stored flag word. Bit 4 alone changes nothing, and the border goes only when bit 3 is set as
    // well. With all bits set each option takes its flagged value, and the unused bits do no harm.
    const struct {
        uint32_t flags;
        bool alwaysOnTop, titleBar, border, fullscreen, showCursor;
    } cases[] = {
        {0, false, true, true, false, true},
        {1u << 2, true, true, true, false, true},
        {1u << 3, false, false, true, false, true},
        {1u << 4, false, true, true, false, true},
        {(1u << 3) | (1u << 4), false, false, false, false, true},
        {1u << 5, false, true, true, true, true},
        {1u << 6, false, true, true, false, false},
        {0xFFFFFFFF, true, false, false, true, false},
    };
    for (const auto& c : cases) {
        const WindowOptions options = WindowOptionsFromConnection(c.flags);
        EXPECT_EQ(options.alwaysOnTop, c.alwaysOnTop) << c.flags;
        EXPECT_EQ(options.titleBar, c.titleBar) << c.flags;
        EXPECT_EQ(options.border, c.border) << c.flags;
        EXPECT_EQ(options.fullscreen, c.fullscreen) << c.flags;
        EXPECT_EQ(options.showCursor, c.showCursor) << c.flags;
    }
    // With true as second argument the frame goes, even though the default options would keep it.
    // With false, losing the title bar still leaves a border.
    EXPECT_EQ(UnskinnedFrameStyle(WindowOptions{}, true), 0u);
    EXPECT_EQ(UnskinnedFrameStyle(WindowOptions{.titleBar = false}, false), host::WS_BORDER);
}

// Checks that creation fails with one message box and leaves no program and no registered main
// window behind.
TEST_F(MainWindowTest, AMissingOrDamagedProgramFailsTheWindowWithAMessage)
{
    DisplayProgramWriter writer;
    writer.AddPage({});
    std::vector<uint8_t> damaged = writer.Bytes();
    // Only the second byte changes, so the file keeps its full length and fails on its content.
    // The three-byte file covers the opposite case, and the empty vector stands for a file that
    // does not exist.
    damaged[1] = 'X';
    const std::vector<std::vector<uint8_t>> programs = {{}, damaged, {1, 2, 3}};
    for (const std::vector<uint8_t>& bytes : programs) {
        boxes.clear();
        if (bytes.empty())
            CDataFile::SetCommandLine({u"quarro", u"-datafile", host::Utf8ToUtf16(home.Path() + "/none.dat")});
        else
            UseBytes(bytes);
        CMainWindow window;
        // Registered beforehand, so that the null check below proves that the failed creation
        // cleared the pointer.
        platform.mainWindow = &window;
        EXPECT_FALSE(window.CreateMainWindow());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, u"Error loading data file");
        EXPECT_EQ(boxes[0].caption, u"Application Error");
        EXPECT_EQ(boxes[0].type & host::kMessageBoxIconMask, host::MB_ICONERROR);
        EXPECT_EQ(window.DisplayProgram(), nullptr);
        // A pointer left here would outlive the window object, which dies at the end of this pass.
        EXPECT_EQ(platform.mainWindow, nullptr);
        EXPECT_EQ(platform.radioSwitch, 0);
        EXPECT_EQ(platform.rs485Switch, 1);
        host::ShutdownWindows();
    }
}

// Runs the whole start sequence against a missing file. It must return without entering a message
// loop that nothing would end.
TEST_F(MainWindowTest, ProgramStartEndsCleanlyWithoutAProgram)
{
    CDataFile::SetCommandLine({u"quarro", u"-datafile", host::Utf8ToUtf16(home.Path() + "/none.dat")});
    EXPECT_EQ(RunMainLoop(kShowNormal, u""), 0);
    EXPECT_EQ(platform.mainWindow, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    host::ShutdownWindows();
    // Only the platform code changes, while the command line still names the missing file. That is
    // enough to turn the exit code from 0 into kExitCreationFailedQM27.
    platform.platformCode = kPlatformQM27;
    EXPECT_EQ(RunMainLoop(kShowNormal, u""), kExitCreationFailedQM27);
}

TEST_F(MainWindowTest, DeviceModeWithoutAProgramShowsTheNotice)
{
    // The two widths lie on either side of the 640 used below and select the notice's two layouts.
    // The window itself stays 1024x600 for both.
    for (const int32_t screenWidth : {1920, 480}) {
        SCOPED_TRACE(screenWidth);
        host::SetHeadlessScreenSize(screenWidth, 800);
        // The switch selects device mode and no data file is named. In this mode a missing program
        // still yields a window, and no message box appears.
        CDataFile::SetCommandLine({u"quarro", u"-QM27"});
        CMainWindow window;
        platform.mainWindow = &window;
        const int cursorBefore = CursorCount();
        const host::HWND hwnd = window.CreateMainWindow();
        ASSERT_TRUE(hwnd);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(g_devicePath);
        EXPECT_EQ(WindowRect(hwnd), (host::RECT{0, 0, 1024, 600}));
        EXPECT_LT(CursorCount(), cursorBefore);
        EXPECT_TRUE(host::Event::OpenNamed(u"ZYLApplicationNoDataFile").IsSet());
        ASSERT_TRUE(window.ShowsInvalidProgramView());
        // The animation area is centred across the window: (474 + 550) / 2 is 512, half of 1024.
        EXPECT_EQ(window.InvalidProgramView().AnimationRect(), (host::RECT{474, 6, 550, 66}));
        // Without a program neither the network nor the page view is brought up; the notice is all
        // the window holds.
        EXPECT_FALSE(window.StartedNetwork());
        EXPECT_FALSE(platform.network->IsInitialised());
        EXPECT_FALSE(host::IsWindow(window.View().m_hWnd));

        host::ShowWindow(hwnd, host::SW_SHOW);
        host::DispatchPendingMessages();
        const SurfacePixels pixels(hwnd);
        // The logo's blue ring and the text's black ink, found by their
        // colours (the 16-bit back buffer rounds them).
        host::RECT logo{1024, 600, 0, 0}, text{1024, 600, 0, 0};
        // Both boxes start inside out, with left and top at the far edge and right and bottom at
        // 0, so the first matching pixel sets all four sides. If no pixel matches, the box stays
        // inside out and the IsRectEmpty checks below fail the test.
        for (int32_t y = 0; y < 600; ++y) {
            for (int32_t x = 0; x < 1024; ++x) {
                const host::COLORREF colour = pixels.At(x, y);
                const uint8_t red = host::GetRValue(colour), green = host::GetGValue(colour),
                              blue = host::GetBValue(colour);
                // The colour ranges cannot overlap, because the logo needs blue above 120 and the
                // text blue below 100. Pixels that fit neither, such as the white ground, count
                // for nothing.
                host::RECT* box = blue > 120 && red < 60 ? &logo
                                  : red < 100 && green < 100 && blue < 100 ? &text
                                                                           : nullptr;
                // Right and bottom are one past the pixel, as usual for a RECT. A single pixel at
                // (10, 20) gives {10, 20, 11, 21}.
                if (box)
                    *box = {std::min(box->left, x), std::min(box->top, y), std::max(box->right, x + 1),
                            std::max(box->bottom, y + 1)};
            }
        }
        EXPECT_EQ(pixels.At(2, 2), host::RGB(255, 255, 255));
        ASSERT_FALSE(host::IsRectEmpty(logo));
        ASSERT_FALSE(host::IsRectEmpty(text));
        if (screenWidth >= 640) {
            // Side by side, both centred vertically.
            EXPECT_LT(logo.right, text.left);
            // 300 is half the window's height of 600. The text gets a wider tolerance than the
            // logo because its box follows the ink of the letters and not the line height.
            EXPECT_NEAR((logo.top + logo.bottom) / 2, 300, 4);
            EXPECT_NEAR((text.top + text.bottom) / 2, 300, 16);
        } else {
            // The logo's middle at a quarter of the height, the text from
            // the middle down.
            EXPECT_NEAR((logo.left + logo.right) / 2, 512, 4);
            EXPECT_NEAR((logo.top + logo.bottom) / 2, 150, 4);
            EXPECT_GE(text.top, 300);
        }
        // Neither painting nor the timer leaves the resting state.
        const host::HWND view = window.InvalidProgramView().m_hWnd;
        // Sent directly, so the handler has finished when the call returns and no real timer has
        // to elapse. An empty update region afterwards shows that it asked for no repaint.
        host::SendMessage(view, host::WM_TIMER, kAnimationTimer, 0);
        EXPECT_EQ(window.InvalidProgramView().AnimationState(), 1);
        host::RECT update;
        EXPECT_FALSE(host::GetUpdateRect(view, &update));

        window.DestroyWindow();
        EXPECT_EQ(platform.mainWindow, nullptr);
        // Creation lowered the cursor count, as checked above. It is raised here so the second
        // width starts from the same value.
        host::ShowCursor(true);
        host::ShutdownWindows();
        // Cleared within the loop, so that the next pass again proves that creation sets the flag.
        g_devicePath = false;
    }
}

TEST_F(MainWindowTest, CreationCopiesTheProgramsSettings)
{
    // Written before the window is created, which is when the value is turned into g_testMode.
    host::RegistryWriteDword(host::RegistryRoot::LocalMachine, kZylKey, u"TestMode", 1);
    DisplayProgramWriter writer;
    writer.Settings().deviceId = 9;
    writer.Settings().zylAddr = 17;
    writer.Settings().processorTransport = 4;
    writer.AddPage({});
    UseProgram(writer);
    CMainWindow window;
    ASSERT_TRUE(window.CreateMainWindow());
    EXPECT_EQ(platform.deviceId, 9);
    EXPECT_EQ(platform.ownZylAddr, 17);
    EXPECT_EQ(platform.processorTransport, 4u);
    EXPECT_TRUE(g_testMode);
    // A loaded program sets this event and leaves the no-data-file event alone, the reverse of the
    // notice shown in device mode.
    EXPECT_TRUE(host::Event::OpenNamed(u"HDMIVideoComplete").IsSet());
    EXPECT_FALSE(host::Event::OpenNamed(u"ZYLApplicationNoDataFile").IsSet());
}

// The network starts before the view, which shows the program's first page
// at the device's screen; the destroy handler takes both down again.
TEST_F(MainWindowTest, CreationStartsTheNetworkAndThePageView)
{
    constexpr host::COLORREF kPage = host::RGB(0, 0, 255);
    constexpr host::COLORREF kButton = host::RGB(255, 0, 0);
    DisplayProgramWriter writer;
    writer.SetScreen(320, 240);
    // The button covers x 40 to 100 and y 30 to 80. Of the points read below, (70, 55) is its
    // centre, while (10, 10) and (300, 200) lie outside and must show the page.
    const uint32_t button = writer.AddButton({.x = 40, .y = 30, .width = 60, .height = 50, .fillColour = kButton});
    writer.AddPage({.backgroundColour = kPage, .elements = {button}});
    UseProgram(writer);
    CMainWindow window;
    const host::HWND hwnd = window.CreateMainWindow();
    ASSERT_TRUE(hwnd);
    EXPECT_TRUE(window.StartedNetwork());
    // Initialised and started are separate states: every window with a program initialises the
    // network, but the transport starts only with the registry value.
    EXPECT_TRUE(platform.network->IsInitialised());
    EXPECT_FALSE(platform.network->IsStarted()) << "no EnableSimControl";
    // The handle is kept in a local, so that it can still be tested after DestroyWindow.
    const host::HWND view = window.View().m_hWnd;
    ASSERT_TRUE(host::IsWindow(view));
    EXPECT_EQ(host::GetParent(view), hwnd);
    EXPECT_EQ(window.View().Program(), window.DisplayProgram());
    EXPECT_EQ(window.View().CurrentPage(), 0u);
    host::RECT client;
    host::GetClientRect(view, &client);
    EXPECT_EQ(client, (host::RECT{0, 0, 320, 240}));

    host::ShowWindow(hwnd, host::SW_SHOW);
    host::DispatchPendingMessages();
    const SurfacePixels pixels(hwnd);
    EXPECT_EQ(pixels.At(10, 10), kPage);
    EXPECT_EQ(pixels.At(70, 55), kButton);
    EXPECT_EQ(pixels.At(300, 200), kPage);

    window.DestroyWindow();
    EXPECT_FALSE(host::IsWindow(view));
    EXPECT_FALSE(window.StartedNetwork());
    EXPECT_FALSE(platform.network->IsInitialised());
}

// With "EnableSimControl" the Ethernet transport runs while the window
// lives; its reader thread is gone after the destroy handler, and also when
// the window object goes without one.
TEST_F(MainWindowTest, TheNetworkRunsForTheWindowsLife)
{
    // Set once before the loop, as both passes need the transport to start.
    host::RegistryWriteDword(host::RegistryRoot::LocalMachine, kZylKey, kEnableSimControlValue, 1);
    DisplayProgramWriter writer;
    writer.AddPage({});
    UseProgram(writer);
    for (const bool destroyHandler : {true, false}) {
        SCOPED_TRACE(destroyHandler);
        {
            // The inner block ends the object's life before the checks that follow. In the second
            // pass no DestroyWindow call is made, so the destructor alone has to stop the network.
            CMainWindow window;
            ASSERT_TRUE(window.CreateMainWindow());
            EXPECT_TRUE(platform.network->IsEthernetRunning());
            EXPECT_EQ(ThreadsNamed("EthxReader"), 1u);
            if (destroyHandler)
                window.DestroyWindow();
        }
        EXPECT_FALSE(platform.network->IsEthernetRunning());
        EXPECT_FALSE(platform.network->IsInitialised());
        // Polled, not read once, because a thread can stay listed for a moment after it has been
        // told to end.
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("EthxReader") == 0; })) << "the reader thread stays";
        host::ShutdownWindows();
    }
}

TEST_F(MainWindowTest, StuckKeysAreReported)
{
    // The event must exist and be set before the window is created, and this local keeps it alive
    // meanwhile. The keys are a warning only: creation still has to succeed.
    host::Event stuck = host::Event::CreateNamed(u"KEYPAD_KEY_STUCK", true, true);
    DisplayProgramWriter writer;
    writer.AddPage({});
    UseProgram(writer);
    CMainWindow window;
    ASSERT_TRUE(window.CreateMainWindow());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Stuck keypad key(s) detected. Some keys may not function properly.");
    EXPECT_EQ(boxes[0].caption, u"Hardware Error");
}

// Covers the two independent groups, images from the program and frames fetched at run time. Each
// flush must leave the other group's decoded pixels alone.
TEST_F(MainWindowTest, FlushingReleasesDecodedImagesAndKeepsTheirEntries)
{
    DisplayProgramWriter writer;
    writer.AddImage(kImageRgb565, 4, 3);
    writer.AddPage({});
    UseProgram(writer);
    CMainWindow window;
    ASSERT_TRUE(window.CreateMainWindow());
    CDisplayImage* image = window.DisplayProgram()->Image(0);
    ASSERT_TRUE(image && image->Realize());
    // Eight bytes are exactly one 2x2 frame at two bytes a pixel, and must match the size passed
    // below.
    void* pixels = std::malloc(8);
    std::memset(pixels, 0x55, 8);
    window.FetchedImages().AddFetchedFrame(7, kImageRgb565, 2, 2, pixels, 8, 1, 0, 0);
    CDisplayImage* fetched = window.FetchedImages().GetFetchedImage(7, 0, 2, 2, 0);
    ASSERT_TRUE(fetched && fetched->Realize());

    window.FlushImages(false, true);
    EXPECT_TRUE(image->IsRealized());
    EXPECT_FALSE(fetched->IsRealized());
    // The lookup has to return the same pointer as before, so the flush dropped the pixels but did
    // not remove or rebuild the entry.
    EXPECT_EQ(window.FetchedImages().FindFetchedImage(7, 0, 2, 2, 0), fetched);
    window.FlushImages(true, false);
    EXPECT_FALSE(image->IsRealized());
}

TEST_F(MainWindowTest, CloseCommandAndKillMessageEndTheLoopInOrder)
{
    // The message number is obtained by name, which is how the window and an outside sender agree
    // on it.
    const host::UINT kill = host::RegisterWindowMessage(u"QuarroAppKill");
    for (const bool useKill : {false, true}) {
        DisplayProgramWriter writer;
        writer.AddPage({});
        UseProgram(writer);
        CMainWindow window;
        platform.mainWindow = &window;
        const host::HWND hwnd = window.CreateMainWindow();
        ASSERT_TRUE(hwnd);
        if (useKill)
            host::PostMessage(hwnd, kill, 0, 0);
        else
            host::PostMessage(hwnd, host::WM_COMMAND, kCommandClose, 0);
        host::MSG message;
        int result;
        // GetMessage returns 0 for the quit message and a negative value on error. The loop ends
        // on both, and the check after it accepts only the 0.
        while ((result = host::GetMessage(&message)) > 0)
            host::DispatchMessage(&message);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(message.wParam, 0u);
        EXPECT_FALSE(host::IsWindow(hwnd));
        EXPECT_EQ(window.DisplayProgram(), nullptr);
        EXPECT_EQ(platform.mainWindow, nullptr);
        // The timer service stopped before the rest went.
        EXPECT_EQ(WinTimerAdd([](uint32_t, void*) {}, nullptr, 10, true), kWinTimerAddFailed);
        host::ShutdownWindows();
    }
}

TEST_F(MainWindowTest, OtherProcessesReachTheRunningWindow)
{
    quarro::test::TempRuntime runtime;
    DisplayProgramWriter writer;
    writer.AddPage({});
    UseProgram(writer);
    // The instance id must equal the one the peer sends, and both must be in place before the main
    // loop starts.
    platform.instanceId = 0x1234;
    host::InstanceLock lock;
    ASSERT_EQ(lock.Acquire(u"Test instance"), host::InstanceLockResult::Acquired);
    // Starts at -1 to mark that no answer has been stored. The peer thread writes it, and the test
    // reads it only after the join.
    std::atomic<int> activation{-1};
    // The thread plays the other process, since RunMainLoop keeps the test's own thread busy until
    // the window closes.
    std::thread peer([&] {
        host::PeerAnswer answer = host::PeerAnswer::Unreachable;
        // The window may not be up yet, so an unreachable peer is asked again, up to 500 times
        // with 10 ms between tries. Any other answer ends the loop at once.
        for (int tries = 0; tries < 500 && answer == host::PeerAnswer::Unreachable; ++tries) {
            answer = host::AskPeerToActivate(u"Test instance", 0x1234, 1000);
            if (answer == host::PeerAnswer::Unreachable)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        activation = int(answer);
        // Sent whatever the answer was, because this message is what ends the main loop; without
        // it RunMainLoop would not return and the join would never be reached.
        host::PostPeerMessage(u"Test instance", "QuarroAppKill", 0, 0, 1000);
    });
    EXPECT_EQ(RunMainLoop(kShowNormal, u"Test instance"), 0);
    peer.join();
    EXPECT_EQ(activation, int(host::PeerAnswer::Done));
    // The lock is still held here, so being reachable depends on the running window and not on the
    // lock alone.
    EXPECT_EQ(host::AskPeerToActivate(u"Test instance", 0x1234, 1000), host::PeerAnswer::Unreachable);
    EXPECT_TRUE(boxes.empty());
}

} // namespace
