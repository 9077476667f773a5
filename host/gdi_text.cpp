// Fonts over Qt's font engine, and text drawn as coverage masks that this
// layer blends into the surfaces itself (so clipping, row order and pixel
// formats stay ours).
#include "host/gdi_text.h"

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
    QHash<QString, QRect> inks;
    QHash<QPair<QString, qsizetype>, QImage> masks;
    size_t maskBytes = 0;
};

namespace {

struct TextState {
    uint64_t generation = 1; // changes whenever the set of fonts changes
    uint64_t familiesGeneration = 0;
    QStringList families;
};
TextState g_text;

bool EnsureGuiApplication()
{
    if (QGuiApplication::instance())
        return true;
    // Kept for the life of the process; the shell normally creates the
    // application before any text is drawn.
    static int argc = 1;
    static char name[] = "quarro";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    return QGuiApplication::instance() != nullptr;
}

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
    font->inks.clear();
    font->masks.clear();
    font->maskBytes = 0;
}

GdiFont* SelectedFont(HDC dc)
{
    if (!EnsureGuiApplication())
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
    if (!EnsureGuiApplication())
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
    if (!data || size == 0 || size > size_t(INT32_MAX) || !EnsureGuiApplication())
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

// The ink's bounds with the pen at (0, 0) on the baseline.
QRect Ink(GdiFont& font, const QString& text)
{
    if (const auto found = font.inks.constFind(text); found != font.inks.cend())
        return *found;
    if (font.inks.size() >= kCachedTexts)
        font.inks.clear();
    const QRect ink = QFontMetrics(font.font).boundingRect(text);
    font.inks.insert(text, ink);
    return ink;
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

// The coverage of a line over its whole area (its cell and its ink), the
// cell's top-left corner at (-area.left, -area.top) of the mask. The same
// for every place the line is drawn at, so it is kept.
const QImage& LineMask(GdiFont& font, const TextLine& line, const RECT& area)
{
    const QPair<QString, qsizetype> key(line.text, line.underlined);
    if (const auto found = font.masks.constFind(key); found != font.masks.cend())
        return *found;
    QImage mask(area.right - area.left, area.bottom - area.top, QImage::Format_ARGB32_Premultiplied);
    if (!mask.isNull()) {
        mask.fill(Qt::transparent);
        QPainter painter(&mask);
        painter.setFont(font.font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(-area.left, font.ascent - area.top), line.text);
        if (line.underlined >= 0) {
            const int32_t from = Advance(font, line.text.left(line.underlined));
            const int32_t to = Advance(font, line.text.left(line.underlined + 1));
            painter.fillRect(QRect(from - area.left, font.ascent + 1 - area.top, to - from, 1), Qt::white);
        }
    }
    const size_t bytes = size_t(mask.sizeInBytes());
    if (font.maskBytes + bytes > kCachedMaskBytes || font.masks.size() >= kCachedTexts) {
        font.masks.clear();
        font.maskBytes = 0;
    }
    font.maskBytes += bytes;
    return *font.masks.insert(key, std::move(mask));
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
    // The area relative to the cell's corner, then where it lies.
    const QRect ink = Ink(font, line.text).translated(0, font.ascent);
    RECT relative{};
    UnionRect(&relative, RECT{0, 0, line.width, cellHeight},
              RECT{ink.left() - 1, ink.top() - 1, ink.right() + 2, ink.bottom() + 2});
    RECT full = relative;
    OffsetRect(&full, x, y);
    RECT bounds{};
    for (const RECT& clip : clips)
        UnionRect(&bounds, bounds, clip);
    RECT area;
    if (!IntersectRect(&area, full, bounds))
        return;
    const QImage& mask = LineMask(font, line, relative);
    if (mask.isNull())
        return;
    std::vector<uint8_t> coverage;
    for (const RECT& clip : clips) {
        RECT part;
        if (!IntersectRect(&part, area, clip))
            continue;
        coverage.resize(size_t(part.right - part.left));
        for (int32_t row = part.top; row < part.bottom; ++row) {
            const uint8_t* pixels = mask.constScanLine(row - full.top);
            for (int32_t column = part.left; column < part.right; ++column)
                coverage[size_t(column - part.left)] = pixels[size_t(column - full.left) * 4 + 3];
            BlendPixels(dc->bitmap->Row(row), part.left, coverage, dc->state.textColour, dc->bitmap->bitsPerPixel);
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
