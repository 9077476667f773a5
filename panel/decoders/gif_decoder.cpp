/*
 * Walks a GIF held in memory record by record with giflib and turns its images into screen-sized
 * RGB565 frames, which zlib then compresses. GifDecodeFrames checks the caller's frames against
 * the logical screen and loops over the records, passing images to ReadImage and extensions to
 * ReadExtension. Both work on one DecodeState, whose image count doubles as the index of the frame
 * being filled and whose ok flag ends the loop after a failure. An extension with a delay and
 * transparent index takes effect on the image that follows it, so records must be handled in file
 * order.
 */
#include "panel/decoders/gif_decoder.h"

#include "panel/decoders/picture_limits.h"

#include <gif_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Read position in the caller's data, which is not copied. The source must outlive the GifFileType
// that reads through it.
struct MemorySource {
    const uint8_t* next;
    size_t remaining;
};

// First row and row distance of the four interlace passes. An image 8 rows high arrives as rows 0,
// then 4, then 2 and 6, then 1, 3, 5 and 7.
constexpr int kInterlaceStart[4] = {0, 4, 2, 1};
constexpr int kInterlaceStep[4] = {8, 8, 4, 2};

GifFileType* Open(const uint8_t* data, uint32_t size, MemorySource* source)
{
    if (!data || size == 0)
        return nullptr;
    *source = MemorySource{data, size};
    int error = 0;
    return DGifOpen(source, GifMemRead, &error);
}

void Close(GifFileType* gif)
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

struct DecodeState {
    GifFileType* gif;
    GifFrame* frames;
    uint32_t maxFrames;
    uint32_t frameBytes;
    size_t stride;
    // Also the index of the image being read, because ReadImage raises it only after the lines are
    // in.
    uint32_t images = 0;        // images seen
    int transparent = -1;       // index of the next images, -1 none
    bool ok = true;
};

// Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 8 gives 63488 + 1024 + 1 = 0xFC01, which
// StoreLine writes low byte first as 01 FC.
uint16_t Rgb565(const GifColorType& colour)
{
    return uint16_t(((colour.Red >> 3) << 11) | ((colour.Green & 0xFC) << 3) | (colour.Blue >> 3));
}

// Writes one image line into frame row (screen height - top - 1 - y). Pixels
// of the transparent index (after the first frame) and indexes outside the
// colour map leave what is there.
void StoreLine(const DecodeState& state, GifFrame& frame, const GifImageDesc& image, const ColorMapObject& map,
               int y, const std::vector<GifByteType>& line)
{
    const size_t row = size_t(frame.height) - size_t(image.Top) - 1 - size_t(y);
    uint8_t* out = frame.pixels + row * state.stride + size_t(image.Left) * 2;
    const bool skipTransparent = state.images >= 1;
    for (int x = 0; x < image.Width; ++x) {
        const int index = line[size_t(x)];
        if ((skipTransparent && index == state.transparent) || index >= map.ColorCount)
            continue;
        const uint16_t value = Rgb565(map.Colors[index]);
        out[2 * x] = uint8_t(value);
        out[2 * x + 1] = uint8_t(value >> 8);
    }
}

// Reads the lines in file order and stores them if there is a frame. With a null frame the lines
// are still decoded, so that giflib stands at the next record afterwards.
bool ReadLines(DecodeState& state, GifFrame* frame, const ColorMapObject* map)
{
    const GifImageDesc& image = state.gif->Image;
    std::vector<GifByteType> line(size_t(std::max(image.Width, 1)));
    const int passes = image.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = image.Interlace ? kInterlaceStart[pass] : 0;
        const int step = image.Interlace ? kInterlaceStep[pass] : 1;
        for (int y = start; y < image.Height; y += step) {
            if (DGifGetLine(state.gif, line.data(), image.Width) != GIF_OK)
                return false;
            if (frame)
                StoreLine(state, *frame, image, *map, y, line);
        }
    }
    return true;
}

// Makes frame i ready: allocated zero-filled, and a copy of the previous
// frame when this image lets it show through.
bool PrepareFrame(DecodeState& state, const GifImageDesc& image)
{
    GifFrame& frame = state.frames[state.images];
    if (!frame.pixels) {
        frame.pixels = static_cast<uint8_t*>(std::calloc(1, state.frameBytes));
        if (!frame.pixels)
            return false;
        frame.compressed = 0;
        frame.compressedSize = 0;
    }
    // An opaque image over the whole screen replaces the earlier picture, so the copy can be left
    // out.
    const bool coversScreen = image.Left == 0 && image.Top == 0 && uint32_t(image.Width) == frame.width &&
                              uint32_t(image.Height) == frame.height;
    if (state.images >= 1 && (state.transparent >= 0 || !coversScreen)) {
        const GifFrame& previous = state.frames[state.images - 1];
        // ReadImage compresses only up to two frames back, so the previous frame still holds raw
        // pixels here.
        if (previous.pixels && !previous.compressed)
            std::memcpy(frame.pixels, previous.pixels, state.frameBytes);
    }
    return true;
}

void ReadImage(DecodeState& state)
{
    if (DGifGetImageDesc(state.gif) != GIF_OK) {
        state.ok = false;
        return;
    }
    const GifImageDesc& image = state.gif->Image;
    const ColorMapObject* map = image.ColorMap ? image.ColorMap : state.gif->SColorMap;
    const GifFrame& screen = state.frames[0];
    // StoreLine does no bounds checks of its own and relies on this one. The sums are formed in 32
    // bits unsigned, so two large int values cannot overflow as signed numbers.
    const bool fits = image.Left >= 0 && image.Top >= 0 && image.Width >= 0 && image.Height >= 0 &&
                      uint32_t(image.Left) + uint32_t(image.Width) <= screen.width &&
                      uint32_t(image.Top) + uint32_t(image.Height) <= screen.height;
    if (!fits || !map || !map->Colors) {
        state.ok = false;
        return;
    }
    // Only the current and the previous frame stay uncompressed.
    if (state.images >= 2 && state.images - 2 < state.maxFrames &&
        !GifCompressFrame(state.images - 2, state.frames, state.frameBytes))
        state.ok = false;
    // Stays null for images beyond maxFrames, which are read and counted but not kept.
    GifFrame* frame = nullptr;
    if (state.images < state.maxFrames) {
        if (!PrepareFrame(state, image))
            state.ok = false;
        else
            frame = &state.frames[state.images];
    }
    if (!ReadLines(state, frame, map))
        state.ok = false;
    state.images += 1;
}

void ReadExtension(DecodeState& state)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(state.gif, &code, &block) != GIF_OK) {
        state.ok = false;
        return;
    }
    // block[0] is the length of the data behind it, so 4 or more makes block[1] to block[4]
    // readable. The image count check keeps the index inside frames[].
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && state.images < state.maxFrames) {
        // The delay is a little-endian count of hundredths of a second: bytes 10 and 0 give 100
        // ms.
        state.frames[state.images].delay = uint32_t(block[2] | (block[3] << 8)) * 10;
        state.transparent = (block[1] & 1) ? block[4] : -1;
    }
    // giflib hands out a null block after the last one; the remaining blocks must be consumed
    // before the next record type can be read.
    while (block) {
        if (DGifGetExtensionNext(state.gif, &block) != GIF_OK) {
            state.ok = false;
            return;
        }
    }
}

// Clears the pointers as well, so the caller is not left with freed memory. Entries without pixels
// are harmless, since free accepts null.
void FreeFrames(GifFrame* frames, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        std::free(frames[i].pixels);
        frames[i].pixels = nullptr;
        frames[i].compressed = 0;
        frames[i].compressedSize = 0;
    }
}

} // namespace

int GifMemRead(GifFileType* gif, uint8_t* buffer, int length)
{
    auto* source = static_cast<MemorySource*>(gif->UserData);
    if (!source || length <= 0)
        return 0;
    // Near the end of the data this returns fewer bytes than asked for, which giflib treats as a
    // read error.
    const size_t count = std::min(size_t(length), source->remaining);
    std::memcpy(buffer, source->next, count);
    source->next += count;
    source->remaining -= count;
    return int(count);
}

bool GifGetScreenSize(const uint8_t* data, uint32_t size, uint32_t* width, uint32_t* height)
{
    MemorySource source{};
    GifFileType* gif = Open(data, size, &source);
    if (!gif)
        return false;
    // Opening has already read the screen descriptor, so no image needs decoding. The outputs are
    // written only when the size is allowed.
    const bool allowed = PictureSizeAllowed(uint32_t(gif->SWidth), uint32_t(gif->SHeight));
    if (allowed) {
        *width = uint32_t(gif->SWidth);
        *height = uint32_t(gif->SHeight);
    }
    Close(gif);
    return allowed;
}

bool GifDecodeFrames(const uint8_t* data, uint32_t size, GifFrame* frames, uint32_t maxFrames,
                     uint32_t* frameCount, uint32_t frameBytes)
{
    *frameCount = 0;
    if (!frames || maxFrames == 0)
        return false;
    MemorySource source{};
    GifFileType* gif = Open(data, size, &source);
    if (!gif)
        return false;
    // The caller's frames must be the GIF's screen, sized as this decoder
    // writes them.
    const uint32_t width = frames[0].width, height = frames[0].height;
    // For width 5 and height 4 a row is 10 bytes padded to 12, so frameBytes must be 48.
    const bool sized = width == uint32_t(gif->SWidth) && height == uint32_t(gif->SHeight) &&
                       PictureSizeAllowed(width, height) && frameBytes == PaddedRowBytes(width, 2) * height;
    DecodeState state{gif, frames, maxFrames, frameBytes, size_t(PaddedRowBytes(width, 2))};
    state.ok = sized;
    // Later code takes the screen size from frames[0] alone, so the other frames must agree with
    // it.
    for (uint32_t i = 1; i < maxFrames && state.ok; ++i)
        state.ok = frames[i].width == width && frames[i].height == height;
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    while (state.ok && record != TERMINATE_RECORD_TYPE) {
        if (DGifGetRecordType(gif, &record) != GIF_OK) {
            state.ok = false;
            break;
        }
        if (record == IMAGE_DESC_RECORD_TYPE)
            ReadImage(state);
        else if (record == EXTENSION_RECORD_TYPE)
            ReadExtension(state);
    }
    Close(gif);
    const uint32_t stored = std::min(state.images, maxFrames);
    // Compresses the frames still raw at the end, at most the last two; for the others the call
    // returns at once.
    for (uint32_t i = 0; i < stored && state.ok; ++i)
        state.ok = GifCompressFrame(i, frames, frameBytes);
    if (!state.ok || stored == 0) {
        FreeFrames(frames, maxFrames);
        return false;
    }
    *frameCount = stored;
    return true;
}

bool GifCompressFrame(uint32_t index, GifFrame* frames, uint32_t frameBytes)
{
    GifFrame& frame = frames[index];
    if (frame.compressed)
        return true;
    if (!frame.pixels)
        return false;
    // compressBound gives the worst case, so compress2 cannot run out of room on pixels that do
    // not shrink.
    uLongf length = std::max<uLongf>(compressBound(frameBytes), frameBytes);
    auto* buffer = static_cast<uint8_t*>(std::malloc(length));
    if (!buffer)
        return false;
    if (compress2(buffer, &length, frame.pixels, frameBytes, 1) != Z_OK) {
        std::free(buffer);
        return false;
    }
    // Gives back the unused tail. If realloc fails, the old block is still valid and has to be
    // freed here.
    auto* exact = static_cast<uint8_t*>(std::realloc(buffer, std::max<uLongf>(length, 1)));
    if (!exact) {
        std::free(buffer);
        return false;
    }
    // The raw pixels go only after every step that can fail, which is what leaves the frame intact
    // on failure.
    std::free(frame.pixels);
    frame.pixels = exact;
    frame.compressed = 1;
    frame.compressedSize = uint32_t(length);
    return true;
}
