// Our decoders against calling libpng and libjpeg-turbo directly on the same
// files with the same output: 24-bit B, G, R rows of a whole picture (the
// direct PNG decode lets libpng swap to B, G, R). The RGB565 PNG output is
// measured too, for its conversion cost.
#include "host/files.h"
#include "panel/decoders/jpeg_decoder.h"
#include "panel/decoders/png_decoder.h"

#include <benchmark/benchmark.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Load(const char* relative)
{
    std::vector<uint8_t> data;
    host::ReadWholeFile(std::string(QUARRO_TESTDATA_DIR) + "/" + relative, &data);
    return data;
}

const char* const kPngFile = "png/testpngs/rgb-8.png";
const char* const kJpegFile = "jpeg/testorig.jpg";

// The flags pick the output format; 0 gives RGB565.
void OursPng(benchmark::State& state, uint32_t flags)
{
    const std::vector<uint8_t> data = Load(kPngFile);
    uint32_t width = 0, height = 0;
    if (!PngGetInfo(data.data(), uint32_t(data.size()), &width, &height)) {
        state.SkipWithError("no picture");
        return;
    }
    // Four bytes a pixel are enough for every format asked for here, row padding included: a
    // 24-bit row one pixel wide is 3 bytes padded to 4. The buffer is made once, outside the timed
    // loop.
    std::vector<uint8_t> out(size_t(width) * 4 * height);
    for (auto _ : state) {
        uint8_t alpha = 0;
        benchmark::DoNotOptimize(
            PngDecode(data.data(), uint32_t(data.size()), out.data(), out.size(), width, height, &alpha, flags));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK_CAPTURE(OursPng, Bgr24, kPngOpaqueBgr24 | kPngAlphaBgra32);
BENCHMARK_CAPTURE(OursPng, Rgb565, 0u);

// A read cursor over the file's bytes: next moves forward by as much as remaining shrinks, so
// together they mark the end of the data.
struct Source {
    const uint8_t* next;
    size_t remaining;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in DirectPngDecode, so the copy below
    // never runs past the end of the data.
    if (length > source->remaining)
        png_error(png, "Read Error");
    std::memcpy(out, source->next, length);
    source->next += length;
    source->remaining -= length;
}

// Returns false when libpng reports an error. The picture and the row pointers belong to the
// caller, for two reasons: their memory is reused from round to round, and the jump out of libpng
// then skips no destructor in this function.
bool DirectPngDecode(const std::vector<uint8_t>& data, std::vector<uint8_t>* picture, std::vector<png_bytep>* rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Source source{data.data(), data.size()};
    // setjmp returns 0 at first and the code goes on; an error in a later libpng call lands here
    // again with another value, and both structs are freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, ReadFromMemory);
    png_read_info(png, info);
    // These four calls bring any colour type to 8-bit samples in B, G, R order: 16-bit samples are
    // cut, palettes and low-depth grey are expanded, and grey becomes three channels. A
    // transparent picture gets a fourth channel.
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    // Must follow the transformations and precede png_get_rowbytes, which otherwise reports the
    // row size of the file and not of the output.
    png_read_update_info(png, info);
    // Rows are rounded up to a multiple of 4 bytes: 91 pixels of 3 bytes are 273 bytes and take
    // 276.
    const size_t stride = (png_get_rowbytes(png, info) + 3) & ~size_t(3);
    const uint32_t height = png_get_image_height(png, info);
    picture->resize(stride * height);
    rows->resize(height);
    // The picture is stored bottom row first, so libpng's row 0 goes to the last stride of the
    // buffer. The pointers are set anew on each call, since the resize above may move the buffer.
    for (uint32_t y = 0; y < height; ++y)
        (*rows)[y] = picture->data() + (height - 1 - y) * stride;
    png_read_image(png, rows->data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

void DirectPng(benchmark::State& state)
{
    const std::vector<uint8_t> data = Load(kPngFile);
    std::vector<uint8_t> picture;
    std::vector<png_bytep> rows;
    for (auto _ : state)
        benchmark::DoNotOptimize(DirectPngDecode(data, &picture, &rows));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(DirectPng);

void OursJpeg(benchmark::State& state)
{
    const std::vector<uint8_t> data = Load(kJpegFile);
    CJPEGDecoderIJG decoder;
    uint32_t width = 0, height = 0;
    if (!decoder.ReadHeader(data.data(), uint32_t(data.size()), &width, &height)) {
        state.SkipWithError("no picture");
        return;
    }
    // Three bytes a pixel with rows padded to 4 bytes: a width of 227 gives 681, rounded up to
    // 684.
    std::vector<uint8_t> out(((size_t(width) * 3 + 3) & ~size_t(3)) * height);
    for (auto _ : state)
        benchmark::DoNotOptimize(decoder.Decode(data.data(), uint32_t(data.size()), out.data(), width, height, true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(OursJpeg);

void DirectJpeg(benchmark::State& state)
{
    const std::vector<uint8_t> data = Load(kJpegFile);
    jpeg_decompress_struct decompress{};
    jpeg_error_mgr errors{};
    // The standard handler ends the process on a fatal error, so the loop below has no failure
    // result to look at.
    decompress.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompress);
    std::vector<uint8_t> picture;
    // One decompress object serves all rounds: jpeg_finish_decompress leaves it ready for the next
    // jpeg_mem_src.
    for (auto _ : state) {
        jpeg_mem_src(&decompress, data.data(), data.size());
        jpeg_read_header(&decompress, TRUE);
        // Has to stand between reading the header, which sets a default colour space, and starting
        // the decompression, which fixes the output format. The output size used for the stride is
        // read after the start.
        decompress.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&decompress);
        const size_t stride = (size_t(decompress.output_width) * 3 + 3) & ~size_t(3);
        picture.resize(stride * decompress.output_height);
        // jpeg_read_scanlines advances output_scanline itself, which both moves the target line
        // and ends the loop.
        while (decompress.output_scanline < decompress.output_height) {
            JSAMPROW line = picture.data() + decompress.output_scanline * stride;
            jpeg_read_scanlines(&decompress, &line, 1);
        }
        jpeg_finish_decompress(&decompress);
        benchmark::DoNotOptimize(picture.data());
    }
    jpeg_destroy_decompress(&decompress);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(DirectJpeg);

} // namespace
