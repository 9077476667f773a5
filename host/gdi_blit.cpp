// Copies between surfaces: plain, stretched, keyed and from memory.
#include "host/gdi_paint.h"

#include "host/gdi_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace host {

namespace {

// Coordinates from callers are clamped far inside int32 before any sum, so
// hostile element positions cannot overflow the rectangle arithmetic.
constexpr int64_t kCoordinateLimit = int64_t(1) << 29;

// Two clamped edges differ by at most 2^30, so later widths and offsets still fit in int32.
int32_t Clamp(int64_t value)
{
    return int32_t(std::clamp(value, -kCoordinateLimit, kCoordinateLimit));
}

// Adds the context's origin in 64 bits, then clamps each edge by itself. A rectangle far out of
// range therefore collapses instead of wrapping: with x at 2147483647, width 10 and origin 0, both
// edges become 2^29 and the result is empty.
RECT DeviceRect(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const int64_t left = int64_t(x) + dc->state.origin.x, top = int64_t(y) + dc->state.origin.y;
    return RECT{Clamp(left), Clamp(top), Clamp(left + width), Clamp(top + height)};
}

// Pixels to read from: a bitmap or a picture in caller memory.
struct SourceView {
    // The view borrows its pixels, so the bitmap or caller memory behind it must outlive it.
    const uint8_t* base = nullptr;
    size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitsPerPixel = 0;
    bool topDown = true;

    const uint8_t* Row(int32_t y) const
    {
        return base + (topDown ? size_t(y) : size_t(height - 1 - y)) * stride;
    }
};

SourceView ViewOf(HBITMAP bitmap)
{
    return SourceView{bitmap->storage.get(), bitmap->stride, bitmap->width, bitmap->height,
                      bitmap->bitsPerPixel, bitmap->topDown};
}

// Cuts the source rectangle to the source picture and moves the target by
// the same amounts; false when nothing is left.
bool ClipToSource(const SourceView& source, RECT* sourceRect, RECT* target)
{
    RECT cut;
    if (!IntersectRect(&cut, *sourceRect, RECT{0, 0, source.width, source.height}))
        return false;
    // Both rectangles shrink by the same number of pixels, which is right only for copies without
    // scaling. With a source 10 wide, a source span of -3 to 7 and a target of 20 to 30, the cut
    // is 0 to 7 and the target becomes 23 to 30.
    target->left += cut.left - sourceRect->left;
    target->top += cut.top - sourceRect->top;
    target->right -= sourceRect->right - cut.right;
    target->bottom -= sourceRect->bottom - cut.bottom;
    *sourceRect = cut;
    return true;
}

// Copies the source area whose top-left pixel is (sourceLeft, sourceTop)
// onto target, clipped to the destination's drawable area.
void CopyArea(HDC dst, const RECT& target, const SourceView& source, int32_t sourceLeft, int32_t sourceTop)
{
    // The source area must already be cut to the picture, because only the destination is clipped
    // here. BitBlt and SetDIBitsToDevice run ClipToSource first for that reason.
    HBITMAP bitmap = dst->bitmap;
    for (const RECT& clip : DrawableRects(dst)) {
        RECT part;
        if (!IntersectRect(&part, target, clip))
            continue;
        // Whatever the clip takes off the target's left or top is skipped in the source too, so
        // each piece shows the same pixels an unclipped copy would put there.
        const int32_t fromX = sourceLeft + (part.left - target.left);
        const int32_t fromY = sourceTop + (part.top - target.top);
        const size_t sourceOffset = size_t(fromX) * (source.bitsPerPixel / 8);
        const size_t targetOffset = size_t(part.left) * (bitmap->bitsPerPixel / 8);
        for (int32_t y = part.top; y < part.bottom; ++y) {
            ConvertPixels(source.Row(fromY + (y - part.top)) + sourceOffset, source.bitsPerPixel,
                          bitmap->Row(y) + targetOffset, bitmap->bitsPerPixel, part.right - part.left);
        }
    }
}

void FillArea(HDC dst, const RECT& target, COLORREF colour)
{
    const PackedColour packed = PackColour(colour, dst->bitmap->bitsPerPixel);
    for (const RECT& clip : DrawableRects(dst)) {
        RECT part;
        if (!IntersectRect(&part, target, clip))
            continue;
        // The part has been cut to a drawable rectangle, which meets FillBitmapRect's need for
        // bounds inside the surface.
        FillBitmapRect(dst->bitmap, part, packed);
    }
}

// A copy of the source rows, for blits whose source and destination are the
// same surface (a clipped copy in pieces would read pixels already moved).
struct Snapshot {
    // The view below points into this vector, so a copied Snapshot would still refer to the
    // original's bytes. TakeSnapshot therefore fills the caller's object in place.
    std::vector<uint8_t> bytes;
    SourceView view;
};

// The area must lie inside the source. Its top-left pixel becomes (0, 0) of the snapshot, so the
// caller has to use coordinates relative to the area afterwards.
void TakeSnapshot(const SourceView& source, const RECT& area, Snapshot* out)
{
    const size_t bytesPerPixel = source.bitsPerPixel / 8;
    const size_t rowBytes = size_t(area.right - area.left) * bytesPerPixel;
    out->bytes.resize(rowBytes * size_t(area.bottom - area.top));
    for (int32_t y = area.top; y < area.bottom; ++y) {
        std::memcpy(out->bytes.data() + size_t(y - area.top) * rowBytes,
                    source.Row(y) + size_t(area.left) * bytesPerPixel, rowBytes);
    }
    // Rows are packed top line first without padding, so the stride is exactly rowBytes and may
    // not be a multiple of 4.
    out->view = SourceView{out->bytes.data(), rowBytes, area.right - area.left, area.bottom - area.top,
                           source.bitsPerPixel, true};
}

} // namespace

// Fills need only the destination and finish early; a copy goes on to cut the source, choose
// between a direct and a snapshot copy, and then notify. An empty size, or a source area wholly
// outside its picture, counts as success with nothing drawn.
bool BitBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX,
            int32_t srcY, uint32_t rop)
{
    // Checked before the size, so an unsupported operation fails even when there is nothing to
    // draw.
    if (!dst || (rop != SRCCOPY && rop != PATCOPY && rop != BLACKNESS))
        return false;
    if (width <= 0 || height <= 0)
        return true;
    RECT target = DeviceRect(dst, x, y, width, height);
    if (rop == BLACKNESS) {
        FillArea(dst, target, RGB(0, 0, 0));
        return true;
    }
    if (rop == PATCOPY) {
        // A hollow brush paints nothing, yet the call still succeeds.
        if (!dst->state.brush->hollow)
            FillArea(dst, target, dst->state.brush->colour);
        return true;
    }
    // Tested only now because BLACKNESS and PATCOPY use no source and may be called with a null
    // one.
    if (!src)
        return false;
    const SourceView source = ViewOf(src->bitmap);
    RECT sourceRect = DeviceRect(src, srcX, srcY, width, height);
    if (!ClipToSource(source, &sourceRect, &target))
        return true;
    // The bitmaps are compared and not the contexts, since it is shared pixels that make a direct
    // copy read its own output.
    if (src->bitmap == dst->bitmap) {
        Snapshot snapshot;
        TakeSnapshot(source, sourceRect, &snapshot);
        CopyArea(dst, target, snapshot.view, 0, 0);
    } else {
        CopyArea(dst, target, source, sourceRect.left, sourceRect.top);
    }
    // The target passed on has been cut to the source picture but not to the destination's clip.
    NotifyBlit(dst, target);
    return true;
}

namespace {

// For each destination column (or row): the source column under its centre,
// or -1 when that lies outside the source picture.
std::vector<int32_t> NearestMap(int32_t targetSize, int64_t sourceStart, int64_t sourceSize, int32_t limit)
{
    std::vector<int32_t> map(static_cast<size_t>(targetSize));
    for (int32_t i = 0; i < targetSize; ++i) {
        // Takes the centre of destination pixel i, (2i + 1) / 2, and scales it, with everything
        // doubled to stay in integers. Four columns shrunk to two pick 1 and 3; two stretched to
        // four pick 0, 0, 1, 1.
        const int64_t position = sourceStart + ((2 * int64_t(i) + 1) * sourceSize) / (2 * int64_t(targetSize));
        map[size_t(i)] = position >= 0 && position < limit ? int32_t(position) : -1;
    }
    return map;
}

// The source columns under one destination column of an area filter, with
// their overlaps as weights (in units of 1 / destination size).
struct Contribution {
    // weights[k] belongs to source column first + k. The list is empty when the destination column
    // lies wholly beyond the picture's far edge.
    int32_t first = 0;
    std::vector<uint32_t> weights;
};

// Finds how much of each source column or row every destination pixel covers. Scaling by
// targetSize keeps the overlaps whole: for three columns shrunk to two, pixel 0 covers [0, 3) and
// gets weights 2 and 1 for columns 0 and 1, while pixel 1 covers [3, 6) and gets 1 and 2 for
// columns 1 and 2.
std::vector<Contribution> AreaMap(int32_t targetSize, int64_t sourceStart, int64_t sourceSize, int32_t limit)
{
    std::vector<Contribution> map(static_cast<size_t>(targetSize));
    for (int32_t i = 0; i < targetSize; ++i) {
        // Destination pixel i covers [i * size, (i + 1) * size) in source
        // units scaled by targetSize.
        const int64_t begin = sourceStart * targetSize + int64_t(i) * sourceSize;
        const int64_t end = begin + sourceSize;
        // C++ division rounds towards zero, so a negative value with a remainder needs one less to
        // round down. Columns before the picture are then cut off at 0.
        const int64_t firstColumn = std::max<int64_t>(begin / targetSize - (begin % targetSize < 0), 0);
        // The end is exclusive, hence end - 1: a range that stops exactly on a column border must
        // not take in the next column.
        const int64_t lastColumn = std::min<int64_t>((end - 1) / targetSize, int64_t(limit) - 1);
        Contribution& contribution = map[size_t(i)];
        contribution.first = int32_t(firstColumn);
        for (int64_t column = firstColumn; column <= lastColumn; ++column) {
            const int64_t overlap = std::min(end, (column + 1) * targetSize) - std::max(begin, column * targetSize);
            // A range ending exactly at 0 can still reach column 0, because -1 / targetSize rounds
            // to 0 when targetSize is above 1. The overlap is then not positive, and storing 0
            // keeps a negative one from wrapping into a huge unsigned weight.
            contribution.weights.push_back(overlap > 0 ? uint32_t(overlap) : 0);
        }
    }
    return map;
}

void StretchNearest(HDC dst, const RECT& target, const SourceView& source, const RECT& sourceRect)
{
    // The maps cover the whole unclipped target and are indexed from its left and top, so the
    // pixel chosen for a position does not depend on how the clip divides the area.
    const std::vector<int32_t> columns =
        NearestMap(target.right - target.left, sourceRect.left, sourceRect.right - sourceRect.left, source.width);
    const std::vector<int32_t> rows =
        NearestMap(target.bottom - target.top, sourceRect.top, sourceRect.bottom - sourceRect.top, source.height);
    HBITMAP bitmap = dst->bitmap;
    const size_t sourceStep = source.bitsPerPixel / 8, targetStep = bitmap->bitsPerPixel / 8;
    for (const RECT& clip : DrawableRects(dst)) {
        RECT part;
        if (!IntersectRect(&part, target, clip))
            continue;
        for (int32_t y = part.top; y < part.bottom; ++y) {
            const int32_t sourceY = rows[size_t(y - target.top)];
            // Rows and columns that fall outside the source picture leave the destination as it
            // was.
            if (sourceY < 0)
                continue;
            const uint8_t* sourceRow = source.Row(sourceY);
            uint8_t* targetRow = bitmap->Row(y);
            for (int32_t x = part.left; x < part.right; ++x) {
                const int32_t sourceX = columns[size_t(x - target.left)];
                if (sourceX >= 0)
                    ConvertPixels(sourceRow + size_t(sourceX) * sourceStep, source.bitsPerPixel,
                                  targetRow + size_t(x) * targetStep, bitmap->bitsPerPixel, 1);
            }
        }
    }
}

// For a pixel wholly inside the picture, weight adds up to source width times source height. A
// source area of 5000 by 4000 gives 20 million, and times 255 that passes 32 bits, so the sums are
// 64-bit.
struct Accumulator {
    uint64_t red = 0, green = 0, blue = 0, weight = 0;
};

// Adds one source row, weighted, into the accumulators of a destination row.
void AccumulateRow(const uint8_t* sourceRow, uint16_t bitsPerPixel, uint64_t rowWeight,
                   const std::vector<Contribution>& columns, int32_t from, int32_t to,
                   std::vector<Accumulator>* sums)
{
    // from and to count from the target's left edge, as the column map does, while sums starts at
    // the clipped part; hence the i - from.
    for (int32_t i = from; i < to; ++i) {
        const Contribution& contribution = columns[size_t(i)];
        Accumulator& sum = (*sums)[size_t(i - from)];
        for (size_t k = 0; k < contribution.weights.size(); ++k) {
            const uint64_t weight = rowWeight * contribution.weights[k];
            const COLORREF pixel = ReadPixel(sourceRow, contribution.first + int32_t(k), bitsPerPixel);
            sum.red += weight * GetRValue(pixel);
            sum.green += weight * GetGValue(pixel);
            sum.blue += weight * GetBValue(pixel);
            sum.weight += weight;
        }
    }
}

// Averages all source pixels under each destination pixel. Row and column overlaps are worked out
// separately and multiplied in AccumulateRow, so one accumulator per visible column is enough for
// a destination row.
void StretchHalftone(HDC dst, const RECT& target, const SourceView& source, const RECT& sourceRect)
{
    const std::vector<Contribution> columns =
        AreaMap(target.right - target.left, sourceRect.left, sourceRect.right - sourceRect.left, source.width);
    const std::vector<Contribution> rows =
        AreaMap(target.bottom - target.top, sourceRect.top, sourceRect.bottom - sourceRect.top, source.height);
    HBITMAP bitmap = dst->bitmap;
    std::vector<Accumulator> sums;
    for (const RECT& clip : DrawableRects(dst)) {
        RECT part;
        if (!IntersectRect(&part, target, clip))
            continue;
        sums.resize(size_t(part.right - part.left));
        for (int32_t y = part.top; y < part.bottom; ++y) {
            // The accumulators are reused from row to row, so they must be cleared or the previous
            // line would bleed into this one.
            std::fill(sums.begin(), sums.end(), Accumulator{});
            const Contribution& row = rows[size_t(y - target.top)];
            for (size_t k = 0; k < row.weights.size(); ++k) {
                AccumulateRow(source.Row(row.first + int32_t(k)), source.bitsPerPixel, row.weights[k], columns,
                              part.left - target.left, part.right - target.left, &sums);
            }
            uint8_t* targetRow = bitmap->Row(y);
            for (int32_t x = part.left; x < part.right; ++x) {
                const Accumulator& sum = sums[size_t(x - part.left)];
                // No source pixel lies under this one: the destination keeps its colour, and the
                // division below is spared a zero divisor.
                if (sum.weight == 0)
                    continue;
                // Half the divisor is added to round to nearest: a sum of 7 over weight 2 gives 4,
                // not 3. Dividing by the weight actually gathered keeps pixels that hang partly
                // over the picture's edge from darkening.
                const uint64_t half = sum.weight / 2;
                const COLORREF colour = RGB(uint8_t((sum.red + half) / sum.weight),
                                            uint8_t((sum.green + half) / sum.weight),
                                            uint8_t((sum.blue + half) / sum.weight));
                FillPixels(targetRow, x, 1, PackColour(colour, bitmap->bitsPerPixel));
            }
        }
    }
}

} // namespace

bool StretchBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src, int32_t srcX,
                int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop)
{
    if (!dst || !src || rop != SRCCOPY || width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0)
        return false;
    // Equal sizes need no filter, so BitBlt does the copy and also handles the case where both are
    // empty.
    if (width == srcWidth && height == srcHeight)
        return BitBlt(dst, x, y, width, height, src, srcX, srcY, rop);
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0)
        return true;
    const RECT target = DeviceRect(dst, x, y, width, height);
    const RECT sourceRect = DeviceRect(src, srcX, srcY, srcWidth, srcHeight);
    SourceView source = ViewOf(src->bitmap);
    Snapshot snapshot;
    if (src->bitmap == dst->bitmap) {
        // The whole picture is copied, not just the source rectangle, so the coordinates in
        // sourceRect stay valid for the snapshot as well.
        TakeSnapshot(source, RECT{0, 0, source.width, source.height}, &snapshot);
        source = snapshot.view;
    }
    // The destination's stretch mode picks the filter: HALFTONE averages, and every other mode
    // takes the nearest pixel.
    if (dst->state.stretchMode == HALFTONE)
        StretchHalftone(dst, target, source, sourceRect);
    else
        StretchNearest(dst, target, source, sourceRect);
    NotifyBlit(dst, target);
    return true;
}

bool TransparentBlt(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, HDC src,
                    int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, COLORREF key)
{
    // This call does not scale: source and destination sizes must match exactly.
    if (!dst || !src || width != srcWidth || height != srcHeight)
        return false;
    if (width <= 0 || height <= 0)
        return true;
    RECT target = DeviceRect(dst, x, y, width, height);
    const SourceView source = ViewOf(src->bitmap);
    RECT sourceRect = DeviceRect(src, srcX, srcY, width, height);
    // Cuts source and target together, so the reads below stay inside the picture.
    if (!ClipToSource(source, &sourceRect, &target))
        return true;
    // A COLORREF holds its colour in the low three bytes. Stray bits in the top byte of the key
    // would otherwise keep it from matching.
    key &= 0xFFFFFF;
    HBITMAP bitmap = dst->bitmap;
    for (const RECT& clip : DrawableRects(dst)) {
        RECT part;
        if (!IntersectRect(&part, target, clip))
            continue;
        for (int32_t row = part.top; row < part.bottom; ++row) {
            const uint8_t* sourceRow = source.Row(sourceRect.top + (row - target.top));
            uint8_t* targetRow = bitmap->Row(row);
            for (int32_t column = part.left; column < part.right; ++column) {
                const COLORREF colour =
                    ReadPixel(sourceRow, sourceRect.left + (column - target.left), source.bitsPerPixel);
                if (colour != key)
                    FillPixels(targetRow, column, 1, PackColour(colour, bitmap->bitsPerPixel));
            }
        }
    }
    return true;
}

// Draws a picture straight from caller memory without a source context. The header is checked in
// full before a pixel is read, and 0 is returned for a refusal as well as when nothing of the
// picture is asked for.
int SetDIBitsToDevice(HDC dst, int32_t x, int32_t y, int32_t width, int32_t height, int32_t srcX,
                      int32_t srcY, const void* bits, size_t bitsSize, const BitmapInfo& info)
{
    if (!dst || !bits)
        return 0;
    const bool is565 = info.bitCount == 16 && info.compression == BI_BITFIELDS && info.redMask == 0xF800 &&
                       info.greenMask == 0x07E0 && info.blueMask == 0x001F;
    const bool isBgr = info.bitCount == 24 && info.compression == BI_RGB;
    // A zero stride also stands for a width out of range, so the width needs no test of its own.
    const size_t stride = BitmapStride(info.width, info.bitCount);
    if ((!is565 && !isBgr) || stride == 0 || info.height == 0 || info.height == INT32_MIN)
        return 0;
    const int32_t rows = info.height < 0 ? -info.height : info.height;
    // The buffer must hold every row with its padding, the last one included: a 5 by 4 picture at
    // 24 bits needs 16 x 4 = 64 bytes. The limit on rows comes first and keeps the product from
    // overflowing.
    if (rows > kMaxBitmapSide || stride * size_t(rows) > bitsSize)
        return 0;
    if (width <= 0 || height <= 0)
        return 0;
    const SourceView source{static_cast<const uint8_t*>(bits), stride, info.width, rows, info.bitCount,
                            info.height < 0};
    RECT target = DeviceRect(dst, x, y, width, height);
    // No context origin is added, because these coordinates refer to the picture itself. They
    // count from its top line for either row order.
    RECT sourceRect{Clamp(srcX), Clamp(srcY), Clamp(int64_t(srcX) + width), Clamp(int64_t(srcY) + height)};
    if (!ClipToSource(source, &sourceRect, &target))
        return 0;
    CopyArea(dst, target, source, sourceRect.left, sourceRect.top);
    return sourceRect.bottom - sourceRect.top;
}

} // namespace host
