/*
 * Reads a page record and keeps its list of button numbers, which are resolved through the data
 * file whenever an element is needed, so Load has to come before the other calls. Key and point
 * lookups walk that list from the end. For two platform codes Load also links buttons to their
 * neighbours, by overlap first and then by growing search rectangles, and sets a first focus. The
 * links and the focused state live in the buttons; the page itself remembers only focusIndex.
 */
#include "panel/model/display_page.h"

#include "panel/model/data_file.h"
#include "panel/model/display_button.h"
#include "platform/platform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

constexpr std::u16string_view kNavigationText = u"QX1!";
// The search for a missing neighbour widens its rectangles this many times.
constexpr uint32_t kNavigationSearchSteps = 1919;
constexpr double kNoDistance = 4294967295.0;

struct Point {
    int64_t x, y;
};

// Pixels [left, right) x [top, bottom).
struct Box {
    int64_t left, top, right, bottom;

    bool Contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
    bool Overlaps(const Box& other) const
    {
        return std::max(left, other.left) < std::min(right, other.right) &&
               std::max(top, other.top) < std::min(bottom, other.bottom);
    }
    bool Inside(const Box& outer) const
    {
        return left >= outer.left && right <= outer.right && top >= outer.top && bottom <= outer.bottom;
    }
    Point TopLeft() const { return {left, top}; }
    // Right and bottom corners lie one past the last pixel, so a box does not contain its own.
    // half.Contains(f.TopRight()) therefore needs f.right strictly below the half's right edge.
    Point TopRight() const { return {right, top}; }
    Point BottomLeft() const { return {left, bottom}; }
    Point BottomRight() const { return {right, bottom}; }
};

Box BoxOf(const CDisplayButton& button)
{
    return {button.x, button.y, int64_t{button.x} + button.width, int64_t{button.y} + button.height};
}

// Such elements are passed over when links are built and when a focus is picked automatically.
bool IsNavigationElement(const CDisplayButton& button)
{
    return button.commandText.Contains(kNavigationText);
}

// Elements that can be chosen as a neighbour or take the nearest focus.
bool CanTakeFocus(const CDisplayButton& button)
{
    return !button.IsDisabled() && !IsNavigationElement(button);
}

CDisplayButton*& Link(CDisplayButton& button, uint32_t direction)
{
    switch (direction) {
    case kNavLeft: return button.left;
    case kNavUp: return button.up;
    case kNavRight: return button.right;
    default: return button.down;
    }
}

// f must overlap the half of e on that side, and also have both corners of its facing edge in that
// half, cover both corners of e's outer edge, or line up with e on a cross edge. For left, take e
// = [0, 100) x [0, 40) and f = [-30, 20) x [10, 30): the half ends at 50 and holds (20, 10) and
// (20, 30), so f is chosen.
bool OverlapChoice(const Box& e, const Box& f, uint32_t direction)
{
    const int64_t cx = (e.left + e.right) / 2;
    const int64_t cy = (e.top + e.bottom) / 2;
    switch (direction) {
    case kNavLeft: {
        const Box half{e.left, e.top, cx, e.bottom};
        return f.Overlaps(half) &&
               ((half.Contains(f.TopRight()) && half.Contains(f.BottomRight())) ||
                (f.Contains(e.TopLeft()) && f.Contains(e.BottomLeft())) || f.top == e.top || f.bottom == e.bottom);
    }
    case kNavUp: {
        const Box half{e.left, e.top, e.right, cy};
        return f.Overlaps(half) &&
               ((half.Contains(f.BottomLeft()) && half.Contains(f.BottomRight())) ||
                (f.Contains(e.TopLeft()) && f.Contains(e.TopRight())) || f.left == e.left || f.right == e.right);
    }
    case kNavRight: {
        const Box half{cx, e.top, e.right, e.bottom};
        return f.Overlaps(half) &&
               ((half.Contains(f.TopLeft()) && half.Contains(f.BottomLeft())) ||
                (f.Contains(e.TopRight()) && f.Contains(e.BottomRight())) || f.top == e.top ||
                f.bottom == e.bottom);
    }
    default: {
        const Box half{e.left, cy, e.right, e.bottom};
        return f.Overlaps(half) &&
               ((half.Contains(f.TopLeft()) && half.Contains(f.TopRight())) ||
                (f.Contains(e.BottomLeft()) && f.Contains(e.BottomRight())) || f.left == e.left ||
                f.right == e.right);
    }
    }
}

// Search areas stop at 0, so a corner at a negative coordinate is not found.
Box Clamped(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return {std::max<int64_t>(left, 0), std::max<int64_t>(top, 0), std::max<int64_t>(right, 0),
            std::max<int64_t>(bottom, 0)};
}

// Whether f is found in direction at search step k. The search rectangles
// only grow with k, so once true it stays true.
bool SearchChoice(const Box& e, const Box& f, uint32_t direction, int64_t k)
{
    switch (direction) {
    case kNavLeft: {
        // Each step reaches 10 pixels further out and 1 pixel further to both sides; the area
        // starts 10 pixels inside e. One corner of f is enough.
        const Box area = Clamped(e.left - 10 * k, e.top - k, e.left + 10, e.bottom + k);
        return area.Contains(f.TopRight()) || area.Contains(f.BottomRight());
    }
    case kNavUp: {
        const Box area = Clamped(e.left - k, e.top - 10 * k, e.right + k, e.top + 10);
        return area.Contains(f.BottomLeft()) || area.Contains(f.BottomRight());
    }
    case kNavRight: {
        const Box area = Clamped(e.right - 10, e.top - k, e.right + 10 * k, e.bottom + k);
        return area.Contains(f.TopLeft()) || area.Contains(f.BottomLeft());
    }
    default: {
        const Box area = Clamped(e.left - k, e.bottom - 10, e.right + k, e.bottom + 10 * k);
        return area.Contains(f.TopLeft()) || area.Contains(f.TopRight());
    }
    }
}

// The first search step at which f is found in direction, 0 for never.
uint32_t FirstSearchStep(const Box& e, const Box& f, uint32_t direction)
{
    // If the widest step fails, no smaller one can succeed; otherwise halving finds the smallest
    // that does. With e.left 200, e.top 100 and f's top right corner at (160, 98), the side needs
    // step 2 and the distance step 4, so the result is 4.
    if (!SearchChoice(e, f, direction, kNavigationSearchSteps))
        return 0;
    uint32_t low = 1, high = kNavigationSearchSteps;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (SearchChoice(e, f, direction, middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

struct Candidate {
    CDisplayButton* button;
    Box box;
    std::array<uint32_t, 4> firstStep; // per direction, 0 for never
};

// Widens the search step by step; at each step the first candidate in page
// order that is found for a missing direction (directions in order) fills
// it, one neighbour per step. Equivalent to trying every step in turn, but
// jumps straight to the next step at which something is found.
void SearchNeighbours(CDisplayButton& element, std::vector<Candidate>& candidates)
{
    const Box e = BoxOf(element);
    for (Candidate& candidate : candidates) {
        for (uint32_t direction = 0; direction < 4; ++direction)
            candidate.firstStep[direction] = FirstSearchStep(e, candidate.box, direction);
    }
    for (uint32_t step = 1; step <= kNavigationSearchSteps;) {
        uint32_t next = 0;
        for (const Candidate& candidate : candidates) {
            for (uint32_t direction = 0; direction < 4; ++direction) {
                const uint32_t first = candidate.firstStep[direction];
                if (!Link(element, direction) && first != 0 && (next == 0 || first < next))
                    next = first;
            }
        }
        if (next == 0)
            return;
        // next can lie below step: of two directions first found at step 4, one is filled at 4 and
        // the other waits for 5. Without the max, step 4 would run again and fill both.
        step = std::max(step, next);
        bool taken = false;
        for (const Candidate& candidate : candidates) {
            for (uint32_t direction = 0; direction < 4 && !taken; ++direction) {
                const uint32_t first = candidate.firstStep[direction];
                // Page order decides between candidates already found, not which was found
                // earliest. One button may fill several directions.
                if (!Link(element, direction) && first != 0 && first <= step) {
                    Link(element, direction) = candidate.button;
                    taken = true;
                }
            }
            if (taken)
                break;
        }
        ++step;
    }
}

} // namespace

bool CDisplayPage::Load(const FileReader& file, uint64_t offset, CDataFile* owner)
{
    if (!file.Contains(offset, kPageRecordHeadSize))
        return false;
    const uint32_t elementCount = file.U32(offset + 20);
    // Both ranges are checked before a member changes, so a failed load leaves the page as it was.
    // The 64-bit product keeps a huge count from wrapping to a small size.
    if (!file.Contains(offset + kPageRecordHeadSize, 4 * uint64_t{elementCount}))
        return false;
    backgroundColour = file.U32(offset + 4);
    backgroundImage = file.I32(offset + 8);
    placement = file.U32(offset + 12);
    placementCopy = placement;
    defaultTransition = file.U32(offset + 16);
    count = elementCount;
    elements = RecordU32Array(file.At(offset + kPageRecordHeadSize), elementCount);
    dataFile = owner;
    focusIndex = 0;

    // ElementAt reads count, elements and dataFile, so they are set before this loop.
    maxLayer = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const CDisplayButton* button = ElementAt(i);
        if (button && !button->IsHardKey() && button->layer > maxLayer)
            maxLayer = button->layer;
    }
    const uint32_t platformCode = g_platform ? g_platform->platformCode : kPlatformPc;
    if (platformCode == 28 || platformCode == 29) {
        // Links come before focus; for other codes the buttons' links are left untouched.
        BuildNavigation();
        SetFocus(nullptr);
    }
    return true;
}

// Null for an index past the end or while no data file is set, so the loops over elements test the
// result.
CDisplayButton* CDisplayPage::ElementAt(uint32_t index) const
{
    if (index >= count || !dataFile)
        return nullptr;
    return dataFile->Button(elements[index]);
}

CDisplayButton* CDisplayPage::GetFocusedButton() const
{
    // focusIndex stays 0 on a page where nothing could take the focus; the
    // element there is then not focused and is not the answer.
    CDisplayButton* button = ElementAt(focusIndex);
    return button && button->focused ? button : nullptr;
}

// Runs from the end, so of several buttons with the same key code the last on the page wins.
// Neither visibility nor the disabled state is looked at.
CDisplayButton* CDisplayPage::FindKeyButton(uint32_t code) const
{
    for (uint32_t i = count; i-- > 0;) {
        CDisplayButton* button = ElementAt(i);
        if (button && button->IsHardKey() && button->HardKeyCode() == code)
            return button;
    }
    return nullptr;
}

// Where buttons overlap, the later element wins. Hard keys, hidden or disabled buttons and other
// layers let the point through to earlier elements.
CDisplayButton* CDisplayPage::HitTest(int32_t x, int32_t y, uint32_t layer) const
{
    for (uint32_t i = count; i-- > 0;) {
        CDisplayButton* button = ElementAt(i);
        if (!button || button->IsHardKey() || button->layer != layer || !button->visible || button->IsDisabled())
            continue;
        const int64_t px = x, py = y;
        if (px >= button->x && px < int64_t{button->x} + button->width && py >= button->y &&
            py < int64_t{button->y} + button->height - 1)
            return button;
    }
    return nullptr;
}

// Clears the old links and gathers the candidates, then gives each element at most one neighbour
// by overlap per visit and leaves the open directions to SearchNeighbours. Disabled elements are
// not candidates but still get links of their own.
void CDisplayPage::BuildNavigation()
{
    std::vector<Candidate> all;
    for (uint32_t i = 0; i < count; ++i) {
        CDisplayButton* button = ElementAt(i);
        if (!button)
            continue;
        for (uint32_t direction = 0; direction < 4; ++direction)
            Link(*button, direction) = nullptr;
        if (CanTakeFocus(*button))
            all.push_back({button, BoxOf(*button), {}});
    }
    std::vector<Candidate> others;
    for (uint32_t i = 0; i < count; ++i) {
        CDisplayButton* element = ElementAt(i);
        if (!element || IsNavigationElement(*element))
            continue;
        const Box e = BoxOf(*element);
        others.clear();
        for (const Candidate& candidate : all) {
            // Compared by button, not by position, so a button listed twice does not become its
            // own neighbour.
            if (candidate.button != element)
                others.push_back(candidate);
        }
        bool linked = false;
        for (const Candidate& candidate : others) {
            // A candidate wholly within e is passed over for overlap only; it stays in others,
            // where the search may still pick it.
            if (candidate.box.Inside(e))
                continue;
            for (uint32_t direction = 0; direction < 4 && !linked; ++direction) {
                if (!Link(*element, direction) && OverlapChoice(e, candidate.box, direction)) {
                    Link(*element, direction) = candidate.button;
                    linked = true;
                }
            }
            if (linked)
                break;
        }
        if (!element->left || !element->up || !element->right || !element->down)
            SearchNeighbours(*element, others);
    }
}

// Only sets the new focus; taking it from the old button is left to the caller, as in
// FocusNearest. A button that is not on the page changes nothing.
void CDisplayPage::SetFocus(CDisplayButton* button)
{
    for (uint32_t i = 0; i < count; ++i) {
        CDisplayButton* candidate = ElementAt(i);
        if (!candidate)
            continue;
        // With no button given, the first element wins that is neither a navigation element nor
        // both visible and flag-disabled; a hidden flag-disabled one passes.
        if (button ? candidate == button
                   : !(candidate->visible && candidate->IsFlagDisabled()) && !IsNavigationElement(*candidate)) {
            focusIndex = i;
            candidate->SetFocus(true);
            return;
        }
    }
}

void CDisplayPage::FocusNearest(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const int64_t cx = (int64_t{left} + right) / 2;
    const int64_t cy = (int64_t{top} + bottom) / 2;
    CDisplayButton* nearest = nullptr;
    double nearestDistance = kNoDistance;
    for (uint32_t i = 0; i < count; ++i) {
        CDisplayButton* button = ElementAt(i);
        if (!button || !CanTakeFocus(*button))
            continue;
        const double dx = static_cast<double>((int64_t{button->x} * 2 + button->width) / 2 - cx);
        const double dy = static_cast<double>((int64_t{button->y} * 2 + button->height) / 2 - cy);
        const double distance = std::sqrt(dx * dx + dy * dy);
        // Strictly less, so at equal distance the earlier element stays.
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = button;
        }
    }
    // Cleared before the new focus is set, because clearing afterwards would undo it when nearest
    // is the same button. If nearest is null, SetFocus picks the first element that meets its own
    // test.
    if (CDisplayButton* focused = ElementAt(focusIndex))
        focused->SetFocus(false);
    SetFocus(nearest);
}
