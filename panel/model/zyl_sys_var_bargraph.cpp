/*
 * Builds a slider from its sub-record, draws it from sheet parts and turns touches into values. A
 * touch point becomes a value in ValueFromPoint, which then goes to the store, to the linked list
 * or out as value commands. With commands, a touch down sends at once and starts a timer that
 * resends the current value as drags change it; the touch up stops the timer before it sends the
 * final value. The timer callback holds a plain pointer to the slider, so the timer has to be gone
 * before the slider is.
 */
#include "panel/model/zyl_sys_var_bargraph.h"

#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "panel/model/display_button.h"
#include "panel/model/zyl_sys_var_item_list.h"
#include "panel/model/zyl_sys_var_text.h"
#include "platform/platform.h"
#include "platform/win_timer.h"

#include <algorithm>

namespace {

constexpr uint32_t kFlagLocal = 1u << 0;
constexpr uint32_t kFlagNoDrag = 1u << 2;
constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
constexpr uint32_t kNoCommandB = 0xFFFFFFFFu;
// At 100 steps one step is one percent, the finest that FillPercent can return.
constexpr int32_t kFollowStepsMax = 100;

bool IsHighlightRole(uint32_t role)
{
    return (role >= kRoleFillHi && role <= kRoleThumbHi) || role == kRoleArrowLeftLit ||
           role == kRoleArrowRightLit;
}

std::u16string Trimmed(const std::u16string& text)
{
    const auto first = text.find_first_not_of(u" \t\r\n");
    if (first == std::u16string::npos)
        return u"";
    const auto last = text.find_last_not_of(u" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

CZYLSysVarBargraph::CZYLSysVarBargraph(CDisplayButton* owner, uint16_t id)
    : CZYLSysVar(kSysVarBargraph, id), button(owner)
{
    // Zero would name the first entry of parts, so a role without a part needs a negative index.
    roleIndex.fill(-1);
    CritSectInit(&lock_);
}

CZYLSysVarBargraph::~CZYLSysVarBargraph()
{
    // The callback uses both this object and lock_, so it must have ended before the lock is
    // deleted.
    StopRepeat();
    CritSectDelete(&lock_);
}

// Cancels the repeat timer and waits for a callback that runs now; the lock
// is not held meanwhile, as the callback takes it.
void CZYLSysVarBargraph::StopRepeat()
{
    uint32_t timer;
    {
        CritSectGuard guard(&lock_);
        timer = repeatTimer_;
        // Clearing the id under the lock makes a callback that has not yet got the lock see a
        // foreign id and return without sending.
        repeatTimer_ = kNoTimer;
    }
    if (timer != kNoTimer) {
        const host::Event done = host::Event::Create(true, false);
        WinTimerRemove(timer, &done);
    }
}

bool CZYLSysVarBargraph::RepeatRunning() const
{
    CritSectGuard guard(&lock_);
    return repeatTimer_ != kNoTimer;
}

// A slider that follows a list gets one fill step per position, so a range of 0 to 7 gives 7
// steps; an inverted range gives 0. The difference is taken in 64 bits because it can exceed 32.
void CZYLSysVarBargraph::SetRange(int32_t min, int32_t max)
{
    minValue = min;
    maxValue = max;
    if (FollowsList())
        fillSteps = int32_t(std::clamp<int64_t>(int64_t{max} - min, 0, kFollowStepsMax));
}

// The percentage moves in whole steps. With fillSteps 0 the whole span is one step, so the fill
// stays empty until the value reaches the maximum.
int32_t CZYLSysVarBargraph::FillPercent() const
{
    const int64_t min = minValue, max = maxValue;
    int64_t pct = 0;
    if (FollowsList()) {
        if (max <= 0)
            return 0;
        // With 7 steps a step is 100 / 7 = 14 percent. For a range of 0 to 7, position 3 gives 300
        // / 7 = 42, which is exactly three steps. The lower limit of 1 keeps the divisor from
        // becoming 0 above 100 steps.
        const int64_t stepPct = std::max<int64_t>(fillSteps == 0 ? 100 : 100 / fillSteps, 1);
        pct = ((listPosition - min) * 100 / max / stepPct) * stepPct;
    } else {
        int32_t stored = 0;
        if (TwSvDbGetInt(variableId, &stored) != 0 || max <= min)
            return 0;
        const int64_t value = std::clamp<int64_t>(stored, min, max);
        const int64_t span = max - min;
        // For 0 to 255 in 10 steps the unit is 25; a stored 130 is 5 whole units of 10 and shows
        // 50 percent.
        const int64_t unit = std::max<int64_t>(fillSteps == 0 ? span : span / fillSteps, 1);
        pct = ((value - min) / unit * 100) / std::max<int64_t>(span / unit, 1);
    }
    return int32_t(std::clamp<int64_t>(pct, 0, 100));
}

// Null for a role out of range as well as for one the record has no part for, so callers test the
// pointer only.
const BargraphPart* CZYLSysVarBargraph::Part(uint32_t role) const
{
    if (role >= kBargraphRoles || roleIndex[role] < 0)
        return nullptr;
    return &parts[size_t(roleIndex[role])];
}

// The slider area's corner in the button's own coordinates; touches add
// the border to a centred position, drawing does not.
host::POINT CZYLSysVarBargraph::AreaCorner(bool forTouch) const
{
    const int32_t border = int32_t(button->borderWidth);
    const int32_t left = button->x, top = button->y;
    host::POINT at;
    switch (button->imageHAlign) {
    case kAlignNear: at.x = left + border; break;
    case kAlignFar: at.x = left + button->width - border - trackWidth; break;
    // A 100 wide track in a button at x 10, 200 wide with a border of 4, is drawn at 60 but
    // touched from 64.
    default: at.x = left + (button->width - trackWidth) / 2 + (forTouch ? border : 0); break;
    }
    switch (button->imageVAlign) {
    case kAlignNear: at.y = top + border; break;
    case kAlignFar: at.y = top + button->height - border - trackHeight; break;
    default: at.y = top + (button->height - trackHeight) / 2 + (forTouch ? border : 0); break;
    }
    return at;
}

bool CZYLSysVarBargraph::ValueFromPoint(int32_t x, int32_t y, int32_t* value) const
{
    // With arrows the point is ignored: the value is the number the label shows after its
    // variables are filled in.
    if (HasArrows()) {
        std::u16string text = button->label.ToString();
        if (!button->SubstituteSysVarText(text))
            return false;
        *value = ParseFieldInteger(Trimmed(text));
        return true;
    }
    const host::POINT corner = AreaCorner(true);
    // As thumbHalf is already half the thumb, q is a quarter of it and shortens the usable track
    // at both ends. With origin 0, length 200, no border and a thumb of 40, points from 10 to 190
    // span the range, so 100 gives 50 in a range of 0 to 100.
    const int64_t q = thumbHalf / 2;
    const int64_t origin = Vertical() ? corner.y : corner.x;
    const int64_t length = Vertical() ? trackHeight : trackWidth;
    const int64_t start = origin + q;
    const int64_t end = origin + length - button->borderWidth;
    const int64_t span = int64_t{maxValue} - minValue;
    int64_t result = minValue;
    // A track too short for its thumb and border leaves the minimum and avoids a division by zero.
    if (end - q > start) {
        const int64_t point = std::clamp<int64_t>(Vertical() ? y : x, start, end - q);
        result = minValue + span * (point - start) / (end - q - start);
    }
    // Snaps to the nearest step counted from the minimum: with step 10 from 0, 37 becomes 40,
    // while 35 lies exactly halfway and goes down to 30. The two ends are left alone, so the
    // maximum can be reached even when it is not a multiple of the step.
    if (step >= 2 && minValue < result && result < maxValue) {
        const int64_t base = minValue + ((result - minValue) / step) * step;
        result = std::min<int64_t>(result - base > step / 2 ? base + step : base, maxValue);
    }
    // The point was measured from the left or top, so these two directions mirror it: 30 in a
    // range of 0 to 100 becomes 70. This comes after snapping, so their steps count from the
    // maximum.
    if (orientation == kFillFromRight || orientation == kFillFromBottom)
        result = int64_t{minValue} + maxValue - result;
    *value = int32_t(std::clamp<int64_t>(result, INT32_MIN, INT32_MAX));
    return true;
}

bool CZYLSysVarBargraph::SendValue(int32_t value, bool final)
{
    {
        CritSectGuard guard(&lock_);
        // A finger at rest therefore causes no traffic from the repeat timer, though a slider with
        // arrows sends every time.
        if (!HasArrows() && !final && hasSent_ && lastSent_ == value)
            return false;
        lastSent_ = value;
        hasSent_ = true;
    }
    if (commandA == 255 || commandB == kNoCommandB)
        return false;
    const uint8_t node = button->commandNode;
    const uint16_t b = uint16_t(commandB);
    for (const BindingValueItem& item : valueItems) {
        const bool carriesValue = (item.flags & kValueItemCarriesValue) != 0;
        // An item that carries the value has no data of its own, so its bytes are those of value
        // itself; the item length of 4 set by the loader matches that integer.
        const TwDcItem out{item.kind, uint8_t(item.length),
                           carriesValue ? reinterpret_cast<const uint8_t*>(&value) : item.data.data()};
        TwDcClntAddValue(node, commandA, b, &out);
    }
    // An update during the touch may go without a retry, as the final value on release replaces
    // it.
    if (final)
        TwDcClntFlush(commandTransport, node, commandA, b);
    else
        TwDcClntFlushNoRetry(commandTransport, node, commandA, b);
    return true;
}

// Moves the linked list together with the lists that follow it, whereas StoreTouchedValue moves
// the linked list alone.
bool CZYLSysVarBargraph::SelectInLinkedLists(int32_t value)
{
    if (!linkedList)
        return false;
    linkedList->SetSelection(value);
    for (CZYLSysVarItemList* follower : linkedList->linkedLists)
        follower->SetSelection(value);
    return true;
}

void CZYLSysVarBargraph::StoreTouchedValue(int32_t value)
{
    // An id below kSysVarNoId takes precedence; the list is set only when the slider has no
    // variable.
    if (variableId < kSysVarNoId)
        TwSvDbSetInt(variableId, value);
    else if (FollowsList() && linkedList)
        linkedList->SetSelection(value);
}

bool CZYLSysVarBargraph::OnTouchDown(int32_t x, int32_t y)
{
    int32_t value = 0;
    if (!ValueFromPoint(x, y, &value))
        return false;
    {
        CritSectGuard guard(&lock_);
        currentValue_ = value;
        // Forgetting the last value lets a new touch send its first value even when it equals the
        // one the previous touch ended on.
        hasSent_ = false;
    }
    if (local) {
        StoreTouchedValue(value);
        return true;
    }
    if (commandA != 255 && commandB != kNoCommandB) {
        // SendValue takes lock_ itself and calls the client, so it has to run before the guard
        // below.
        SendValue(value, false);
        CritSectGuard guard(&lock_);
        // A second touch down without an up in between keeps the timer that already runs.
        if (repeatTimer_ == kNoTimer) {
            // The id is stored before the lock is released, so a callback that fires at once waits
            // and then finds its own id.
            repeatTimer_ = WinTimerAdd(RepeatTimerCallback, this, repeatMs, false);
            // Storing the failure as no timer keeps StopRepeat from removing one that does not
            // exist and lets the next touch try again. The touch still works, with its first and
            // final values sent.
            if (repeatTimer_ == kWinTimerAddFailed)
                repeatTimer_ = kNoTimer;
        }
        return true;
    }
    return FollowsList() && SelectInLinkedLists(value);
}

bool CZYLSysVarBargraph::OnTouchMove(int32_t x, int32_t y)
{
    int32_t value = 0;
    if (!dragAllowed || !ValueFromPoint(x, y, &value))
        return false;
    {
        CritSectGuard guard(&lock_);
        // For a slider with commands this is all that a drag sends on: the repeat timer picks the
        // value up, so however fast the moves come, commands go out no faster than the timer.
        currentValue_ = value;
    }
    if (local)
        StoreTouchedValue(value);
    else if (FollowsList())
        SelectInLinkedLists(value);
    return true;
}

void CZYLSysVarBargraph::RepeatTimerCallback(uint32_t id, void* self)
{
    auto* slider = static_cast<CZYLSysVarBargraph*>(self);
    int32_t value;
    {
        CritSectGuard guard(&slider->lock_);
        if (slider->repeatTimer_ != id)
            return;
        value = slider->currentValue_;
    }
    // The value was copied under the lock and is sent after its release, since SendValue locks
    // again and then enters the client.
    slider->SendValue(value, false);
}

bool CZYLSysVarBargraph::OnTouchUp(int32_t x, int32_t y)
{
    {
        CritSectGuard guard(&lock_);
        currentValue_ = -1;
    }
    // A repeat that runs now ends before the final value goes out.
    StopRepeat();
    int32_t value = 0;
    // The timer is already stopped here, so an up that gives no value cannot leave it running.
    if (!ValueFromPoint(x, y, &value))
        return false;
    SendValue(value, true);
    // The up counts as handled even when no commands went out; local and list sliders applied
    // their value on the down and the moves.
    return true;
}

void CZYLSysVarBargraph::Draw(host::HDC dc, const CDataFile* program, const host::RECT& element,
                              const host::RECT* clip, bool pressed) const
{
    CDisplayImage* sheet = program ? program->Image(button->image) : nullptr;
    if (!sheet)
        return;
    const bool hi = (pressed && hasHighlight) || (HasArrows() && button->focused);
    const int32_t cap = hi ? startCapHi : startCap, endCapExtent = hi ? endCapHi : endCap;
    const int32_t thumb = hi ? thumbHalfHi : thumbHalf;
    const host::POINT corner = AreaCorner(false);
    // AreaCorner answers in the button's own coordinates; the difference moves the corner to where
    // the element is drawn.
    const int32_t x0 = corner.x + (element.left - button->x), y0 = corner.y + (element.top - button->y);
    // The offsets leave room for margin, cap and half a thumb at each end. With a track of 200,
    // margins of 5, caps of 10 and a half thumb of 15, both are 30 and the full fill is 140. At 50
    // percent the fill covers 30 to 100, and the thumb, placed at 85 and 30 wide, has its centre
    // at 100.
    const int32_t startOffset = startMargin + thumb + cap, endOffset = endMargin + thumb + endCapExtent;
    const int32_t along = Vertical() ? trackHeight : trackWidth;
    const int32_t full = std::max(along - startOffset - endOffset, 0);
    const int32_t fill = int32_t(int64_t{full} * FillPercent() / 100);
    const bool mirrored = orientation == kFillFromRight || orientation == kFillFromBottom;
    auto draw = [&](const BargraphPart* part, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) {
        if (part && w > 0 && h > 0)
            sheet->Draw(dc, x, y, clip, w, h, sx, sy, kDrawNatural);
    };
    auto drawPart = [&](const BargraphPart* part, int32_t x, int32_t y) {
        if (part)
            draw(part, x, y, part->w, part->h, part->srcX, part->srcY);
    };
    // Places a part of extent w x h at offset along the track.
    auto along2d = [&](int32_t offset, host::POINT* at) { *at = Vertical() ? host::POINT{x0, y0 + offset}
                                                                            : host::POINT{x0 + offset, y0}; };

    const BargraphPart* background = Part(hi ? kRoleBackgroundHi : kRoleBackground);
    if (verticalArrows && background)
        drawPart(background, x0, y0 + background->srcY);
    else if (horizontalArrows) {
        const BargraphPart* hiBackground = Part(kRoleBackgroundHi);
        drawPart(background, x0 + (hiBackground ? hiBackground->srcX : 0), y0);
    } else
        drawPart(background, x0, y0);

    if (const BargraphPart* part = Part(hi ? kRoleFillHi : kRoleFill)) {
        // A mirrored fill grows from the far end: in the example above it starts at 30 + 140 - 70
        // = 100 and ends at 170.
        const int32_t offset = mirrored ? endOffset + full - fill : startOffset;
        host::POINT at;
        along2d(offset, &at);
        if (Vertical())
            draw(part, at.x, at.y, trackWidth, fill, part->srcX, part->srcY + offset);
        else
            draw(part, at.x, at.y, fill, trackHeight, part->srcX + offset, part->srcY);
    }
    auto extentOf = [&](const BargraphPart* part) { return Vertical() ? part->h : part->w; };
    auto placeFromStart = [&](const BargraphPart* part, int32_t distance) {
        if (!part)
            return;
        host::POINT at;
        // The part's own extent is taken off too, because a position names its left or top edge
        // while the distance is measured from the right or bottom.
        along2d(mirrored ? along - extentOf(part) - distance : distance, &at);
        drawPart(part, at.x, at.y);
    };
    placeFromStart(Part(hi ? kRoleStartCapHi : kRoleStartCap), startMargin);
    placeFromStart(Part(hi ? kRoleEndCapHi : kRoleEndCap), startMargin + startCap + fill);
    // The thumb comes after the fill and the caps so that it covers them where they overlap.
    placeFromStart(Part(hi ? kRoleThumbHi : kRoleThumb), startMargin + cap + fill);

    if (!button->focused || !button->engaged)
        return;
    const int32_t sheetWidth = int32_t(sheet->width), sheetHeight = int32_t(sheet->height);
    if (verticalArrows) {
        for (const auto& [role, lit, direction] :
             {std::tuple{kRoleArrowUp, kRoleArrowUpLit, kNavUp}, std::tuple{kRoleArrowDown, kRoleArrowDownLit, kNavDown}}) {
            const BargraphPart* part = Part(button->navDirection == direction ? lit : role);
            // A sheet without the lit arrow shows the plain one, so the arrow does not vanish
            // while its key direction is active.
            if (!part)
                part = Part(role);
            if (part)
                drawPart(part, x0 + (sheetWidth / 2 - part->w) / 2, y0 + part->srcY);
        }
    }
    if (horizontalArrows) {
        for (const auto& [role, lit, direction] : {std::tuple{kRoleArrowLeft, kRoleArrowLeftLit, kNavLeft},
                                                  std::tuple{kRoleArrowRight, kRoleArrowRightLit, kNavRight}}) {
            const BargraphPart* part = Part(button->navDirection == direction ? lit : role);
            if (!part)
                part = Part(role);
            // Here the arrow is centred on the sheet's full height, so a sheet 60 high and an
            // arrow of 20 give 20, and its column is the one it has on the sheet.
            if (part)
                drawPart(part, x0 + part->srcX, y0 + sheetHeight / 2 - part->h / 2);
        }
    }
}

std::unique_ptr<CZYLSysVarBargraph> MakeBargraphBinding(CDisplayButton* owner, const BindingRecordView& record)
{
    const BindingFieldReader fields(record);
    if (!fields.Has(0, kBargraphRecordSize))
        return nullptr;
    const uint64_t partBytes = fields.U32(88), valueBytes = fields.U32(92);
    // The part list is checked first, so the subtraction cannot wrap when the value area is
    // compared with what remains.
    if (!fields.Has(kBargraphRecordSize, partBytes) || valueBytes > fields.Size() - kBargraphRecordSize - partBytes)
        return nullptr;
    auto slider = std::make_unique<CZYLSysVarBargraph>(owner, record.variableId);
    slider->orientation = fields.U32(12);
    slider->minValue = fields.I32(16);
    slider->maxValue = fields.I32(20);
    const int64_t span = std::max<int64_t>(int64_t{slider->maxValue} - slider->minValue, 0);
    // There are never more steps than values, so a range of 0 to 10 with 25 steps stored gets 10;
    // an inverted range gets 0.
    slider->fillSteps = int32_t(std::clamp<int64_t>(fields.I32(24), 0, std::min<int64_t>(span, INT32_MAX)));
    slider->step = std::max(fields.I32(28), 1);
    slider->trackHeight = fields.I32(32);
    slider->trackWidth = fields.I32(36);
    slider->startMargin = fields.I32(40);
    slider->endMargin = fields.I32(44);
    const uint32_t flags = fields.U32(48);
    // In test mode every slider is local, so a touch down changes the store or the list and starts
    // no repeat.
    slider->local = (flags & kFlagLocal) || g_testMode;
    slider->dragAllowed = !(flags & kFlagNoDrag);
    slider->commandTransport = fields.U32(52);
    slider->commandA = uint8_t(fields.U32(56));
    slider->commandB = fields.U32(60);
    slider->repeatMs = std::max(fields.U32(64), kBargraphRepeatMinMs);
    slider->listNumber = fields.U32(68);
    // Only whole parts are read: an area of 50 bytes gives two and leaves 10 unread.
    for (uint64_t at = kBargraphRecordSize; at + kBargraphPartBytes <= kBargraphRecordSize + partBytes;
         at += kBargraphPartBytes) {
        const BargraphPart part{fields.U32(at), fields.I32(at + 4), fields.I32(at + 8), fields.I32(at + 12),
                                fields.I32(at + 16)};
        // The role indexes roleIndex next, so an unknown one must be dropped here.
        if (part.role >= kBargraphRoles)
            continue;
        // The first part of a role is the one drawn; a repeated one is still kept in parts. An
        // index stays valid when the vector grows, which a pointer would not.
        if (slider->roleIndex[part.role] < 0)
            slider->roleIndex[part.role] = int32_t(slider->parts.size());
        slider->parts.push_back(part);
    }
    const bool vertical = slider->orientation >= kFillFromTop;
    // Extents are measured along the track, so a vertical slider uses the parts' heights; a
    // missing part takes no room.
    auto extent = [&](uint32_t role) {
        const BargraphPart* part = slider->roleIndex[role] < 0 ? nullptr : &slider->parts[size_t(slider->roleIndex[role])];
        return part ? (vertical ? part->h : part->w) : 0;
    };
    slider->startCap = extent(kRoleStartCap);
    slider->endCap = extent(kRoleEndCap);
    slider->thumbHalf = extent(kRoleThumb) / 2;
    slider->startCapHi = extent(kRoleStartCapHi);
    slider->endCapHi = extent(kRoleEndCapHi);
    slider->thumbHalfHi = extent(kRoleThumbHi) / 2;
    for (const BargraphPart& part : slider->parts) {
        slider->hasHighlight = slider->hasHighlight || IsHighlightRole(part.role);
        slider->verticalArrows = slider->verticalArrows || (part.role >= kRoleArrowUp && part.role <= kRoleArrowDownLit);
        slider->horizontalArrows =
            slider->horizontalArrows || (part.role >= kRoleArrowLeft && part.role <= kRoleArrowRightLit);
    }
    constexpr uint32_t kValueItemKind = 6, kValueItemLength = 4;
    // The value area is counted back from the end of the sub-record, so bytes between it and the
    // part list are passed over.
    slider->valueItems =
        ReadBindingValueItems(fields, fields.Size() - valueBytes, valueBytes, kValueItemKind, kValueItemLength);
    return slider;
}
