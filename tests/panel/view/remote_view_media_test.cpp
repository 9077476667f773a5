// The page view's camera and picture hooks: camera and composite elements
// opening their windows over the element and closing with the page, the
// deferred camera of timer 12, string variables holding camera and picture
// addresses, and fetched frames going into the main window's cache.
#include "host/clock.h"
#include "media/http_image_fetcher.h"
#include "media/video_window_composite.h"
#include "media/video_window_mjpeg.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/display_button.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/main_window.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using host::RECT;
using quarro::test::ButtonFields;
using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;

// The label of the bound element in MediaPages spells this id out as 700, so the two must change
// together.
constexpr uint16_t kPictureVariable = 700;

// Page 0: a camera element, a composite element and an element bound to
// kPictureVariable through its label; page 1: nothing.
DisplayProgramWriter MediaPages(const std::u16string& cameraText)
{
    DisplayProgramWriter writer;
    writer.SetScreen(640, 480);
    // Odd position and size on purpose: the rectangle runs from (101, 51) to (422, 292), so the
    // half-scale test can tell which way the halving rounds.
    const uint32_t camera =
        writer.AddButton(ButtonFields{.x = 101, .y = 51, .width = 321, .height = 241, .commandText = cameraText});
    const uint32_t composite =
        writer.AddButton(ButtonFields{.x = 450, .y = 10, .width = 160, .height = 60, .commandText = u"%COMPOSITEVID%"});
    const uint32_t bound = writer.AddButton(
        ButtonFields{.x = 20, .y = 320, .width = 100, .height = 80, .label = u"$%SYSVAR!700%$"});
    writer.AddPage({.elements = {camera, composite, bound}});
    writer.AddPage({});
    return writer;
}

// The view is created by Show rather than in SetUp, because each test picks its own camera text
// and some must set platform flags or a virtual clock before the windows exist.
class ViewMedia : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        host::SetHeadlessScreenSize(1920, 1080);
        platform_.mainWindow = &main_;
        // Set up once per process; later calls change nothing.
        TwSvDbInit();
    }
    void TearDown() override
    {
        // The view goes first, while platform_ still points to main_. The pointer is then cleared
        // because main_, declared after platform_, is destroyed before it.
        host_.reset();
        platform_.mainWindow = nullptr;
        // The variable database outlives a single test, so a value left here would break the "no
        // value" check of a later one.
        TwSvDbDeleteId(kPictureVariable);
        WindowTest::TearDown();
    }
    void Show(const std::u16string& cameraText)
    {
        host_ = std::make_unique<ViewHost>(MediaPages(cameraText).Bytes(), RECT{0, 0, 640, 480});
        ASSERT_TRUE(host_->Create());
    }
    CRemoteView& View() { return *host_->view; }
    RECT WindowRect(host::HWND hwnd)
    {
        RECT rect;
        host::GetWindowRect(hwnd, &rect);
        return rect;
    }
    // Writes one prefix byte followed by the text, and the stored size counts both: an empty text
    // still gives a value of one byte. The write takes a pointer into the local string, so the
    // size and data must come from the finished string.
    void SetVariable(uint8_t first, const std::string& text)
    {
        std::string bytes(1, char(first));
        bytes += text;
        const TwSvDbValue value{kPictureVariable, kTwSvTypeBytes, uint16_t(bytes.size()),
                                reinterpret_cast<const uint8_t*>(bytes.data())};
        ASSERT_EQ(TwSvDbWriteValue(&value), 0);
    }
    // Builds a heap record for OnImageFetched, which takes it over; the tests never delete one
    // after passing it on. The index counts from 0, so the last of three frames has index 2 and
    // count 3.
    static FetchedImageMsg* Frame(uint16_t id, uint32_t index, uint32_t count, uint8_t again = 0)
    {
        auto* record = new FetchedImageMsg;
        record->id = id;
        record->format = kImageRgb565;
        record->width = 4;
        record->height = 2;
        // 4 x 2 pixels at 2 bytes each for RGB565 make 16 bytes; width, height, size and the
        // allocation below have to agree.
        record->size = 16;
        record->pixels = std::calloc(1, 16);
        record->frameIndex = index;
        record->frameCount = count;
        record->again = again;
        return record;
    }

    quarro::test::TempHome home_;
    CPlatform platform_;
    CMainWindow main_;
    std::unique_ptr<ViewHost> host_;
};

TEST_F(ViewMedia, CameraAndCompositeElementsOpenOverTheirElementsAndCloseWithThePage)
{
    Show(u"%MJPEGVIEW%rtsp://cam/live");
    CVideoWindowMJPEG* camera = View().CameraWindow();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(host::IsWindow(camera->m_hWnd));
    // Right and bottom are exclusive: 101 + 321 = 422 and 51 + 241 = 292.
    EXPECT_EQ(WindowRect(camera->m_hWnd), (RECT{101, 51, 422, 292}));
    EXPECT_EQ(camera->Url(), u"rtsp://cam/live") << "the address is the creation parameter";
    // The status does not have to be set when Show returns, so messages are pumped until it
    // appears.
    EXPECT_TRUE(quarro::test::PumpUntil([&] { return camera->Status() == kCameraInvalidUrl; }));
    CVideoWindowComposite* composite = View().CompositeWindow();
    ASSERT_NE(composite, nullptr);
    ASSERT_TRUE(host::IsWindow(composite->m_hWnd));
    // Paints the composite window now, so that its pixels are on the main window's surface before
    // they are read.
    host::UpdateWindow(composite->m_hWnd);
    const quarro::test::SurfacePixels shown(host_->main.m_hWnd);
    int white = 0;
    for (int y = 10; y < 70; ++y)
        for (int x = 450; x < 610; ++x)
            white += shown.At(x, y) == 0xFFFFFF ? 1 : 0;
    // A low threshold keeps the check independent of the exact glyph shapes; only pure white
    // counts, not the grey of smoothed edges.
    EXPECT_GT(white, 20) << "\"Composite Video\" in white";
    EXPECT_EQ(shown.At(451, 11), 0u) << "on black";

    View().ShowPage(1, 0, false);
    // Leaving the page destroys the windows but not the objects, which is why both pointers can
    // still be read here.
    EXPECT_FALSE(host::IsWindow(camera->m_hWnd));
    EXPECT_FALSE(host::IsWindow(composite->m_hWnd));
    View().ShowPage(0, 0, false);
    EXPECT_TRUE(host::IsWindow(camera->m_hWnd)) << "the same object opens again";
}

TEST_F(ViewMedia, HalfScaleHalvesTheCameraRectangle)
{
    platform_.capabilityFlags |= kCapHalfScale;
    Show(u"%MJPEGVIEW%rtsp://cam/live");
    ASSERT_NE(View().CameraWindow(), nullptr);
    // The edges are halved and rounded down, not the size: 422 / 2 = 211, whereas 50 + 321 / 2
    // would give 210.
    EXPECT_EQ(WindowRect(View().CameraWindow()->m_hWnd), (RECT{50, 25, 211, 146}));
}

TEST_F(ViewMedia, TunnelPrefixesWithoutTheTunnelTransportGiveAnInvalidAddress)
{
    Show(u"%MJPEGTUNNEL%http://127.0.0.1:1/v.mjpg");
    CVideoWindowMJPEG* camera = View().CameraWindow();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->cameraFlags.load(), 0u);
    EXPECT_TRUE(quarro::test::PumpUntil([&] { return camera->Status() == kCameraInvalidUrl; }));
}

TEST_F(ViewMedia, ASecondCameraWaitsForTheFirstToGo)
{
    // The clock has to be virtual before the view exists, so that the waiting camera's timer runs
    // on it and no real second passes.
    host::VirtualClock clock(1000);
    Show(u"%MJPEGVIEW%rtsp://cam/first");
    CVideoWindowMJPEG* camera = View().CameraWindow();
    const CDisplayButton* element = host_->program.Page(0)->ElementAt(0);
    std::u16string text = u"%MJPEGVIEW%rtsp://cam/second";
    // The call succeeds although the first window is still open: the new address is only parked as
    // pending.
    ASSERT_TRUE(View().OpenCameraView(element, &text));
    EXPECT_EQ(camera->Url(), u"rtsp://cam/first");
    EXPECT_EQ(View().PendingCameraUrl(), u"rtsp://cam/second");
    clock.Advance(1000);
    host::DispatchPendingMessages();
    EXPECT_EQ(camera->Url(), u"rtsp://cam/first") << "nothing happens while the old window exists";
    // Closing the window opens nothing by itself; the next timer tick finds it gone and uses the
    // pending address.
    camera->DestroyWindow();
    clock.Advance(1000);
    host::DispatchPendingMessages();
    ASSERT_TRUE(host::IsWindow(camera->m_hWnd));
    EXPECT_EQ(camera->Url(), u"rtsp://cam/second");
    EXPECT_TRUE(View().PendingCameraUrl().empty());
}

TEST_F(ViewMedia, StringVariablesOpenTheCameraOrFetchAPicture)
{
    Show(u"%MJPEGVIEW%rtsp://cam/live");
    // The empty page closes the page's own camera, so a window seen later must come from the
    // variable. The bound element is still found although its page is not the one shown.
    View().ShowPage(1, 0, false);
    // A server that accepts but never answers holds the fetch open, which makes the slot count
    // below predictable.
    quarro::test::TcpSink silent;
    ASSERT_TRUE(silent.Start());

    EXPECT_FALSE(View().OnStringVariableUrl(kPictureVariable)) << "no value";
    SetVariable(0, "[MJPEG]rtsp://cam/from-variable");
    ASSERT_TRUE(View().OnStringVariableUrl(kPictureVariable));
    CVideoWindowMJPEG* camera = View().CameraWindow();
    ASSERT_TRUE(host::IsWindow(camera->m_hWnd));
    EXPECT_EQ(camera->Url(), u"rtsp://cam/from-variable");
    EXPECT_EQ(WindowRect(camera->m_hWnd), (RECT{20, 320, 120, 400})) << "over the first element bound to it";
    EXPECT_EQ(View().CameraVariable(), kPictureVariable);

    SetVariable(0, "http://127.0.0.1:" + std::to_string(silent.Port()) + "/picture.png");
    ASSERT_TRUE(View().OnStringVariableUrl(kPictureVariable));
    EXPECT_FALSE(host::IsWindow(camera->m_hWnd)) << "a picture address closes the camera";
    // 0xFFFF means that no variable owns the camera.
    EXPECT_EQ(View().CameraVariable(), 0xFFFF);
    EXPECT_EQ(View().PictureFetcher().SlotsInUse(), 1u);
    // Stopping the server ends the pending fetch, and its slot is then released through the
    // message loop.
    silent.Stop();
    EXPECT_TRUE(quarro::test::PumpUntil([&] { return View().PictureFetcher().SlotsInUse() == 0; }));

    SetVariable(1, "http://ignored/");
    EXPECT_TRUE(View().OnStringVariableUrl(kPictureVariable)) << "another first byte is ignored";
    // 9 characters of prefix and 1100 letters make 1109, above the limit of 1023.
    SetVariable(0, "http://x/" + std::string(1100, 'a'));
    EXPECT_FALSE(View().OnStringVariableUrl(kPictureVariable)) << "longer than 1023 characters";
    SetVariable(0, "");
    EXPECT_FALSE(View().OnStringVariableUrl(kPictureVariable)) << "no character";
    const std::string camera2 = "\x00[MJPEG]rtsp://x/y";
    const TwSvDbValue unbound{701, kTwSvTypeBytes, uint16_t(camera2.size()),
                              reinterpret_cast<const uint8_t*>(camera2.data())};
    ASSERT_EQ(TwSvDbWriteValue(&unbound), 0);
    EXPECT_FALSE(View().OnStringVariableUrl(701)) << "a camera for a variable no element shows";
    // TearDown deletes only kPictureVariable, so this id has to be removed here.
    TwSvDbDeleteId(701);
}

TEST_F(ViewMedia, FetchedFramesGoToTheCacheAndRepaintOnceAtTheLast)
{
    Show(u"%MJPEGVIEW%rtsp://cam/live");
    // Created after Show, so the first painting of the page is not recorded.
    quarro::test::PresentRecorder presents(host_->main.m_hWnd);
    CFetchedImageCache& cache = main_.FetchedImages();
    View().OnImageFetched(Frame(kPictureVariable, 0, 3));
    View().OnImageFetched(Frame(kPictureVariable, 1, 3));
    EXPECT_EQ(cache.GetFetchedFrameCount(kPictureVariable), 2u);
    EXPECT_TRUE(presents.Frames().empty()) << "nothing is repainted before the last frame";
    View().OnImageFetched(Frame(kPictureVariable, 2, 3));
    EXPECT_EQ(cache.GetFetchedFrameCount(kPictureVariable), 3u);
    ASSERT_FALSE(presents.Frames().empty());
    for (const auto& frame : presents.Frames()) {
        // The bound element spans x from 20 to 120, and each presented area must cover that width.
        EXPECT_GE(frame.area.right, 120);
        EXPECT_LE(frame.area.left, 20);
    }

    // A new picture replaces the frames; the empty report removes them.
    View().OnImageFetched(Frame(kPictureVariable, 0, 1));
    // Index 0 starts a new set, so the count drops from 3 to 1 instead of rising to 4.
    EXPECT_EQ(cache.GetFetchedFrameCount(kPictureVariable), 1u);
    auto* empty = new FetchedImageMsg;
    empty->id = kPictureVariable;
    // Only the id is filled in; a record without pixels clears the variable's entry.
    View().OnImageFetched(empty);
    EXPECT_EQ(cache.GetFetchedFrameCount(kPictureVariable), 0u);

    // Frames of a variable no element shows are dropped (their pixels
    // freed with the record).
    View().OnImageFetched(Frame(999, 0, 1));
    EXPECT_EQ(cache.GetFetchedFrameCount(999), 0u);
}

TEST_F(ViewMedia, ARepeatedRequestFetchesAgainAfterItsResult)
{
    Show(u"%MJPEGVIEW%rtsp://cam/live");
    quarro::test::TcpSink silent;
    ASSERT_TRUE(silent.Start());
    SetVariable(0, "http://127.0.0.1:" + std::to_string(silent.Port()) + "/again.png");
    // The last argument sets the again mark. The record carries no address, so the variable must
    // already hold one for the second fetch.
    View().OnImageFetched(Frame(kPictureVariable, 0, 1, 1));
    EXPECT_EQ(main_.FetchedImages().GetFetchedFrameCount(kPictureVariable), 1u) << "stored first";
    EXPECT_EQ(View().PictureFetcher().SlotsInUse(), 1u) << "then fetched once more";
    silent.Stop();
    EXPECT_TRUE(quarro::test::PumpUntil([&] { return View().PictureFetcher().SlotsInUse() == 0; }));
}

} // namespace
