/*
 * Shows a window of rows from a list in the program's data file, scrolls it, and runs the row that
 * is pressed. Init binds the list and its rectangle and must come first; after Detach the methods
 * find no list and do nothing. Two numbers carry the position: topRow_, the first row shown, and
 * selection_, which moves with it only when the list is selectable. A press goes from PressAt or
 * SelectCurrent through Press to PressItem, which clicks, repaints, tries the item's command text
 * and then its action. Sends mark the owning view as busy, and their end comes back to it as a
 * posted message.
 */
#include "panel/view/scrolling_list_view.h"

#include "host/clock.h"
#include "host/window.h"
#include "network/transports/remote_xports.h"
#include "panel/model/data_file.h"
#include "panel/model/font_cache.h"
#include "panel/model/scrolling_list.h"
#include "panel/view/command_processor.h"
#include "panel/view/macro_engine.h"
#include "panel/view/remote_view.h"
#include "panel/view/remote_view_internal.h"
#include "panel/view/sounds.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"

#include <algorithm>

using host::HDC;
using host::RECT;

namespace {

// An item with this parameter has no code to send, so radio and processor actions skip it.
constexpr uint32_t kNoActionParam = 0xFFFFFFFFu;
// Pixels between the label and the second text; it counts towards the height of the block only
// when both are drawn.
constexpr int32_t kTextGap = 5;
constexpr int32_t kTextMargin = 2;

// Any other value centres the text or the icon.
enum TextHAlign : uint32_t { kAlignLeft = 1, kAlignRight = 2 };
enum Arrangement : uint32_t { kArrangeCentred = 0, kArrangeTop = 1, kArrangeBottom = 2 };

// The pressed look wins over the selected one. The result indexes the list's images, colours and
// offsets.
uint32_t RowState(bool pressed, bool selected)
{
    return pressed ? kRowPressed : selected ? kRowSelected : kRowNormal;
}

// Rectangles that do not overlap give an empty one, which Draw and DrawRow test to leave early.
RECT Intersection(const RECT& a, const RECT& b)
{
    RECT out{};
    host::IntersectRect(&out, a, b);
    return out;
}

// The height of text laid out in format within width, in the DC's font.
int32_t MeasureText(HDC dc, const std::u16string& text, const RECT& area, uint32_t format)
{
    RECT measured = area;
    host::DrawText(dc, text.c_str(), int(text.size()), &measured, format | host::DT_CALCRECT);
    return measured.bottom - measured.top;
}

// Selects a cached font for one scope and puts the former one back at its end, so a text cannot
// inherit the font of the text before it. The font is not deleted here. When the cache has no font
// for the key, the DC keeps its current font and nothing is restored.
class FontScope {
public:
    FontScope(HDC dc, uint32_t key) : dc_(dc)
    {
        if (host::HFONT font = CFontCache::GetFont(key))
            previous_ = host::SelectObject(dc, font);
    }
    ~FontScope()
    {
        if (previous_)
            host::SelectObject(dc_, previous_);
    }
    // A copy would restore the former font a second time.
    FontScope(const FontScope&) = delete;
    FontScope& operator=(const FontScope&) = delete;

private:
    HDC dc_;
    host::HFONT previous_ = nullptr;
};

} // namespace

void CScrollingListView::Init(CScrollingList* list, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              uint8_t macroFlag)
{
    // Set before rowsPerPage_ is worked out, because RowHeight reads it. An area 130 high with
    // rows of 40 gives 3 whole rows; the remaining 10 pixels show part of a fourth.
    list_ = list;
    left_ = left;
    top_ = top;
    right_ = right;
    bottom_ = bottom;
    macroFlag_ = macroFlag;
    topRow_ = 0;
    selection_ = 0;
    pressedRow_ = -1;
    // A list area lower than one row still shows one.
    rowsPerPage_ = list ? std::max((bottom - top) / RowHeight(), 1) : 1;
    selectable_ = list && list->selectable;
}

// The position stays as it was until the next Init; without a list no row counts as pressed.
void CScrollingListView::Detach()
{
    list_ = nullptr;
    pressedRow_ = -1;
}

int32_t CScrollingListView::Count() const
{
    return list_ ? int32_t(std::min<uint32_t>(list_->count, INT32_MAX)) : 0;
}

// The top row at which the last item fills the last whole row: 12 items at 5 per page give 7. It
// is negative for a list shorter than a page (3 items give -2), so callers compare with it before
// they store it in topRow_.
int64_t CScrollingListView::MaxTop() const
{
    return int64_t{Count()} - rowsPerPage_;
}

// At least 1, since Init and PressAt divide by it and the loops in Draw advance by it.
int32_t CScrollingListView::RowHeight() const
{
    return list_ ? int32_t(std::clamp<uint32_t>(list_->rowHeight, 1, INT32_MAX)) : 1;
}

// The stored count and the index table are checked separately, as the table may be shorter than
// the count says. A row without an entry gives null: it is drawn as background only and cannot be
// pressed.
const CScrollingListItem* CScrollingListView::ItemAt(int32_t row) const
{
    const CDataFile* program = owner_ ? owner_->Program() : nullptr;
    if (!list_ || !program || row < 0 || row >= Count() || uint32_t(row) >= list_->itemIndexes.size())
        return nullptr;
    return program->Item(list_->itemIndexes[uint32_t(row)]);
}

// Moves up one row. The selection moves alone while it is below the top row; once there, the
// window scrolls with it, so top 3 and selection 3 become 2 and 2. more may be null; otherwise it
// tells whether a further step is possible.
bool CScrollingListView::LineUp(uint8_t* more)
{
    uint8_t ignored = 0;
    uint8_t& further = more ? *more : ignored;
    if (!list_)
        return further = 0, false;
    // A reference, not a copy: it is read after the steps below and so sees the new position.
    const int32_t& position = selectable_ ? selection_ : topRow_;
    if (!selectable_ || selection_ <= topRow_) {
        if (topRow_ < 1) {
            // At the first row a list with wrapUp jumps to its end. Bottom refuses when all items
            // fit on the page, and then nothing moves.
            if (topRow_ == 0 && list_->wrapUp) {
                further = 1;
                return Bottom();
            }
            further = 0;
            return false;
        }
        --topRow_;
    }
    if (selectable_)
        --selection_;
    further = position > 0;
    return true;
}

// Moves down one row, scrolling only when the selection is on the last whole row. With 20 items at
// 5 per page, top 0 and selection 4 become 1 and 5; from top 15 and selection 19 the next step
// wraps to 0 and 0.
bool CScrollingListView::LineDown(uint8_t* more)
{
    uint8_t ignored = 0;
    uint8_t& further = more ? *more : ignored;
    if (!list_)
        return further = 0, false;
    const int64_t maxTop = MaxTop();
    const int32_t last = Count() - 1;
    if (!selectable_ || selection_ >= int64_t{topRow_} + rowsPerPage_ - 1) {
        if (topRow_ >= maxTop) {
            // The end wraps to the first row, whatever wrapUp says.
            if (topRow_ == maxTop) {
                further = 1;
                return Top();
            }
            further = 0;
            return false;
        }
        ++topRow_;
        if (!selectable_) {
            further = topRow_ < maxTop;
            return true;
        }
    } else if (selection_ >= last) {
        // The selection stops on the last item.
        further = 0;
        return false;
    }
    ++selection_;
    further = selection_ != last;
    return true;
}

// Moves the window and the selection up by one page, each stopping at 0. With 5 rows per page, top
// 3 and selection 6 become 0 and 1; a second call finds the window at the top and moves just the
// selection to 0.
bool CScrollingListView::PageUp()
{
    if (!list_)
        return false;
    if (topRow_ < 1) {
        if (selectable_ && selection_ >= 1) {
            selection_ = 0;
            return true;
        }
        return false;
    }
    topRow_ = std::max(0, topRow_ - rowsPerPage_);
    if (selectable_)
        selection_ = std::max(0, selection_ - rowsPerPage_);
    return true;
}

bool CScrollingListView::PageDown()
{
    if (!list_)
        return false;
    const int64_t maxTop = MaxTop();
    const int32_t last = Count() - 1;
    // Also true for a list shorter than a page, whose MaxTop is negative; leaving here keeps
    // topRow_ from going below 0. The selection may still jump to the last item.
    if (topRow_ >= maxTop) {
        if (selectable_ && selection_ < last) {
            selection_ = last;
            return true;
        }
        return false;
    }
    // The sums are 64-bit so that a position near the top of the int32 range cannot overflow. With
    // 12 items at 5 per page, top 5 and selection 8 become 7 and 11.
    topRow_ = int32_t(std::min<int64_t>(int64_t{topRow_} + rowsPerPage_, maxTop));
    if (selectable_)
        selection_ = int32_t(std::min<int64_t>(int64_t{selection_} + rowsPerPage_, last));
    return true;
}

// Returns false and leaves the selection alone when the window is already at the first row.
bool CScrollingListView::Top()
{
    if (!list_ || topRow_ < 1)
        return false;
    topRow_ = 0;
    if (selectable_)
        selection_ = 0;
    return true;
}

// Does nothing on the last page or for a list that fits on one, so the value stored in topRow_ is
// positive.
bool CScrollingListView::Bottom()
{
    if (!list_ || topRow_ >= MaxTop())
        return false;
    topRow_ = int32_t(MaxTop());
    if (selectable_)
        selection_ = Count() - 1;
    return true;
}

// Presses the row under a point; the right and bottom edges lie outside. True means that the point
// hit an item, whatever Press answers.
bool CScrollingListView::PressAt(int32_t x, int32_t y)
{
    if (!list_ || x < left_ || x >= right_ || y < top_ || y >= bottom_)
        return false;
    // With top_ 100, rows of 40 and topRow_ 3, y 185 gives 85 / 40 = 2, so row 5.
    const int64_t row = (int64_t{y} - top_) / RowHeight() + topRow_;
    if (row >= Count())
        return false;
    if (selectable_) {
        // A partly shown last row scrolls into view.
        if (row >= int64_t{topRow_} + rowsPerPage_ && topRow_ < MaxTop())
            ++topRow_;
        // Stored before Press, so that its repaint already shows the new selection and scroll
        // position.
        selection_ = int32_t(row);
    }
    Press(int32_t(row));
    return true;
}

// Unlike PressAt this passes on the answer of Press, which is false when the item's command text
// took the press.
bool CScrollingListView::SelectCurrent()
{
    if (!list_ || !selectable_ || selection_ < 0 || selection_ >= Count())
        return false;
    return Press(selection_);
}

// UpdateWindow paints at once instead of waiting for the message loop, so the pressed row is
// visible while the command or a blocking radio send runs. The owner must exist, which Press has
// checked.
void CScrollingListView::RepaintNow()
{
    const RECT area = Area();
    owner_->RedrawArea(true, &area, nullptr, 0);
    host::UpdateWindow(owner_->m_hWnd);
}

bool CScrollingListView::Press(int32_t row)
{
    const CScrollingListItem* item = ItemAt(row);
    CDataFile* program = owner_ ? owner_->Program() : nullptr;
    // An item's command text may press the list again ("SCROLLINGLIST!
    // SELECT"): that press is refused instead of recursing without end.
    if (!item || !program || pressing_)
        return false;
    // Held over the whole press, command text included; PressItem returns here on each of its
    // paths, so the flag is cleared again.
    pressing_ = true;
    const bool ran = PressItem(*item, row, *program);
    pressing_ = false;
    return ran;
}

bool CScrollingListView::PressItem(const CScrollingListItem& itemRef, int32_t row, CDataFile& programRef)
{
    const CScrollingListItem* item = &itemRef;
    CDataFile* program = &programRef;
    const bool silent = (item->flags & kItemFlagSilent) != 0;
    const ClickSoundChoice sound = ChooseClickSound(
        silent, item->sound, int32_t(SettingsWord(*program, kSettingsDefaultClickSound, uint32_t(kSoundDefault))),
        program->SoundCount());
    PlayClickSound(sound, *program, true);
    // A silent item is run without showing its row as pressed.
    if (silent) {
        pressedRow_ = -1;
    } else {
        pressedRow_ = row;
        RepaintNow();
    }
    if (!item->commandText.empty() && g_platform && g_platform->commandProcessor) {
        bool fast = false, repeat = false, also = false;
        // True means that the command text has dealt with the press: the row is released at once,
        // no action follows, and the caller gets false. The three flags it fills in are not used
        // for a list item.
        if (g_platform->commandProcessor->ProcessCommand(owner_, item->commandText.ToString(), &fast, &repeat,
                                                         &also)) {
            pressedRow_ = -1;
            RepaintNow();
            return false;
        }
    }
    RunItemAction(*item);
    return true;
}

// Runs what the item sends: a local macro, a radio code or a processor command. An item with the
// default kind takes the kind from the program's settings. The owner is marked as sending only
// when a macro or command has started.
void CScrollingListView::RunItemAction(const CScrollingListItem& item)
{
    CDataFile* program = owner_->Program();
    uint32_t kind = item.actionKind;
    if (kind == kActionDefault)
        kind = SettingsWord(*program, kSettingsDefaultActionKind, kActionDefault);
    if (kind == kActionLocal) {
        CMacroEngine* engine = g_platform ? g_platform->macroEngine : nullptr;
        if (item.macro >= 0 && engine && engine->StartMacro(program, item.macro, owner_, macroFlag_))
            owner_->sendInProgress_ = true;
        return;
    }
    if (kind == kActionRfCode) {
        if ((Capabilities() & kCapRadioCodes) && item.actionParam != kNoActionParam)
            SendRadioCode(item.actionParam);
        return;
    }
    if (kind < kActionProcessorFirst || kind > kActionProcessorLast || item.actionParam == kNoActionParam)
        return;
    RemoteNetwork* network = g_platform ? g_platform->network : nullptr;
    // The kind becomes a command number counted from 1. The parameter is split: 0x00051234 passes
    // 0x05 and 0x1234, and its top byte is dropped. The context has to be the owning view, because
    // CommandSentCB ignores any context that is not the linked view.
    if (network && network->SendCommand(list_->commandNode, uint8_t(kind - kActionProcessorFirst + 1),
                                        g_platform->deviceId, uint8_t(item.actionParam >> 16),
                                        uint16_t(item.actionParam), 0, 1, SendDone, owner_)) {
        // Set after the call without harm to the order: SendDone merely posts, and the window
        // handles that message once this press has returned.
        owner_->sendInProgress_ = true;
        owner_->repeatActive_ = true;
    }
}

// The code goes to the radio module three times while the UI waits. The
// send in progress that marks it ends when the writes have, so that the
// press ends as after any other send.
void CScrollingListView::SendRadioCode(uint32_t code)
{
    const uint8_t deviceId = g_platform ? g_platform->deviceId : 0;
    // The low three bytes of the code go in from high to low: 0x123456 gives 0x12, 0x34, 0x56. The
    // parts below point into this frame, so it has to outlive the writes.
    const RadioCode frame =
        MakeRadioCode(list_->commandNode, deviceId, uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code));
    const SerialFrameParts parts{frame.head, frame.body, nullptr, sizeof frame.head, sizeof frame.body, 0};
    owner_->sendInProgress_ = true;
    for (uint32_t write = 0; write < kRadioCodeWrites; ++write) {
        RemoteXports::ZigBeeSerialWrite(&parts);
        host::Sleep(kRadioCodeGapMs);
    }
    // Posted rather than handled here, so the end of the send is processed after the press has
    // unwound.
    host::PostMessage(owner_->m_hWnd, WM_VIEW_SEND_DONE, 0, 0);
}

void CScrollingListView::SendDone(void* context)
{
    CRemoteView::CommandSentCB(context);
}

// Draws the rows from topRow_ down to the bottom edge, the last one cut off there: an area of 130
// with rows of 40 ends in a row 10 high. Positions are 64-bit, since a very large row height could
// overflow the step past the edge.
void CScrollingListView::Draw(HDC dc, const RECT* clip)
{
    if (!list_ || !dc)
        return;
    const RECT area = Area();
    const RECT limit = clip ? Intersection(area, *clip) : area;
    if (host::IsRectEmpty(limit))
        return;
    const int32_t height = RowHeight();
    int64_t y = top_;
    for (int32_t row = topRow_; row < Count() && y < bottom_; ++row, y += height) {
        const RECT rowRect{left_, int32_t(y), right_, int32_t(std::min<int64_t>(y + height, bottom_))};
        DrawRow(row, dc, rowRect, row == pressedRow_, selectable_ && row == selection_, &limit);
    }
    if (!list_->fillEmptyRows)
        return;
    for (; y < bottom_; y += height) {
        const RECT rowRect{left_, int32_t(y), right_, int32_t(std::min<int64_t>(y + height, bottom_))};
        // Row -1 has no item, so only the normal background is drawn.
        DrawRow(-1, dc, rowRect, false, false, &limit);
    }
}

void CScrollingListView::DrawRow(int32_t row, HDC dc, const RECT& rowRect, bool pressed, bool selected,
                                 const RECT* clip)
{
    const CDataFile* program = owner_ ? owner_->Program() : nullptr;
    if (!list_ || !program)
        return;
    const RECT rowClip = clip ? Intersection(rowRect, *clip) : rowRect;
    if (host::IsRectEmpty(rowClip))
        return;
    const uint32_t state = RowState(pressed, selected);
    if (CDisplayImage* background = program->Image(list_->rowImage[state]))
        background->Draw(dc, rowRect.left, rowRect.top, &rowClip, -1, -1, -1, -1, kDrawNatural);
    const CScrollingListItem* item = row >= 0 ? ItemAt(row) : nullptr;
    if (!item)
        return;
    // An item without a pressed icon (-1) keeps its usual one while pressed.
    const int32_t icon = state == kRowPressed && item->pressedIcon != -1 ? item->pressedIcon : item->icon;
    CDisplayImage* picture = program->Image(icon);
    const int32_t rowWidth = rowRect.right - rowRect.left, rowHeight = RowHeight();
    // A picture larger than a full row is left out, not cropped. The test and the placing use the
    // full row height, so in a cut-off last row the icon keeps its place and is clipped.
    if (picture && picture->width <= uint32_t(rowWidth) && picture->height <= uint32_t(rowHeight)) {
        const int32_t w = int32_t(picture->width), h = int32_t(picture->height);
        int32_t x = rowRect.left + (rowWidth - w) / 2, y = rowRect.top + (rowHeight - h) / 2;
        if (list_->iconHAlign == kAlignLeft)
            x = rowRect.left;
        else if (list_->iconHAlign == kAlignRight)
            x = rowRect.right - w;
        if (list_->iconVAlign == 1)
            y = rowRect.top;
        else if (list_->iconVAlign == 2)
            y = rowRect.top + rowHeight - h;
        // The offsets are x and y pairs by row state: the label's start at 0, the second text's at
        // 6 and the icon's at 12. State 1 thus moves the icon by entries 14 and 15.
        x += list_->offsets[12 + 2 * state];
        y += list_->offsets[13 + 2 * state];
        picture->Draw(dc, x, y, &rowClip, -1, -1, -1, -1, kDrawNatural);
    }
    if (item->label.empty() && item->secondText.empty())
        return;
    // Saved so that this row's clip, text colour and background mode do not carry over to the next
    // row.
    const int saved = host::SaveDC(dc);
    host::IntersectClipRect(dc, rowClip.left, rowClip.top, rowClip.right, rowClip.bottom);
    DrawTexts(*item, dc, rowRect, state);
    host::RestoreDC(dc, saved);
}

// The label and the second text of a row, laid out by the list's
// arrangement: centred together, from the top, or down to the bottom.
void CScrollingListView::DrawTexts(const CScrollingListItem& item, HDC dc, const RECT& rowRect, uint32_t state)
{
    host::SetBkMode(dc, host::TRANSPARENT);
    RECT area = rowRect;
    if (list_->arrangement == kArrangeTop)
        area.top += kTextMargin;
    else if (list_->arrangement == kArrangeBottom)
        area.bottom -= kTextMargin;
    uint32_t align = host::DT_CENTER;
    if (list_->textHAlign == kAlignLeft) {
        align = host::DT_LEFT;
        area.left += kTextMargin;
    } else if (list_->textHAlign == kAlignRight) {
        align = host::DT_RIGHT;
        area.right -= kTextMargin;
    }
    // Capped so that a huge unsigned inset does not turn negative in the conversion and widen the
    // area.
    area.right -= int32_t(std::min<uint32_t>(list_->rightInset, INT32_MAX / 2));
    const std::u16string label = item.label.ToString();
    std::u16string second = item.secondText.ToString();
    // A label on its own may wrap; beside a second text it is kept to one line. This is settled
    // before the second text can be dropped, so the label then stays on one line. Measuring and
    // drawing share the format, or the heights would not match.
    const uint32_t labelFormat = align | host::DT_NOPREFIX | (second.empty() ? host::DT_WORDBREAK : host::DT_SINGLELINE);
    const uint32_t secondFormat = align | host::DT_NOPREFIX | host::DT_WORDBREAK;
    int32_t labelHeight = 0, secondHeight = 0;
    if (!label.empty()) {
        FontScope font(dc, list_->labelFontKey);
        labelHeight = MeasureText(dc, label, area, labelFormat);
    }
    const int32_t gap = label.empty() ? 0 : kTextGap;
    // The second text is dropped when no pixel is left for it: in an area of 40 a label of 36 and
    // the gap of 5 reach 41.
    if (!second.empty() && area.top + labelHeight + gap >= area.bottom)
        second.clear();
    if (!second.empty()) {
        FontScope font(dc, list_->secondFontKey);
        secondHeight = MeasureText(dc, second, RECT{area.left, area.top + labelHeight + gap, area.right, area.bottom},
                                   secondFormat);
    }
    const bool both = !label.empty() && !second.empty();
    const int32_t block = labelHeight + secondHeight + (both ? kTextGap : 0);
    const int32_t areaHeight = area.bottom - area.top;
    // A block too tall for the area starts at the top whatever the list asks, so its beginning
    // stays visible and the centring offset cannot be negative.
    const uint32_t arrangement = block > areaHeight ? kArrangeTop : list_->arrangement;
    RECT labelRect = area, secondRect = area;
    if (arrangement == kArrangeTop) {
        labelRect.bottom = std::min(area.top + labelHeight, area.bottom);
        secondRect.top = label.empty() ? area.top : labelRect.bottom + kTextGap;
        // A label alone gets the whole height.
        if (second.empty())
            labelRect.bottom = area.bottom;
    } else if (arrangement == kArrangeBottom) {
        // Each text keeps its height; the lower one ends at the bottom.
        secondRect.top = area.bottom - secondHeight;
        labelRect.bottom = second.empty() ? area.bottom : secondRect.top - kTextGap;
        labelRect.top = labelRect.bottom - labelHeight;
    } else {
        // A label of 20, the gap of 5 and a second text of 15 make a block of 40. In an area of 60
        // the offset is 10: the label takes 10 to 30, the second text 35 to 50.
        const int32_t offset = (areaHeight - block) / 2;
        labelRect.top = area.top + offset;
        labelRect.bottom = labelRect.top + labelHeight;
        secondRect.top = label.empty() ? labelRect.top : labelRect.bottom + kTextGap;
        secondRect.bottom = secondRect.top + secondHeight;
    }
    if (!label.empty()) {
        // Shifted after the layout, so the offset of one state moves this text without changing
        // the other's place.
        host::OffsetRect(&labelRect, list_->offsets[2 * state], list_->offsets[2 * state + 1]);
        FontScope font(dc, list_->labelFontKey);
        // Only the low 24 bits of the stored value are passed on as the colour.
        host::SetTextColor(dc, list_->labelColour[state] & 0xFFFFFF);
        host::DrawText(dc, label.c_str(), int(label.size()), &labelRect, labelFormat);
    }
    if (!second.empty()) {
        host::OffsetRect(&secondRect, list_->offsets[6 + 2 * state], list_->offsets[7 + 2 * state]);
        FontScope font(dc, list_->secondFontKey);
        host::SetTextColor(dc, list_->secondColour[state] & 0xFFFFFF);
        host::DrawText(dc, second.c_str(), int(second.size()), &secondRect, secondFormat);
    }
}
