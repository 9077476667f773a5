// The picture fetcher against lighttpd on loopback: every picture type,
// wrong and missing content types, failures of every kind, HTTPS with a
// test certificate, repeats and the slot limit; and its decode step fed
// directly with real files and hostile ones.
#include "media/http_image_fetcher.h"

#include "host/files.h"
#include "panel/model/display_image.h"
#include "tests/support/gif_writer.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/tcp_sink.h"
#include "tests/support/web_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using quarro::test::ScriptedConnection;
using quarro::test::ScriptedHttpServer;
using quarro::test::TcpSink;
using quarro::test::WebServer;
using quarro::test::WebServerOptions;

std::vector<uint8_t> TestFile(const std::string& name)
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(host::ReadWholeFile(std::string(QUARRO_TESTDATA_DIR) + "/" + name, &data)) << name;
    return data;
}

struct Frame {
    uint16_t id = 0;
    uint32_t format = 0, width = 0, height = 0, size = 0;
    std::vector<uint8_t> pixels;
    bool empty = false;
    uint8_t topDown = 0;
    uint32_t frameIndex = 0, frameCount = 0, delay = 0;
    uint8_t again = 0;
};

// Collects what the fetcher reports, from its threads.
class Recorder {
public:
    static void Callback(void* ctx, uint16_t id, uint32_t format, uint32_t width, uint32_t height, void* pixels,
                         uint32_t size, uint8_t topDown, uint32_t frameIndex, uint32_t frameCount, uint32_t delay,
                         uint8_t again)
    {
        auto* self = static_cast<Recorder*>(ctx);
        Frame frame{id, format, width, height, size, {}, pixels == nullptr, topDown, frameIndex, frameCount, delay,
                    again};
        if (pixels)
            frame.pixels.assign(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + size);
        std::free(pixels);
        const bool final = frame.empty || frameIndex + 1 == frameCount;
        if (final && self->onFinal)
            self->onFinal(id);
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back(std::move(frame));
        self->finished_ += final ? 1 : 0;
        self->changed_.notify_all();
    }
    bool WaitFinished(size_t count, uint32_t realTimeoutMs = 15000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return finished_ >= count; });
    }
    std::vector<Frame> Frames(uint16_t id)
    {
        std::lock_guard lock(mutex_);
        std::vector<Frame> out;
        for (const Frame& frame : frames_) {
            if (frame.id == id)
                out.push_back(frame);
        }
        return out;
    }
    std::function<void(uint16_t)> onFinal;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    size_t finished_ = 0;
};

// What the decode step makes of the bytes on their own.
std::vector<Frame> DecodeDirectly(const std::vector<uint8_t>& data, uint8_t kind, bool output32)
{
    std::vector<Frame> frames;
    DecodeFetchedPicture(
        data.data(), uint32_t(data.size()), kind, output32,
        [](void* context, const FetchedFrameOut& out) {
            Frame frame{0, out.format, out.width, out.height, out.size, {}, false, out.topDown, out.frameIndex,
                        out.frameCount, out.delay, 0};
            frame.pixels.assign(static_cast<uint8_t*>(out.pixels), static_cast<uint8_t*>(out.pixels) + out.size);
            std::free(out.pixels);
            static_cast<std::vector<Frame>*>(context)->push_back(std::move(frame));
        },
        &frames);
    return frames;
}

std::vector<uint8_t> EncodeJpeg(int width, int height)
{
    jpeg_compress_struct compress;
    jpeg_error_mgr errors;
    compress.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compress);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&compress, &out, &outSize);
    compress.image_width = JDIMENSION(width);
    compress.image_height = JDIMENSION(height);
    compress.input_components = 3;
    compress.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compress);
    jpeg_start_compress(&compress, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3, 0x80);
    while (compress.next_scanline < compress.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&compress, &pointer, 1);
    }
    jpeg_finish_compress(&compress);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&compress);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> AnimatedGif(int frames)
{
    quarro::test::GifPicture picture;
    picture.width = 4;
    picture.height = 2;
    picture.globalColours = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (int i = 0; i < frames; ++i) {
        quarro::test::GifFrameImage image;
        image.width = 4;
        image.height = 2;
        image.indexes.assign(8, uint8_t(i % 4));
        image.delayCentiseconds = i + 1;
        picture.images.push_back(image);
    }
    return quarro::test::WriteGif(picture);
}

// --- The decode step on its own ------------------------------------------

TEST(FetchedPictureDecode, BmpBecomesAlphaRgb565OrBgra32InFileRowOrder)
{
    const std::vector<uint8_t> bmp = TestFile("bmp/vgl_6434_0018a.bmp");
    ASSERT_GT(bmp.size(), 54u);
    const uint32_t width = 119, height = 96, sourceRow = (119 * 3 + 3) & ~3u;
    for (bool output32 : {false, true}) {
        SCOPED_TRACE(output32);
        const std::vector<Frame> frames = DecodeDirectly(bmp, kFetchProbe, output32);
        ASSERT_EQ(frames.size(), 1u);
        const Frame& frame = frames[0];
        EXPECT_EQ(frame.format, output32 ? uint32_t(kImageBgra32) : uint32_t(kImageAlphaRgb565));
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
        const uint32_t row = output32 ? 4 * width : (3 * width + 3) & ~3u;
        EXPECT_EQ(frame.size, row * height);
        EXPECT_EQ(frame.topDown, 1);
        for (uint32_t y : {0u, 47u, 95u}) {
            for (uint32_t x : {0u, 60u, 118u}) {
                const uint8_t* source = bmp.data() + 54 + y * sourceRow + x * 3;
                const uint8_t* pixel = frame.pixels.data() + y * row + x * (output32 ? 4 : 3);
                if (output32) {
                    EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4),
                              (std::vector<uint8_t>{source[0], source[1], source[2], 255}));
                } else {
                    const uint16_t rgb565 =
                        uint16_t((source[2] & 0xF8) << 8 | (source[1] & 0xFC) << 3 | source[0] >> 3);
                    EXPECT_EQ(pixel[0], 255);
                    EXPECT_EQ(pixel[1] | pixel[2] << 8, rgb565) << x << "," << y;
                }
            }
        }
    }
}

TEST(FetchedPictureDecode, HostileBmpsAreRefusedBeforeAllocating)
{
    const std::vector<uint8_t> good = TestFile("bmp/vgl_6434_0018a.bmp");
    auto patched = [&](size_t offset, uint32_t value, size_t width) {
        std::vector<uint8_t> data = good;
        for (size_t i = 0; i < width; ++i)
            data[offset + i] = uint8_t(value >> (8 * i));
        return data;
    };
    struct Row {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> cut = good;
    cut.resize(good.size() - 1);
    const Row rows[] = {
        {"last row cut short", cut},
        {"only the header", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"8 bits", patched(28, 8, 2)},
        {"compressed", patched(30, 1, 4)},
        {"65536 x 65536", patched(18, 65536, 4)},
        {"top-down height", patched(22, uint32_t(-96), 4)},
        {"4 Gi pixels of rows", patched(22, 0x7FFFFFFF, 4)},
        {"pixels past the end", patched(10, uint32_t(good.size()), 4)},
        {"offset wraps", patched(10, 0xFFFFFFF0u, 4)},
        {"no magic", patched(0, 'X', 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FetchedFrameOut out;
        EXPECT_FALSE(DecodeFetchedBmp(row.data.data(), uint32_t(row.data.size()), false, &out));
        EXPECT_TRUE(DecodeDirectly(row.data, kFetchProbe, true).empty());
    }
}

TEST(FetchedPictureDecode, KindDecidesAndProbingFindsEachType)
{
    const std::vector<uint8_t> png = TestFile("png/pngsuite/basn2c08.png");
    const std::vector<uint8_t> alphaPng = TestFile("png/pngsuite/basn6a08.png");
    const std::vector<uint8_t> jpeg = TestFile("jpeg/testorig.jpg");
    const std::vector<uint8_t> gif = TestFile("gif/porsche.gif");
    struct Row {
        const char* name;
        const std::vector<uint8_t>* data;
        uint8_t kind;
        bool output32;
        int frames;
        uint32_t format;
    };
    const Row rows[] = {
        {"png probed", &png, kFetchProbe, false, 1, kImageRgb565},
        {"png named", &png, kFetchPng, true, 1, kImageBgr24},
        {"alpha png", &alphaPng, kFetchPng, false, 1, kImageAlphaRgb565},
        {"alpha png 32", &alphaPng, kFetchProbe, true, 1, kImageBgra32},
        {"jpeg probed", &jpeg, kFetchProbe, true, 1, kImageRgb565},
        {"gif probed", &gif, kFetchProbe, false, 1, kImageRgb565Zlib},
        {"png named jpeg", &png, kFetchJpeg, false, 0, 0},
        {"jpeg named gif", &jpeg, kFetchGif, false, 0, 0},
        {"gif named png", &gif, kFetchPng, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Frame> frames = DecodeDirectly(*row.data, row.kind, row.output32);
        ASSERT_EQ(int(frames.size()), row.frames);
        if (row.frames) {
            EXPECT_EQ(frames[0].format, row.format);
        }
    }
    EXPECT_EQ(FetchKindFromContentType("image/JPEG; q=1"), kFetchJpeg);
    EXPECT_EQ(FetchKindFromContentType("image/gif"), kFetchGif);
    EXPECT_EQ(FetchKindFromContentType("image/png"), kFetchPng);
    EXPECT_EQ(FetchKindFromContentType("image/Png"), kFetchProbe) << "exact spellings only";
    EXPECT_EQ(FetchKindFromContentType(nullptr), kFetchProbe);
}

TEST(FetchedPictureDecode, GifFramesStopAtTenAndWideJpegsAreRefused)
{
    const std::vector<Frame> frames = DecodeDirectly(AnimatedGif(15), kFetchGif, false);
    ASSERT_EQ(frames.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frames[i].frameIndex, i);
        EXPECT_EQ(frames[i].frameCount, 10u);
        EXPECT_EQ(frames[i].delay, (i + 1) * 10);
        EXPECT_EQ(frames[i].format, uint32_t(kImageRgb565Zlib));
    }
    EXPECT_TRUE(DecodeDirectly(EncodeJpeg(5000, 8), kFetchProbe, false).empty());
    EXPECT_EQ(DecodeDirectly(EncodeJpeg(4096, 8), kFetchJpeg, false).size(), 1u);
}

// --- Against lighttpd ---------------------------------------------------

class FetcherTest : public ::testing::Test {
protected:
    void StartServer(const WebServerOptions& options = {})
    {
        ASSERT_TRUE(server_.Start(options)) << server_.Error();
        server_.Put("picture.png", TestFile("png/pngsuite/basn2c08.png"));
        server_.Put("alpha.png", TestFile("png/pngsuite/basn6a08.png"));
        server_.Put("photo.jpg", TestFile("jpeg/testorig.jpg"));
        server_.Put("anim.gif", AnimatedGif(3));
        server_.Put("bird.bmp", TestFile("bmp/shira_bird8.bmp"));
        server_.Put("png-as-jpeg.lie", TestFile("png/pngsuite/basn2c08.png"));
        server_.Put("png.bin", TestFile("png/pngsuite/basn2c08.png"));
        server_.Put("bmp.bin", TestFile("bmp/shira_bird8.bmp"));
        server_.Put("page.html", "<html>not a picture</html>");
        server_.Put("slow.cgi", "sleep 1\nprintf 'Content-Type: image/png\\r\\n\\r\\n'\ncat picture.png\n");
        server_.Put("endless.cgi", "printf 'Content-Type: image/png\\r\\n\\r\\n'\ncat picture.png /dev/zero\n");
    }
    std::u16string Url(const std::string& path)
    {
        const std::string url = server_.Url(path);
        return std::u16string(url.begin(), url.end());
    }
    // Fetches one URL and returns what was reported for it.
    std::vector<Frame> Fetch(const std::string& path, uint16_t id, bool output32 = false)
    {
        fetcher_.Initialize(output32);
        const size_t before = finishedSoFar_++;
        EXPECT_TRUE(fetcher_.Start(id, Url(path).c_str(), Recorder::Callback, &recorder_)) << path;
        EXPECT_TRUE(recorder_.WaitFinished(before + 1)) << path;
        return recorder_.Frames(id);
    }

    WebServer server_;
    Recorder recorder_;
    HTTPImageFetcher fetcher_;
    size_t finishedSoFar_ = 0;
};

TEST_F(FetcherTest, EveryTypeArrivesAsItsDirectDecode)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    struct Row {
        const char* path;
        std::string file;
        uint8_t kind;
        bool output32;
        size_t frames;
    };
    const Row rows[] = {
        {"/picture.png", "png/pngsuite/basn2c08.png", kFetchPng, false, 1},
        {"/alpha.png", "png/pngsuite/basn6a08.png", kFetchPng, true, 1},
        {"/photo.jpg", "jpeg/testorig.jpg", kFetchJpeg, false, 1},
        {"/bird.bmp", "bmp/shira_bird8.bmp", kFetchProbe, false, 1},
        {"/png.bin", "png/pngsuite/basn2c08.png", kFetchProbe, true, 1},
        {"/bmp.bin", "bmp/shira_bird8.bmp", kFetchProbe, true, 1},
        {"/anim.gif", "", kFetchGif, false, 3},
    };
    uint16_t id = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::vector<uint8_t> bytes = row.file.empty() ? AnimatedGif(3) : TestFile(row.file);
        const std::vector<Frame> expected = DecodeDirectly(bytes, row.kind, row.output32);
        const std::vector<Frame> got = Fetch(row.path, id, row.output32);
        ASSERT_EQ(got.size(), row.frames);
        ASSERT_EQ(expected.size(), row.frames);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].format, expected[i].format);
            EXPECT_EQ(got[i].width, expected[i].width);
            EXPECT_EQ(got[i].height, expected[i].height);
            EXPECT_EQ(got[i].topDown, expected[i].topDown);
            EXPECT_EQ(got[i].frameIndex, i);
            EXPECT_EQ(got[i].frameCount, row.frames);
            EXPECT_EQ(got[i].pixels, expected[i].pixels);
            EXPECT_EQ(got[i].again, 0);
        }
        ++id;
    }
}

TEST_F(FetcherTest, EveryFailureEndsInTheEmptyReport)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const char* paths[] = {"/png-as-jpeg.lie", "/page.html", "/missing.png", "/moved/picture.png", "/endless.cgi"};
    uint16_t id = 30;
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Frame> got = Fetch(path, id++);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].empty);
        EXPECT_EQ(got[0].format, 0u);
        EXPECT_EQ(got[0].frameCount, 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kFetchTimeoutSeconds + 2));
    }
    // Unusable URLs are reported at once, without a download.
    for (const char16_t* url : {u"ftp://127.0.0.1/x.png", u"file:///etc/hostname", u"http:/x", u"gopher://h/x"}) {
        const size_t before = finishedSoFar_++;
        ASSERT_TRUE(fetcher_.Start(id, url, Recorder::Callback, &recorder_));
        ASSERT_TRUE(recorder_.WaitFinished(before + 1, 2000));
        const std::vector<Frame> got = recorder_.Frames(id++);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].empty);
    }
}

TEST_F(FetcherTest, CutShortTransferIsNotDecoded)
{
    // The whole picture arrives, but less than the length the server
    // announced: the transfer failed, so nothing is shown.
    const std::vector<uint8_t> png = TestFile("png/pngsuite/basn2c08.png");
    const std::string body(png.begin(), png.end());
    ScriptedHttpServer cut;
    ASSERT_TRUE(cut.Start([&](ScriptedConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size() + 100) +
               "\r\n\r\n" + body);
    }));
    fetcher_.Initialize(false);
    const std::string url = cut.Url("/cut.png");
    ASSERT_TRUE(fetcher_.Start(70, std::u16string(url.begin(), url.end()).c_str(), Recorder::Callback, &recorder_));
    ASSERT_TRUE(recorder_.WaitFinished(1));
    const std::vector<Frame> got = recorder_.Frames(70);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].empty);
    EXPECT_EQ(DecodeDirectly(png, kFetchPng, false).size(), 1u) << "the bytes alone would decode";
}

TEST_F(FetcherTest, HttpsNeedsATrustedCertificate)
{
    WebServerOptions options;
    options.https = true;
    ASSERT_NO_FATAL_FAILURE(StartServer(options));
    const std::vector<Frame> untrusted = Fetch("/picture.png", 50);
    ASSERT_EQ(untrusted.size(), 1u);
    EXPECT_TRUE(untrusted[0].empty);
    fetcher_.SetCertificateAuthorities(server_.CertificateFile());
    const std::vector<Frame> trusted = Fetch("/picture.png", 51);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_FALSE(trusted[0].empty);
    EXPECT_EQ(trusted[0].pixels, DecodeDirectly(TestFile("png/pngsuite/basn2c08.png"), kFetchPng, false)[0].pixels);
}

TEST_F(FetcherTest, RepeatsAreMarkedAndNeverLost)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    fetcher_.Initialize(false);
    ASSERT_TRUE(fetcher_.Start(60, Url("/slow.cgi").c_str(), Recorder::Callback, &recorder_));
    EXPECT_FALSE(fetcher_.Start(60, Url("/slow.cgi").c_str(), Recorder::Callback, &recorder_)) << "in flight";
    ASSERT_TRUE(recorder_.WaitFinished(1));
    std::vector<Frame> got = recorder_.Frames(60);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].empty);
    EXPECT_EQ(got[0].again, 1) << "the receiver is told to fetch again";

    // A repeat that comes while the last report is handed on finds the slot
    // free already and starts a request of its own.
    bool restarted = false;
    recorder_.onFinal = [&](uint16_t id) {
        if (id == 61 && !restarted)
            restarted = fetcher_.Start(61, Url("/picture.png").c_str(), Recorder::Callback, &recorder_);
    };
    ASSERT_TRUE(fetcher_.Start(61, Url("/picture.png").c_str(), Recorder::Callback, &recorder_));
    ASSERT_TRUE(recorder_.WaitFinished(3));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(recorder_.Frames(61).size(), 2u);
    recorder_.onFinal = nullptr;
    fetcher_.WaitIdle();
}

TEST_F(FetcherTest, AtMostAHundredRequestsRunAndTheRestAreNotReported)
{
    // A server that accepts and never answers keeps every request running.
    TcpSink silent;
    ASSERT_TRUE(silent.Start());
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/x.png";
    const std::u16string wide(url.begin(), url.end());
    fetcher_.Initialize(false);
    for (uint16_t id = 0; id < kFetchSlots; ++id)
        ASSERT_TRUE(fetcher_.Start(id, wide.c_str(), Recorder::Callback, &recorder_)) << id;
    EXPECT_EQ(fetcher_.SlotsInUse(), kFetchSlots);
    EXPECT_FALSE(fetcher_.Start(kFetchSlots, wide.c_str(), Recorder::Callback, &recorder_));
    silent.Stop();
    ASSERT_TRUE(recorder_.WaitFinished(kFetchSlots));
    fetcher_.WaitIdle();
    EXPECT_TRUE(recorder_.Frames(kFetchSlots).empty()) << "the refused request is never reported";
    EXPECT_EQ(fetcher_.SlotsInUse(), 0u);
}

} // namespace
