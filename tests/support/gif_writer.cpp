/*
 * Encodes a picture through giflib straight into a byte vector, with Append as the write callback.
 * WriteGif emits the screen descriptor, then PutImage adds each frame's optional control block,
 * descriptor and rows. A failure at any step makes the result empty, never a partial file.
 */
#include "tests/support/gif_writer.h"

#include <gif_lib.h>

namespace quarro::test {

namespace {

// giflib takes a return value other than length as a failed write.
int Append(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

ColorMapObject* MakeMap(const std::vector<GifColour>& colours)
{
    if (colours.empty())
        return nullptr;
    // giflib accepts colour maps of power-of-two size only, so 5 colours become 8 entries, the
    // last three black.
    int size = 2;
    while (size < int(colours.size()))
        size *= 2;
    std::vector<GifColorType> entries(size_t(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size(); ++i)
        entries[i] = GifColorType{colours[i].red, colours[i].green, colours[i].blue};
    return GifMakeMapObject(size, entries.data());
}

bool PutImage(GifFileType* gif, const GifFrameImage& image)
{
    if (image.delayCentiseconds >= 0 || image.transparentIndex >= 0) {
        // The delay is stored low byte first: 300 becomes 0x2C, 0x01. A frame with transparency
        // alone gets delay 0.
        const int delay = image.delayCentiseconds < 0 ? 0 : image.delayCentiseconds;
        const GifByteType block[4] = {GifByteType(image.transparentIndex >= 0 ? 1 : 0), GifByteType(delay & 0xFF),
                                      GifByteType(delay >> 8),
                                      GifByteType(image.transparentIndex >= 0 ? image.transparentIndex : 0)};
        if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_OK)
            return false;
    }
    ColorMapObject* local = MakeMap(image.localColours);
    const int put = EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced, local);
    // Freed before the result is tested, so a failed descriptor does not leak the map.
    GifFreeMapObject(local);
    if (put != GIF_OK)
        return false;
    // Interlaced rows go out in four passes; for height 10 these are 0 8, then 4, then 2 6, then 1
    // 3 5 7 9.
    static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (image.interlaced ? 4 : 1); ++pass) {
        for (int y = image.interlaced ? starts[pass] : 0; y < image.height; y += image.interlaced ? steps[pass] : 1) {
            std::vector<GifPixelType> line(image.indexes.begin() + y * image.width,
                                           image.indexes.begin() + (y + 1) * image.width);
            if (EGifPutLine(gif, line.data(), image.width) != GIF_OK)
                return false;
        }
    }
    return true;
}

} // namespace

std::vector<uint8_t> WriteGif(const GifPicture& picture)
{
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    if (!gif)
        return {};
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(picture.globalColours);
    bool ok = EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, global) == GIF_OK;
    GifFreeMapObject(global);
    for (const GifFrameImage& image : picture.images)
        ok = ok && PutImage(gif, image);
    // Closing runs even after a failure because it releases the encoder; it also writes the
    // trailer through Append, so out must still be alive.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    return ok ? out : std::vector<uint8_t>{};
}

} // namespace quarro::test
