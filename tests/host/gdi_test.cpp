/*
 * Draws on small surfaces through the host's GDI layer and compares the stored pixels with values
 * worked out by hand or by the formulas below. A Surface pairs a bitmap with the context it is
 * selected into: tests draw through Dc() and read back through Raw(). Raw values are in the
 * surface's own format, 5-6-5 for 16 bits and 0xRRGGBB for 24 and 32, whereas RGB() puts red in
 * the lowest byte. Pens and brushes have to be deselected before they are deleted, which explains
 * the order of the closing lines in many tests.
 */
#include "host/gdi.h"
#include "host/png_writer.h"
#include "tests/support/surface.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <set>

namespace {

using namespace host;
using quarro::test::Surface;

// Reference formulas, written out independently of the layer.
uint32_t To565(uint32_t red, uint32_t green, uint32_t blue)
{
    // The low bits are cut off, not rounded: (0x12, 0x34, 0x56) gives 2, 13 and 10, packed as
    // 0x11AA.
    return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
}
uint32_t WidenChannel(uint32_t value, int bits)
{
    // The freed low bits are filled with ones, except that zero stays zero. A 5-bit 1 becomes 8 +
    // 7 = 15, a 6-bit 1 becomes 4 + 3 = 7, and 31 becomes 255, so black and white survive the
    // trip.
    return value == 0 ? 0 : (value << (8 - bits)) | ((1u << (8 - bits)) - 1);
}
uint32_t Rgb24From565(uint32_t pixel)
{
    return (WidenChannel(pixel >> 11, 5) << 16) | (WidenChannel((pixel >> 5) & 0x3F, 6) << 8) |
           WidenChannel(pixel & 0x1F, 5);
}

TEST(GdiBitmap, StridesOrderAndZeroFill)
{
    for (uint16_t bits : {uint16_t(16), uint16_t(24), uint16_t(32)}) {
        for (int32_t width = 1; width <= 5; ++width) {
            // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) /
            // 32 = 3 words, 12 bytes.
            const size_t expected = bits == 32 ? size_t(width) * 4 : size_t((width * bits + 31) / 32 * 4);
            EXPECT_EQ(BitmapStride(width, bits), expected) << bits << " " << width;
        }
    }
    for (bool topDown : {true, false}) {
        Surface surface(3, 4, 16, topDown);
        DIBSECTION dib;
        ASSERT_TRUE(GetObject(surface.Bitmap(), &dib));
        // Three 16-bit pixels take 6 bytes, padded to 8.
        EXPECT_EQ(dib.dsBm.bmWidthBytes, 8);
        EXPECT_EQ(dib.dsBm.bmHeight, 4);
        // The sign of the header's height carries the row order, while bmHeight above stays
        // positive for both.
        EXPECT_EQ(dib.dsBmih.height, topDown ? -4 : 4);
        const auto* bytes = static_cast<const uint8_t*>(dib.dsBm.bmBits);
        for (size_t i = 0; i < 8 * 4; ++i)
            ASSERT_EQ(bytes[i], 0) << i;
        HBRUSH brush = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(surface.Dc(), RECT{0, 0, 1, 1}, brush);
        DeleteObject(brush);
        // The top line is the first stored row only when top-down.
        const size_t topLine = topDown ? 0 : 3 * 8;
        EXPECT_EQ(bytes[topLine], 0xFF);
        EXPECT_EQ(bytes[topLine + 1], 0xFF);
    }
}

TEST(GdiBitmap, CompatibleBitmapsHideTheirPixels)
{
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 7, 2);
    ASSERT_NE(bitmap, nullptr);
    BITMAP info;
    ASSERT_TRUE(GetObject(bitmap, &info));
    // With no pixel pointer to give, the bitmap does not count as a DIB section, and the
    // DIBSECTION form of GetObject below refuses it.
    EXPECT_EQ(info.bmBits, nullptr);
    EXPECT_EQ(info.bmBitsPixel, kScreenBitsPerPixel);
    DIBSECTION dib;
    EXPECT_FALSE(GetObject(bitmap, &dib));
    EXPECT_TRUE(DeleteObject(bitmap));
}

TEST(GdiBitmap, RefusesUnsupportedAndOversizedSurfaces)
{
    struct Case {
        int32_t width, height;
        uint16_t bits;
        uint32_t compression;
    };
    // Beyond the empty and negative sizes: 16 bits are refused without BI_BITFIELDS, 20000 x 20000
    // at 32 bits would need 1,600,000,000 bytes although neither side reaches 32768, and INT32_MIN
    // has no positive counterpart to use as a height.
    const Case cases[] = {
        {0, 10, 24, BI_RGB},          {10, 0, 24, BI_RGB},     {-1, 10, 24, BI_RGB},
        {10, 10, 16, BI_RGB},         {10, 10, 8, BI_RGB},     {32768, 1, 24, BI_RGB},
        {20000, 20000, 32, BI_RGB},   {10, INT32_MIN, 24, BI_RGB},
    };
    for (const Case& c : cases) {
        BitmapInfo info{c.width, c.height, c.bits, c.compression, 0, 0, 0};
        // Starts as a non-null value, so the check below proves that a failed call clears it.
        void* bits = reinterpret_cast<void*>(1);
        EXPECT_EQ(CreateDIBSection(nullptr, info, &bits), nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(bits, nullptr);
    }
}

TEST(GdiDc, ObjectsInUseCannotBeDeleted)
{
    Surface surface(2, 2, 24);
    HBITMAP other = CreateCompatibleBitmap(nullptr, 2, 2);
    HDC second = CreateCompatibleDC(nullptr);
    EXPECT_EQ(SelectObject(second, surface.Bitmap()), nullptr) << "a bitmap sits in one context at a time";
    EXPECT_FALSE(DeleteObject(surface.Bitmap()));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HPEN oldPen = SelectObject(second, pen);
    // The saved state now refers to the pen too, so selecting the old pen in the next line is not
    // enough to free it.
    SaveDC(second);
    SelectObject(second, oldPen);
    EXPECT_FALSE(DeleteObject(pen)) << "still held by a saved state";
    // Restoring makes the saved pen current again; it must be deselected once more before it can
    // be deleted.
    RestoreDC(second, -1);
    SelectObject(second, oldPen);
    EXPECT_TRUE(DeleteObject(pen));
    // The context gives back the bitmap it held from the start, which is why the result is not
    // null.
    HBITMAP first = SelectObject(second, other);
    EXPECT_NE(first, nullptr);
    EXPECT_TRUE(DeleteDC(second));
    EXPECT_TRUE(DeleteObject(other)) << "deleting the context releases its bitmap";
}

TEST(GdiDc, SaveAndRestoreBringBackClipColoursAndOrigin)
{
    Surface surface(8, 8, 24);
    HDC dc = surface.Dc();
    SetTextColor(dc, RGB(1, 1, 1));
    const int level = SaveDC(dc);
    EXPECT_EQ(level, 1);
    SetTextColor(dc, RGB(2, 2, 2));
    SetViewportOrgEx(dc, 3, 3, nullptr);
    IntersectClipRect(dc, 0, 0, 2, 2);
    SaveDC(dc);
    SetTextColor(dc, RGB(3, 3, 3));
    // Going back to level 1 also discards the save made after it. The colour is therefore the one
    // set before the first save, and no state is left for the RestoreDC(-1) below.
    EXPECT_TRUE(RestoreDC(dc, level));
    EXPECT_EQ(GetTextColor(dc), RGB(1, 1, 1));
    POINT origin;
    GetViewportOrgEx(dc, &origin);
    EXPECT_EQ(origin, (POINT{0, 0}));
    // GetClipRgn fills a region that already exists. It answers 0 when the context has no clip
    // region, and 1 when it has one.
    HRGN clip = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetClipRgn(dc, clip), 0);
    EXPECT_FALSE(RestoreDC(dc, -1)) << "the later save was dropped";
    DeleteObject(clip);
}

TEST(GdiDc, ClipRegionAndOriginLimitEveryPrimitive)
{
    Surface surface(10, 10, 24);
    HDC dc = surface.Dc();
    SetViewportOrgEx(dc, 2, 1, nullptr);
    IntersectClipRect(dc, 0, 0, 4, 4); // device (2, 1)-(6, 5)
    // Regions are in device coordinates and ignore the viewport origin, unlike the rectangle given
    // to IntersectClipRect.
    HRGN extra = CreateRectRgn(0, 0, 4, 10);
    HRGN current = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetClipRgn(dc, current), 1);
    CombineRgn(current, current, extra, RGN_AND); // device (2, 1)-(4, 5)
    SelectClipRgn(dc, current);
    HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x22, 0x33));
    // Reaches beyond the clip and the bitmap on all sides, so the clip alone decides what is
    // painted.
    FillRect(dc, RECT{-5, -5, 20, 20}, brush);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 4 && y >= 1 && y < 5;
            ASSERT_EQ(surface.Raw(x, y), inside ? 0x112233u : 0u) << x << "," << y;
        }
    RECT box;
    GetClipBox(dc, &box);
    // The clip box comes back in logical coordinates: device (2, 1)-(4, 5) less the origin (2, 1)
    // is (0, 0)-(2, 4).
    EXPECT_EQ(box, (RECT{0, 0, 2, 4}));
    DeleteObject(brush);
    DeleteObject(extra);
    DeleteObject(current);
}

TEST(GdiRegion, CombinationsStayDisjointAndCoverTheRightPixels)
{
    HRGN a = CreateRectRgn(0, 0, 6, 4);
    HRGN b = CreateRectRgn(3, 2, 9, 8);
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    struct Case {
        int mode;
        int expectedArea;
    };
    // a has 6 * 4 = 24 pixels, b has 6 * 6 = 36, and they share (3, 2)-(6, 4), which is 6. The
    // union is 54 and the difference 24 - 6 = 18.
    for (const Case& c : {Case{RGN_OR, 24 + 36 - 6}, Case{RGN_AND, 6}, Case{RGN_DIFF, 18}}) {
        ASSERT_NE(CombineRgn(result, a, b, c.mode), RGN_ERROR);
        std::set<std::pair<int, int>> covered;
        int area = 0;
        for (const RECT& rect : GetRegionRects(result))
            for (int y = rect.top; y < rect.bottom; ++y)
                for (int x = rect.left; x < rect.right; ++x) {
                    covered.insert({x, y});
                    ++area;
                }
        EXPECT_EQ(area, c.expectedArea) << c.mode;
        // The set holds a pixel once while area counts it for each rectangle that covers it; the
        // two agree just when no rectangles overlap.
        EXPECT_EQ(int(covered.size()), area) << "overlapping rectangles for mode " << c.mode;
    }
    DeleteObject(a);
    DeleteObject(b);
    DeleteObject(result);
}

TEST(GdiBlit, ConvertsBetweenFormats)
{
    // Source pixels: raw values in their own format.
    struct Case {
        uint16_t sourceBits, targetBits;
        uint32_t source, expected;
    };
    const uint32_t p565 = To565(0x12, 0x34, 0x56);
    // From 16 bits the channels are widened: To565(8, 4, 8) is 1, 1, 1 and shows as 15, 7, 15, or
    // 0x0F070F. Towards 16 bits the low bits are lost, and between equal formats the value passes
    // unchanged.
    const Case cases[] = {
        {16, 24, p565, Rgb24From565(p565)},
        {16, 32, 0xFFFF, 0xFFFFFF},
        {16, 24, 0x0000, 0x000000},
        {16, 24, To565(8, 4, 8), 0x0F070F},
        {24, 16, 0x123456, To565(0x12, 0x34, 0x56)},
        {32, 16, 0xFFFFFF, 0xFFFF},
        {24, 32, 0xABCDEF, 0xABCDEF},
        {32, 24, 0x010203, 0x010203},
        {16, 16, 0xBEEF, 0xBEEF},
    };
    for (const Case& c : cases) {
        Surface source(3, 2, c.sourceBits);
        Surface target(3, 2, c.targetBits);
        source.FillRaw(c.source);
        ASSERT_TRUE(BitBlt(target.Dc(), 0, 0, 3, 2, source.Dc(), 0, 0, SRCCOPY));
        for (uint32_t value : target.Snapshot())
            ASSERT_EQ(value, c.expected) << c.sourceBits << "->" << c.targetBits;
    }
}

TEST(GdiBlit, SourceRectangleIsCutToItsBitmap)
{
    Surface source(4, 4, 24);
    Surface target(6, 6, 24);
    // Each source pixel gets a value of its own, and the + 1 keeps the first from being zero.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            source.SetRaw(x, y, uint32_t(0x100 * y + x + 1));
    target.FillRaw(0xAAAAAA);
    // The source starts two columns left of and one row above its bitmap. Those parts are not
    // copied and the target does not shift to make up for them: source (0, 0) lands on (3, 2), and
    // the pixels before it keep their old value.
    ASSERT_TRUE(BitBlt(target.Dc(), 1, 1, 4, 4, source.Dc(), -2, -1, SRCCOPY));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            const int32_t sx = x - 1 - 2, sy = y - 1 - 1;
            const bool copied = x >= 1 && x < 5 && y >= 1 && y < 5 && sx >= 0 && sy >= 0;
            ASSERT_EQ(target.Raw(x, y), copied ? uint32_t(0x100 * sy + sx + 1) : 0xAAAAAAu) << x << "," << y;
        }
}

TEST(GdiBlit, OverlappingCopyWithinOneSurfaceScrolls)
{
    for (int dy : {-2, 2}) {
        Surface surface(3, 8, 16, false);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 3; ++x)
                surface.SetRaw(x, y, uint32_t(y + 1));
        // Moving down copies rows 0-5 to 2-7, moving up copies rows 2-7 to 0-5. Done in the wrong
        // order, a row would be overwritten before it is read: moving down from the top, row 4
        // would receive row 0's value instead of row 2's.
        const int32_t from = dy > 0 ? 0 : 2;
        ASSERT_TRUE(BitBlt(surface.Dc(), 0, from + dy, 3, 6, surface.Dc(), 0, from, SRCCOPY));
        for (int32_t y = from + dy; y < from + dy + 6; ++y)
            ASSERT_EQ(surface.Raw(1, y), uint32_t(y - dy + 1)) << dy << " row " << y;
    }
}

TEST(GdiBlit, PatternAndBlacknessFill)
{
    Surface surface(4, 2, 16);
    surface.FillRaw(0x1234);
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH old = SelectObject(surface.Dc(), brush);
    // PATCOPY needs no source context, since it takes its colour from the brush selected in the
    // target.
    BitBlt(surface.Dc(), 0, 0, 2, 2, nullptr, 0, 0, PATCOPY);
    BitBlt(surface.Dc(), 2, 0, 1, 2, nullptr, 0, 0, BLACKNESS);
    // Also takes the red brush out of the context; the columns painted with it keep their colour.
    SelectObject(surface.Dc(), GetStockBrush(StockBrush::Null));
    BitBlt(surface.Dc(), 3, 0, 1, 2, nullptr, 0, 0, PATCOPY);
    EXPECT_EQ(surface.Raw(1, 1), 0xF800u);
    EXPECT_EQ(surface.Raw(2, 1), 0u);
    EXPECT_EQ(surface.Raw(3, 1), 0x1234u) << "a hollow brush paints nothing";
    SelectObject(surface.Dc(), old);
    DeleteObject(brush);
}

TEST(GdiBlit, StretchNearestRepeatsAndHalftoneAverages)
{
    Surface source(2, 2, 24);
    source.SetRaw(0, 0, 0x000000);
    source.SetRaw(1, 0, 0x100000);
    source.SetRaw(0, 1, 0x001000);
    source.SetRaw(1, 1, 0x000010);
    Surface large(4, 4, 24);
    ASSERT_TRUE(StretchBlt(large.Dc(), 0, 0, 4, 4, source.Dc(), 0, 0, 2, 2, SRCCOPY));
    // Doubling turns each source pixel into a 2 x 2 block, so x / 2 and y / 2 lead back to it.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            ASSERT_EQ(large.Raw(x, y), source.Raw(x / 2, y / 2)) << x << "," << y;

    Surface quad(4, 2, 24);
    quad.SetRaw(0, 0, 0x000000);
    quad.SetRaw(1, 0, 0x0A0000);
    quad.SetRaw(0, 1, 0x140000);
    quad.SetRaw(1, 1, 0x1E0000); // mean red 15
    quad.SetRaw(2, 0, 0x0000FF);
    quad.SetRaw(3, 0, 0x0000FF);
    quad.SetRaw(2, 1, 0x000000);
    quad.SetRaw(3, 1, 0x000001); // mean blue 127.75
    Surface small(2, 1, 24);
    SetStretchBltMode(small.Dc(), HALFTONE);
    ASSERT_TRUE(StretchBlt(small.Dc(), 0, 0, 2, 1, quad.Dc(), 0, 0, 4, 2, SRCCOPY));
    EXPECT_EQ(small.Raw(0, 0), 0x0F0000u);
    // The blue mean is (255 + 255 + 0 + 1) / 4 = 127.75 and must round to 128; cutting it off
    // would give 0x7F.
    EXPECT_EQ(small.Raw(1, 0), 0x000080u);
    // A negative width, which would ask for a mirrored picture, is refused.
    EXPECT_FALSE(StretchBlt(small.Dc(), 0, 0, -2, 1, quad.Dc(), 0, 0, 4, 2, SRCCOPY));
}

TEST(GdiBlit, StretchSkipsPixelsWhoseSourceIsOutsideTheBitmap)
{
    Surface source(2, 2, 24);
    source.FillRaw(0x123456);
    Surface target(4, 4, 24);
    target.FillRaw(0xAAAAAA);
    // The source square starts at (1, 1) of a 2 x 2 bitmap, so just its first pixel exists. At
    // double size that pixel fills target (0, 0)-(2, 2); column 2 and row 3 would read source
    // column or row 2 and stay untouched.
    ASSERT_TRUE(StretchBlt(target.Dc(), 0, 0, 4, 4, source.Dc(), 1, 1, 2, 2, SRCCOPY));
    EXPECT_EQ(target.Raw(0, 0), 0x123456u);
    EXPECT_EQ(target.Raw(1, 1), 0x123456u);
    EXPECT_EQ(target.Raw(2, 0), 0xAAAAAAu);
    EXPECT_EQ(target.Raw(0, 3), 0xAAAAAAu);
}

TEST(GdiBlit, TransparentBltSkipsTheKeyExactly)
{
    Surface source(3, 1, 16);
    // The key is compared with the widened colour, not the stored one: raw 0x0821 widens to (15,
    // 7, 15), the key given below.
    source.SetRaw(0, 0, To565(8, 4, 8));   // shows as (15, 7, 15)
    source.SetRaw(1, 0, To565(255, 0, 255));
    // One step more red than the key, 23 instead of 15 after widening. It must be drawn, since the
    // match allows no tolerance.
    source.SetRaw(2, 0, To565(16, 4, 8));
    Surface target(3, 1, 24);
    target.FillRaw(0xAAAAAA);
    ASSERT_TRUE(TransparentBlt(target.Dc(), 0, 0, 3, 1, source.Dc(), 0, 0, 3, 1, RGB(15, 7, 15)));
    EXPECT_EQ(target.Raw(0, 0), 0xAAAAAAu);
    EXPECT_EQ(target.Raw(1, 0), 0xFF00FFu);
    EXPECT_EQ(target.Raw(2, 0), Rgb24From565(To565(16, 4, 8)));
    // A source of two columns for a target of three is refused rather than stretched.
    EXPECT_FALSE(TransparentBlt(target.Dc(), 0, 0, 3, 1, source.Dc(), 0, 0, 2, 1, RGB(0, 0, 0)));
}

TEST(GdiBlit, SetDIBitsToDeviceReadsEitherRowOrderAndRefusesShortData)
{
    // Two rows of 3 pixels in 565 with row padding: rows of 8 bytes.
    const uint16_t top[3] = {0x0001, 0x0002, 0x0003}, bottom[3] = {0xF800, 0x07E0, 0x001F};
    uint8_t bottomUp[16] = {}, topDown[16] = {};
    // The same picture is stored twice, once with the bottom row first, so both passes below must
    // draw alike.
    std::memcpy(bottomUp, bottom, 6);
    std::memcpy(bottomUp + 8, top, 6);
    std::memcpy(topDown, top, 6);
    std::memcpy(topDown + 8, bottom, 6);
    BitmapInfo info{3, 2, 16, BI_BITFIELDS, 0xF800, 0x07E0, 0x001F};
    for (bool isTopDown : {false, true}) {
        Surface target(3, 2, 16);
        // A negative height declares the data top-down.
        info.height = isTopDown ? -2 : 2;
        ASSERT_EQ(SetDIBitsToDevice(target.Dc(), 0, 0, 3, 2, 0, 0, isTopDown ? topDown : bottomUp, 16, info), 2);
        EXPECT_EQ(target.Raw(2, 0), 0x0003u);
        EXPECT_EQ(target.Raw(0, 1), 0xF800u);
        // Two rows of 8 bytes need 16. One byte less must draw nothing and report 0 lines.
        EXPECT_EQ(SetDIBitsToDevice(target.Dc(), 0, 0, 3, 2, 0, 0, topDown, 15, info), 0);
    }
    // 24-bit rows of 2 pixels: 6 bytes padded to 8.
    const uint8_t bgr[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xEE, 0xEE};
    BitmapInfo bgrInfo{2, 1, 24, BI_RGB, 0, 0, 0};
    Surface target(2, 1, 32);
    ASSERT_EQ(SetDIBitsToDevice(target.Dc(), 0, 0, 2, 1, 0, 0, bgr, sizeof bgr, bgrInfo), 1);
    EXPECT_EQ(target.Raw(0, 0), 0x030201u);
    EXPECT_EQ(target.Raw(1, 0), 0x060504u);
    // These masks give green five bits instead of six. The 8 bytes are ample for one row of two
    // 16-bit pixels, so the masks are the reason for the refusal.
    BitmapInfo wrongMasks{2, 1, 16, BI_BITFIELDS, 0x7C00, 0x03E0, 0x001F};
    EXPECT_EQ(SetDIBitsToDevice(target.Dc(), 0, 0, 2, 1, 0, 0, bgr, sizeof bgr, wrongMasks), 0);
}

// The raw pixels as rows.
std::vector<std::vector<uint32_t>> Grid(const Surface& surface)
{
    // Indexed row first, as grid[y][x], the reverse of Raw(x, y).
    std::vector<std::vector<uint32_t>> grid(size_t(surface.Height()));
    for (int32_t y = 0; y < surface.Height(); ++y)
        for (int32_t x = 0; x < surface.Width(); ++x)
            grid[size_t(y)].push_back(surface.Raw(x, y));
    return grid;
}

constexpr uint32_t kPen = 0xFF0000, kFill = 0x00FF00; // raw values of the colours below

TEST(GdiShapes, RectangleCoverageRules)
{
    struct Case {
        int penWidth; // 0: null pen
        RECT pen;     // expected outline bounds, empty for none
        RECT fill;    // expected fill
    };
    // The box (2, 3)-(8, 9) excludes its right and bottom edges, so the outline runs along columns
    // 2 and 7. A pen of 2 covers columns 1-2 and 6-7, the extra pixel going left and up; a pen of
    // 3 covers 1-3 and 6-8. The fill is what lies between. Without a pen the fill still stops one
    // pixel short, at (7, 8).
    const Case cases[] = {
        {0, RECT{}, RECT{2, 3, 7, 8}},
        {1, RECT{2, 3, 8, 9}, RECT{3, 4, 7, 8}},
        {2, RECT{1, 2, 8, 9}, RECT{3, 4, 6, 7}},
        {3, RECT{1, 2, 9, 10}, RECT{4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        Surface surface(12, 12, 24);
        HPEN pen = c.penWidth ? CreatePen(PS_SOLID, c.penWidth, RGB(0xFF, 0, 0)) : GetStockPen(StockPen::Null);
        HBRUSH brush = CreateSolidBrush(RGB(0, 0xFF, 0));
        HPEN oldPen = SelectObject(surface.Dc(), pen);
        HBRUSH oldBrush = SelectObject(surface.Dc(), brush);
        ASSERT_TRUE(Rectangle(surface.Dc(), 2, 3, 8, 9));
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 12; ++x) {
                uint32_t expected = 0;
                // Tested before the pen, because the outline's bounds enclose the fill as well.
                if (PtInRect(c.fill, POINT{x, y}))
                    expected = kFill;
                else if (PtInRect(c.pen, POINT{x, y}))
                    expected = kPen;
                ASSERT_EQ(surface.Raw(x, y), expected) << "pen " << c.penWidth << " at " << x << "," << y;
            }
        SelectObject(surface.Dc(), oldPen);
        SelectObject(surface.Dc(), oldBrush);
        DeleteObject(pen);
        DeleteObject(brush);
    }
}

TEST(GdiShapes, EllipsesAndRoundRectsStayInTheirBoxesWithClosedOutlines)
{
    for (bool round : {false, true}) {
        Surface surface(40, 30, 24);
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(0xFF, 0, 0));
        HBRUSH brush = CreateSolidBrush(RGB(0, 0xFF, 0));
        SelectObject(surface.Dc(), pen);
        SelectObject(surface.Dc(), brush);
        if (round)
            RoundRect(surface.Dc(), 5, 4, 35, 26, 16, 16);
        else
            Ellipse(surface.Dc(), 5, 4, 35, 26);
        const auto grid = Grid(surface);
        for (int32_t y = 0; y < 30; ++y) {
            // The first and last painted columns of the row; -1 means none was found.
            int32_t first = -1, last = -1;
            for (int32_t x = 0; x < 40; ++x) {
                const uint32_t value = grid[size_t(y)][size_t(x)];
                if (value == 0)
                    continue;
                ASSERT_TRUE(x >= 5 && x < 35 && y >= 4 && y < 26) << x << "," << y;
                if (first < 0)
                    first = x;
                last = x;
            }
            if (y < 4 || y >= 26) {
                EXPECT_EQ(first, -1);
                continue;
            }
            ASSERT_GE(first, 0) << "row " << y << " is empty";
            // Each row starts and ends with the outline, and is symmetric.
            EXPECT_EQ(grid[size_t(y)][size_t(first)], kPen);
            EXPECT_EQ(grid[size_t(y)][size_t(last)], kPen);
            // Column 5 is the box's first and 34 its last, so equal distances from them mean the
            // row is a mirror image of itself.
            EXPECT_EQ(first - 5, 34 - last) << "row " << y;
            for (int32_t x = first; x <= last; ++x)
                ASSERT_NE(grid[size_t(y)][size_t(x)], 0u) << "hole at " << x << "," << y;
        }
        // Middle rows of a rounded rectangle reach the box; corners do not.
        if (round) {
            // Corners 16 high curve over 8 rows at each end, about 4-11 and 18-25; row 15 lies
            // between them and touches the box's side.
            EXPECT_EQ(grid[15][5], kPen);
            EXPECT_EQ(grid[4][5], 0u);
        }
        // The outline is closed: every fill pixel has four non-empty neighbours.
        for (int32_t y = 1; y < 29; ++y)
            for (int32_t x = 1; x < 39; ++x)
                if (grid[size_t(y)][size_t(x)] == kFill) {
                    ASSERT_NE(grid[size_t(y - 1)][size_t(x)], 0u);
                    ASSERT_NE(grid[size_t(y + 1)][size_t(x)], 0u);
                    ASSERT_NE(grid[size_t(y)][size_t(x - 1)], 0u);
                    ASSERT_NE(grid[size_t(y)][size_t(x + 1)], 0u);
                }
        // Stock objects take the places of the pen and brush, which could not be deleted while
        // selected.
        SelectObject(surface.Dc(), GetStockPen(StockPen::Black));
        SelectObject(surface.Dc(), GetStockBrush(StockBrush::White));
        DeleteObject(pen);
        DeleteObject(brush);
    }
}

TEST(GdiShapes, NullPenEllipseKeepsOffTheRightAndBottomEdges)
{
    Surface surface(20, 20, 16);
    SelectObject(surface.Dc(), GetStockPen(StockPen::Null));
    SelectObject(surface.Dc(), GetStockBrush(StockBrush::White));
    Ellipse(surface.Dc(), 0, 0, 11, 11);
    // Starting at -1 makes an ellipse that paints nothing fail as well.
    int32_t maxX = -1, maxY = -1;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            if (surface.Raw(x, y)) {
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
    // The box spans 0-10, but without a pen the last column and row are left out, as for the
    // rectangle with a null pen.
    EXPECT_EQ(maxX, 9);
    EXPECT_EQ(maxY, 9);
    SelectObject(surface.Dc(), GetStockPen(StockPen::Black));
}

// Decodes a PNG made by EncodePng with libpng's simplified reader.
std::vector<uint8_t> DecodeRgb(const std::vector<uint8_t>& encoded, uint32_t* width, uint32_t* height)
{
    png_image image{};
    // libpng checks the version before it reads, so it has to be set first.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size()))
        return {};
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which works out the buffer from it: three bytes a pixel.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding. On failure the result is empty, and width and
    // height keep the caller's values.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    *width = image.width;
    *height = image.height;
    return pixels;
}

TEST(PngWriter, WritesEverySurfaceTopLineFirst)
{
    for (uint16_t bits : {uint16_t(16), uint16_t(24), uint16_t(32)}) {
        // Bottom-up, so the picture's top line is stored last. An encoder that wrote rows as they
        // are stored would put the red line second.
        Surface surface(3, 2, bits, false);
        // Pure red also shows a mix-up of the channels, as it would come out blue.
        HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(surface.Dc(), RECT{0, 0, 3, 1}, brush);
        DeleteObject(brush);
        std::vector<uint8_t> encoded;
        ASSERT_TRUE(EncodePng(surface.Bitmap(), &encoded));
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> rgb = DecodeRgb(encoded, &width, &height);
        // 3 * 2 pixels of three bytes make 18; the second line starts at byte 9.
        ASSERT_EQ(rgb.size(), 18u);
        EXPECT_EQ(width, 3u);
        EXPECT_EQ(height, 2u);
        EXPECT_EQ(rgb[0], 255);
        EXPECT_EQ(rgb[1], 0);
        EXPECT_EQ(rgb[9], 0) << "second line stays black";
    }
}

} // namespace
