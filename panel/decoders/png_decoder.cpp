// libpng reports errors by long jump. Each setjmp sits in a function whose
// own locals have no destructors; the library objects and buffers belong to
// the caller's frame and are released there.
#include "panel/decoders/png_decoder.h"

#include "panel/decoders/picture_limits.h"

#include <cstring>
#include <vector>

namespace {

struct MemorySource {
    const uint8_t* next;
    size_t remaining;
};

constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// libpng allocates (and clears) a chunk's whole declared length before it
// reads the chunk; a damaged or hostile length would cost a gigabyte before
// the data turns out to be missing. Every chunk must lie within the data.
bool ChunksFitInData(const uint8_t* data, size_t size)
{
    size_t offset = 8; // the signature
    while (offset + 12 <= size) {
        const uint32_t length = uint32_t(data[offset] << 24 | data[offset + 1] << 16 | data[offset + 2] << 8 |
                                         data[offset + 3]);
        if (length > size - offset - 12)
            return false;
        if (std::memcmp(data + offset + 4, "IEND", 4) == 0)
            return true;
        offset += 12 + size_t(length);
    }
    return offset == size;
}

void RaiseError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    MemorySource source{};

    Reader(const uint8_t* data, uint32_t size) : source{data, size}
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError, IgnoreWarning);
        if (!png)
            return;
        info = png_create_info_struct(png);
        png_set_chunk_malloc_max(png, kMaxChunkBytes);
        png_set_user_limits(png, 65535, 65535);
    }
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool Valid() const { return png && info; }
};

bool ReadSize(Reader& reader, uint32_t* width, uint32_t* height)
{
    if (setjmp(png_jmpbuf(reader.png)))
        return false;
    png_set_read_fn(reader.png, &reader.source, PngMemRead);
    png_read_info(reader.png, reader.info);
    *width = png_get_image_width(reader.png, reader.info);
    *height = png_get_image_height(reader.png, reader.info);
    return PictureSizeAllowed(*width, *height);
}

void SetTransforms(png_structp png, png_infop info)
{
    const int depth = png_get_bit_depth(png, info);
    const int colourType = png_get_color_type(png, info);
    if (depth == 16)
        png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) ||
        png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_expand(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
}

uint16_t Rgb565(uint32_t red, uint32_t green, uint32_t blue)
{
    return uint16_t(((red & 0xF8) << 8) | ((green & 0xFC) << 3) | (blue >> 3));
}

// Converts transformed row y (R, G, B or R, G, B, A) into its destination
// row, counted from the bottom.
void ConvertRow(const uint8_t* in, bool alpha, uint32_t flags, uint32_t width, uint32_t height, uint32_t y,
                uint8_t* destination)
{
    const size_t row = size_t(height - 1 - y);
    if (alpha && (flags & kPngAlphaBgra32)) {
        uint8_t* out = destination + row * size_t(width) * 4;
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
            const uint32_t a = in[3];
            out[0] = uint8_t(in[2] * a / 255);
            out[1] = uint8_t(in[1] * a / 255);
            out[2] = uint8_t(in[0] * a / 255);
            out[3] = uint8_t(a);
        }
    } else if (alpha) {
        uint8_t* out = destination + row * PaddedRowBytes(width, 3);
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            const uint32_t a = in[3];
            const uint16_t value = Rgb565(in[0] * a / 255, in[1] * a / 255, in[2] * a / 255);
            out[0] = uint8_t(a);
            out[1] = uint8_t(value);
            out[2] = uint8_t(value >> 8);
        }
    } else if (flags & kPngOpaqueBgr24) {
        uint8_t* out = destination + row * PaddedRowBytes(width, 3);
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    } else {
        uint8_t* out = destination + row * PaddedRowBytes(width, 2);
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 2) {
            // One little-endian 16-bit store per pixel.
            const uint16_t value = Rgb565(in[0], in[1], in[2]);
            const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
            std::memcpy(out, bytes, 2);
        }
    }
}

struct DecodeJob {
    uint8_t* destination;
    size_t destinationSize;
    uint32_t width;
    uint32_t height;
    uint32_t flags;
    uint8_t* hasAlpha;
    std::vector<uint8_t>* pixels;    // one row, or the whole interlaced picture
    std::vector<png_bytep>* rows;
};

bool DecodeRows(Reader& reader, const DecodeJob& job)
{
    png_structp png = reader.png;
    png_infop info = reader.info;
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &reader.source, PngMemRead);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != job.width || png_get_image_height(png, info) != job.height ||
        !PictureSizeAllowed(job.width, job.height))
        return false;
    SetTransforms(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if ((channels != 3 && channels != 4) || rowBytes != size_t(job.width) * channels)
        return false;
    const bool alpha = channels == 4;
    if (PngDecodedSize(job.width, job.height, alpha, job.flags) > job.destinationSize)
        return false;
    *job.hasAlpha = alpha ? 1 : 0;
    if (passes > 1) {
        // Later passes fill in rows of earlier ones: read the whole picture
        // before converting any row.
        job.pixels->resize(rowBytes * job.height);
        job.rows->resize(job.height);
        for (uint32_t y = 0; y < job.height; ++y)
            (*job.rows)[y] = job.pixels->data() + size_t(y) * rowBytes;
        png_read_image(png, job.rows->data());
        for (uint32_t y = 0; y < job.height; ++y)
            ConvertRow((*job.rows)[y], alpha, job.flags, job.width, job.height, y, job.destination);
        return true;
    }
    job.pixels->resize(rowBytes);
    for (uint32_t y = 0; y < job.height; ++y) {
        png_read_row(png, job.pixels->data(), nullptr);
        ConvertRow(job.pixels->data(), alpha, job.flags, job.width, job.height, y, job.destination);
    }
    return true;
}

} // namespace

void PngMemRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (length > source->remaining)
        png_error(png, "Read Error");
    std::memcpy(out, source->next, length);
    source->next += length;
    source->remaining -= length;
}

bool PngGetInfo(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height)
{
    if (!data || size == 0 || !ChunksFitInData(data, size))
        return false;
    Reader reader(data, size);
    uint32_t w = 0, h = 0;
    if (!reader.Valid() || !ReadSize(reader, &w, &h))
        return false;
    *width = w;
    *height = h;
    return true;
}

size_t PngDecodedSize(uint32_t width, uint32_t height, bool hasAlpha, uint32_t flags)
{
    uint64_t row = 0;
    if (hasAlpha)
        row = (flags & kPngAlphaBgra32) ? uint64_t(width) * 4 : PaddedRowBytes(width, 3);
    else
        row = (flags & kPngOpaqueBgr24) ? PaddedRowBytes(width, 3) : PaddedRowBytes(width, 2);
    return size_t(row * height);
}

bool PngDecode(const uint8_t* data, uint32_t size, uint8_t* destination, size_t destinationSize, uint32_t width,
               uint32_t height, uint8_t* hasAlpha, uint32_t flags)
{
    if (!data || size == 0 || !destination || !hasAlpha || !ChunksFitInData(data, size))
        return false;
    // Reused by later calls of the same thread, so steady decoding does not
    // allocate per picture.
    thread_local std::vector<uint8_t> pixels;
    thread_local std::vector<png_bytep> rows;
    Reader reader(data, size);
    if (!reader.Valid())
        return false;
    uint8_t alpha = 0;
    const DecodeJob job{destination, destinationSize, width, height, flags, &alpha, &pixels, &rows};
    const bool ok = DecodeRows(reader, job);
    if (ok)
        *hasAlpha = alpha;
    if (pixels.capacity() > (size_t(1) << 22)) {
        // An interlaced picture's whole-picture buffer is not kept around.
        std::vector<uint8_t>().swap(pixels);
        std::vector<png_bytep>().swap(rows);
    }
    return ok;
}
