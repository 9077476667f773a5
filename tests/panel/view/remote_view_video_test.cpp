#include "host/clock.h"
#include "host/sync.h"
#include "host/thread.h"
#include "media/video_window_composite.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/device_settings.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/intercom_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <cstring>

namespace {

using host::RECT;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::IntercomCall;
using quarro::test::IntercomRecorder;
using quarro::test::IntercomValue;
using quarro::test::ViewHost;

ButtonFields Element(std::u16string text, int16_t x = 0, int16_t y = 0, int16_t width = 10, int16_t height = 10,
                     uint8_t layer = 0)
{
    return ButtonFields{.x = x, .y = y, .width = width, .height = height, .layer = layer, .commandText = text};
}

// The settings file that switches the intercom on (bit 9) or leaves it off.
std::vector<uint8_t> IntercomSettings(bool on)
{
    std::vector<uint8_t> file(kDeviceSettingsSize);
    const uint32_t version = 4, tailKind = 2, word = on ? kIntercomOnBit : 0;
    std::memcpy(file.data() + kDeviceVersion, &version, 4);
    std::memcpy(file.data() + kDeviceTailKind, &tailKind, 4);
    std::memcpy(file.data() + kDeviceIntercom, &word, 4);
    return file;
}

std::vector<uint32_t> SettingCodes()
{
    // The option word is 0 or only bit 9: the "else" codes of each pair.
    return {13, 15, 11, 73, 76, 79, 22, 26, 30, 35, 94, 47, 62, 38, 41,
            44, 50, 53, 56, 59, 112, 113, 104, 105, 121, 122, 123, 120, 103};
}

std::vector<uint32_t> Join(std::vector<uint32_t> first, const std::vector<uint32_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class ViewIntercom : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TwSvDbInit(), 0);
        platform_.capabilityFlags |= kCapIntercom;
    }
    void TearDown() override
    {
        TwSvDbResetForTests();
        WindowTest::TearDown();
    }

    quarro::test::TempHome home_;
    CDeviceSettings settings_;
    CPlatform platform_;
    IntercomRecorder recorder_;
};

TEST_F(ViewIntercom, CreationLoadsTheEngineAndSetsUpTheVideoIn)
{
    ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(true)));
    DisplayProgramWriter writer;
    writer.SetScreen(200, 120);
    // 101 x 51 at (10, 20): the video rectangle is cut to multiples of 8.
    const uint32_t videoIn = writer.AddButton(Element(u"INTERCOM!VIDEOIN!1!0", 10, 20, 101, 51));
    const uint32_t second = writer.AddButton(Element(u"INTERCOM!VIDEOIN!0!9"));
    writer.AddPage({.elements = {videoIn}});
    writer.AddPage({.elements = {second}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    const IntercomCall stream{118, {10, 20, 106, 68, 1, 0, 0}};
    // Settings, the first video-in element's stream (set up, not started),
    // then whether a video-in element exists; the first page then closes
    // nothing, starts its stream and says so.
    EXPECT_EQ(recorder_.Codes(), Join(SettingCodes(), {118, 113, 100, 118, 101}));
    const std::vector<IntercomCall> tail(recorder_.Calls().end() - 5, recorder_.Calls().end());
    EXPECT_EQ(tail, (std::vector<IntercomCall>{stream, {113, {1}}, {100, {}}, stream, {101, {1}}}));

    // The next page closes the first page's stream and starts its own.
    recorder_.Clear();
    host.view->ShowPage(1, 0, true);
    EXPECT_EQ(recorder_.Calls(),
              (std::vector<IntercomCall>{{100, {}}, {118, {0, 0, 8, 8, 0, 9, 1}}, {101, {1}}}));

    // The engine goes with the view.
    host.view.reset();
    EXPECT_EQ(recorder_.shutdowns, 1);
}

TEST_F(ViewIntercom, AnRtspViewLoadsTheEngineWhenTheIntercomIsOff)
{
    const struct {
        const char* name;
        bool intercomOn;
        std::u16string text;
        std::vector<uint32_t> codes;
    } cases[] = {
        // Nothing loads the engine: it hears nothing at all.
        {"intercom off, no video", false, u"PLAIN", {}},
        {"intercom off, an RTSP view", false, u"RTSP!VIEW!0!h!0",
         Join(SettingCodes(), {113, 100, 118, 101})},
        // Loaded once only.
        {"intercom on, an RTSP view", true, u"RTSP!VIEW!0!h!0", Join(SettingCodes(), {113, 100, 118, 101})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(c.intercomOn)));
        recorder_.Clear();
        DisplayProgramWriter writer;
        writer.SetScreen(100, 60);
        writer.AddPage({.elements = {writer.AddButton(Element(c.text))}});
        ViewHost host(writer.Bytes());
        ASSERT_TRUE(host.Create());
        EXPECT_EQ(recorder_.Codes(), c.codes);
    }
}

TEST_F(ViewIntercom, TheControlPanelReloadsOrUnloadsTheEngine)
{
    ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(true)));
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    recorder_.Clear();
    EXPECT_TRUE(host.view->ShowPage(kPageControlPanel, 0, true));
    EXPECT_EQ(recorder_.Codes(), SettingCodes());
    ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(false)));
    recorder_.Clear();
    EXPECT_TRUE(host.view->ShowPage(kPageControlPanel, 0, true));
    EXPECT_TRUE(recorder_.Calls().empty());
    EXPECT_EQ(recorder_.shutdowns, 1);
    EXPECT_EQ(host.view->IntercomEngine().Command(20, nullptr, nullptr, nullptr), 0u);
}

TEST_F(ViewIntercom, TalkIsSentOncePerChange)
{
    ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(true)));
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    recorder_.Clear();
    host.view->SetTalk(true);
    host.view->SetTalk(true);
    host.view->SetTalk(false);
    host.view->SetTalk(false);
    EXPECT_EQ(recorder_.Codes(), (std::vector<uint32_t>{70, 71}));
}

TEST_F(ViewIntercom, TonesFollowTheirPauseWithoutHoldingTheScreen)
{
    host::VirtualClock clock(1000);
    ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(true)));
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    recorder_.Clear();
    CRemoteView::PendingDtmf first, second;
    std::memcpy(first.digits.data(), "123", 4);
    first.x = 1;
    first.y = 4464;
    std::memcpy(second.digits.data(), "#9", 3);
    host.view->SendDtmfLater(first);
    host.view->SendDtmfLater(second);
    host::DispatchPendingMessages();
    EXPECT_TRUE(recorder_.Calls().empty()); // the call returned at once
    clock.Advance(199);
    host::DispatchPendingMessages();
    EXPECT_TRUE(recorder_.Calls().empty());
    clock.Advance(1);
    host::DispatchPendingMessages();
    EXPECT_EQ(recorder_.Calls(), (std::vector<IntercomCall>{{81, {"123", 1, 4464}}}));
    clock.Advance(200);
    host::DispatchPendingMessages();
    EXPECT_EQ(recorder_.Calls(), (std::vector<IntercomCall>{{81, {"123", 1, 4464}}, {81, {"#9", 0, 0}}}));
    clock.Advance(1000);
    host::DispatchPendingMessages();
    EXPECT_EQ(recorder_.Calls().size(), 2u);
}

TEST_F(ViewIntercom, VideoStreamsTakeTheirFieldsFromTheText)
{
    ASSERT_TRUE(settings_.LoadBytes(IntercomSettings(true)));
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t element = writer.AddButton(Element(u"", 3, 4, 17, 9));
    writer.AddPage({.elements = {element}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    const CDisplayButton* button = host.program.Button(element);
    const struct {
        std::u16string text;
        bool rtsp;
        bool handled;
        std::vector<IntercomValue> args; // of command 118
    } cases[] = {
        {u"INTERCOM!VIDEOIN!7!2", false, true, {3, 4, 19, 12, 7, 2, 1}},
        {u"INTERCOM!VIDEOIN!7!0", false, true, {3, 4, 19, 12, 7, 0, 0}},
        {u"INTERCOM!VIDEOIN! -3x!+5", false, true, {3, 4, 19, 12, uint32_t(-3), 5, 1}},
        {u"INTERCOM!VIDEOIN!7", false, false, {}},
        {u"INTERCOM!VIDEOIN!7!2!9", false, false, {}},
        // RTSP: A, host, B, video option.
        {u"RTSP!VIEW!1!cam!0!1", true, true, {3, 4, 19, 12, 1, 0, 6}},
        {u"RTSP!VIEW!0!cam!4", true, true, {3, 4, 19, 12, 0, 4, 1}},
        {u"RTSP!VIEW!0!cam!0!0", true, true, {3, 4, 19, 12, 0, 0, 0}},
        {u"RTSP!VIEW", true, true, {3, 4, 19, 12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        recorder_.Clear();
        for (const uint16_t id : {65188, 65189, 65190, 65191})
            TwSvDbSetInt(id, 9);
        EXPECT_EQ(host.view->StartVideoStream(button, c.text, false, c.rtsp), c.handled);
        if (!c.handled) {
            EXPECT_TRUE(recorder_.Calls().empty());
            continue;
        }
        EXPECT_EQ(recorder_.Calls(), (std::vector<IntercomCall>{{118, c.args}}));
        for (const uint16_t id : {65188, 65189, 65190, 65191}) {
            int32_t value = -1;
            EXPECT_EQ(TwSvDbGetInt(id, &value), 0);
            EXPECT_EQ(value, c.rtsp ? 0 : 9) << id;
        }
    }
    EXPECT_FALSE(host.view->StartVideoStream(nullptr, u"INTERCOM!VIDEOIN!1!1", true, false));
}

TEST_F(ViewIntercom, AStartedRtspViewPostsItsAddressAndCredentials)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t element = writer.AddButton(Element(u""));
    writer.AddPage({.elements = {element}});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    const CDisplayButton* button = host.program.Button(element);
    // The next notice in the queue; the other messages (the zeroed state
    // variables' changes) are handled on the way.
    auto takeNotice = [](host::MSG* message) {
        while (host::PeekMessage(message)) {
            if (message->message == WM_VIEW_CAMERA_NOTIFY)
                return true;
            host::DispatchMessage(message);
        }
        return false;
    };
    const struct {
        std::u16string host;
        const char* url;
        const char* user;
        const char* password;
    } cases[] = {
        {u"cam.test:8554/live", "rtsp://cam.test:8554/live", "", ""},
        {u"cam.test/live", "rtsp://cam.test:554/live", "", ""},
        {u"rtsp://cam.test:9/s", "rtsp://cam.test:9/s", "", ""},
        {u"http://viewer:secret@cam.test/x", "http://cam.test:80/x", "viewer", "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host.begin(), c.host.end()));
        ASSERT_TRUE(host.view->StartVideoStream(button, u"RTSP!VIEW!0!" + c.host + u"!0", true, true));
        host::MSG message;
        ASSERT_TRUE(takeNotice(&message));
        EXPECT_EQ(message.wParam, kCameraNoticeStream);
        const auto* notice = reinterpret_cast<const ViewCameraNotice*>(message.lParam);
        EXPECT_STREQ(notice->url, c.url);
        EXPECT_STREQ(notice->user, c.user);
        EXPECT_STREQ(notice->password, c.password);
        host::DispatchMessage(&message); // the view frees it
    }
    // Set up without starting: no notice.
    ASSERT_TRUE(host.view->StartVideoStream(button, u"RTSP!VIEW!0!cam.test!0", false, true));
    host::MSG message;
    EXPECT_FALSE(takeNotice(&message));
}

// --- HDMI -------------------------------------------------------------------

class ViewHdmi : public quarro::test::WindowTest {
protected:
    quarro::test::TempHome home_;
    CPlatform platform_;
};

TEST_F(ViewHdmi, TheFirstHdmiElementIsFittedToTheHardwaresSizes)
{
    const struct {
        int16_t width;
        int32_t fittedWidth;
        int32_t fittedHeight;
    } cases[] = {{100, 160, 88}, {161, 160, 88}, {400, 384, 216}, {700, 640, 360}, {1000, 640, 360}};
    for (const uint32_t code : {28u, kPlatformPc, kPlatformQM27}) {
        platform_.platformCode = code;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << code << ": " << c.width);
            DisplayProgramWriter writer;
            writer.SetScreen(100, 60);
            const uint32_t other = writer.AddButton(Element(u"PLAIN", 0, 0, c.width, 50));
            const uint32_t first = writer.AddButton(Element(u"%HDMIVID%", 0, 0, c.width, 50));
            const uint32_t second = writer.AddButton(Element(u"%HDMIVID%", 0, 0, c.width, 50));
            writer.AddPage({.elements = {other}});
            writer.AddPage({.elements = {first, second}});
            ViewHost host(writer.Bytes());
            ASSERT_TRUE(host.Create());
            const bool fits = code == 28;
            EXPECT_EQ(host.program.Button(first)->width, fits ? c.fittedWidth : c.width);
            EXPECT_EQ(host.program.Button(first)->height, fits ? c.fittedHeight : 50);
            EXPECT_EQ(host.program.Button(second)->width, c.width);
            EXPECT_EQ(host.program.Button(other)->width, c.width);
        }
    }
}

TEST_F(ViewHdmi, ShownWithItsPageSignalledByThePaintAndHiddenAtThePageChange)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    const uint32_t area = writer.AddButton(Element(u"%CAMAPP%", 0, 0, 50, 50, 1)); // any layer
    writer.AddPage({});
    writer.AddPage({.elements = {area}});
    for (const uint32_t code : {28u, kPlatformPc}) {
        SCOPED_TRACE(code);
        platform_.platformCode = code;
        const host::Event shown = host::Event::CreateNamed(u"HDMI_DISPLAY_SHOW_EVENT", true, false);
        const host::Event hidden = host::Event::CreateNamed(u"HDMI_DISPLAY_HIDE_EVENT", true, false);
        shown.Reset();
        hidden.Reset();
        ViewHost host(writer.Bytes());
        ASSERT_TRUE(host.Create());
        host.view->ShowPage(1, 0, true);
        EXPECT_EQ(host.view->IsHdmiVideoShown(), code == 28);
        EXPECT_EQ(host.view->IsHdmiShowPending(), code == 28);
        host::UpdateWindow(host.view->m_hWnd);
        EXPECT_EQ(shown.IsSet(), code == 28);
        EXPECT_FALSE(host.view->IsHdmiShowPending());

        // A service that confirms the hide at once.
        host::Thread service;
        const host::Event confirm = host::Event::CreateNamed(u"HDMI_WAIT_HIDE_EVENT", false, false);
        if (code == 28) {
            ASSERT_TRUE(service.Start(
                [&] {
                    if (hidden.Wait(5000) != host::WaitResult::Signaled)
                        return 1u;
                    confirm.Set();
                    return 0u;
                },
                "HdmiService"));
        }
        host.view->ShowPage(0, 0, true);
        EXPECT_EQ(hidden.IsSet(), code == 28);
        EXPECT_FALSE(host.view->IsHdmiVideoShown());
        if (code == 28) {
            service.Join();
            EXPECT_EQ(service.ExitCode(), 0u); // the service heard the hide
        }
    }
}

TEST_F(ViewHdmi, AHideWithoutAServiceWaitsItsHalfSecond)
{
    platform_.platformCode = 28;
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    writer.AddPage({.elements = {writer.AddButton(Element(u"%CAMAPP%"))}});
    writer.AddPage({});
    ViewHost host(writer.Bytes());
    ASSERT_TRUE(host.Create());
    ASSERT_TRUE(host.view->IsHdmiVideoShown());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.view->HideHdmiVideo());
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    // Hidden already: the next hide returns at once.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.view->HideHdmiVideo());
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(500));
}

// --- The composite video placeholder ----------------------------------------

TEST(CompositeVideo, ThePlaceholderSaysCompositeVideoInWhiteOnBlack)
{
    quarro::test::RecordingWindow main(host::RGB(0, 0, 255));
    ASSERT_TRUE(main.CreateTop(RECT{0, 0, 300, 120}));
    CVideoWindowComposite window;
    ASSERT_TRUE(window.Create(main.m_hWnd, RECT{20, 10, 260, 90}, u"", kRemoteViewStyle));
    host::UpdateWindow(main.m_hWnd);
    host::UpdateWindow(window.m_hWnd);
    const quarro::test::SurfacePixels pixels(main.m_hWnd);
    // Outside: the parent's blue. Inside: black, with white text whose
    // extent is centred both ways.
    EXPECT_EQ(pixels.At(10, 5), host::RGB(0, 0, 255));
    int32_t left = 1000, right = -1, top = 1000, bottom = -1;
    for (int32_t y = 10; y < 90; ++y) {
        for (int32_t x = 20; x < 260; ++x) {
            const host::COLORREF colour = pixels.At(x, y);
            if (colour != host::RGB(0, 0, 0)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            } else {
                ASSERT_EQ(host::GetRValue(colour), host::GetBValue(colour)) << x << "," << y; // black or grey edges
            }
        }
    }
    ASSERT_GE(right, left);
    EXPECT_EQ(pixels.At(21, 11), host::RGB(0, 0, 0));
    EXPECT_EQ(pixels.At(258, 88), host::RGB(0, 0, 0));
    EXPECT_GT(right - left, 60); // fifteen letters, not a speck
    EXPECT_NEAR((left + right) / 2.0, 140, 3) << left << " " << right << " " << top << " " << bottom;
    EXPECT_NEAR((top + bottom) / 2.0, 50, 4);
    window.DestroyWindow();
}

} // namespace
