/*
 * Encodes a surface as PNG in memory and can then hand the finished bytes to an atomic file write.
 * EncodePng owns the libpng structures and the row buffer, Encode drives libpng with them, and
 * AppendBytes gathers the output through the io pointer. A file is written only after encoding has
 * succeeded, so a failed encoding leaves the path untouched.
 */
#include "host/png_writer.h"

#include "host/files.h"
#include "host/gdi_internal.h"

#include <png.h>

#include <csetjmp>

namespace host {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// libpng reports errors by long jump; nothing with a destructor may live in
// this frame between setjmp and the end of the encoding.
bool Encode(png_structp png, png_infop info, HBITMAP bitmap, uint8_t* row, std::vector<uint8_t>* out)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, AppendBytes, FlushNothing);
    png_set_IHDR(png, info, png_uint_32(bitmap->width), png_uint_32(bitmap->height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < bitmap->height; ++y) {
        const uint8_t* source = bitmap->Row(y);
        for (int32_t x = 0; x < bitmap->width; ++x) {
            const COLORREF colour = ReadPixel(source, x, bitmap->bitsPerPixel);
            row[3 * x] = GetRValue(colour);
            row[3 * x + 1] = GetGValue(colour);
            row[3 * x + 2] = GetBValue(colour);
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

void IgnoreWarning(png_structp, png_const_charp) {}

} // namespace

bool EncodePng(HBITMAP bitmap, std::vector<uint8_t>* out)
{
    if (!bitmap || !out)
        return false;
    out->clear();
    // The buffer belongs to this frame because a long jump out of Encode would skip its
    // destructor. Three bytes per pixel: a width of 5 needs 15.
    std::vector<uint8_t> row(size_t(bitmap->width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // A null info short-circuits past Encode, and the write structure is still destroyed below.
    const bool ok = info && Encode(png, info, bitmap, row.data(), out);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return ok;
}

bool WritePngFile(HBITMAP bitmap, const std::string& path)
{
    std::vector<uint8_t> encoded;
    return EncodePng(bitmap, &encoded) && WriteFileAtomic(path, encoded);
}

} // namespace host
