// Pictures named by a string variable, fetched from lighttpd and shown by
// the element bound to the variable: the road from the store's change to
// the back buffer's pixels, for every picture type, and a failure that
// takes the picture away again.
#include "host/files.h"
#include "media/http_image_fetcher.h"
#include "network/clients/tw_sv_db.h"
#include "panel/decoders/jpeg_decoder.h"
#include "panel/decoders/png_decoder.h"
#include "panel/model/zyl_sys_var_image.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "shell/main_window.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/gif_writer.h"
#include "tests/support/temp_home.h"
#include "tests/support/timer_settle.h"
#include "tests/support/view_host.h"
#include "tests/support/web_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using host::RECT;
using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;

// SetUp binds the button's image to this id, Name writes it, TearDown deletes it and the last
// check asks for its frames, so all four have to use the same one.
constexpr uint16_t kVariable = 720;
// The element's own colour. It shows beside a picture smaller than the element and over the whole
// element when there is no picture.
constexpr uint32_t kFill = 0x203040;

// A file that can't be read fails the test by name but does not stop it, so the caller still gets
// the bytes, possibly none.
std::vector<uint8_t> TestFile(const std::string& name)
{
    std::vector<uint8_t> data;
    EXPECT_TRUE(host::ReadWholeFile(std::string(QUARRO_TESTDATA_DIR) + "/" + name, &data)) << name;
    return data;
}

// Keeps the top 5, 6 and 5 bits and drops the rest, as the back buffer does: (200, 16, 40) gives
// 0xC800 | 0x0080 | 0x0005 = 0xC885.
uint16_t To565(uint8_t red, uint8_t green, uint8_t blue)
{
    return uint16_t((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
}

// Pixels of a picture as the decoders of record give them, by (x, y) from
// the top left, as RGB565.
using Reference = std::function<uint16_t(int32_t x, int32_t y)>;

Reference PngReference(const std::vector<uint8_t>& png, uint32_t* width, uint32_t* height)
{
    PngGetInfo(png.data(), uint32_t(png.size()), width, height);
    const uint32_t w = *width, h = *height;
    // The returned function outlives this call, so it shares ownership of the pixels; copies of
    // the function read the same buffer.
    auto pixels = std::make_shared<std::vector<uint8_t>>(PngDecodedSize(w, h, false, 0));
    uint8_t alpha = 0;
    PngDecode(png.data(), uint32_t(png.size()), pixels->data(), pixels->size(), w, h, &alpha, 0);
    // Rows of two bytes a pixel are padded to a multiple of four: a width of 5 takes 10 bytes and
    // a stride of 12.
    const size_t stride = (2 * w + 3) & ~size_t(3);
    return [=](int32_t x, int32_t y) {
        // The PNG decoder's rows lie bottom first, so y = 0 reads row h - 1.
        const uint8_t* p = pixels->data() + size_t(h - 1 - uint32_t(y)) * stride + 2 * size_t(x);
        return uint16_t(p[0] | p[1] << 8);
    };
}

Reference JpegReference(const std::vector<uint8_t>& jpeg, uint32_t* width, uint32_t* height)
{
    CJPEGDecoderIJG decoder;
    decoder.ReadHeader(jpeg.data(), uint32_t(jpeg.size()), width, height);
    const uint32_t w = *width, h = *height;
    const size_t stride = (2 * w + 3) & ~size_t(3);
    auto pixels = std::make_shared<std::vector<uint8_t>>(stride * h);
    decoder.Decode(jpeg.data(), uint32_t(jpeg.size()), pixels->data(), w, h, false);
    // Unlike the PNG reference, this one does not flip y: the JPEG decoder is called so that its
    // rows come top first.
    return [=](int32_t x, int32_t y) {
        const uint8_t* p = pixels->data() + size_t(y) * stride + 2 * size_t(x);
        return uint16_t(p[0] | p[1] << 8);
    };
}

// A 24-bit BMP is read straight from the file: rows bottom first.
Reference BmpReference(const std::vector<uint8_t>& bmp, uint32_t* width, uint32_t* height)
{
    *width = bmp[18] | bmp[19] << 8;
    *height = bmp[22] | bmp[23] << 8;
    const uint32_t w = *width, h = *height;
    const size_t stride = (3 * w + 3) & ~size_t(3);
    auto data = std::make_shared<std::vector<uint8_t>>(bmp);
    return [=](int32_t x, int32_t y) {
        // Pixels start after the 14-byte file header and the 40-byte info header. Each pixel is
        // stored blue, green, red, which is why p[2] is passed as red.
        const uint8_t* p = data->data() + 54 + size_t(h - 1 - uint32_t(y)) * stride + 3 * size_t(x);
        return To565(p[2], p[1], p[0]);
    };
}

// The left four columns use colour 0 and the right four colour 1, so one sample in each half tells
// whether the picture and its palette arrived.
std::vector<uint8_t> TwoColourGif()
{
    quarro::test::GifPicture picture;
    picture.width = 8;
    picture.height = 4;
    picture.globalColours = {{200, 16, 40}, {8, 180, 96}};
    quarro::test::GifFrameImage image;
    image.width = 8;
    image.height = 4;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            image.indexes.push_back(uint8_t(x < 4 ? 0 : 1));
    picture.images.push_back(image);
    return quarro::test::WriteGif(picture);
}

class ViewFetch : public quarro::test::WindowTest {
protected:
    void SetUp() override
    {
        platform_.mainWindow = &main_;
        TwSvDbInit();
        ASSERT_TRUE(server_.Start()) << server_.Error();
        DisplayProgramWriter writer;
        writer.SetScreen(320, 240);
        // The element starts at (0, 0) and its picture lands in its top left corner, so a
        // picture's coordinates are also the back buffer's. Shows relies on that and adds no
        // offset.
        const uint32_t element = writer.AddButton({.x = 0, .y = 0, .width = 260, .height = 180, .imageVAlign = 1,
                                                   .imageHAlign = 1, .fillColour = kFill,
                                                   .bindings = {quarro::test::ImageBinding(kVariable, kFitCut)}});
        writer.AddPage({.elements = {element}});
        host_ = std::make_unique<ViewHost>(writer.Bytes(), RECT{0, 0, 320, 240});
        ASSERT_TRUE(host_->Create());
    }
    void TearDown() override
    {
        // The view goes first, while the window, the platform and the server it may use still
        // exist. The platform's pointer is cleared before main_ is destroyed, and the variable is
        // deleted so that the next test starts without a stored address.
        host_.reset();
        platform_.mainWindow = nullptr;
        TwSvDbDeleteId(kVariable);
        WindowTest::TearDown();
    }
    // The processor's value: a byte string of a zero and the address.
    void Name(const std::string& path)
    {
        // Built by count, because the literal "\0" would convert to an empty string and the
        // leading zero would be lost.
        std::string value(1, '\0');
        value += server_.Url(path);
        const TwSvDbValue stored{kVariable, kTwSvTypeBytes, uint16_t(value.size()),
                                 reinterpret_cast<const uint8_t*>(value.data())};
        ASSERT_EQ(TwSvDbWriteValue(&stored), 0);
    }
    // Compares nine points exactly, three across and three down, including the four corners, so a
    // shifted, flipped or cropped picture is likely to miss one. Width and height must be at least
    // 1, since a size of 0 would put a sample at -1.
    bool Shows(const Reference& reference, uint32_t width, uint32_t height)
    {
        for (int32_t y : {0, int32_t(height / 2), int32_t(height - 1)}) {
            for (int32_t x : {0, int32_t(width / 3), int32_t(width - 1)}) {
                if (host_->BackPixel(x, y) != reference(x, y))
                    return false;
            }
        }
        return true;
    }

    quarro::test::TempHome home_;
    CPlatform platform_;
    CMainWindow main_;
    quarro::test::WebServer server_;
    std::unique_ptr<ViewHost> host_;
};

TEST_F(ViewFetch, EveryPictureTypeAppearsInTheBoundElement)
{
    struct Row {
        const char* path;
        std::vector<uint8_t> bytes;
        // Each type brings the function that turns its file into expected pixels, so the loop
        // below stays the same for all.
        Reference (*reference)(const std::vector<uint8_t>&, uint32_t*, uint32_t*);
    };
    const Row rows[] = {
        {"/photo.jpg", TestFile("jpeg/testorig.jpg"), JpegReference},
        {"/rgb.png", TestFile("png/pngsuite/basn2c08.png"), PngReference},
        {"/bird.bmp", TestFile("bmp/shira_bird8.bmp"), BmpReference},
    };
    const uint16_t background = quarro::test::Pack565(kFill);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        server_.Put(row.path, row.bytes);
        uint32_t width = 0, height = 0;
        // This call also fills in width and height, which the checks below use.
        const Reference reference = row.reference(row.bytes, &width, &height);
        Name(row.path);
        // The picture arrives some time after the variable is written, so the back buffer is
        // polled for up to ten seconds.
        EXPECT_TRUE(quarro::test::PumpUntil([&] { return Shows(reference, width, height); }, 10000));
        // The sample needs a picture whose width + 1 is still inside the element's 260 columns.
        EXPECT_EQ(host_->BackPixel(width + 1, 1), background) << "beside the picture, the element's own fill";
    }

    server_.Put("/two.gif", TwoColourGif());
    Name("/two.gif");
    EXPECT_TRUE(quarro::test::PumpUntil([&] {
        // The GIF is checked against its palette directly: (1, 1) lies in the left half and (6, 2)
        // in the right.
        return host_->BackPixel(1, 1) == To565(200, 16, 40) && host_->BackPixel(6, 2) == To565(8, 180, 96);
    }, 10000));

    // An address that fails leaves the element without a picture.
    Name("/missing.png");
    // The GIF's first colour was at (1, 1) until now, so seeing the fill there proves that the old
    // picture was removed and not merely that no new one came.
    EXPECT_TRUE(quarro::test::PumpUntil([&] { return host_->BackPixel(1, 1) == background; }, 10000));
    // The frames must go from the image store as well as from the screen.
    EXPECT_EQ(main_.FetchedImages().GetFetchedFrameCount(kVariable), 0u);
}

} // namespace
