#include "host/gdi_dc.h"

#include "host/gdi_internal.h"

#include <algorithm>
#include <new>

namespace host {

Region::Region(const RECT& rect)
{
    if (!IsRectEmpty(rect))
        rects_.push_back(rect);
}

RECT Region::Bounds() const
{
    RECT bounds{};
    for (const RECT& rect : rects_)
        UnionRect(&bounds, bounds, rect);
    return bounds;
}

int Region::Kind() const
{
    return rects_.empty() ? NULLREGION : rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void Region::IntersectWith(const RECT& rect)
{
    std::vector<RECT> kept;
    kept.reserve(rects_.size());
    for (const RECT& mine : rects_) {
        RECT part;
        if (IntersectRect(&part, mine, rect))
            kept.push_back(part);
    }
    rects_ = std::move(kept);
}

void Region::IntersectWith(const Region& other)
{
    // Both sets are disjoint, so the pairwise intersections are too.
    std::vector<RECT> kept;
    for (const RECT& mine : rects_) {
        for (const RECT& theirs : other.rects_) {
            RECT part;
            if (IntersectRect(&part, mine, theirs))
                kept.push_back(part);
        }
    }
    rects_ = std::move(kept);
}

namespace {

// Appends rect minus cut: up to four rectangles (bands above and below, then
// the pieces left and right of cut within its rows).
void AppendDifference(const RECT& rect, const RECT& cut, std::vector<RECT>* out)
{
    RECT overlap;
    if (!IntersectRect(&overlap, rect, cut)) {
        out->push_back(rect);
        return;
    }
    if (rect.top < overlap.top)
        out->push_back(RECT{rect.left, rect.top, rect.right, overlap.top});
    if (overlap.bottom < rect.bottom)
        out->push_back(RECT{rect.left, overlap.bottom, rect.right, rect.bottom});
    if (rect.left < overlap.left)
        out->push_back(RECT{rect.left, overlap.top, overlap.left, overlap.bottom});
    if (overlap.right < rect.right)
        out->push_back(RECT{overlap.right, overlap.top, rect.right, overlap.bottom});
}

} // namespace

void Region::Subtract(const Region& other)
{
    for (const RECT& cut : other.rects_) {
        std::vector<RECT> remaining;
        for (const RECT& mine : rects_)
            AppendDifference(mine, cut, &remaining);
        rects_ = std::move(remaining);
    }
}

void Region::UnionWith(const Region& other)
{
    // Only the rectangles of each side that reach into the bounds of the
    // other side's overlapping part can overlap at all, so only those are
    // compared: adding to a large region stays close to linear.
    const RECT bounds = other.Bounds();
    Region cuts;
    RECT cutBounds{};
    for (const RECT& mine : rects_) {
        RECT overlap;
        if (IntersectRect(&overlap, mine, bounds)) {
            cuts.rects_.push_back(mine);
            UnionRect(&cutBounds, cutBounds, mine);
        }
    }
    Region touched;
    std::vector<RECT> added;
    for (const RECT& theirs : other.rects_) {
        RECT overlap;
        if (IntersectRect(&overlap, theirs, cutBounds))
            touched.rects_.push_back(theirs);
        else
            added.push_back(theirs);
    }
    touched.Subtract(cuts);
    rects_.insert(rects_.end(), added.begin(), added.end());
    rects_.insert(rects_.end(), touched.rects_.begin(), touched.rects_.end());
}

void Region::Offset(int32_t dx, int32_t dy)
{
    for (RECT& rect : rects_)
        OffsetRect(&rect, dx, dy);
}

HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    auto* region = new (std::nothrow) GdiRegion;
    if (region)
        region->region = Region(RECT{left, top, right, bottom});
    return region;
}

HRGN CreateRectRgnIndirect(const RECT& rect)
{
    return CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
}

int CombineRgn(HRGN target, HRGN first, HRGN second, int mode)
{
    if (!target || !first || (mode != RGN_COPY && !second))
        return RGN_ERROR;
    // Adding to a region in place spares copying all of it for each piece
    // added, which is how large regions are built.
    if (mode == RGN_OR && target == first && second != target) {
        target->region.UnionWith(second->region);
        return target->region.Kind();
    }
    Region result = first->region;
    switch (mode) {
    case RGN_AND: result.IntersectWith(second->region); break;
    case RGN_OR: result.UnionWith(second->region); break;
    case RGN_DIFF: result.Subtract(second->region); break;
    case RGN_COPY: break;
    default: return RGN_ERROR;
    }
    target->region = std::move(result);
    return target->region.Kind();
}

int GetRgnBox(HRGN region, RECT* box)
{
    if (!region || !box)
        return RGN_ERROR;
    *box = region->region.Bounds();
    return region->region.Kind();
}

std::vector<RECT> GetRegionRects(HRGN region)
{
    return region ? region->region.Rects() : std::vector<RECT>{};
}

bool DeleteObject(HRGN region)
{
    if (!region)
        return false;
    delete region;
    return true;
}

} // namespace host
