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
    // libjpeg-turbo writes B, G, R or RGB565 itself (RGB565 packed as
    // (R & 0xF8) << 8 | (G & 0xFC) << 3 | B >> 3 without dithering), so rows
    // go straight into the destination.
    decompress_.out_color_space = bgr24 ? JCS_EXT_BGR : JCS_RGB565;
    decompress_.dither_mode = JDITHER_NONE;
    if (!jpeg_start_decompress(&decompress_) || decompress_.output_width > kMaxWidth ||
        decompress_.output_components != 3) {
        jpeg_abort_decompress(&decompress_);
        return false;
    }
    const size_t pixelBytes = bgr24 ? 3 : 2;
    const size_t stride = (size_t(maxWidth) * pixelBytes + 3) & ~size_t(3);
    const bool fitsRow = decompress_.output_width <= maxWidth;
    const size_t keptBytes = size_t(std::min(maxWidth, decompress_.output_width)) * pixelBytes;
    while (decompress_.output_scanline < decompress_.output_height) {
        const uint32_t row = decompress_.output_scanline;
        uint8_t* out = destination + size_t(row) * stride;
        JSAMPROW line = row < maxHeight && fitsRow ? out : row_;
        if (jpeg_read_scanlines(&decompress_, &line, 1) != 1)
            break;
        if (row < maxHeight && !fitsRow)
            std::memcpy(out, row_, keptBytes);
    }
    const bool complete = decompress_.output_scanline == decompress_.output_height;
    // A picture without its end marker suspends here; all its rows are in.
    if (!complete || !jpeg_finish_decompress(&decompress_))
        jpeg_abort_decompress(&decompress_);
    return complete && errors_.base.num_warnings == 0;
}
