// Fonts over Qt's font engine, and text drawn as coverage masks that this
// layer blends into the surfaces itself (so clipping, row order and pixel
// formats stay ours).
#include "host/gdi_text.h"

#include "host/display.h"
#include "host/gdi_internal.h"
#include "host/qt_string.h"
#include "host/text.h"

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct GdiFont {
    // A line's coverage cropped to the pixels it paints, placed relative to
    // the top-left corner of its cell; empty when it paints nothing.
    struct LineCoverage {
        int32_t left = 0;
        int32_t top = 0;
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint8_t> values; // width x height, row by row
    };
    // Lines of glyphs filled as paths are kept per place and visible part
    // of the surface (see MeasureFilledLine); others have neither.
    struct MaskKey {
        QString text;
        qsizetype underlined;
        QPoint place;
        QRect visible;
        bool operator==(const MaskKey&) const = default;
    };

    LOGFONT logFont;
    bool stock = false;
    int references = 0;
    // Resolved on first use and again after fonts were added or removed.
    uint64_t generation = 0;
    QFont font;
    int32_t ascent = 0;
    int32_t descent = 0;
    // What was measured and drawn of texts in this font: pages draw the same
    // labels again and again, and shaping them is most of the cost of text.
    // Emptied whenever the font is resolved anew, and when they grow large.
    QHash<QString, int32_t> advances;
    QHash<MaskKey, LineCoverage> masks;
    size_t maskBytes = 0;
};

size_t qHash(const GdiFont::MaskKey& key, size_t seed)
{
    return qHashMulti(seed, key.text, key.underlined, key.place.x(), key.place.y(), key.visible.left(),
                      key.visible.top(), key.visible.right(), key.visible.bottom());
}

namespace {

struct TextState {
    uint64_t generation = 1; // changes whenever the set of fonts changes
    uint64_t familiesGeneration = 0;
    QStringList families;
};
TextState g_text;

std::u16string FaceName(const LOGFONT& logFont)
{
    return std::u16string(logFont.lfFaceName, Utf16Length(logFont.lfFaceName, std::size(logFont.lfFaceName)));
}

const QStringList& Families()
{
    if (g_text.familiesGeneration != g_text.generation) {
        g_text.families = QFontDatabase::families();
        g_text.familiesGeneration = g_text.generation;
    }
    return g_text.families;
}

std::optional<QString> InstalledFamily(std::u16string_view face)
{
    const QString wanted = ToQString(face);
    for (const QString& family : Families()) {
        // Families found in several foundries carry the foundry behind the
        // name ("Nimbus Sans [urw]"); the face names only the family.
        const qsizetype foundry = family.indexOf(QStringLiteral(" ["));
        const QString name = foundry > 0 ? family.left(foundry) : family;
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return name;
    }
    return std::nullopt;
}

struct Face {
    QString family;
    int32_t weight = 0;
};

const FaceSubstitute* FindSubstitute(std::u16string_view face, bool weightNamed)
{
    for (const FaceSubstitute& substitute : kFaceSubstitutes) {
        if ((substitute.weight != 0) == weightNamed && EqualsIgnoreAsciiCase(substitute.face, face))
            return &substitute;
    }
    return nullptr;
}

// Weight-named faces always map to their family and weight, so they look
// the same whether the system lists them as families of their own or not;
// any other face is used when installed and substituted otherwise.
Face ChooseFace(const LOGFONT& logFont)
{
    const std::u16string face = FaceName(logFont);
    const int32_t requested = logFont.lfWeight > 0 ? std::clamp(logFont.lfWeight, 100, 900) : FW_NORMAL;
    if (face.empty())
        return Face{ToQString(kDefaultFace), requested};
    if (const FaceSubstitute* named = FindSubstitute(face, true)) {
        const int32_t weight = std::clamp(named->weight + requested - FW_NORMAL, 100, 900);
        return Face{ToQString(named->family), weight};
    }
    if (std::optional<QString> family = InstalledFamily(face))
        return Face{*family, requested};
    if (const FaceSubstitute* substitute = FindSubstitute(face, false))
        return Face{ToQString(substitute->family), requested};
    return Face{ToQString(kDefaultFace), requested};
}

void Resolve(GdiFont* font)
{
    if (font->generation == g_text.generation)
        return;
    const LOGFONT& logFont = font->logFont;
    const Face face = ChooseFace(logFont);
    QFont qfont(face.family);
    qfont.setWeight(QFont::Weight(face.weight));
    qfont.setItalic(logFont.lfItalic != 0);
    qfont.setUnderline(logFont.lfUnderline != 0);
    qfont.setStrikeOut(logFont.lfStrikeOut != 0);
    qfont.setStyleStrategy(logFont.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias
                                                                       : QFont::PreferAntialias);
    int32_t characterHeight = 0;
    if (logFont.lfHeight < 0) {
        characterHeight = logFont.lfHeight == INT32_MIN ? INT32_MAX : -logFont.lfHeight;
    } else {
        // A cell height: scale from the cell of a 100-pixel character.
        const int32_t cell = logFont.lfHeight ? logFont.lfHeight : kDefaultCellHeight;
        qfont.setPixelSize(100);
        const QFontMetricsF metrics(qfont);
        const double cell100 = metrics.ascent() + metrics.descent();
        characterHeight = int32_t(std::lround(cell * 100.0 / (cell100 > 0 ? cell100 : 100.0)));
    }
    qfont.setPixelSize(std::clamp(characterHeight, 1, 4096));
    const QFontMetrics metrics(qfont);
    font->font = qfont;
    font->ascent = metrics.ascent();
    font->descent = metrics.descent();
    font->generation = g_text.generation;
    font->advances.clear();
    font->masks.clear();
    font->maskBytes = 0;
}

GdiFont* SelectedFont(HDC dc)
{
    if (!EnsureQtApplication<QGuiApplication>())
        return nullptr;
    GdiFont* font = dc->state.font;
    Resolve(font);
    return font;
}

} // namespace

void FontAddReference(HFONT font, int delta)
{
    if (font)
        font->references += delta;
}

HFONT CreateFontIndirect(const LOGFONT& logFont)
{
    if (!EnsureQtApplication<QGuiApplication>())
        return nullptr;
    auto* font = new (std::nothrow) GdiFont;
    if (font)
        font->logFont = logFont;
    return font;
}

HFONT DefaultFont()
{
    static GdiFont* const font = [] {
        auto* created = new GdiFont;
        created->stock = true;
        created->logFont.lfWeight = FW_NORMAL;
        return created;
    }();
    return font;
}

bool GetObject(HFONT font, LOGFONT* out)
{
    if (!font || !out)
        return false;
    *out = font->logFont;
    return true;
}

bool DeleteObject(HFONT font)
{
    if (!font || font->references > 0)
        return false;
    if (!font->stock)
        delete font;
    return true;
}

uintptr_t AddFontMemResourceEx(const void* data, size_t size, uint32_t* fontCount)
{
    if (fontCount)
        *fontCount = 0;
    if (!data || size == 0 || size > size_t(INT32_MAX) || !EnsureQtApplication<QGuiApplication>())
        return 0;
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(static_cast<const char*>(data), qsizetype(size)));
    if (id < 0)
        return 0;
    g_text.generation += 1;
    if (fontCount)
        *fontCount = uint32_t(QFontDatabase::applicationFontFamilies(id).size());
    return uintptr_t(id) + 1;
}

bool RemoveFontMemResourceEx(uintptr_t handle)
{
    if (handle == 0 || handle > uintptr_t(INT32_MAX) || !QGuiApplication::instance())
        return false;
    if (!QFontDatabase::removeApplicationFont(int(handle - 1)))
        return false;
    g_text.generation += 1;
    return true;
}

namespace {

struct TextLine {
    QString text;
    int32_t width = 0;
    qsizetype underlined = -1; // index of the prefix-underlined character
};

struct Layout {
    std::vector<TextLine> lines;
    int32_t lineHeight = 0;
    int32_t width = 0;
};

constexpr qsizetype kCachedTexts = 512;
constexpr size_t kCachedMaskBytes = size_t(2) << 20;

int32_t Advance(GdiFont& font, const QString& text)
{
    if (const auto found = font.advances.constFind(text); found != font.advances.cend())
        return *found;
    if (font.advances.size() >= kCachedTexts)
        font.advances.clear();
    const int32_t advance = QFontMetrics(font.font).horizontalAdvance(text);
    font.advances.insert(text, advance);
    return advance;
}

// Removes prefix marks: "&&" is "&", "&x" is x underlined (the last wins).
QString StripPrefixes(const QString& text, qsizetype* underlined)
{
    QString out;
    out.reserve(text.size());
    *underlined = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size())
            break;
        ++i;
        if (text[i] != u'&')
            *underlined = out.size();
        out += text[i];
    }
    return out;
}

// Greedy breaking at spaces: each line takes the most words that fit; a
// word wider than the line stands alone (and is clipped).
void BreakParagraph(const QString& paragraph, GdiFont& font, int32_t maxWidth, std::vector<QString>* out)
{
    qsizetype start = 0;
    const qsizetype size = paragraph.size();
    do {
        qsizetype best = -1;
        for (qsizetype end = start; end <= size; ++end) {
            const bool wordEnd = end == size || (paragraph[end] == u' ' && end > start && paragraph[end - 1] != u' ');
            if (!wordEnd)
                continue;
            if (best >= 0 && Advance(font, paragraph.mid(start, end - start)) > maxWidth)
                break;
            best = end;
        }
        if (best < 0)
            best = size;
        out->push_back(paragraph.mid(start, best - start));
        start = best;
        while (start < size && paragraph[start] == u' ')
            ++start;
    } while (start < size);
}

void EndWithEllipsis(TextLine* line, GdiFont& font, int32_t maxWidth)
{
    const QString dots = QStringLiteral("...");
    QString text = line->text;
    while (!text.isEmpty() && Advance(font, text + dots) > maxWidth)
        text.chop(1);
    if (line->underlined >= text.size())
        line->underlined = -1;
    line->text = text + dots;
}

Layout LayOut(GdiFont& font, const QString& text, uint32_t format, int32_t maxWidth)
{
    Layout layout;
    layout.lineHeight = font.ascent + font.descent;
    qsizetype underlined = -1;
    const QString shown = (format & DT_NOPREFIX) ? text : StripPrefixes(text, &underlined);
    std::vector<QString> pieces;
    if (format & DT_SINGLELINE) {
        QString line = shown;
        line.remove(u'\r');
        line.remove(u'\n');
        pieces.push_back(line);
    } else {
        QString normalised = shown;
        normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        normalised.replace(u'\r', u'\n');
        for (const QString& paragraph : normalised.split(u'\n')) {
            if (format & DT_WORDBREAK)
                BreakParagraph(paragraph, font, maxWidth, &pieces);
            else
                pieces.push_back(paragraph);
        }
    }
    if (shown.isEmpty())
        pieces.clear();
    qsizetype offset = 0;
    for (const QString& piece : pieces) {
        TextLine line{piece, 0, -1};
        // Find where the piece lies in the shown text to carry the underline.
        const qsizetype at = shown.indexOf(piece, offset);
        if (at >= 0) {
            if (underlined >= at && underlined < at + piece.size())
                line.underlined = underlined - at;
            offset = at + piece.size();
        }
        if ((format & DT_END_ELLIPSIS) && Advance(font, line.text) > maxWidth)
            EndWithEllipsis(&line, font, maxWidth);
        line.width = Advance(font, line.text);
        layout.width = std::max(layout.width, line.width);
        layout.lines.push_back(std::move(line));
    }
    return layout;
}

void FillDeviceRect(HDC dc, const RECT& area, const std::vector<RECT>& clips, COLORREF colour)
{
    const PackedColour packed = PackColour(colour, dc->bitmap->bitsPerPixel);
    for (const RECT& clip : clips) {
        RECT part;
        if (!IntersectRect(&part, area, clip))
            continue;
        FillBitmapRect(dc->bitmap, part, packed);
    }
}

// Bounds of the pixels with coverage within an image's area; null when
// there are none.
QRect PaintedBounds(const QImage& image, const QRect& within)
{
    const QRect area = within & image.rect();
    int left = area.right() + 1, top = area.bottom() + 1, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (qAlpha(pixels[x]) == 0)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = y;
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Paints a line with its cell's top-left corner at cell of an image of
// the given size.
QImage PaintLine(const GdiFont& font, const TextLine& line, QSize size, QPoint cell)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setFont(font.font);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(cell.x(), cell.y() + font.ascent), line.text);
    if (line.underlined >= 0) {
        const QFontMetrics metrics(font.font);
        const int32_t from = metrics.horizontalAdvance(line.text.left(line.underlined));
        const int32_t to = metrics.horizontalAdvance(line.text.left(line.underlined + 1));
        painter.fillRect(QRect(cell.x() + from, cell.y() + font.ascent + 1, to - from, 1), Qt::white);
    }
    return image;
}

// Qt's raster engine blits glyphs below this pixel size from images made
// once, and fills bigger ones as paths, whose coverage differs by a level
// here and there with the device row they are filled at.
constexpr int kPathFilledPixelSize = 64;

GdiFont::LineCoverage CropCoverage(const QImage& image, const QRect& painted, QPoint cell)
{
    GdiFont::LineCoverage coverage{painted.left() - cell.x(), painted.top() - cell.y(), painted.width(),
                                   painted.height(), {}};
    coverage.values.resize(size_t(painted.width()) * size_t(painted.height()));
    uint8_t* out = coverage.values.data();
    for (int y = painted.top(); y <= painted.bottom(); ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = painted.left(); x <= painted.right(); ++x)
            *out++ = uint8_t(qAlpha(pixels[x]));
    }
    return coverage;
}

// The coverage of a line of blitted glyphs, which look the same wherever
// they are drawn: exactly what painting it straight onto a surface gives.
// It is painted with a margin around its measured ink, its cell and its
// underlines (glyph images can reach past the ink their metrics give, and
// the rasteriser fills outlines near an image's edge a little differently).
// Coverage that still reaches the margin's outer pixels may have been cut,
// and is painted again with a wider margin.
GdiFont::LineCoverage MeasureLine(const GdiFont& font, const TextLine& line)
{
    const int32_t cellHeight = font.ascent + font.descent;
    const QFontMetricsF metrics(font.font);
    QRectF extent = metrics.boundingRect(line.text).translated(0, font.ascent);
    extent |= QRectF(0, 0, line.width, cellHeight);
    // The font's and the prefix's underlines, generously.
    const qreal underline = font.ascent + std::max(metrics.underlinePos(), 1.0);
    extent |= QRectF(0, underline - 2 * metrics.lineWidth(), line.width, 4 * metrics.lineWidth() + 2);
    int32_t margin = 2 + font.font.pixelSize() / 8;
    constexpr int kWiderMargins = 3;
    for (int attempt = 0;; ++attempt, margin *= 4) {
        const QRect area = extent.toAlignedRect().adjusted(-margin, -margin, margin, margin);
        const QImage image = PaintLine(font, line, area.size(), -area.topLeft());
        if (image.isNull())
            return {};
        const QRect painted = PaintedBounds(image, image.rect());
        if (painted.isNull())
            return {};
        if (attempt < kWiderMargins && !image.rect().adjusted(2, 2, -2, -2).contains(painted))
            continue;
        return CropCoverage(image, painted, -area.topLeft());
    }
}

// The coverage of a line of glyphs filled as paths, within the part of the
// surface that can be drawn on: painted on the surface's own coordinates,
// in an image whose corner is the surface's, so that the fill runs exactly
// as it would on the surface.
GdiFont::LineCoverage MeasureFilledLine(const GdiFont& font, const TextLine& line, QPoint place,
                                        const QRect& visible)
{
    const QImage image = PaintLine(font, line, QSize(visible.right() + 1, visible.bottom() + 1), place);
    if (image.isNull())
        return {};
    const QRect painted = PaintedBounds(image, visible);
    if (painted.isNull())
        return {};
    return CropCoverage(image, painted, place);
}

// Kept: pages draw the same lines again and again, lines filled as paths
// at the same place within the same visible part.
const GdiFont::LineCoverage& LineMask(GdiFont& font, const TextLine& line, QPoint place, const QRect& visible)
{
    const bool filled = font.font.pixelSize() >= kPathFilledPixelSize;
    const GdiFont::MaskKey key{line.text, line.underlined, filled ? place : QPoint(), filled ? visible : QRect()};
    if (const auto found = font.masks.constFind(key); found != font.masks.cend())
        return *found;
    GdiFont::LineCoverage coverage = filled ? MeasureFilledLine(font, line, place, visible) : MeasureLine(font, line);
    const size_t bytes = coverage.values.size();
    if (font.maskBytes + bytes > kCachedMaskBytes || font.masks.size() >= kCachedTexts) {
        font.masks.clear();
        font.maskBytes = 0;
    }
    font.maskBytes += bytes;
    return *font.masks.insert(key, std::move(coverage));
}

// Draws one line with its cell's top-left corner at device (x, y).
void DrawLine(HDC dc, GdiFont& font, const TextLine& line, int32_t x, int32_t y, const std::vector<RECT>& clips)
{
    const int32_t cellHeight = font.ascent + font.descent;
    const RECT cell{x, y, x + line.width, y + cellHeight};
    if (dc->state.backgroundMode == OPAQUE)
        FillDeviceRect(dc, cell, clips, dc->state.backgroundColour);
    if (line.text.isEmpty())
        return;
    RECT bounds{};
    for (const RECT& clip : clips)
        UnionRect(&bounds, bounds, clip);
    // Lines of a long text far outside what can be drawn are not painted:
    // glyphs reach well under two ems past their cell.
    const int32_t reach = 2 * font.font.pixelSize();
    RECT shown;
    if (!IntersectRect(&shown, RECT{cell.left - reach, cell.top - reach, cell.right + reach, cell.bottom + reach}, bounds))
        return;
    const QRect visible(QPoint(bounds.left, bounds.top), QPoint(bounds.right - 1, bounds.bottom - 1));
    const GdiFont::LineCoverage& mask = LineMask(font, line, QPoint(x, y), visible);
    const RECT full{x + mask.left, y + mask.top, x + mask.left + mask.width, y + mask.top + mask.height};
    for (const RECT& clip : clips) {
        RECT part;
        if (!IntersectRect(&part, full, clip))
            continue;
        const size_t count = size_t(part.right - part.left);
        for (int32_t row = part.top; row < part.bottom; ++row) {
            const uint8_t* values =
                mask.values.data() + size_t(row - full.top) * size_t(mask.width) + size_t(part.left - full.left);
            BlendPixels(dc->bitmap->Row(row), part.left, std::span<const uint8_t>(values, count),
                        dc->state.textColour, dc->bitmap->bitsPerPixel);
        }
    }
}

std::vector<RECT> ClipsWithin(HDC dc, const RECT& deviceRect)
{
    std::vector<RECT> clips;
    for (const RECT& clip : DrawableRects(dc)) {
        RECT part;
        if (IntersectRect(&part, clip, deviceRect))
            clips.push_back(part);
    }
    return clips;
}

} // namespace

int DrawText(HDC dc, const char16_t* text, int length, RECT* rect, uint32_t format)
{
    if (!dc || !rect || (!text && length != 0))
        return 0;
    GdiFont* font = SelectedFont(dc);
    if (!font)
        return 0;
    const size_t units = length < 0 ? Utf16Length(text, 1u << 20) : size_t(length);
    const QString mapped = ToQString(std::u16string_view(text ? text : u"", units));
    const int32_t rectWidth = rect->right - rect->left;
    const Layout layout = LayOut(*font, mapped, format, rectWidth);
    const int32_t height = layout.lineHeight * int32_t(layout.lines.size());
    if (format & DT_CALCRECT) {
        rect->right = rect->left + layout.width;
        rect->bottom = rect->top + height;
        return height;
    }
    int32_t top = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - height) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - height;
    }
    RECT deviceRect = *rect;
    OffsetRect(&deviceRect, dc->state.origin.x, dc->state.origin.y);
    const std::vector<RECT> clips = ClipsWithin(dc, deviceRect);
    for (size_t i = 0; i < layout.lines.size() && !clips.empty(); ++i) {
        const TextLine& line = layout.lines[i];
        int32_t x = rect->left;
        if (format & DT_CENTER)
            x = rect->left + (rectWidth - line.width) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - line.width;
        DrawLine(dc, *font, line, x + dc->state.origin.x,
                 top + int32_t(i) * layout.lineHeight + dc->state.origin.y, clips);
    }
    if (format & (DT_VCENTER | DT_BOTTOM))
        return top - rect->top + height;
    return height;
}

bool ExtTextOut(HDC dc, int32_t x, int32_t y, uint32_t options, const RECT* rect, const char16_t* text,
                uint32_t length)
{
    if (!dc || (!text && length != 0))
        return false;
    if ((options & ETO_OPAQUE) && rect) {
        RECT area = *rect;
        OffsetRect(&area, dc->state.origin.x, dc->state.origin.y);
        FillDeviceRect(dc, area, DrawableRects(dc), dc->state.backgroundColour);
    }
    if (length == 0)
        return true;
    GdiFont* font = SelectedFont(dc);
    if (!font)
        return false;
    TextLine line{ToQString(std::u16string_view(text, length)), 0, -1};
    line.width = Advance(*font, line.text);
    DrawLine(dc, *font, line, x + dc->state.origin.x, y + dc->state.origin.y, DrawableRects(dc));
    return true;
}

} // namespace host
