// libjpeg reports errors through error_exit, which jumps back to the
// decoder. Between each setjmp and the end of its function nothing with a
// destructor is created, and after a jump only the library object is used.
#include "panel/decoders/jpeg_decoder.h"

#include "panel/decoders/picture_limits.h"

#include <algorithm>
#include <cstring>

namespace {

void JumpBack(j_common_ptr info)
{
    auto* errors = reinterpret_cast<CJPEGDecoderIJG::ErrorManager*>(info->err);
    (*info->err->output_message)(info);
    longjmp(errors->jump, 1);
}

void SayNothing(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The whole picture is in memory: there is never more input to fetch.
boolean FillInput(j_decompress_ptr)
{
    return FALSE;
}

void SkipInput(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = info->src;
    const size_t skipped = std::min(size_t(count), source->bytes_in_buffer);
    source->next_input_byte += skipped;
    source->bytes_in_buffer -= skipped;
}

boolean ResyncToRestart(j_decompress_ptr, int)
{
    return FALSE;
}

} // namespace

CJPEGDecoderIJG::CJPEGDecoderIJG()
{
    std::memset(&decompress_, 0, sizeof decompress_);
    Init();
}

CJPEGDecoderIJG::~CJPEGDecoderIJG()
{
    if (created_)
        jpeg_destroy_decompress(&decompress_);
}

void CJPEGDecoderIJG::Init()
{
    if (created_)
        jpeg_destroy_decompress(&decompress_);
    created_ = false;
    std::memset(&decompress_, 0, sizeof decompress_);
    std::memset(&errors_, 0, sizeof errors_);
    std::memset(&source_, 0, sizeof source_);
    decompress_.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = JumpBack;
    errors_.base.output_message = SayNothing;
    if (setjmp(errors_.jump))
        return;
    jpeg_create_decompress(&decompress_);
    source_.init_source = InitSource;
    source_.fill_input_buffer = FillInput;
    source_.skip_input_data = SkipInput;
    source_.resync_to_restart = ResyncToRestart;
    source_.term_source = TermSource;
    decompress_.src = &source_;
    created_ = true;
}

void CJPEGDecoderIJG::PointSource(const uint8_t* data, uint32_t size)
{
    source_.next_input_byte = data;
    source_.bytes_in_buffer = size;
    errors_.base.num_warnings = 0;
}

bool CJPEGDecoderIJG::ReadHeader(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height)
{
    if (!created_ || !data || size == 0)
        return false;
    PointSource(data, size);
    if (setjmp(errors_.jump)) {
        Init();
        return false;
    }
    const bool ok = jpeg_read_header(&decompress_, TRUE) == JPEG_HEADER_OK &&
                    PictureSizeAllowed(decompress_.image_width, decompress_.image_height);
    if (ok) {
        *width = decompress_.image_width;
        *height = decompress_.image_height;
    }
    Init();
    return ok;
}

bool CJPEGDecoderIJG::Decode(const uint8_t* data, uint32_t size, uint8_t* destination, uint32_t maxWidth,
                             uint32_t maxHeight, bool bgr24)
{
    if (!created_ || !data || size == 0 || !destination || maxWidth == 0 || maxWidth > kMaxWidth)
        return false;
    PointSource(data, size);
    if (setjmp(errors_.jump)) {
        jpeg_abort_decompress(&decompress_);
        return false;
    }
    if (jpeg_read_header(&decompress_, TRUE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(&decompress_);
        return false;
    }
    decompress_.out_color_space = JCS_RGB;
    if (!jpeg_start_decompress(&decompress_) || decompress_.output_width > kMaxWidth ||
        decompress_.output_components != 3) {
        jpeg_abort_decompress(&decompress_);
        return false;
    }
    const uint32_t width = std::min(maxWidth, decompress_.output_width);
    const size_t stride = (size_t(maxWidth) * (bgr24 ? 3 : 2) + 3) & ~size_t(3);
    while (decompress_.output_scanline < decompress_.output_height) {
        const uint32_t row = decompress_.output_scanline;
        JSAMPROW line = row_;
        if (jpeg_read_scanlines(&decompress_, &line, 1) != 1)
            break;
        if (row >= maxHeight)
            continue;
        uint8_t* out = destination + size_t(row) * stride;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t red = row_[3 * x], green = row_[3 * x + 1], blue = row_[3 * x + 2];
            if (bgr24) {
                out[3 * x] = blue;
                out[3 * x + 1] = green;
                out[3 * x + 2] = red;
            } else {
                const uint16_t value = uint16_t(((red & 0xF8) << 8) | ((green & 0xFC) << 3) | (blue >> 3));
                out[2 * x] = uint8_t(value);
                out[2 * x + 1] = uint8_t(value >> 8);
            }
        }
    }
    const bool complete = decompress_.output_scanline == decompress_.output_height;
    // A picture without its end marker suspends here; all its rows are in.
    if (!complete || !jpeg_finish_decompress(&decompress_))
        jpeg_abort_decompress(&decompress_);
    return complete && errors_.base.num_warnings == 0;
}
