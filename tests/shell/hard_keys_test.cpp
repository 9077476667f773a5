// Hard keys: the PC key and key-map tables, the keys and skin presses of
// the main window activating the page's hard-key elements with balanced
// press and busy counts, the shaped window's drag areas, and the
// navigation messages relayed to the view.
#include "shell/hard_keys.h"

#include "host/text.h"
#include "host/window.h"
#include "panel/model/data_file.h"
#include "platform/platform.h"
#include "shell/backlight_control.h"
#include "shell/device_models.h"
#include "shell/device_settings.h"
#include "shell/io_monitor.h"
#include "shell/main_window.h"
#include "shell/skin.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/program_file.h"
#include "tests/support/skin_pictures.h"
#include "tests/support/temp_home.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;

// Checks each pair on its own, because the device codes don't follow the order of the PC key
// values. The codes start at 0xFF00, so 0 is free to mean that the key has no device code.
TEST(HardKeyTables, PcKeysMapToDeviceKeys)
{
    const struct {
        uint8_t key;
        uint16_t code;
    } cases[] = {
        {host::VK_F2, 0xFF00},     {host::VK_F3, 0xFF01},  {host::VK_ESCAPE, 0xFF02}, {host::VK_F8, 0xFF03},
        {host::VK_UP, 0xFF04},     {host::VK_DOWN, 0xFF05}, {host::VK_LEFT, 0xFF06},  {host::VK_RIGHT, 0xFF07},
        {host::VK_RETURN, 0xFF08}, {host::VK_SUBTRACT, 0xFF09}, {host::VK_ADD, 0xFF0A}, {host::VK_F5, 0xFF0B},
        {host::VK_F4, 0xFF0C},     {host::VK_PRIOR, 0xFF0E}, {host::VK_NEXT, 0xFF0F}, {host::VK_HOME, 0xFF10},
        {host::VK_F10, 0xFF30},    {host::VK_F11, 0xFF31},
        // Everything else is no key.
        {host::VK_F1, 0},          {'A', 0},               {host::VK_END, 0},        {host::VK_SPACE, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceKeyOf(c.key), c.code) << int(c.key);
}

TEST(HardKeyTables, KeyMapColoursByModel)
{
    // A colour has a meaning only together with its model: RGB(204, 0, 51) is 0xFF10 on model 102
    // and 0xFF39 on model 70, and black is 0xFF0C on model 13 but nothing on model 21. The match
    // is exact, so RGB(1, 0, 0) doesn't count as black.
    const struct {
        uint32_t model;
        host::COLORREF colour;
        uint16_t code;
    } cases[] = {
        {6, host::RGB(166, 202, 240), 0xFF08}, {6, host::RGB(0, 128, 0), 0xFF10},
        {13, host::RGB(255, 255, 0), 0xFF00},  {13, host::RGB(0, 0, 0), 0xFF0C},
        {23, host::RGB(192, 192, 192), 0xFF10}, {40, host::RGB(128, 0, 128), 0xFF02},
        {82, host::RGB(204, 0, 0), 0xFF12},    {108, host::RGB(51, 0, 0), 0xFF03},
        {54, host::RGB(211, 40, 255), 0xFF39}, {70, host::RGB(204, 102, 51), 0xFF3D},
        {77, host::RGB(153, 102, 0), 0xFF00},  {102, host::RGB(204, 0, 51), 0xFF10},
        {70, host::RGB(204, 0, 51), 0xFF39},
        // Unlisted colours, and models without a key map.
        {82, host::RGB(255, 255, 255), 0},     {6, host::RGB(1, 0, 0), 0},
        {24, host::RGB(0, 153, 0), 0},         {21, host::RGB(0, 0, 0), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodeOfColour(c.model, c.colour), c.code) << c.model << " " << std::hex << c.colour;
}

TEST(HardKeyTables, HeldKeysByPlatformCode)
{
    // The lists are told apart by their length and by whether they hold F2 or F10. Codes without
    // held keys give an empty list, not an error.
    const struct {
        uint32_t code;
        size_t keys;
        bool f2, f10;
    } cases[] = {
        {1, 16, true, false}, {3, 16, true, false}, {4, 9, false, false}, {6, 11, false, true},
        {14, 11, false, true}, {20, 9, false, false}, {27, 9, false, false}, {11, 0, false, false},
        {12, 0, false, false}, {13, 0, false, false}, {28, 0, false, false},
    };
    for (const auto& c : cases) {
        const std::span<const uint8_t> keys = HeldKeysOf(c.code);
        EXPECT_EQ(keys.size(), c.keys) << c.code;
        // Comparing the count with 1 also catches a key listed twice.
        EXPECT_EQ(std::count(keys.begin(), keys.end(), host::VK_F2) == 1, c.f2) << c.code;
        EXPECT_EQ(std::count(keys.begin(), keys.end(), host::VK_F10) == 1, c.f10) << c.code;
    }
}

// A shaped model-6 housing with one key (RGB(0, 0, 128), Esc) in its key
// map at (100..119, 250..269).
constexpr host::RECT kEscKey{100, 250, 120, 270};

// Builds two pictures of the same size, 200 by 300: the housing as 20000 and its key map as 20001.
// A position in the window is looked up at the same position in the map, where white stands for no
// key.
std::vector<quarro::test::TestResource> ShapedSkin()
{
    std::vector<host::COLORREF> keys(200 * 300, host::RGB(255, 255, 255));
    // The right and bottom edges are not part of the key, so columns 100 to 119 and rows 250 to
    // 269 are painted. Rows are 200 pixels wide, which puts the key's first pixel at 250 * 200 +
    // 100 = 50100.
    for (int32_t y = kEscKey.top; y < kEscKey.bottom; ++y)
        for (int32_t x = kEscKey.left; x < kEscKey.right; ++x)
            keys[size_t(y) * 200 + size_t(x)] = host::RGB(0, 0, 128);
    return {{"BITMAP", 20000, quarro::test::SkinPng(200, 300, host::POINT{37, 52}, 20)},
            {"BITMAP", 20001, quarro::test::PicturePng(200, 300, keys)}};
}

class HardKeysTest : public quarro::test::WindowTest {
protected:
    void TearDown() override
    {
        // The window goes first, while the platform, settings and home it uses still exist; then
        // the platform's pointer to it is cleared so that nothing reaches a destroyed window.
        window_.reset();
        platform_.mainWindow = nullptr;
        WindowTest::TearDown();
        CDataFile::SetCommandLine({});
    }

    // Page 0: the hard keys F8 (0xFF03) and Esc (0xFF02), each going to
    // page 1; page 1 is empty.
    void Start(uint32_t model, uint32_t width, uint32_t height)
    {
        DisplayProgramWriter writer;
        writer.SetModel(model).SetScreen(width, height);
        // A hard-key element has no place on the page: its x holds the key code and its width and
        // height are -1. The code is stored as a signed 16-bit number, so 0xFF03 becomes -253.
        auto key = [&](uint16_t code) {
            return writer.AddButton(ButtonFields{.x = int16_t(code), .width = -1, .height = -1, .targetPage = 1});
        };
        const uint32_t f8 = key(0xFF03), esc = key(0xFF02);
        writer.AddPage({.elements = {f8, esc}});
        writer.AddPage({});
        // The program file has to be in place, and the platform has to know the window, before
        // CreateMainWindow runs. A failed ASSERT at the end leaves this helper alone and not the
        // calling test.
        quarro::test::UseProgramFile(writer.Bytes(), home_.Path());
        window_ = std::make_unique<CMainWindow>();
        platform_.mainWindow = window_.get();
        ASSERT_TRUE(window_->CreateMainWindow());
    }

    // SendMessage returns after the window has handled the message, so the tests can check the
    // state on the next line without dispatching anything.
    host::LRESULT Send(host::UINT message, host::WPARAM wParam = 0, host::LPARAM lParam = 0)
    {
        return host::SendMessage(window_->m_hWnd, message, wParam, lParam);
    }

    // The state after each press has been matched by its release. A count that stayed above zero
    // would leave the view pressed or the backlight busy for good, and one below zero would spoil
    // the next press.
    void ExpectIdle()
    {
        EXPECT_EQ(window_->View().PressCount(), 0);
        EXPECT_EQ(platform_.backlight->BusyCount(), 0);
        EXPECT_FALSE(window_->KeyDown());
    }

    // The order of these members matters. The home comes first because the device settings look
    // for their file when constructed, and the window comes last so that it would be destroyed
    // before the rest.
    quarro::test::TempHome home_;
    CDeviceSettings deviceSettings_;
    CPlatform platform_;
    quarro::test::ResourceOverlay resources_{ShapedSkin()};
    std::unique_ptr<CMainWindow> window_;
};

TEST_F(HardKeysTest, KeyActivatesItsElementAndItsReleaseBalancesTheCounts)
{
    Start(1, 320, 240);
    Send(host::WM_KEYDOWN, host::VK_F8);
    // The element on page 0 went to page 1. From here on the current page has no elements, yet the
    // key is still held.
    EXPECT_EQ(window_->View().CurrentPage(), 1u);
    EXPECT_TRUE(window_->KeyDown());
    EXPECT_EQ(window_->View().PressCount(), 1);
    EXPECT_EQ(platform_.backlight->BusyCount(), 1);
    // The auto-repeat of the held key activates nothing more.
    Send(host::WM_KEYDOWN, host::VK_F8);
    Send(host::WM_KEYDOWN, host::VK_F8);
    // The count stays at 1 over the repeats, so the single release that follows is enough to bring
    // it back to 0.
    EXPECT_EQ(window_->View().PressCount(), 1);
    // The release comes while the empty page 1 is showing, so the balance can't depend on finding
    // the pressed element on the current page.
    Send(host::WM_KEYUP, host::VK_F8);
    ExpectIdle();
}

// A touch marks the backlight busy as a key does, and its release takes
// the mark back.
TEST_F(HardKeysTest, TouchPressIsCountedLikeAKey)
{
    // Start makes pages with hard keys alone, so this test writes its own program with a button
    // that can be touched.
    DisplayProgramWriter writer;
    writer.SetScreen(320, 240);
    const uint32_t button = writer.AddButton(ButtonFields{.x = 10, .y = 10, .width = 50, .height = 50});
    writer.AddPage({.elements = {button}});
    quarro::test::UseProgramFile(writer.Bytes(), home_.Path());
    window_ = std::make_unique<CMainWindow>();
    platform_.mainWindow = window_.get();
    ASSERT_TRUE(window_->CreateMainWindow());
    host::ShowWindow(window_->m_hWnd, host::SW_SHOW);
    // The point (20, 20) lies inside the button, which begins at (10, 10) and is 50 wide and high.
    host::InjectMouseButton(window_->m_hWnd, 20, 20, host::MouseButton::Left, true);
    // Injected input waits in the queue, unlike a message passed to Send, so it must be dispatched
    // before the counts are read.
    host::DispatchPendingMessages();
    EXPECT_EQ(window_->View().PressCount(), 1);
    EXPECT_EQ(platform_.backlight->BusyCount(), 1);
    host::InjectMouseButton(window_->m_hWnd, 20, 20, host::MouseButton::Left, false);
    host::DispatchPendingMessages();
    ExpectIdle();
}

TEST_F(HardKeysTest, KeyWithoutItsElementIsHeldAndReleasedOnly)
{
    Start(1, 320, 240);
    // F2 is the device key 0xFF00, and page 0 has elements for 0xFF03 and 0xFF02. The key is known
    // and therefore held, but it presses nothing, and its release must not take the counts below
    // zero.
    Send(host::WM_KEYDOWN, host::VK_F2);
    EXPECT_TRUE(window_->KeyDown());
    EXPECT_EQ(window_->View().CurrentPage(), 0u);
    EXPECT_EQ(window_->View().PressCount(), 0);
    Send(host::WM_KEYUP, host::VK_F2);
    ExpectIdle();
    // Keys outside the table are not even held.
    Send(host::WM_KEYDOWN, 'A');
    EXPECT_FALSE(window_->KeyDown());
}

TEST_F(HardKeysTest, SkinKeyPressesLikeItsKeyAndTheHousingDragsTheShapedWindow)
{
    // The skin belongs to model 6. Its housing of 200 by 300 is larger than the 120 by 160 screen,
    // which leaves room around the display for the key and for dragging.
    Start(6, 120, 160);
    ASSERT_TRUE(window_->IsSkinned());
    EXPECT_EQ(window_->SkinKeyAt(kEscKey.left, kEscKey.top), 0xFF02);
    // The right edge is the first column outside the key, so this checks for an error of one
    // pixel.
    EXPECT_EQ(window_->SkinKeyAt(kEscKey.right, kEscKey.top), 0);
    // A position outside the picture gives no key.
    EXPECT_EQ(window_->SkinKeyAt(-1, 5), 0);

    // WM_NCHITTEST carries screen coordinates while the key map counts from the window's corner,
    // so hit adds the frame's position.
    host::RECT frame;
    host::GetWindowRect(window_->m_hWnd, &frame);
    auto hit = [&](int32_t x, int32_t y) {
        return Send(host::WM_NCHITTEST, 0, host::MAKELPARAM(frame.left + x, frame.top + y));
    };
    EXPECT_EQ(hit(kEscKey.left + 5, kEscKey.top + 5), host::HTCLIENT);
    // A bare part of the housing answers as a caption, which makes the system move the window when
    // it is dragged.
    EXPECT_EQ(hit(60, 280), host::HTCAPTION);

    // A press beside the keys gets the default handling; one on a key
    // activates the key's element with the mouse captured.
    EXPECT_FALSE(window_->OnLButtonDown(60, 280));
    EXPECT_EQ(window_->View().CurrentPage(), 0u);
    // The button messages carry positions within the window, so the frame isn't added here.
    Send(host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(kEscKey.left + 2, kEscKey.top + 2));
    EXPECT_EQ(window_->View().CurrentPage(), 1u);
    // With the mouse captured, the release reaches this window even if the pointer has left the
    // key by then.
    EXPECT_EQ(host::GetCapture(), window_->m_hWnd);
    EXPECT_EQ(platform_.backlight->BusyCount(), 1);
    Send(host::WM_LBUTTONUP, 0, host::MAKELPARAM(kEscKey.left + 2, kEscKey.top + 2));
    EXPECT_FALSE(host::GetCapture());
    ExpectIdle();
    // A cancelled capture ends the press as well.
    window_->View().ShowPage(0, 0, false);
    // The key led to the empty page 1. Back on page 0 its element exists again, so the next press
    // really raises the counts that the cancel has to lower.
    ASSERT_EQ(window_->View().CurrentPage(), 0u);
    Send(host::WM_LBUTTONDOWN, host::MK_LBUTTON, host::MAKELPARAM(kEscKey.left + 2, kEscKey.top + 2));
    // No button release follows here; the cancelled mode has to do that work by itself.
    Send(host::WM_CANCELMODE);
    ExpectIdle();
}

TEST_F(HardKeysTest, RightButtonHeldMakesTheWholeShapedWindowClientArea)
{
    Start(6, 120, 160);
    host::RECT frame;
    host::GetWindowRect(window_->m_hWnd, &frame);
    // The point is the bare housing that answers as a caption in the test before; with the right
    // button down it must answer as client area. Nothing is dispatched before the hit test, so the
    // held state has to count from the injection on.
    host::InjectMouseButton(window_->m_hWnd, 60, 280, host::MouseButton::Right, true);
    EXPECT_EQ(Send(host::WM_NCHITTEST, 0, host::MAKELPARAM(frame.left + 60, frame.top + 280)), host::HTCLIENT);
    // The button is let go and the queue emptied, so that no held button or waiting message is
    // left behind.
    host::InjectMouseButton(window_->m_hWnd, 60, 280, host::MouseButton::Right, false);
    host::DispatchPendingMessages();
}

// Other processes' navigation messages arrive by their registered names;
// the backlight level keeps the low byte of lParam, and levels above 3 are
// ignored by the view.
TEST_F(HardKeysTest, NavigationMessagesReachTheView)
{
    Start(1, 320, 240);
    CIOMonitor& monitor = *platform_.ioMonitor;
    // Sent by its registered name first and through WM_VIEW_SET_BACKLIGHT afterwards; both reach
    // the same handler. The low byte of 0x102 is 2.
    Send(host::RegisterWindowMessage(u"QuarroSetBacklight"), 0, 0x102);
    EXPECT_EQ(monitor.BacklightLevel(), 2u);
    // The low byte is 5, which is above 3, so the level stays at the 2 set before. The 0x203 that
    // follows gives 3, the highest level taken.
    Send(WM_VIEW_SET_BACKLIGHT, 0, 0x105);
    EXPECT_EQ(monitor.BacklightLevel(), 2u);
    Send(WM_VIEW_SET_BACKLIGHT, 0, 0x203);
    EXPECT_EQ(monitor.BacklightLevel(), 3u);
}

} // namespace
