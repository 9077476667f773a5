// The camera window against real servers (ffmpeg's test pattern behind
// lighttpd with Digest and Basic, and through the relay over the tunnel
// peer) and against scripted cameras for the cases no real one shows on
// demand: stale nonces, refused passwords, hostile heads and parts,
// stalls. Also its geometry: zoom, half scale, the mouse going on to the
// page view, and the status text.
#include "media/video_window_mjpeg.h"

#include "host/clock.h"
#include "host/files.h"
#include "host/window.h"
#include "network/tunnel/tcp_proxy.h"
#include "network/tunnel/tw_tun.h"
#include "panel/decoders/jpeg_decoder.h"
#include "platform/platform.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/tunnel_harness.h"
#include "tests/support/tunnel_peer.h"
#include "tests/support/web_server.h"
#include "tests/support/window_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarro::test::MjpegEncoder;
using quarro::test::RecordingWindow;
using quarro::test::ScriptedConnection;
using quarro::test::ScriptedHttpServer;
using quarro::test::SurfacePixels;
using quarro::test::WebServer;
using quarro::test::WebServerOptions;
using host::RECT;

std::vector<uint8_t> TestJpeg()
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(host::ReadWholeFile(std::string(QUARRO_TESTDATA_DIR) + "/jpeg/testorig.jpg", &data));
    return data;
}

std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

constexpr char kStreamHead[] = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n\r\n";

std::string Part(const std::string& picture, const char* lengthHeader = "Content-Length: ")
{
    std::string part = "--b\r\nContent-Type: image/jpeg\r\n";
    if (lengthHeader)
        part += std::string(lengthHeader) + std::to_string(picture.size()) + "\r\n";
    return part + "\r\n" + picture + "\r\n";
}

class CameraTest : public quarro::test::WindowTest {
protected:
    void SetUp() override { host::SetHeadlessScreenSize(1920, 1080); }

    // The page view stand-in and a camera window over rect of it.
    bool Open(const std::string& url, RECT rect = RECT{20, 10, 180, 130}, uint32_t flags = 0)
    {
        if (!parent_.m_hWnd)
            parent_.CreateTop(RECT{0, 0, 640, 480});
        url_ = Wide(url);
        camera_ = std::make_unique<CVideoWindowMJPEG>();
        camera_->cameraFlags = flags;
        return bool(camera_->Create(parent_.m_hWnd, rect, u"", kCameraWindowStyle, 0,
                                    const_cast<char16_t*>(url_.c_str())));
    }

    // Runs the UI thread's messages until done holds; before sees each
    // message before it is dispatched.
    bool PumpUntil(const std::function<bool()>& done, uint32_t realMs = 10000,
                   const std::function<void(const host::MSG&)>& before = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        while (std::chrono::steady_clock::now() < deadline) {
            host::MSG msg;
            while (host::PeekMessage(&msg)) {
                if (before)
                    before(msg);
                host::DispatchMessage(&msg);
                if (done())
                    return true;
            }
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    bool WaitStatus(const char16_t* text, uint32_t realMs = 10000)
    {
        return PumpUntil([&] { return camera_->Status() == text; }, realMs);
    }

    // Pictures handed over to the window, with their bytes as they were
    // when the window took them.
    struct Handed {
        uint32_t index;
        std::vector<uint8_t> bytes;
    };
    bool WaitPictures(size_t count, std::vector<Handed>* handed, uint32_t realMs = 10000)
    {
        return PumpUntil([&] { return handed->size() >= count; }, realMs, [&](const host::MSG& msg) {
            if (msg.message != WM_MJPEG_FRAME_READY || msg.hwnd != camera_->m_hWnd)
                return;
            const uint8_t* data = camera_->FrameBuffer(uint32_t(msg.wParam));
            handed->push_back({uint32_t(msg.wParam), std::vector<uint8_t>(data, data + msg.lParam)});
        });
    }

    // The bitmap must hold what libjpeg-turbo alone makes of the picture.
    void ExpectShows(const std::vector<uint8_t>& jpeg)
    {
        const uint32_t width = camera_->BitmapWidth(), height = camera_->BitmapHeight();
        const size_t stride = (3 * width + 3) & ~size_t(3);
        std::vector<uint8_t> reference(stride * height, 0);
        CJPEGDecoderIJG decoder;
        ASSERT_TRUE(decoder.Decode(jpeg.data(), uint32_t(jpeg.size()), reference.data(), width, height, true));
        host::DIBSECTION dib;
        ASSERT_TRUE(host::GetObject(camera_->Bitmap(), &dib));
        const auto* bits = static_cast<const uint8_t*>(dib.dsBm.bmBits);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), bits));
        host::UpdateWindow(camera_->m_hWnd);
        const SurfacePixels shown(parent_.m_hWnd);
        RECT rect;
        host::GetWindowRect(camera_->m_hWnd, &rect);
        for (uint32_t y : {5u, height / 2}) {
            for (uint32_t x : {5u, width / 2}) {
                const uint8_t* pixel = reference.data() + y * stride + x * 3;
                EXPECT_EQ(shown.At(rect.left + int32_t(x), rect.top + int32_t(y)),
                          host::COLORREF(pixel[2] | pixel[1] << 8 | pixel[0] << 16))
                    << x << "," << y;
            }
        }
    }

    void TearDown() override
    {
        camera_.reset();
        parent_.DestroyWindow();
        WindowTest::TearDown();
    }

    RecordingWindow parent_;
    std::u16string url_;
    std::unique_ptr<CVideoWindowMJPEG> camera_;
};

TEST_F(CameraTest, NoCameraWindowWithoutTheCapability)
{
    CPlatform platform;
    platform.capabilityFlags = kDefaultCapabilities & ~kCapEthernet;
    EXPECT_FALSE(Open("http://127.0.0.1:1/x"));
    EXPECT_EQ(camera_->ThreadId(), 0u) << "no thread started";
}

TEST_F(CameraTest, ShowsTheEncodersPicturesBehindLighttpd)
{
    struct Row {
        const char* method;
        std::string credentials;
    };
    for (const Row& row : {Row{"digest", "admin:secret@"}, Row{"basic", "admin:secret@"}}) {
        SCOPED_TRACE(row.method);
        MjpegEncoder encoder;
        ASSERT_TRUE(encoder.Start(160, 120, 15)) << encoder.Error();
        WebServer server;
        WebServerOptions options;
        options.authMethod = row.method;
        options.proxyPath = "/cam/";
        options.proxyPort = encoder.Port();
        ASSERT_TRUE(server.Start(options)) << server.Error();
        ASSERT_TRUE(Open("http://" + row.credentials + "127.0.0.1:" + std::to_string(server.Port()) +
                         "/cam/video.mjpg"));
        std::vector<Handed> handed;
        ASSERT_TRUE(WaitPictures(7, &handed)) << std::string(camera_->Status().begin(), camera_->Status().end());
        EXPECT_TRUE(camera_->Streaming());
        for (size_t i = 0; i < handed.size(); ++i)
            EXPECT_EQ(handed[i].index, i % kMjpegBufferCount) << "buffers in turn";
        ExpectShows(handed.back().bytes);
        EXPECT_GE(camera_->PicturesReceived(), 7u);
        camera_.reset();
    }
}

TEST_F(CameraTest, WrongPasswordEndsInTheStatusText)
{
    WebServer server;
    WebServerOptions options;
    options.authMethod = "digest";
    ASSERT_TRUE(server.Start(options)) << server.Error();
    server.Put("cam/video.mjpg", "never served");
    ASSERT_TRUE(Open("http://admin:guess@127.0.0.1:" + std::to_string(server.Port()) + "/cam/video.mjpg"));
    ASSERT_TRUE(WaitStatus(kCameraUnableToConnect));
    EXPECT_FALSE(camera_->Streaming());
}

// A camera that says 401 to every request of a connection (keeping it
// alive) and counts what it is sent.
void AlwaysRefuse(ScriptedConnection& c)
{
    while (!c.ReadRequest(3000).empty()) {
        const std::string body = "<html>no</html>";
        if (!c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"n" +
                    std::to_string(c.Index()) + "\", qop=\"auth\"\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body))
            return;
    }
}

TEST_F(CameraTest, RefusedCredentialsEndAfterSixConnections)
{
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start(AlwaysRefuse));
    ASSERT_TRUE(Open("http://admin:guess@" + camera.Url("/v.mjpg").substr(7)));
    ASSERT_TRUE(PumpUntil([&] { return camera.Connections() == 6 && camera.Requests().size() == 12; }, 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(camera.Connections(), 6) << "no seventh";
    const std::vector<std::string> requests = camera.Requests();
    for (size_t i = 0; i < requests.size(); i += 2) {
        EXPECT_EQ(requests[i].find("Authorization"), std::string::npos) << "the first request has no credentials";
        EXPECT_NE(requests[i + 1].find("Authorization: Digest username=\"admin\""), std::string::npos);
    }
    EXPECT_TRUE(WaitStatus(kCameraUnableToConnect));
}

TEST_F(CameraTest, StaleNonceIsAnsweredOnTheSameConnection)
{
    const std::string picture = AsText(TestJpeg());
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start([&](ScriptedConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"first\", qop=\"auth\"\r\n"
               "Content-Length: 20\r\n\r\nHTTP/1.0 200 fake!!\n");
        c.ReadRequest();
        c.Send("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"second\", qop=\"auth\", "
               "stale=true\r\nContent-Length: 3\r\n\r\nabc");
        c.ReadRequest();
        c.Send(std::string(kStreamHead) + Part(picture) + Part(picture, "Datalen: ") + Part(picture, nullptr));
        c.WaitClientClose(10000);
    }));
    ASSERT_TRUE(Open("http://admin:secret@" + camera.Url("/v.mjpg").substr(7)));
    std::vector<Handed> handed;
    ASSERT_TRUE(WaitPictures(3, &handed));
    EXPECT_EQ(camera.Connections(), 1);
    const std::vector<std::string> requests = camera.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].find("nonce=\"first\""), std::string::npos);
    EXPECT_NE(requests[2].find("nonce=\"second\""), std::string::npos);
    for (const Handed& h : handed)
        EXPECT_EQ(AsText(h.bytes), picture) << "with a length, with Datalen and cut at its end marker";
    ExpectShows(handed.back().bytes);
}

TEST_F(CameraTest, CloseAfter401ReconnectsWithTheAnswer)
{
    const std::string picture = AsText(TestJpeg());
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start([&](ScriptedConnection& c) {
        const std::string request = c.ReadRequest();
        if (c.Index() == 0) {
            c.Send("HTTP/1.0 401 Unauthorized\r\nConnection: close\r\nWWW-Authenticate: Digest realm=\"cam\", "
                   "nonce=\"n\"\r\n\r\n");
            return;
        }
        c.Send(std::string(kStreamHead) + Part(picture));
        c.WaitClientClose(10000);
    }));
    ASSERT_TRUE(Open("http://admin:secret@" + camera.Url("/v.mjpg").substr(7)));
    std::vector<Handed> handed;
    ASSERT_TRUE(WaitPictures(1, &handed));
    const std::vector<std::string> requests = camera.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("Authorization: Digest"), std::string::npos) << "sent as soon as connected";
    EXPECT_EQ(requests[1].find("qop="), std::string::npos);
}

TEST_F(CameraTest, FailuresShowTheirStatus)
{
    const std::string picture = AsText(TestJpeg());
    struct Row {
        const char* name;
        std::function<void(ScriptedConnection&)> script;
        const char16_t* status;
    };
    const Row rows[] = {
        {"404", [](ScriptedConnection& c) { c.ReadRequest(); c.Send("HTTP/1.0 404 Not Found\r\n\r\n"); },
         kCameraUnableToConnect},
        {"not a stream",
         [](ScriptedConnection& c) { c.ReadRequest(); c.Send("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n"); },
         kCameraUnableToConnect},
        {"not HTTP", [](ScriptedConnection& c) { c.ReadRequest(); c.Send("SSH-2.0-x\r\n\r\n"); },
         kCameraUnableToConnect},
        {"closes", [&](ScriptedConnection& c) { c.ReadRequest(); c.Send(std::string(kStreamHead) + Part(picture)); },
         kCameraClosedConnection},
        {"endless head",
         [](ScriptedConnection& c) {
             c.ReadRequest();
             c.Send("HTTP/1.0 200 OK\r\n");
             while (c.Send("X-Padding: " + std::string(1000, 'p') + "\r\n")) {
             }
         },
         kCameraLostConnection},
        {"1 MB challenge",
         [](ScriptedConnection& c) {
             c.ReadRequest();
             c.Send("HTTP/1.0 401 X\r\nWWW-Authenticate: Digest realm=\"" + std::string(1 << 20, 'r') + "\"\r\n\r\n");
             c.WaitClientClose(5000);
         },
         kCameraLostConnection},
        {"100 MB part",
         [](ScriptedConnection& c) {
             c.ReadRequest();
             c.Send(std::string(kStreamHead) + "--b\r\nContent-Length: 104857600\r\n\r\n");
             while (c.Send(std::string(65536, 'x'))) {
             }
         },
         kCameraLostConnection},
        {"endless part without length",
         [](ScriptedConnection& c) {
             c.ReadRequest();
             c.Send(std::string(kStreamHead) + "--b\r\n\r\n\xFF\xD8\xFF\xDA\x00\x02");
             while (c.Send(std::string(65536, 'x'))) {
             }
         },
         kCameraLostConnection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedHttpServer camera;
        ASSERT_TRUE(camera.Start(row.script));
        ASSERT_TRUE(Open(camera.Url("/v.mjpg")));
        EXPECT_TRUE(WaitStatus(row.status));
        camera_.reset();
    }
}

TEST_F(CameraTest, UnusableUrlsMakeNoConnection)
{
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start([](ScriptedConnection& c) { c.ReadRequest(); }));
    const std::string port = std::to_string(camera.Port());
    for (const std::string& url : {"https://127.0.0.1:" + port + "/v", "rtsp://127.0.0.1:" + port + "/v",
                                   std::string("http:/v"), "http://127.0.0.1:" + port + "x/v"}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(Open(url));
        EXPECT_TRUE(WaitStatus(kCameraInvalidUrl, 3000));
        camera_.reset();
    }
    EXPECT_EQ(camera.Connections(), 0);
    ASSERT_TRUE(Open("http://no-such-host.invalid/v"));
    EXPECT_TRUE(WaitStatus(kCameraNotFound));
}

TEST_F(CameraTest, AStalledStreamEndsInTime)
{
    const std::string picture = AsText(TestJpeg());
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start([&](ScriptedConnection& c) {
        c.ReadRequest();
        c.Send(std::string(kStreamHead) + "--b\r\nContent-Length: " + std::to_string(picture.size()) + "\r\n\r\n" +
               picture.substr(0, picture.size() / 2));
        c.WaitClientClose(30000);
    }));
    host::VirtualClock clock(1000);
    ASSERT_TRUE(Open(camera.Url("/v.mjpg")));
    ASSERT_TRUE(PumpUntil([&] { return camera_->Streaming(); }));
    // The thread waits for the rest; once it has waited its time, it gives
    // the attempt up.
    ASSERT_TRUE(host::WaitForWaitingThreads(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.Advance(10000);
    EXPECT_TRUE(WaitStatus(kCameraLostConnection));
    camera_.reset();
}

TEST_F(CameraTest, UndecodablePictureDoesNotFreezeTheWindowOnCode13)
{
    CPlatform platform;
    platform.platformCode = kPlatformQM27;
    const std::string picture = AsText(TestJpeg());
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start([&](ScriptedConnection& c) {
        c.ReadRequest();
        // The window has painted by now: nothing but a decoded picture
        // would paint it again.
        c.Pause(300);
        c.Send(std::string(kStreamHead) + Part(std::string(300, '\0')));
        for (int i = 0; i < 40 && c.Send(Part(picture)); ++i)
            c.Pause(30);
        c.WaitClientClose(10000);
    }));
    ASSERT_TRUE(Open(camera.Url("/v.mjpg")));
    host::UpdateWindow(camera_->m_hWnd);
    std::vector<Handed> handed;
    ASSERT_TRUE(WaitPictures(3, &handed)) << "pictures after the bad one still arrive";
    EXPECT_NE(AsText(handed.back().bytes), std::string(300, '\0'));
}

TEST_F(CameraTest, RelayedOverTheTunnel)
{
    quarro::test::PeerTunnel tunnel;
    quarro::test::TunnelPeerScript script;
    script.relayTcp = true;
    ASSERT_TRUE(tunnel.Start(script));
    quarro::test::TunnelPeer& peer = tunnel.Peer();

    const std::string picture = AsText(TestJpeg());
    ScriptedHttpServer camera;
    ASSERT_TRUE(camera.Start([&](ScriptedConnection& c) {
        if (c.ReadRequest().empty())
            return;
        for (int i = 0; i < 20 && c.Send(i == 0 ? std::string(kStreamHead) + Part(picture) : Part(picture)); ++i)
            c.Pause(20);
        c.WaitClientClose(10000);
    }));
    struct Row {
        uint32_t flags;
        std::string credentials;
        uint8_t level;
    };
    for (const Row& row : {Row{kCameraThroughRelay, "", kTwTunLevelClear},
                           Row{kCameraThroughRelay | kCameraEncrypted, "", kTwTunLevelAes},
                           Row{kCameraThroughRelay, "admin:pw@", kTwTunLevelAes}}) {
        SCOPED_TRACE(row.flags);
        ASSERT_TRUE(Open("http://" + row.credentials + camera.Url("/v.mjpg").substr(7), RECT{20, 10, 180, 130},
                         row.flags));
        std::vector<Handed> handed;
        ASSERT_TRUE(WaitPictures(3, &handed));
        ExpectShows(handed.back().bytes);
        const auto open = peer.WaitForMessage([](const quarro::test::PeerMessage& m) {
            return m.Type() == 6 && (m.bytes[1] << 8 | m.bytes[2]) == kTwTunPortTcpRelay;
        });
        ASSERT_TRUE(open);
        EXPECT_EQ(open->bytes[3], row.level) << "credentials never go over the clear channel";
        camera_.reset();
    }
    EXPECT_EQ(peer.RelayTargetsConnected(), 3);

    // A host the far end cannot reach: the connect fails there.
    ASSERT_TRUE(Open("http://no-such-host.invalid/v.mjpg", RECT{20, 10, 180, 130}, kCameraThroughRelay));
    EXPECT_TRUE(WaitStatus(kCameraUnableToConnect));
    camera_.reset();
    camera.Stop();
}

TEST_F(CameraTest, ConnectingIsShownCentredInWhiteOnBlack)
{
    quarro::test::TcpSink silent;
    ASSERT_TRUE(silent.Start());
    ASSERT_TRUE(Open("http://127.0.0.1:" + std::to_string(silent.Port()) + "/v", RECT{0, 0, 200, 100}));
    EXPECT_EQ(camera_->Status(), kCameraConnecting);
    host::UpdateWindow(camera_->m_hWnd);
    const SurfacePixels shown(parent_.m_hWnd);
    int whiteTop = 100, whiteBottom = -1, whiteLeft = 200, whiteRight = -1;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            const host::COLORREF c = shown.At(x, y);
            if (c == 0xFFFFFF) {
                whiteTop = std::min(whiteTop, y);
                whiteBottom = std::max(whiteBottom, y);
                whiteLeft = std::min(whiteLeft, x);
                whiteRight = std::max(whiteRight, x);
            } else {
                ASSERT_TRUE(c == 0 || (c & 0xFF) == ((c >> 8) & 0xFF)) << "black or grey edges only";
            }
        }
    }
    ASSERT_GE(whiteBottom, whiteTop) << "the text is drawn";
    EXPECT_NEAR((whiteTop + whiteBottom) / 2.0, 50, 6);
    EXPECT_NEAR((whiteLeft + whiteRight) / 2.0, 100, 6);
    EXPECT_EQ(shown.At(0, 0), 0u);
    EXPECT_FALSE(camera_->StartStream()) << "a thread runs already";
}

TEST_F(CameraTest, ZoomOnASmallScreenAndTheMouseElsewhere)
{
    host::SetHeadlessScreenSize(640, 480);
    ASSERT_TRUE(Open("rtsp://x/y", RECT{100, 50, 420, 290}));
    EXPECT_TRUE(camera_->ZoomMode());
    host::SendMessage(camera_->m_hWnd, host::WM_LBUTTONDOWN, 0, host::MAKELPARAM(5, 5));
    RECT rect;
    host::GetWindowRect(camera_->m_hWnd, &rect);
    EXPECT_EQ(rect, (RECT{0, 0, 640, 480}));
    host::SendMessage(camera_->m_hWnd, host::WM_LBUTTONDOWN, 0, host::MAKELPARAM(5, 5));
    host::GetWindowRect(camera_->m_hWnd, &rect);
    EXPECT_EQ(rect, (RECT{100, 50, 420, 290}));
    host::SendMessage(camera_->m_hWnd, host::WM_MOUSEMOVE, 0, host::MAKELPARAM(5, 5));
    host::SendMessage(camera_->m_hWnd, host::WM_LBUTTONUP, 0, host::MAKELPARAM(5, 5));
    EXPECT_EQ(parent_.Count(host::WM_MOUSEMOVE) + parent_.Count(host::WM_LBUTTONUP) +
                  parent_.Count(host::WM_LBUTTONDOWN),
              0u);
    camera_.reset();

    ASSERT_TRUE(Open("rtsp://x/y", RECT{100, 50, 300, 150}));
    EXPECT_FALSE(camera_->ZoomMode());
    for (host::UINT message : {host::WM_LBUTTONDOWN, host::WM_MOUSEMOVE, host::WM_LBUTTONUP})
        host::SendMessage(camera_->m_hWnd, message, 0, host::MAKELPARAM(7, -3));
    ASSERT_EQ(parent_.messages.empty(), false);
    size_t forwarded = 0;
    for (const quarro::test::RecordedMessage& m : parent_.messages) {
        if (m.message == host::WM_LBUTTONDOWN || m.message == host::WM_MOUSEMOVE || m.message == host::WM_LBUTTONUP) {
            ++forwarded;
            EXPECT_EQ(host::GET_X_LPARAM(m.lParam), 107);
            EXPECT_EQ(host::GET_Y_LPARAM(m.lParam), 47);
        }
    }
    EXPECT_EQ(forwarded, 3u);
}

TEST_F(CameraTest, HalfScaleKeepsTheFullPictureAndRestoresItsOwnSize)
{
    CPlatform platform;
    platform.capabilityFlags |= kCapHalfScale;
    host::SetHeadlessScreenSize(640, 480);
    ASSERT_TRUE(Open("rtsp://x/y", RECT{50, 25, 210, 145}));
    EXPECT_EQ(camera_->BitmapWidth(), 320u);
    EXPECT_EQ(camera_->BitmapHeight(), 240u);
    EXPECT_TRUE(camera_->ZoomMode());
    host::SendMessage(camera_->m_hWnd, host::WM_LBUTTONDOWN, 0, 0);
    host::SendMessage(camera_->m_hWnd, host::WM_LBUTTONDOWN, 0, 0);
    RECT rect;
    host::GetWindowRect(camera_->m_hWnd, &rect);
    EXPECT_EQ(rect, (RECT{50, 25, 210, 145})) << "the window's own size, not the bitmap's";
}

} // namespace
