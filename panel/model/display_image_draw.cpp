// The drawing side of display images: realising, drawing and releasing.
#include "host/gdi.h"
#include "panel/model/display_image.h"
#include "panel/model/display_image_pixels.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A null handler means that RealizeWithRetry has nobody to ask for memory and gives up after the
// first try.
struct ImageFlushState {
    ImageFlushHandler handler = nullptr;
    void* context = nullptr;
};
ImageFlushState g_imageFlush;

// Holds lockCount up for a scope, so that no release lands in the middle.
class ImageLock {
public:
    // A count rather than a flag, because the scopes nest: Draw holds one lock while Realize takes
    // another.
    explicit ImageLock(std::atomic<long>& count) : count_(count) { count_.fetch_add(1); }
    ~ImageLock() { count_.fetch_sub(1); }
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

private:
    std::atomic<long>& count_;
};

// The blocks come from malloc and some are handed on to pixels, which is released with free;
// delete would not match.
struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

// Sizes the drawing layer accepts; anything larger cannot be realised.
bool RealizableSize(uint32_t width, uint32_t height)
{
    // Both sides are bounded and the product is taken in 64 bits, so the buffer sizes computed
    // later start from limited numbers. Empty pictures are refused too.
    return width > 0 && height > 0 && width <= uint32_t(host::kMaxBitmapSide) &&
           height <= uint32_t(host::kMaxBitmapSide) && uint64_t(width) * height <= host::kMaxBitmapPixels;
}

bool IsPixelBufferFormat(uint32_t format)
{
    return format == kImageAlphaRgb565 || format == kImageAlphaRgb565Zlib || format == kImageBgra32 ||
           format == kImageBgra32Zlib;
}

} // namespace

void SetImageFlushHandler(ImageFlushHandler handler, void* context)
{
    g_imageFlush = ImageFlushState{handler, context};
}

CDisplayImage::~CDisplayImage()
{
    // The object goes: its realised form goes with it, locked or not.
    host::DeleteObject(bitmap);
    std::free(pixels);
    data = nullptr;
}

// Keeps the pointer without copying, so the pixel data must stay alive as long as the image may be
// realised again. Clearing realizeFailed gives the new data a fresh try.
bool CDisplayImage::InitFromPixels(uint32_t imageWidth, uint32_t imageHeight, const uint8_t* pixelData,
                                   uint32_t transparentColour, uint32_t imageFormat, uint32_t dataSize,
                                   uint8_t rowsTopDown, uint8_t convertToAlpha)
{
    width = imageWidth;
    height = imageHeight;
    data = pixelData;
    transparent = transparentColour;
    format = imageFormat;
    size = dataSize;
    topDown = rowsTopDown != 0;
    wantAlpha = convertToAlpha != 0;
    keepsPixels = IsPixelBufferFormat(imageFormat);
    converted = false;
    realizeFailed = false;
    return true;
}

namespace {

// The two failures are treated differently: BadData is remembered for good, while NoMemory leaves
// the way open for another try.
enum class RowsResult { Ready, BadData, NoMemory };

// The rows of the stored picture, inflated when the format is compressed.
RowsResult StoredRows(const CDisplayImage& image, size_t bytes, Block* inflated, const uint8_t** rows)
{
    // rows ends up pointing either into the image's own data or into the block held by inflated,
    // so the caller must keep that block until it is done with the rows.
    if (!IsCompressedImageFormat(image.format)) {
        *rows = image.data;
        return image.size >= bytes ? RowsResult::Ready : RowsResult::BadData;
    }
    inflated->reset(static_cast<uint8_t*>(std::malloc(bytes)));
    if (!*inflated)
        return RowsResult::NoMemory;
    if (!InflateExact(image.data, image.size, inflated->get(), bytes))
        return RowsResult::BadData;
    *rows = inflated->get();
    return RowsResult::Ready;
}

} // namespace

// Even uncompressed data is copied, because pixels must be a block of its own that Release can
// free. Running out of memory returns false without setting realizeFailed, so a retry stays
// possible.
bool CDisplayImage::RealizePixelBuffer(size_t bytes)
{
    Block buffer(static_cast<uint8_t*>(std::malloc(bytes)));
    if (!buffer)
        return false;
    if (IsCompressedImageFormat(format)) {
        if (!InflateExact(data, size, buffer.get(), bytes)) {
            realizeFailed = true;
            return false;
        }
    } else if (size < bytes) {
        realizeFailed = true;
        return false;
    } else {
        std::memcpy(buffer.get(), data, bytes);
    }
    pixels = buffer.release();
    return true;
}

bool CDisplayImage::RealizeBitmap()
{
    const bool sixteen = format == kImageRgb565 || format == kImageRgb565Zlib;
    // Realize has checked the format and the size before this is reached, so the stride is not 0
    // and the product is bounded.
    const size_t bytes = size_t(DisplayImageStride(format, width)) * height;
    Block inflated;
    const uint8_t* rows = nullptr;
    const RowsResult result = StoredRows(*this, bytes, &inflated, &rows);
    if (result != RowsResult::Ready) {
        realizeFailed = result == RowsResult::BadData;
        return false;
    }
    if (!sixteen && wantAlpha) {
        // 24-bit pictures with alpha wanted become pixel buffers of B, G, R,
        // 255 (format 8, or 9 from 7), converted again after each release.
        Block converted32(static_cast<uint8_t*>(std::malloc(size_t(width) * height * 4)));
        if (!converted32)
            return false;
        ConvertBgr24ToBgra32(rows, width, height, converted32.get());
        pixels = converted32.release();
        // From here on Draw takes the blending path. The stored data is still 24-bit, though, so
        // the new format describes pixels only, and Release has to set it back before data is read
        // again.
        keepsPixels = true;
        converted = true;
        format = format == kImageBgr24 ? kImageBgra32 : kImageBgra32Zlib;
        return true;
    }
    host::HBITMAP made = host::CreateCompatibleBitmap(nullptr, int32_t(width), int32_t(height));
    host::HDC dc = made ? host::CreateCompatibleDC(nullptr) : nullptr;
    // Failing to get a bitmap or context does not mark the image as damaged, so it may be tried
    // again after a flush.
    if (!dc) {
        host::DeleteObject(made);
        return false;
    }
    host::HBITMAP previous = host::SelectObject(dc, made);
    host::BitmapInfo info;
    info.width = int32_t(width);
    // A negative height tells GDI that the rows run from top to bottom.
    info.height = topDown ? -int32_t(height) : int32_t(height);
    info.bitCount = sixteen ? 16 : 24;
    info.compression = sixteen ? host::BI_BITFIELDS : host::BI_RGB;
    // Without masks GDI reads 16-bit pixels as 5-5-5; these say 5-6-5.
    if (sixteen) {
        info.redMask = 0xF800;
        info.greenMask = 0x07E0;
        info.blueMask = 0x001F;
    }
    host::SetDIBitsToDevice(dc, 0, 0, int32_t(width), int32_t(height), 0, 0, rows, bytes, info);
    // The bitmap must leave this context, since GDI allows it to be selected into only one at a
    // time and DrawBitmap selects it again.
    host::SelectObject(dc, previous);
    host::DeleteDC(dc);
    bitmap = made;
    return true;
}

// Builds the drawable form once: a pixel buffer for formats that keep their pixels, otherwise a
// bitmap. Later calls return at once, whether it worked or the data was found unusable.
bool CDisplayImage::Realize()
{
    ImageLock lock(lockCount);
    if (bitmap || pixels)
        return true;
    if (realizeFailed)
        return false;
    if (!IsKnownImageFormat(format) || !data || !RealizableSize(width, height)) {
        realizeFailed = true;
        return false;
    }
    if (keepsPixels)
        return RealizePixelBuffer(size_t(DisplayImageStride(format, width)) * height);
    return RealizeBitmap();
}

bool CDisplayImage::RealizeWithRetry()
{
    if (Realize())
        return true;
    // Damaged data stays damaged: releasing every other image would not help
    // and would cost every paint a rebuild of all of them.
    if (realizeFailed || !g_imageFlush.handler)
        return false;
    // The handler may release other images to make room. This one is safe from it during Draw,
    // whose lock makes Release return early.
    g_imageFlush.handler(g_imageFlush.context);
    return Realize();
}

// Drops the drawable form and keeps the stored data, so the next draw can build it anew. While a
// lock is held it does nothing, and the caller is not told.
void CDisplayImage::Release()
{
    if (lockCount.load() != 0)
        return;
    host::DeleteObject(bitmap);
    bitmap = nullptr;
    std::free(pixels);
    pixels = nullptr;
    // Undoes the change made by RealizeBitmap: 8 goes back to 6, and 9 to 7. Otherwise the next
    // Realize would read the 24-bit data as four-byte pixels.
    if (converted) {
        keepsPixels = false;
        format = format == kImageBgra32 ? kImageBgr24 : kImageBgr24Zlib;
        converted = false;
    }
}

namespace {

// Composites a pixel buffer into the bits of the DIB section selected into
// target, in the target's logical coordinates.
void BlendOnto(host::HDC target, const PixelBufferImage& image, int32_t x, int32_t y, const host::RECT* clip,
               int32_t w, int32_t h, int32_t srcX, int32_t srcY)
{
    host::DIBSECTION section;
    // Blending writes to the bits directly, so the bitmap selected into target has to be one whose
    // DIB section can be queried; if not, nothing is drawn.
    if (!image.pixels || !host::GetObject(host::GetCurrentBitmap(target), &section))
        return;
    host::POINT origin;
    host::GetViewportOrgEx(target, &origin);
    // The bits are addressed from the surface's corner, so the viewport origin is added to
    // position and clip alike. With an origin of (100, 50), x = 10 becomes column 110.
    const BlendTarget bits{static_cast<uint8_t*>(section.dsBm.bmBits), section.dsBm.bmWidth, section.dsBm.bmHeight,
                           size_t(section.dsBm.bmWidthBytes), section.dsBm.bmBitsPixel, section.dsBmih.height < 0};
    host::RECT deviceClip{};
    if (clip) {
        deviceClip = *clip;
        host::OffsetRect(&deviceClip, origin.x, origin.y);
    }
    BlendPixelBuffer(image, srcX, srcY, w, h, bits, x + origin.x, y + origin.y, clip ? &deviceClip : nullptr);
}

} // namespace

void CDisplayImage::AlphaBlend(host::HDC target, int32_t x, int32_t y, const host::RECT* clip, int32_t w,
                               int32_t h, int32_t srcX, int32_t srcY)
{
    const bool bgra32 = format == kImageBgra32 || format == kImageBgra32Zlib;
    BlendOnto(target, PixelBufferImage{pixels, width, height, bgra32}, x, y, clip, w, h, srcX, srcY);
}

// A transparent colour takes precedence over the mode. Without one, a mode that is none of those
// named here draws nothing.
void CDisplayImage::DrawBitmap(host::HDC target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t srcX,
                               int32_t srcY, uint32_t mode)
{
    host::HDC source = host::CreateCompatibleDC(target);
    if (!source)
        return;
    host::HBITMAP previous = host::SelectObject(source, bitmap);
    if (transparent != kNoTransparentColour) {
        // A bitmap made from RGB565 shows each channel with its low bits
        // set; the key is widened the same way to match it.
        const bool stored565 = format != kImageBgr24 && format != kImageBgr24Zlib;
        const host::COLORREF key = stored565 ? AdjustKeyFor565(transparent) : transparent;
        host::TransparentBlt(target, x, y, w, h, source, srcX, srcY, w, h, key);
    } else if (mode == kDrawNatural) {
        host::BitBlt(target, x, y, w, h, source, srcX, srcY, host::SRCCOPY);
    } else if (mode == kDrawStretch || mode == kDrawStretchToo) {
        // Has to be set before the stretch; HALFTONE averages source pixels instead of dropping
        // rows and columns when shrinking.
        host::SetStretchBltMode(target, host::HALFTONE);
        host::StretchBlt(target, x, y, w, h, source, 0, 0, int32_t(width), int32_t(height), host::SRCCOPY);
    }
    // Frees the bitmap from the context, so that Release can delete it and the next draw can
    // select it.
    host::SelectObject(source, previous);
    host::DeleteDC(source);
}

// Locks first, so the form it realises can't be released before it is drawn. The -1 defaults are
// then filled in, and keepsPixels, which realising may have changed, picks between bitmap and
// blending.
void CDisplayImage::Draw(host::HDC target, int32_t x, int32_t y, const host::RECT* clip, int32_t w, int32_t h,
                         int32_t srcX, int32_t srcY, uint32_t mode)
{
    ImageLock lock(lockCount);
    if (!target || (!IsRealized() && !RealizeWithRetry()))
        return;
    if (w == -1)
        w = int32_t(width);
    if (h == -1)
        h = int32_t(height);
    if (srcX == -1)
        srcX = 0;
    if (srcY == -1)
        srcY = 0;
    if (!keepsPixels) {
        DrawBitmap(target, x, y, w, h, srcX, srcY, mode);
        return;
    }
    if (mode == kDrawNatural) {
        AlphaBlend(target, x, y, clip, w, h, srcX, srcY);
        return;
    }
    // Both sizes are cast to unsigned below, where a negative one would turn into a huge buffer.
    if (w <= 0 || h <= 0)
        return;
    // Four-byte pixels scale with the four-byte kind, three-byte ones with
    // the three-byte kind.
    const bool bgra32 = format == kImageBgra32 || format == kImageBgra32Zlib;
    uint8_t* scaled = nullptr;
    if (!ScaleBitmapNearest(bgra32 ? 3 : 1, pixels, width, height, &scaled, uint32_t(w), uint32_t(h)))
        return;
    // The scaled copy is already w x h, so it is blended from its own corner and srcX and srcY
    // play no part.
    BlendOnto(target, PixelBufferImage{scaled, uint32_t(w), uint32_t(h), bgra32}, x, y, clip, w, h, 0, 0);
    std::free(scaled);
}
