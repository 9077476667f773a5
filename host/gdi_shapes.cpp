// Filled and outlined shapes, drawn row by row as spans.
//
// A shape is the set of pixels whose centres lie inside it. Each shape is
// convex, so every row holds one span. The pen's outline is the shape's
// outer box minus its interior, the interior being the shape eroded by the
// pen width (a pixel is inside when every pixel within that many steps
// left, right, up or down, together, is in the shape), so outlines stay
// closed on curves.
#include "host/gdi_paint.h"

#include "host/gdi_internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace host {

namespace {

enum class ShapeKind { Rectangle, RoundRect, Ellipse };

struct Span {
    int32_t begin = 0;
    int32_t end = 0; // exclusive; begin >= end is empty
};

struct Shape {
    ShapeKind kind;
    RECT box;
    int32_t cornerWidth = 0;
    int32_t cornerHeight = 0;
};

// Span of a curved edge: the pixels whose centres lie within [left, right].
Span CentresWithin(double left, double right, const RECT& box)
{
    const int32_t begin = int32_t(std::ceil(left - 0.5));
    const int32_t end = int32_t(std::floor(right - 0.5)) + 1;
    return Span{std::max(begin, box.left), std::min(end, box.right)};
}

Span EllipseSpan(const RECT& box, int32_t y)
{
    const double radiusX = (box.right - box.left) / 2.0, radiusY = (box.bottom - box.top) / 2.0;
    const double centreX = (box.left + box.right) / 2.0, centreY = (box.top + box.bottom) / 2.0;
    const double dy = (y + 0.5 - centreY) / radiusY;
    const double t = 1.0 - dy * dy;
    if (t < 0)
        return Span{};
    const double halfWidth = radiusX * std::sqrt(t);
    return CentresWithin(centreX - halfWidth, centreX + halfWidth, box);
}

Span RoundRectSpan(const Shape& shape, int32_t y)
{
    const RECT& box = shape.box;
    const double radiusX = std::min(shape.cornerWidth, box.right - box.left) / 2.0;
    const double radiusY = std::min(shape.cornerHeight, box.bottom - box.top) / 2.0;
    const double centre = y + 0.5;
    double dy = 0;
    if (centre < box.top + radiusY)
        dy = box.top + radiusY - centre;
    else if (centre > box.bottom - radiusY)
        dy = centre - (box.bottom - radiusY);
    if (dy <= 0 || radiusX <= 0 || radiusY <= 0)
        return Span{box.left, box.right};
    const double t = 1.0 - (dy / radiusY) * (dy / radiusY);
    if (t < 0)
        return Span{};
    const double halfWidth = radiusX * std::sqrt(t);
    return CentresWithin(box.left + radiusX - halfWidth, box.right - radiusX + halfWidth, box);
}

Span SpanAt(const Shape& shape, int32_t y)
{
    if (y < shape.box.top || y >= shape.box.bottom || IsRectEmpty(shape.box))
        return Span{};
    switch (shape.kind) {
    case ShapeKind::Ellipse: return EllipseSpan(shape.box, y);
    case ShapeKind::RoundRect: return RoundRectSpan(shape, y);
    default: return Span{shape.box.left, shape.box.right};
    }
}

// The outer span and the interior span of each row of the shape from row
// top on.
struct ShapeRows {
    int32_t top = 0;
    std::vector<Span> outer;
    std::vector<Span> inner;
};

// Rows outside [firstRow, lastRow) are not needed (they are clipped away)
// and are only looked at as neighbours for the erosion.
ShapeRows Rasterise(const Shape& shape, int32_t penWidth, int32_t firstRow, int32_t lastRow)
{
    ShapeRows rows;
    rows.top = std::max(shape.box.top, firstRow);
    const int32_t count = std::max(std::min(shape.box.bottom, lastRow) - rows.top, 0);
    rows.outer.resize(size_t(count));
    rows.inner.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        const int32_t y = rows.top + i;
        rows.outer[size_t(i)] = SpanAt(shape, y);
        if (penWidth == 0) {
            rows.inner[size_t(i)] = rows.outer[size_t(i)];
            continue;
        }
        Span inner{INT32_MIN, INT32_MAX};
        for (int32_t d = -penWidth; d <= penWidth; ++d) {
            const int32_t shrink = penWidth - (d < 0 ? -d : d);
            const Span span = SpanAt(shape, y + d);
            inner.begin = std::max(inner.begin, span.begin + shrink);
            inner.end = std::min(inner.end, span.end - shrink);
        }
        rows.inner[size_t(i)] = inner;
    }
    return rows;
}

void FillSpan(uint8_t* row, Span span, const RECT& clip, const PackedColour& colour)
{
    const int32_t begin = std::max(span.begin, clip.left), end = std::min(span.end, clip.right);
    if (begin < end)
        FillPixels(row, begin, end - begin, colour);
}

void PaintRows(HDC dc, const ShapeRows& rows, HBRUSH brush, HPEN pen)
{
    HBITMAP bitmap = dc->bitmap;
    const bool fill = !brush->hollow;
    const bool outline = pen->style != PS_NULL;
    const PackedColour fillColour = PackColour(brush->colour, bitmap->bitsPerPixel);
    const PackedColour penColour = PackColour(pen->colour, bitmap->bitsPerPixel);
    const int32_t count = int32_t(rows.outer.size());
    for (const RECT& clip : DrawableRects(dc)) {
        const int32_t first = std::max(clip.top, rows.top), last = std::min(clip.bottom, rows.top + count);
        for (int32_t y = first; y < last; ++y) {
            const Span outer = rows.outer[size_t(y - rows.top)];
            Span inner = rows.inner[size_t(y - rows.top)];
            if (inner.begin >= inner.end)
                inner = Span{outer.end, outer.end};
            uint8_t* row = bitmap->Row(y);
            if (fill)
                FillSpan(row, inner, clip, fillColour);
            if (outline) {
                FillSpan(row, Span{outer.begin, inner.begin}, clip, penColour);
                FillSpan(row, Span{inner.end, outer.end}, clip, penColour);
            }
        }
    }
}

bool DrawShape(HDC dc, ShapeKind kind, int32_t left, int32_t top, int32_t right, int32_t bottom,
               int32_t cornerWidth, int32_t cornerHeight)
{
    if (!dc)
        return false;
    HPEN pen = dc->state.pen;
    HBRUSH brush = dc->state.brush;
    RECT bounds{};
    for (const RECT& clip : DrawableRects(dc))
        UnionRect(&bounds, bounds, clip);
    const int32_t originX = dc->state.origin.x, originY = dc->state.origin.y;
    Shape shape{kind, RECT{left + originX, top + originY, right + originX, bottom + originY}, cornerWidth,
                cornerHeight};
    if (pen->style == PS_NULL) {
        // Without an outline the fill keeps off the right and bottom edges.
        shape.box.right -= 1;
        shape.box.bottom -= 1;
        if (!brush->hollow)
            PaintRows(dc, Rasterise(shape, 0, bounds.top, bounds.bottom), brush, pen);
        return true;
    }
    const int32_t width = pen->width;
    shape.box.left -= width / 2;
    shape.box.top -= width / 2;
    shape.box.right += (width - 1) / 2;
    shape.box.bottom += (width - 1) / 2;
    shape.cornerWidth += width - 1;
    shape.cornerHeight += width - 1;
    PaintRows(dc, Rasterise(shape, width, bounds.top, bounds.bottom), brush, pen);
    return true;
}

// Shape coordinates come from display-program elements (16-bit) but are
// kept well inside int32 anyway.
constexpr int32_t kShapeLimit = 1 << 20;

bool InRange(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const auto ok = [](int32_t value) { return value > -kShapeLimit && value < kShapeLimit; };
    return ok(left) && ok(top) && ok(right) && ok(bottom);
}

} // namespace

bool FillRect(HDC dc, const RECT& rect, HBRUSH brush)
{
    if (!dc || !brush)
        return false;
    if (brush->hollow)
        return true;
    RECT target = rect;
    OffsetRect(&target, dc->state.origin.x, dc->state.origin.y);
    const PackedColour colour = PackColour(brush->colour, dc->bitmap->bitsPerPixel);
    for (const RECT& clip : DrawableRects(dc)) {
        RECT part;
        if (!IntersectRect(&part, target, clip))
            continue;
        FillBitmapRect(dc->bitmap, part, colour);
    }
    return true;
}

bool Rectangle(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!InRange(left, top, right, bottom))
        return false;
    return DrawShape(dc, ShapeKind::Rectangle, left, top, right, bottom, 0, 0);
}

bool RoundRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ellipseWidth,
               int32_t ellipseHeight)
{
    if (!InRange(left, top, right, bottom) || ellipseWidth < 0 || ellipseHeight < 0)
        return false;
    return DrawShape(dc, ShapeKind::RoundRect, left, top, right, bottom, std::min(ellipseWidth, kShapeLimit),
                     std::min(ellipseHeight, kShapeLimit));
}

bool Ellipse(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!InRange(left, top, right, bottom))
        return false;
    return DrawShape(dc, ShapeKind::Ellipse, left, top, right, bottom, 0, 0);
}

} // namespace host
