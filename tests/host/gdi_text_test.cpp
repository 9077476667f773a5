/*
 * Tests text measuring and drawing through the host's GDI-style calls by reading back what lands
 * on an in-memory surface. Most tests make a font, hand it to a helper that selects it and later
 * deletes it, then look at measured rectangles, the bounds of the ink, pixel counts or whole
 * snapshots. The two tests on kept lines draw white on black at 32 bits and compare each pixel
 * with the same text painted by Qt. A font has to be deselected before it is deleted, so the
 * previous font goes back first throughout.
 */
#include "host/files.h"
#include "host/gdi.h"
#include "tests/support/box_font.h"
#include "tests/support/surface.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace host;
using quarro::test::Surface;

// The sign of the height passes through unchanged: negative asks for a character height, positive
// for a whole cell and zero for the default. The caller owns the result. The face must fit in
// lfFaceName, since std::copy writes exactly as many characters as it is given.
HFONT MakeFont(std::u16string_view face, int32_t height, int32_t weight = FW_NORMAL,
               uint8_t quality = ANTIALIASED_QUALITY)
{
    LOGFONT logFont;
    logFont.lfHeight = height;
    logFont.lfWeight = weight;
    logFont.lfQuality = quality;
    std::copy(face.begin(), face.end(), logFont.lfFaceName);
    return CreateFontIndirect(logFont);
}

// A white 24-bit surface with black text in the given font.
struct TextSurface {
    Surface surface;
    // Owned from construction on, so a caller must not delete the font it passed in.
    HFONT font;
    // Whatever was selected before, kept so that the destructor can free the font from the device
    // context.
    HFONT previous;
    TextSurface(int32_t width, int32_t height, HFONT f) : surface(width, height, 24), font(f)
    {
        // Ink() and InkCount() treat white as untouched, so the surface must be white before the
        // first draw.
        surface.FillRaw(0xFFFFFF);
        previous = SelectObject(surface.Dc(), font);
        // Only the glyphs change pixels in this mode. A test that wants the cell behind the text
        // filled switches to OPAQUE itself.
        SetBkMode(surface.Dc(), TRANSPARENT);
        SetTextColor(surface.Dc(), RGB(0, 0, 0));
    }
    ~TextSurface()
    {
        // The order matters: DeleteObject refuses a font that is still selected, as
        // FontsInUseAreKept shows.
        SelectObject(surface.Dc(), previous);
        DeleteObject(font);
    }
    int Draw(std::u16string_view text, RECT rect, uint32_t format)
    {
        return DrawText(surface.Dc(), text.data(), int(text.size()), &rect, format);
    }
    // DT_CALCRECT makes DrawText write the extent of the text into the by-value copy of the
    // rectangle and paint nothing. The result keeps the left and top passed in, so right and
    // bottom are a width and a height only when the rectangle starts at 0, 0.
    RECT Measure(std::u16string_view text, RECT rect, uint32_t format)
    {
        DrawText(surface.Dc(), text.data(), int(text.size()), &rect, format | DT_CALCRECT);
        return rect;
    }
    // Bounds of the pixels that are no longer white.
    RECT Ink() const
    {
        // Starts inside out, so the first inked pixel sets all four edges. On a blank surface it
        // stays that way, with left above right, and its edges mean nothing.
        RECT ink{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        for (int32_t y = 0; y < surface.Height(); ++y)
            for (int32_t x = 0; x < surface.Width(); ++x)
                if (surface.Raw(x, y) != 0xFFFFFF) {
                    ink.left = std::min(ink.left, x);
                    ink.top = std::min(ink.top, y);
                    // Right and bottom are exclusive, as in a RECT: a single inked pixel at (3, 4)
                    // gives {3, 4, 4, 5}.
                    ink.right = std::max(ink.right, x + 1);
                    ink.bottom = std::max(ink.bottom, y + 1);
                }
        return ink;
    }
};

// Takes the font and deletes it.
int32_t LineHeight(HFONT font)
{
    // Ten by ten pixels are enough, because the text is measured and never drawn.
    TextSurface text(10, 10, font);
    const RECT measured = text.Measure(u"Xg", RECT{0, 0, 100, 100}, DT_SINGLELINE);
    return measured.bottom;
}

TEST(GdiText, MeasuresLinesBrokenAtSpacesAndLineEnds)
{
    TextSurface text(200, 200, MakeFont(u"Liberation Sans", -16));
    // The height of one line in this font is the unit for the test: expected heights are whole
    // multiples of it, so no font metrics are written down here.
    const int32_t line = text.Measure(u"Xg", RECT{0, 0, 200, 200}, DT_SINGLELINE).bottom;
    ASSERT_GT(line, 14);
    const int32_t wordWidth = text.Measure(u"wwww", RECT{0, 0, 200, 200}, DT_SINGLELINE).right;
    struct Case {
        std::u16string_view text;
        uint32_t format;
        int lines;
    };
    // A carriage return with its line feed counts as one break, and either alone counts as one
    // too, so "a\r\nb\rc\nd" has four lines. DT_SINGLELINE wins over both DT_WORDBREAK and line
    // ends. Without DT_WORDBREAK, spaces do not break a line however narrow the rectangle is, and
    // empty text has no height.
    const Case cases[] = {
        {u"wwww wwww wwww", DT_WORDBREAK, 3},
        {u"wwww wwww wwww", DT_SINGLELINE | DT_WORDBREAK, 1},
        {u"wwww wwww wwww", 0, 1},
        {u"a\r\nb\rc\nd", 0, 4},
        {u"a\r\nb", DT_SINGLELINE, 1},
        {u"wwwwwwwwwwwwwwww", DT_WORDBREAK, 1}, // a long word is not broken
        {u"", DT_WORDBREAK, 0},
    };
    for (const Case& c : cases) {
        // Four pixels more than one "wwww" leaves no room for a space and a second word, so three
        // words wrap onto three lines.
        const RECT measured = text.Measure(c.text, RECT{0, 0, wordWidth + 4, 200}, c.format);
        EXPECT_EQ(measured.bottom, c.lines * line) << std::string(c.text.begin(), c.text.end());
    }
    // Here 495 pixels hold both words on one line. The origin is not zero, which shows that left
    // and top are kept and that bottom is 7 plus one line. The space between the words takes right
    // past two word widths.
    const RECT wide = text.Measure(u"wwww wwww", RECT{5, 7, 500, 200}, DT_WORDBREAK);
    EXPECT_EQ(wide.left, 5);
    EXPECT_EQ(wide.top, 7);
    EXPECT_EQ(wide.bottom, 7 + line);
    EXPECT_GT(wide.right, 5 + 2 * wordWidth);
}

TEST(GdiText, PrefixesAndEllipsis)
{
    TextSurface text(300, 50, MakeFont(u"Liberation Sans", -14));
    const RECT area{0, 0, 300, 50};
    // A doubled ampersand measures as one literal ampersand, and a single one takes no width of
    // its own. DT_NOPREFIX turns that handling off and so gives the plain width to compare with.
    EXPECT_EQ(text.Measure(u"a&&b", area, DT_SINGLELINE).right, text.Measure(u"a&b", area, DT_SINGLELINE | DT_NOPREFIX).right);
    EXPECT_EQ(text.Measure(u"&File", area, DT_SINGLELINE).right, text.Measure(u"File", area, DT_SINGLELINE | DT_NOPREFIX).right);
    const RECT narrow{0, 0, 60, 50};
    // The upper bound shows that the text was shortened to fit. The lower bound shows that some of
    // it remains.
    const RECT cut = text.Measure(u"A rather long label", narrow, DT_SINGLELINE | DT_END_ELLIPSIS);
    EXPECT_LE(cut.right, 60);
    EXPECT_GT(cut.right, 20);
    // Without the ellipsis flag the same label measures wider than the rectangle, so the cut above
    // was really needed.
    EXPECT_GT(text.Measure(u"A rather long label", narrow, DT_SINGLELINE).right, 60);
}

TEST(GdiText, DrawsOnlyInsideItsRectangleAndTheClip)
{
    // At 40 pixels the letters are taller than the 20-pixel band and the text is wider than the
    // surface. The rectangle limits the ink at the left, top and bottom, while the clip at 100
    // comes before the rectangle's right edge at 150.
    TextSurface text(120, 60, MakeFont(u"Liberation Sans", -40));
    IntersectClipRect(text.surface.Dc(), 0, 0, 100, 60);
    text.Draw(u"WWWWWW", RECT{10, 10, 150, 30}, DT_SINGLELINE);
    const RECT ink = text.Ink();
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.right, 100);
    EXPECT_LE(ink.bottom, 30);
    // A blank surface would pass the four checks above, since its left is INT32_MAX and its right
    // INT32_MIN, so a minimum width is asked for as well.
    EXPECT_GT(ink.right - ink.left, 50) << "something was drawn";
}

TEST(GdiText, AlignsHorizontallyAndCentresSingleLines)
{
    // The middle of this area is (100, 50), which the centring checks below expect.
    const RECT area{10, 10, 190, 90};
    for (uint32_t format : {DT_LEFT, DT_CENTER, DT_RIGHT}) {
        // A new surface for each alignment keeps the ink of one pass out of the bounds of the
        // next.
        TextSurface text(200, 100, MakeFont(u"Liberation Sans", -20));
        text.Draw(u"Mid", area, DT_SINGLELINE | DT_VCENTER | format);
        const RECT ink = text.Ink();
        const int32_t centreY = (ink.top + ink.bottom) / 2;
        // Centring places the line's cell, not its ink. "Mid" has no descender, so the middle of
        // its ink may lie a few pixels off.
        EXPECT_NEAR(centreY, 50, 4);
        if (format == DT_LEFT) {
            // Glyphs may start a little inside their advance, so up to three pixels are allowed
            // between the edge of the area and the ink.
            EXPECT_LE(ink.left, 13);
        } else if (format == DT_RIGHT) {
            EXPECT_GE(ink.right, 187);
        } else {
            EXPECT_NEAR((ink.left + ink.right) / 2, 100, 3);
        }
    }
}

TEST(GdiText, OpaqueBackgroundsAndExtTextOut)
{
    TextSurface text(100, 40, MakeFont(u"Liberation Sans", -12));
    SetBkColor(text.surface.Dc(), RGB(0, 0, 255));
    const RECT box{5, 5, 50, 30};
    // With null text of length zero, ETO_OPAQUE just fills the box with the background colour,
    // even though the mode is still TRANSPARENT. The box excludes its right and bottom edges: (49,
    // 29) is the last pixel filled and (50, 30) stays white.
    ExtTextOut(text.surface.Dc(), 0, 0, ETO_OPAQUE, &box, nullptr, 0);
    EXPECT_EQ(text.surface.Raw(5, 5), 0x0000FFu);
    EXPECT_EQ(text.surface.Raw(49, 29), 0x0000FFu);
    EXPECT_EQ(text.surface.Raw(50, 30), 0xFFFFFFu);
    SetBkMode(text.surface.Dc(), OPAQUE);
    SetBkColor(text.surface.Dc(), RGB(255, 0, 0));
    // In OPAQUE mode the fill covers the cell of the text and not the whole rectangle, so the far
    // corner at (99, 39) stays white.
    text.Draw(u"ab", RECT{60, 0, 100, 40}, DT_SINGLELINE);
    EXPECT_EQ(text.surface.Raw(60, 0), 0xFF0000u) << "the line's cell is filled";
    EXPECT_EQ(text.surface.Raw(99, 39), 0xFFFFFFu);
}

TEST(GdiText, HeightsFollowTheLogFontSign)
{
    // A positive height is that of the whole cell, so the measured line comes out at about 30.
    // With -30 the characters alone take 30 and the leading is added to the line.
    const int32_t cell = LineHeight(MakeFont(u"Liberation Sans", 30));
    EXPECT_NEAR(cell, 30, 1);
    const int32_t character = LineHeight(MakeFont(u"Liberation Sans", -30));
    EXPECT_GT(character, cell) << "a character height leaves the leading on top";
    EXPECT_NEAR(LineHeight(MakeFont(u"Liberation Sans", 0)), kDefaultCellHeight, 1);
}

// Draws one fixed sample at one size on a surface of its own, so two results can be compared pixel
// for pixel: equal vectors mean that both requests ended in the same glyphs.
std::vector<uint32_t> Render(std::u16string_view face, int32_t weight = FW_NORMAL,
                             uint8_t quality = ANTIALIASED_QUALITY)
{
    TextSurface text(160, 40, MakeFont(face, -24, weight, quality));
    text.Draw(u"Hamburg 1", RECT{0, 0, 160, 40}, DT_SINGLELINE);
    return text.surface.Snapshot();
}

// Grey edge pixels count as much as black ones, which is enough to rank weights of one family by
// how much they cover.
size_t InkCount(const std::vector<uint32_t>& pixels)
{
    return size_t(std::count_if(pixels.begin(), pixels.end(), [](uint32_t v) { return v != 0xFFFFFF; }));
}

TEST(GdiText, FacesMatchCaseInsensitivelyAndUseSubstitutes)
{
    const std::vector<uint32_t> liberation = Render(u"Liberation Sans");
    EXPECT_EQ(Render(u"liberation sans"), liberation);
    EXPECT_EQ(Render(u"ARIAL"), liberation);
    EXPECT_EQ(Render(u"No Such Face"), liberation) << "unknown faces get the default face";
    EXPECT_EQ(Render(u"Times New Roman"), Render(u"Liberation Serif"));
    EXPECT_EQ(Render(u"Tahoma"), Render(u"DejaVu Sans"));
    EXPECT_NE(Render(u"Courier New"), liberation);
    // Weight-named faces: thin draws less ink than the family's regular.
    EXPECT_LT(InkCount(Render(u"Roboto Thin")), InkCount(Render(u"Roboto")));
    EXPECT_GT(InkCount(Render(u"Roboto", FW_BOLD)), InkCount(Render(u"Roboto")));
    EXPECT_EQ(Render(u"Roboto Light", FW_BOLD), Render(u"Roboto", 600)) << "light asked bold is one step up";
}

TEST(GdiText, QualityChoosesAliasedOrGreyGlyphs)
{
    // Counts in-between shades, neither background nor full text colour. Aliased glyphs must have
    // none, smoothed ones must have more than 20.
    const auto levels = [](const std::vector<uint32_t>& pixels) {
        return std::count_if(pixels.begin(), pixels.end(), [](uint32_t v) { return v != 0xFFFFFF && v != 0; });
    };
    EXPECT_EQ(levels(Render(u"Liberation Sans", FW_NORMAL, NONANTIALIASED_QUALITY)), 0);
    EXPECT_GT(levels(Render(u"Liberation Sans", FW_NORMAL, CLEARTYPE_QUALITY)), 20);
}

TEST(GdiText, FontsAddedFromMemoryAreFoundByTheirFace)
{
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", &data));
    // Taken before the font is added from memory, so the later comparison shows that adding it
    // does not change how the face is drawn.
    const std::vector<uint32_t> before = Render(u"DejaVu Sans Mono");
    uint32_t count = 0;
    const uintptr_t handle = AddFontMemResourceEx(data.data(), data.size(), &count);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Render(u"dejavu sans mono"), before);
    EXPECT_TRUE(RemoveFontMemResourceEx(handle));
    // The remaining bytes are zero. Data that is no font must be refused with a zero handle.
    const uint8_t notAFont[16] = {1, 2, 3};
    EXPECT_EQ(AddFontMemResourceEx(notAFont, sizeof notAFont, &count), 0u);
}

TEST(GdiText, SymbolFontsFindTheirCharactersAtF000)
{
    // Two box fonts: one maps A and B directly, the other, symbol-encoded,
    // at U+F041 and U+F042. Both must draw "AB" as the same two boxes.
    const std::vector<uint8_t> symbol = quarro::test::MakeBoxFont(u"Quarro Box Symbol", true, u"AB");
    const std::vector<uint8_t> plain = quarro::test::MakeBoxFont(u"Quarro Box Plain", false, u"AB");
    uint32_t count = 0;
    const uintptr_t symbolHandle = AddFontMemResourceEx(symbol.data(), symbol.size(), &count);
    const uintptr_t plainHandle = AddFontMemResourceEx(plain.data(), plain.size(), &count);
    ASSERT_NE(symbolHandle, 0u);
    ASSERT_NE(plainHandle, 0u);
    // The surface and its font are gone when this returns, so no font made here is still selected
    // when the memory fonts are removed below.
    const auto draw = [](std::u16string_view face) {
        TextSurface text(60, 30, MakeFont(face, -20, FW_NORMAL, NONANTIALIASED_QUALITY));
        text.Draw(u"AB", RECT{0, 0, 60, 30}, DT_SINGLELINE | DT_NOPREFIX);
        return text.surface.Snapshot();
    };
    // Two boxes make 2 * 16 * 14 = 448 pixels, and the count may differ from that by up to 40.
    // Aliased drawing keeps grey edges out of it.
    const std::vector<uint32_t> boxes = draw(u"Quarro Box Plain");
    // Each box is 16 x 14 pixels at a 20-pixel em.
    EXPECT_NEAR(double(InkCount(boxes)), 2 * 16 * 14, 40);
    EXPECT_EQ(draw(u"Quarro Box Symbol"), boxes);
    EXPECT_TRUE(RemoveFontMemResourceEx(symbolHandle));
    EXPECT_TRUE(RemoveFontMemResourceEx(plainHandle));
}

// Counts the pixels of a 32-bit surface that differ from an RGB32 image.
int DifferingPixels(const Surface& surface, const QImage& image)
{
    int differing = 0;
    for (int32_t y = 0; y < surface.Height(); ++y) {
        // An RGB32 pixel carries an opaque alpha in its top byte, which the mask removes before
        // the comparison. The image must be at least as large as the surface.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int32_t x = 0; x < surface.Width(); ++x)
            differing += surface.Raw(x, y) != (line[x] & 0xFFFFFFu);
    }
    return differing;
}

// The font DrawText uses for a character height, made straight with Qt.
QFont QtFont(std::u16string_view face, int32_t height, int32_t weight, bool italic, uint8_t quality)
{
    // Takes a positive height, because Qt's pixel size corresponds to a character height, which is
    // a negative lfHeight. The weight goes in by a plain cast, so the FW_ numbers serve Qt as they
    // are.
    QFont font(QString::fromUtf16(face.data(), face.size()));
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    font.setStyleStrategy(quality == NONANTIALIASED_QUALITY ? QFont::NoAntialias : QFont::PreferAntialias);
    font.setPixelSize(height);
    return font;
}

// White text painted straight onto black, its cell's corner at cell.
void PaintDirectly(QImage* image, const QFont& font, const QString& text, QPoint cell, const RECT* clip)
{
    image->fill(Qt::black);
    QPainter painter(image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // A null clip leaves the whole image open. QRect wants a width and a height where RECT holds
    // edges, hence the subtractions.
    if (clip)
        painter.setClipRect(QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top));
    // At a point, drawText places the baseline, whereas GDI is given the top of the cell. Adding
    // the ascent turns one into the other.
    painter.drawText(QPoint(cell.x(), cell.y() + QFontMetrics(font).ascent()), text);
}

// The kept line masks must not change what is drawn: white text on black,
// drawn by ExtTextOut and by DrawText (clipped to its rectangle), against
// the same font painted straight onto a 32-bit image, for faces, styles and
// sizes whose glyphs overhang their advance and their measured ink
// (italics, swashes, accents, large sizes).
TEST(GdiText, KeptLinesDrawTheSamePixelsAsPaintingDirectly)
{
    struct Style {
        const char* name;
        int32_t weight;
        bool italic;
        uint8_t quality;
    };
    const std::u16string_view faces[] = {u"Liberation Sans", u"Liberation Serif", u"Liberation Mono",
                                         u"DejaVu Sans",     u"DejaVu Serif",     u"Nimbus Sans",
                                         u"Nimbus Roman",    u"Z003"};
    const Style styles[] = {{"regular", FW_NORMAL, false, ANTIALIASED_QUALITY},
                            {"bold", FW_BOLD, false, ANTIALIASED_QUALITY},
                            {"italic", FW_NORMAL, true, ANTIALIASED_QUALITY},
                            {"bold italic", FW_BOLD, true, ANTIALIASED_QUALITY},
                            {"aliased italic", FW_NORMAL, true, NONANTIALIASED_QUALITY}};
    const int32_t heights[] = {8, 11, 16, 24, 36, 48, 64, 80};
    const std::u16string_view texts[] = {u"fj", u"Wy", u"\u0192", u"f", u"\u00C5\u00C9", u"g|", u"Tjfy"};
    constexpr int32_t kWidth = 320, kHeight = 240;
    constexpr int32_t kLeft = 100, kTop = 60;
    // This is {100, 60, 280, 220}. The margins give glyphs that reach outside their cell room on
    // the surface, so cutting at the rectangle makes a visible difference.
    const RECT rect{kLeft, kTop, kWidth - 40, kHeight - 20};
    Surface surface(kWidth, kHeight, 32);
    QImage reference(kWidth, kHeight, QImage::Format_RGB32);
    // The loops come to 8 faces * 5 styles * 8 heights * 7 texts * 2 ways of drawing = 4480 cases.
    int cases = 0;
    std::vector<std::string> differing;
    for (std::u16string_view face : faces) {
        for (const Style& style : styles) {
            for (int32_t height : heights) {
                LOGFONT logFont;
                // Negative, so that the size means the same as the pixel size given to QtFont.
                logFont.lfHeight = -height;
                logFont.lfWeight = style.weight;
                logFont.lfItalic = style.italic;
                logFont.lfQuality = style.quality;
                std::copy(face.begin(), face.end(), logFont.lfFaceName);
                HFONT font = CreateFontIndirect(logFont);
                ASSERT_NE(font, nullptr);
                const HFONT previous = SelectObject(surface.Dc(), font);
                SetBkMode(surface.Dc(), TRANSPARENT);
                SetTextColor(surface.Dc(), RGB(255, 255, 255));
                const QFont qfont = QtFont(face, height, style.weight, style.italic, style.quality);
                for (std::u16string_view text : texts) {
                    const QString qtext = QString::fromUtf16(text.data(), text.size());
                    const std::string name = QString::fromUtf16(face.data(), face.size()).toStdString() + " " +
                                             style.name + " " + std::to_string(height) + " px \"" +
                                             qtext.toStdString() + "\"";
                    // The same text is drawn twice in a row with one font, first whole by
                    // ExtTextOut and then cut to the rectangle by DrawText.
                    for (bool clipped : {false, true}) {
                        ++cases;
                        surface.FillRaw(0);
                        if (clipped) {
                            // DrawText takes a pointer it may write through, so it gets a copy and
                            // rect stays fit to clip the reference.
                            RECT area = rect;
                            DrawText(surface.Dc(), text.data(), int(text.size()), &area, DT_SINGLELINE | DT_NOPREFIX);
                        } else {
                            ExtTextOut(surface.Dc(), kLeft, kTop, 0, nullptr, text.data(), uint32_t(text.size()));
                        }
                        PaintDirectly(&reference, qfont, qtext, QPoint(kLeft, kTop), clipped ? &rect : nullptr);
                        // Mismatches are gathered instead of failing at once, so one run names
                        // each face, style, size and text that differs.
                        if (const int wrong = DifferingPixels(surface, reference)) {
                            differing.push_back(name + (clipped ? " DrawText: " : " ExtTextOut: ") +
                                                std::to_string(wrong) + " pixels");
                        }
                    }
                }
                SelectObject(surface.Dc(), previous);
                DeleteObject(font);
            }
        }
    }
    std::string listed;
    for (const std::string& line : differing)
        listed += line + "\n";
    EXPECT_TRUE(differing.empty()) << differing.size() << " of " << cases << " cases differ:\n" << listed;
}

// A kept line drawn again elsewhere, or less clipped, stays exact: small
// glyphs look the same at every place, while Qt fills large ones as paths
// whose coverage changes a little with the row (this face and text differ
// at rows 168 and 169 from other rows).
TEST(GdiText, KeptLinesDrawTheSamePixelsAtEveryRow)
{
    constexpr int32_t kWidth = 220, kHeight = 320;
    Surface surface(kWidth, kHeight, 32);
    QImage reference(kWidth, kHeight, QImage::Format_RGB32);
    const std::u16string_view text = u"Wy";
    // One size for each kind: 24 for small glyphs and 80 for large ones filled as paths.
    for (int32_t height : {24, 80}) {
        LOGFONT logFont;
        logFont.lfHeight = -height;
        logFont.lfWeight = FW_NORMAL;
        logFont.lfItalic = 1;
        const std::u16string_view face = u"DejaVu Serif";
        std::copy(face.begin(), face.end(), logFont.lfFaceName);
        HFONT font = CreateFontIndirect(logFont);
        const HFONT previous = SelectObject(surface.Dc(), font);
        SetBkMode(surface.Dc(), TRANSPARENT);
        SetTextColor(surface.Dc(), RGB(255, 255, 255));
        const QFont qfont = QtFont(face, height, FW_NORMAL, true, ANTIALIASED_QUALITY);
        for (int32_t row = 150; row < 210; ++row) {
            // The column moves with the row, from 20 to 26, so horizontal places vary too: row 150
            // gives 20 + 3 = 23.
            const int32_t column = 20 + row % 7;
            surface.FillRaw(0);
            ExtTextOut(surface.Dc(), column, row, 0, nullptr, text.data(), uint32_t(text.size()));
            PaintDirectly(&reference, qfont, QString::fromUtf16(text.data(), text.size()), QPoint(column, row), nullptr);
            EXPECT_EQ(DifferingPixels(surface, reference), 0) << height << " px at row " << row;
        }
        // Drawn first half hidden, then whole, at one place.
        const QString qtext = QString::fromUtf16(text.data(), text.size());
        // The reference shows the whole line and serves both checks below: the clipped draw must
        // differ from it, the full one must not.
        PaintDirectly(&reference, qfont, qtext, QPoint(40, 100), nullptr);
        surface.FillRaw(0);
        // Saving and restoring the state lifts the clip again, so the second draw has the whole
        // surface.
        SaveDC(surface.Dc());
        // Columns from 70 on are hidden. If a line kept from this draw held just the visible part,
        // the next draw would lack the rest.
        IntersectClipRect(surface.Dc(), 0, 0, 70, 140);
        ExtTextOut(surface.Dc(), 40, 100, 0, nullptr, text.data(), uint32_t(text.size()));
        RestoreDC(surface.Dc(), -1);
        EXPECT_GT(DifferingPixels(surface, reference), 0) << "the clip hides part of the line";
        surface.FillRaw(0);
        ExtTextOut(surface.Dc(), 40, 100, 0, nullptr, text.data(), uint32_t(text.size()));
        EXPECT_EQ(DifferingPixels(surface, reference), 0) << height << " px drawn whole after drawn clipped";
        SelectObject(surface.Dc(), previous);
        DeleteObject(font);
    }
}

TEST(GdiText, FontsInUseAreKept)
{
    HFONT font = MakeFont(u"Liberation Sans", -10);
    // No surface is needed, as nothing is drawn: the context is here only to hold the font.
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT old = SelectObject(dc, font);
    // The refused call must leave the font intact, because the same handle is deleted successfully
    // once the old font is selected again.
    EXPECT_FALSE(DeleteObject(font));
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(font));
    LOGFONT defaults;
    EXPECT_TRUE(GetObject(DefaultFont(), &defaults));
    DeleteDC(dc);
}

} // namespace
