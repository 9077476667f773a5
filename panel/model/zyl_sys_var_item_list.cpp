/*
 * Shows a scrolling list whose row contents live in the variable store, and turns presses on it
 * into select commands. MakeItemListBinding reads the record and works out the row geometry that
 * drawing and hit testing use later. The line, page and jump operations change the top row and
 * selection, then arm a timer and move the linked slider; the timer's callback passes the latest
 * window to the list client. ApplyListUpdate takes in the list's new size and position, and Draw
 * reads the row contents from the store whenever it paints.
 */
#include "panel/model/zyl_sys_var_item_list.h"

#include "host/text.h"
#include "network/clients/tw_dc_clnt.h"
#include "network/clients/tw_sl_client.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "panel/model/display_button.h"
#include "panel/model/zyl_sys_var_bargraph.h"
#include "panel/model/zyl_sys_var_image_list.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "platform/win_timer.h"

#include <algorithm>
#include <cstdio>

namespace {

// Must equal the initial value of windowTimer_ in the header; otherwise a new binding would seem
// to have a timer running and would never start one.
constexpr uint32_t kNoTimer = 0xFFFFFFFFu;
constexpr size_t kRowValueBytes = 255;
constexpr uint32_t kSelectTopKind = 3;
constexpr uint32_t kSelectTopLength = 2;

uint32_t PlatformCode()
{
    return g_platform ? g_platform->platformCode : kPlatformPc;
}

bool QuickWindowPlatform()
{
    const uint32_t code = PlatformCode();
    return code == 12 || code == 28 || code == 29;
}

bool ListScrollOption()
{
    return g_platform && g_platform->listScrollOption;
}

// The text a stored row shows: integers as numbers, texts as they are,
// booleans as True or False; empty for anything else.
std::u16string RowText(uint16_t listId, int32_t row, bool* isInteger, int32_t* integer)
{
    *isInteger = TwSvDbGetElementInt(listId, integer, uint16_t(row)) == 0;
    // The integer is meaningful only when isInteger is set, so callers have to test that flag
    // first.
    if (*isInteger)
        return host::Utf8ToUtf16(std::to_string(*integer));
    uint8_t bytes[kRowValueBytes];
    uint32_t type = 0;
    // The length goes in as the buffer's size, and the text below is cut by the length that comes
    // back, not by a terminator.
    uint16_t length = sizeof bytes;
    TwSvDbReadReq request{listId, &type, &length, bytes};
    const uint16_t index = uint16_t(row);
    if (TwSvDbReadValueAt(&request, &index) != 0)
        return u"";
    if (type == kTwSvTypeText)
        return host::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), length));
    if (type == kTwSvTypeBool && length == 1)
        return bytes[0] == 1 ? u"True" : u"False";
    return u"";
}

} // namespace

ItemListFetchConfig ItemListFetchConfigFor(uint32_t transport)
{
    // The values are limitBehind, limitAhead, batch and elementTimeoutMs, in that order. Transport
    // 1 therefore gets a batch of 15 and a timeout of 250 ms, while an unlisted transport gets a
    // batch of 1 and a timeout of 0.
    switch (transport) {
    case 1: return {100, 200, 15, 250};
    case 2:
    case 4:
    case 5: return {65535, 65535, 50, 0};
    case 3: return {20, 50, 25, 500};
    default: return {20, 50, 1, 0};
    }
}

CZYLSysVarItemList::CZYLSysVarItemList(CDisplayButton* owner, uint16_t listId)
    : CZYLSysVar(kSysVarItemList, listId), button(owner)
{
    // The array starts out as zeros, and 0 is a valid index into rowParts. Filling it with -1 is
    // what lets Part report a role without a part as null.
    roleIndex.fill(-1);
    CritSectInit(&lock_);
}

CZYLSysVarItemList::~CZYLSysVarItemList()
{
    uint32_t timer;
    {
        // The handle is taken and cleared under the lock, so a callback that gets the lock
        // afterwards finds a different id and returns. The removal runs with the lock released,
        // because the callback needs that lock to finish.
        CritSectGuard guard(&lock_);
        timer = windowTimer_;
        windowTimer_ = kNoTimer;
    }
    if (timer != kNoTimer) {
        const host::Event done = host::Event::Create(true, false);
        WinTimerRemove(timer, &done);
    }
    CritSectDelete(&lock_);
}

const ItemListPart* CZYLSysVarItemList::Part(uint32_t role) const
{
    if (role >= kItemListRoles || roleIndex[role] < 0)
        return nullptr;
    return &rowParts[size_t(roleIndex[role])];
}

void CZYLSysVarItemList::Subscribe()
{
    if (g_testMode) {
        for (uint32_t i = 0; i < kItemListTestElements; ++i) {
            char text[32];
            const int length = std::snprintf(text, sizeof text, "test item %u", i);
            const TwSvDbValue value{variableId, kTwSvTypeText, uint16_t(length),
                                    reinterpret_cast<const uint8_t*>(text)};
            const TwSvDbWriteOpt options{1, kTwSlFlagInWindow, uint16_t(i)};
            TwSvDbWriteValueOpt(&value, &options);
        }
    }
    TwSLClient::SetMode(kTwSlModeLinear);
    const ItemListFetchConfig config = ItemListFetchConfigFor(transport);
    TwSLClient::ConfigureList(variableId, config.limitBehind, config.limitAhead, config.batch,
                              config.elementTimeoutMs);
}

// Every scroll asks for the window again; a burst of scrolling makes one
// request with the window it ended on.
void CZYLSysVarItemList::ArmWindowTimer(uint32_t ms)
{
    CritSectGuard guard(&lock_);
    // The pending window is overwritten even when a timer is already running, so the callback
    // reports the latest position. The running timer keeps its own delay: a later call with 0 ms
    // does not bring it forward.
    pendingTop_ = topRow;
    pendingRows_ = rowsPerPage;
    pendingSelection_ = selection;
    if (windowTimer_ != kNoTimer)
        return;
    // The lock stays held while the timer is added. Even a timer of 0 ms then cannot compare its
    // id with windowTimer_ before the new id is stored there.
    windowTimer_ = WinTimerAdd(WindowTimerCallback, this, ms, true);
    if (windowTimer_ == kWinTimerAddFailed)
        windowTimer_ = kNoTimer;
}

bool CZYLSysVarItemList::WindowTimerRunning() const
{
    CritSectGuard guard(&lock_);
    return windowTimer_ != kNoTimer;
}

void CZYLSysVarItemList::WindowTimerCallback(uint32_t id, void* self)
{
    // Everything is copied under the lock: once the timer is marked gone,
    // the binding may be destroyed without waiting for this callback.
    auto* list = static_cast<CZYLSysVarItemList*>(self);
    uint16_t listId;
    int32_t top, rows, selected;
    {
        CritSectGuard guard(&list->lock_);
        // A timer that has been removed or replaced no longer matches the stored id and must not
        // report anything.
        if (list->windowTimer_ != id)
            return;
        list->windowTimer_ = kNoTimer;
        listId = list->variableId;
        top = list->pendingTop_;
        rows = list->pendingRows_;
        selected = list->pendingSelection_;
    }
    // The clamps come before the casts because a negative number would wrap: a selection of -1
    // would be reported as 65535.
    TwSLClient::SetWindow(listId, uint16_t(std::max(top, 0)), uint16_t(std::max(rows, 0)));
    TwSLClient::ReportPosition(listId, uint16_t(std::max(selected, 0)), uint16_t(std::max(top, 0)));
}

void CZYLSysVarItemList::FollowSlider()
{
    if (!linkedSlider)
        return;
    // A list without a selection has only its top row to show on the slider. A row outside the
    // slider's range leaves the slider where it was.
    const int32_t r = selectable ? selection : topRow;
    if (r >= linkedSlider->minValue && r <= linkedSlider->maxValue)
        linkedSlider->listPosition = r;
}

void CZYLSysVarItemList::GoToTopForWrap()
{
    pixelOffset = 0;
    topRow = 0;
    if (selectable)
        selection = 0;
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
}

void CZYLSysVarItemList::GoToBottomForWrap()
{
    pixelOffset = 0;
    // MaxTop is negative when the list is shorter than a page: 3 rows with 5 per page give -2,
    // which becomes 0 here.
    topRow = std::max(MaxTop(), 0);
    if (selectable)
        selection = std::max(rowCount - 1, 0);
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
}

bool CZYLSysVarItemList::ApplyListUpdate(int8_t statusFlags, uint16_t size, uint16_t eventSelection,
                                         uint16_t eventTop, uint8_t eventBits, uint16_t, uint16_t,
                                         uint16_t changedCount, const uint16_t* changed)
{
    const uint8_t flags = uint8_t(statusFlags);
    // A changed-rows event replaces the old marks instead of adding to them. When the changed rows
    // are flagged as unlisted, or no array is given, the list ends up with no marks.
    if (eventBits & kTwSlEventChangedListed) {
        markedRows.clear();
        if (!(eventBits & kTwSlEventChangedUnlisted) && changed) {
            for (uint16_t i = 0; i < std::min<uint16_t>(changedCount, kTwSlChangedMax); ++i)
                markedRows.push_back(changed[i]);
        }
    }
    // An event that only confirms a window ends here, so its size and position arguments are not
    // applied.
    if (eventBits & kTwSlEventWindowSet)
        return true;
    rowCount = size;
    // The slider runs over row indexes, so 50 rows give a maximum of 49, and an empty list gives 0
    // instead of -1. The range is set before any FollowSlider call below, since that call compares
    // the row with the range.
    const int32_t sliderMax = std::max<int32_t>(size, 1) - 1;
    if (linkedSlider && linkedSlider->maxValue != sliderMax)
        linkedSlider->SetRange(0, sliderMax);
    if (selectable && size <= selection) {
        selection = int32_t(size) - 1;
        FollowSlider();
    }
    // The position is kept as long as the top row still exists and the update neither clears the
    // list nor brings a position. In the other cases the list starts again from row 0.
    if (size > topRow && !(flags & kTwSlStatusCleared) && !(flags & kTwSlStatusPosition))
        return true;
    topRow = pixelOffset = selection = 0;
    if (flags & kTwSlStatusPosition) {
        if (eventSelection < size)
            selection = eventSelection;
        // The reported top row is taken only if it is not below the selection. With 50 rows and a
        // selection of 12, a top of 10 is used, while a top of 20 leaves the top row at 0.
        if (eventTop < size && eventTop <= selection)
            topRow = eventTop;
    }
    FollowSlider();
    // This window is sent at once and does not go through the timer.
    if (!ListScrollOption())
        TwSLClient::SetWindow(variableId, uint16_t(topRow), uint16_t(std::max(rowsPerPage, 0)));
    return true;
}

bool CZYLSysVarItemList::LineUp(uint8_t* more)
{
    uint8_t ignored = 0;
    uint8_t& out = more ? *more : ignored;
    pixelOffset = 0;
    // With a selection, the step is possible while the selection can move within the page or the
    // page itself can move up. The out value tells the caller whether a further step up would
    // still move.
    const bool canMove = selectable ? (selection > topRow || topRow > 0) : topRow > 0;
    if (canMove) {
        if (selectable) {
            // The page moves only when the selection is already on its first row. With a top row
            // of 3, a selection of 3 takes both to 2, while a selection of 5 goes to 4 and the
            // page stays.
            if (selection <= topRow)
                --topRow;
            --selection;
            out = selection > 0;
        } else {
            --topRow;
            out = topRow > 0;
        }
        ArmWindowTimer(kItemListWindowDelayMs);
        FollowSlider();
        return true;
    }
    if (!wrap) {
        out = 0;
        return false;
    }
    out = 1;
    GoToBottomForWrap();
    return true;
}

// On the last page a step down goes to the first page only when the list
// wraps; otherwise it stops there, so a held key does not cycle.
bool CZYLSysVarItemList::LineDown(uint8_t* more)
{
    uint8_t ignored = 0;
    uint8_t& out = more ? *more : ignored;
    const int32_t maxTop = MaxTop();
    // Shared by both kinds of list for a step down from the last page. It sets out and gives the
    // return value, and GoToTopForWrap has already armed the timer and moved the slider.
    auto atLastPage = [&] {
        if (!wrap) {
            out = 0;
            return false;
        }
        out = 1;
        GoToTopForWrap();
        return true;
    };
    if (selectable) {
        // From the last row of the page, the page and the selection move down together. With a top
        // row of 3 and 5 rows per page that is row 7, and the step gives a top of 4 and a
        // selection of 8.
        if (selection >= topRow + rowsPerPage - 1) {
            if (topRow < maxTop) {
                ++topRow;
                ++selection;
                out = selection != rowCount - 1;
            } else if (topRow == maxTop) {
                return atLastPage();
            } else {
                out = 0;
                return false;
            }
        } else if (selection >= rowCount - 1) {
            // A selection on the last row of a list shorter than a page stops here, whether or not
            // the list wraps.
            out = 0;
            return false;
        } else {
            ++selection;
            out = selection != rowCount - 1;
        }
    } else {
        if (topRow < maxTop) {
            ++topRow;
            out = topRow < maxTop;
        } else if (topRow == maxTop) {
            return atLastPage();
        } else {
            // Reached when maxTop is below the top row, as with 3 rows and 5 per page, where
            // maxTop is -2 and there is nothing to scroll.
            out = 0;
            return false;
        }
    }
    pixelOffset = 0;
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
    return true;
}

bool CZYLSysVarItemList::PageUp()
{
    pixelOffset = 0;
    if (topRow > 0) {
        // The page and the selection move by the same amount, each stopping at 0. With 5 rows per
        // page, a top of 7 and a selection of 9 become 2 and 4, and the next call makes both 0.
        topRow = std::max(topRow - rowsPerPage, 0);
        if (selectable)
            selection = std::max(selection - rowsPerPage, 0);
    } else if (selectable && selection >= 1) {
        selection = 0;
    } else {
        return false;
    }
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
    return true;
}

bool CZYLSysVarItemList::PageDown()
{
    pixelOffset = 0;
    const int32_t maxTop = MaxTop();
    if (topRow < maxTop) {
        // The last page is always a full one. With 12 rows and 5 per page maxTop is 7, so a top of
        // 4 and a selection of 6 become 7 and 11. A further call has nothing left to move and
        // returns false.
        topRow = std::min(topRow + rowsPerPage, maxTop);
        if (selectable)
            selection = std::min(selection + rowsPerPage, rowCount - 1);
    } else if (selectable && selection < rowCount - 1) {
        selection = rowCount - 1;
    } else {
        return false;
    }
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
    return true;
}

bool CZYLSysVarItemList::Top()
{
    pixelOffset = 0;
    // Only the top row decides: on the first page the call returns false and leaves the selection
    // as it is.
    if (topRow == 0)
        return false;
    topRow = 0;
    if (selectable)
        selection = 0;
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
    return true;
}

bool CZYLSysVarItemList::Bottom()
{
    pixelOffset = 0;
    const int32_t maxTop = MaxTop();
    if (topRow >= maxTop)
        return false;
    topRow = maxTop;
    if (selectable)
        selection = rowCount - 1;
    ArmWindowTimer(kItemListWindowDelayMs);
    FollowSlider();
    return true;
}

bool CZYLSysVarItemList::ScrollTo(int32_t row)
{
    bool changed = false;
    if (row < topRow) {
        pixelOffset = 0;
        topRow = row;
        changed = true;
    } else if (row >= topRow + rowsPerPage) {
        // Scrolls just far enough to make the row the last one on the page: row 12 with 5 rows per
        // page gives a top of 8, showing rows 8 to 12.
        topRow = std::max(row - rowsPerPage + 1, 0);
        changed = true;
    }
    if (selectable && selection != row) {
        selection = row;
        changed = true;
    }
    if (changed) {
        ArmWindowTimer(QuickWindowPlatform() ? 0 : kItemListWindowDelayMs);
        FollowSlider();
    }
    return changed;
}

bool CZYLSysVarItemList::SetSelection(int32_t row)
{
    if (rowCount == 0 || row < 0 || row >= rowCount)
        return false;
    // The slider is set here as well because ScrollTo leaves it alone when the row is already in
    // view and selected.
    if (linkedSlider && row >= linkedSlider->minValue && row <= linkedSlider->maxValue)
        linkedSlider->listPosition = row;
    ScrollTo(row);
    return true;
}

bool CZYLSysVarItemList::MoveSelection(int32_t delta)
{
    // The sum is formed in 64 bits so that a large delta cannot overflow before the range check.
    const int64_t target = int64_t{selection} + delta;
    if (rowCount == 0 || target < 0 || target >= rowCount)
        return false;
    ScrollTo(int32_t(target));
    return true;
}

int32_t CZYLSysVarItemList::RowTop(int32_t row, int32_t elementTop) const
{
    // With the element at 10, a first row offset of 25, no pixel offset, rows 20 high and a top
    // row of 4, row 6 starts at 10 + 25 + 40 = 75.
    return elementTop + firstRowOffset + pixelOffset + (row - topRow) * rowHeight;
}

int32_t CZYLSysVarItemList::RowAt(int32_t y) const
{
    const int32_t offset = y - button->y - firstRowOffset - pixelOffset;
    if (offset < 0)
        return -1;
    // The result can lie past the last row, so callers must check it against rowCount, as
    // SelectRow does.
    return offset / rowHeight + topRow;
}

int32_t CZYLSysVarItemList::LastFullyVisibleRow() const
{
    // A button 200 high with 25 kept free at each end has room for five rows of 30. With a top row
    // of 4 the last of them is row 8, or the last row of the list if that comes first.
    const int32_t rows = (button->height - firstRowOffset - bottomReserve - pixelOffset) / rowHeight;
    return std::min(rows + topRow - 1, rowCount - 1);
}

bool CZYLSysVarItemList::SelectRow(int32_t row, bool sendCommands)
{
    uint16_t length = 0;
    // The length itself is not used; the call only checks that the store has this element, so a
    // row that is not there cannot be pressed.
    if (row < 0 || row >= rowCount || TwSvDbGetLength(variableId, uint16_t(row), &length) != 0)
        return false;
    pressed = true;
    if (selectable) {
        if (pixelOffset > 0 && row < topRow) {
            pixelOffset = 0;
            topRow = row;
            ArmWindowTimer(kItemListWindowDelayMs);
        } else if (pixelOffset < 0 && row == topRow) {
            pixelOffset = 0;
        }
        // A row that is cut off at the bottom moves the page down by one row, unless the last page
        // is already showing.
        if (row > LastFullyVisibleRow() && topRow < rowCount - rowsPerPage) {
            ++topRow;
            ArmWindowTimer(kItemListWindowDelayMs);
        }
        selection = row;
    }
    pressedRow = row;
    // The position goes out after the adjustments above, and the select commands follow it, so
    // both carry the new top row.
    TwSLClient::ReportPosition(variableId, uint16_t(std::max(selection, 0)), uint16_t(topRow));
    if (sendCommands)
        SendSelectCommands(row, commandA, commandB);
    return true;
}

bool CZYLSysVarItemList::PressAt(int32_t x, int32_t y)
{
    if (x < button->x || x >= button->x + button->width || y < button->y || y >= button->y + button->height)
        return false;
    const int32_t row = RowAt(y);
    if (!SelectRow(row, true))
        return false;
    // Linked lists take over the row without sending commands, so one press sends one set of them.
    // A follower that does not have the row refuses it, and the press still counts.
    for (CZYLSysVarItemList* follower : linkedLists)
        follower->SelectRow(row, false);
    return true;
}

bool CZYLSysVarItemList::EndPress()
{
    const bool was = pressed;
    pressed = false;
    pressedRow = -1;
    for (CZYLSysVarItemList* follower : linkedLists) {
        follower->pressed = false;
        follower->pressedRow = -1;
    }
    return was;
}

bool CZYLSysVarItemList::SelectCurrent()
{
    if (!selectable || selection < 0 || selection >= rowCount)
        return false;
    TwSLClient::ReportPosition(variableId, uint16_t(selection), uint16_t(topRow));
    return SendSelectCommands(selection, commandA, commandB);
}

bool CZYLSysVarItemList::RunCommand(uint8_t a, uint16_t b)
{
    if (!selectable || selection < 0 || selection >= rowCount)
        return false;
    return SendSelectCommands(selection, a, b);
}

bool CZYLSysVarItemList::SendSelectCommands(int32_t row, uint8_t a, uint16_t b)
{
    // 255 is the default of commandA and means that no command is assigned.
    if (a == 255)
        return false;
    const uint8_t node = button->commandNode;
    const uint16_t rowValue = uint16_t(row), top = uint16_t(topRow);
    for (const BindingValueItem& item : valueItems) {
        // An item with this flag sends the row number; the others send the fixed bytes read from
        // the record.
        const bool carriesValue = (item.flags & kValueItemCarriesValue) != 0;
        const TwDcItem out{item.kind, uint8_t(item.length),
                           carriesValue ? reinterpret_cast<const uint8_t*>(&rowValue) : item.data.data()};
        TwDcClntAddValue(node, a, b, &out);
    }
    const TwDcItem topItem{kSelectTopKind, kSelectTopLength, reinterpret_cast<const uint8_t*>(&top)};
    TwDcClntAddValue(node, a, b, &topItem);
    // The flush comes last so that the value items and the top row go out in the same batch.
    TwDcClntFlush(transport, node, a, b);
    return true;
}

// The most specific look of a row: pressed, then marked and selected, then
// selected, then marked. (Taken in the order "selected, marked, marked and
// selected", the combined part could never show.)
const ItemListPart* CZYLSysVarItemList::RowPart(int32_t row) const
{
    const bool isSelected = selectable && row == selection;
    const bool isMarked =
        marking && std::find(markedRows.begin(), markedRows.end(), uint32_t(row)) != markedRows.end();
    const ItemListPart* part = nullptr;
    // A role without a part in the record does not end the search: a pressed row that has no
    // pressed part goes on to the selected and marked looks and finally to the normal one.
    if (pressed && row == pressedRow)
        part = Part(kItemRowPressed);
    if (!part && isSelected && isMarked)
        part = Part(kItemRowMarkedSelected);
    if (!part && isSelected)
        part = Part(kItemRowSelected);
    if (!part && isMarked)
        part = Part(kItemRowMarked);
    return part ? part : Part(kItemRowNormal);
}

void CZYLSysVarItemList::DrawRowContent(host::HDC dc, const CDataFile* program, const host::RECT& row,
                                        const host::RECT* clip, const ItemListPart* part, int32_t index, bool lit,
                                        bool animate, CRemoteView* view)
{
    bool isInteger = false;
    int32_t integer = 0;
    const std::u16string text = RowText(variableId, index, &isInteger, &integer);
    // Only integer rows can become images, since the number picks the image pair. The row's
    // rectangle takes the place of the button's, so the image is aligned within its row.
    if (isInteger && displayKind == 1 && linkedImageList) {
        linkedImageList->Draw(dc, program, row, clip, lit, integer);
        return;
    }
    if (text.empty())
        return;
    host::RECT area = row;
    if (part) {
        area.left += part->insetLeft;
        area.top += part->insetTop;
        area.right -= part->insetRight;
        area.bottom -= part->insetBottom;
    }
    const bool isSelected = selectable && index == selection;
    const bool scrolls = button->DrawLabel(dc, text.data(), int32_t(text.size()), area,
                                           pressed && index == pressedRow, isSelected && animate, clip);
    // All rows share the button's one animation, so only the selected row may start or stop it.
    // Otherwise the next short row drawn would stop the scrolling of a long selected text.
    if (!isSelected || !view)
        return;
    if (scrolls)
        view->StartAnimation(button);
    else
        view->StopAnimation(button);
}

void CZYLSysVarItemList::Draw(host::HDC dc, const CDataFile* program, const host::RECT& element,
                              const host::RECT* clip, bool animate, CRemoteView* view)
{
    CDisplayImage* sheet = program ? program->Image(button->image) : nullptr;
    const int32_t border = int32_t(button->borderWidth);
    const int32_t bottom = element.bottom - bottomReserve - (ListScrollOption() ? rowHeight : 0);
    auto drawPart = [&](const ItemListPart* part, int32_t x, int32_t y) {
        if (sheet && part && part->w > 0 && part->h > 0)
            sheet->Draw(dc, x, y, clip, part->w, part->h, part->srcX, part->srcY, kDrawNatural);
    };
    int32_t row = topRow;
    // A positive pixel offset moves the rows down and uncovers part of the row above the top row,
    // so drawing starts one row earlier.
    if (pixelOffset >= 1 && topRow >= 1)
        --row;
    int32_t top = RowTop(row, element.top);
    // A row is drawn only if its full height fits above the bottom reserve.
    for (; row < rowCount && top + rowHeight <= bottom; ++row, top += rowHeight) {
        const host::RECT rect{element.left, top, element.right, top + rowHeight};
        host::RECT meets;
        if (clip && !host::IntersectRect(&meets, rect, *clip))
            continue;
        const ItemListPart* part = RowPart(row);
        const bool isSelected = selectable && row == selection;
        if (isSelected)
            selectedRowRect = rect;
        drawPart(part, rect.left + border, rect.top + border);
        // The lit state reaches linked images as their pressed state, so marked and pressed rows
        // with a part of their own use it as well as the selected one.
        const bool lit = isSelected || part != Part(kItemRowNormal);
        DrawRowContent(dc, program, rect, clip, part, row, lit, animate, view);
    }
    // The space below the last row is filled with empty normal rows, so a short list still covers
    // its area.
    for (; top + rowHeight <= bottom; top += rowHeight)
        drawPart(Part(kItemRowNormal), element.left + border, top + border);
    if (!button->focused || !(button->engaged || PlatformCode() == 12))
        return;
    for (const auto& [role, lit, direction] : {std::tuple{kItemRowArrowUp, kItemRowArrowUpLit, kNavUp},
                                              std::tuple{kItemRowArrowDown, kItemRowArrowDownLit, kNavDown}}) {
        const ItemListPart* place = Part(role);
        const ItemListPart* look = button->navDirection == direction && Part(lit) ? Part(lit) : place;
        // For an arrow, srcX and srcY of the plain part also serve as its place within the
        // element. The lit part supplies only its own source area and size, so both looks appear
        // at the same spot.
        if (place && look && sheet)
            sheet->Draw(dc, element.left + place->srcX, element.top + place->srcY, clip, look->w, look->h, look->srcX,
                        look->srcY, kDrawNatural);
    }
}

std::unique_ptr<CZYLSysVarItemList> MakeItemListBinding(CDisplayButton* owner, const BindingRecordView& record)
{
    const BindingFieldReader fields(record);
    if (!fields.Has(0, kItemListRecordSize))
        return nullptr;
    const uint64_t partBytes = fields.U32(60), valueBytes = fields.U32(64);
    // The first check has to pass before the subtraction is evaluated; only then is it certain
    // that the fixed fields and the parts fit in the record and the result cannot wrap below zero.
    if (!fields.Has(kItemListRecordSize, partBytes) || valueBytes > fields.Size() - kItemListRecordSize - partBytes)
        return nullptr;
    auto list = std::make_unique<CZYLSysVarItemList>(owner, record.variableId);
    // Row heights are divided by here and in hit testing, so a stored 0 or negative height becomes
    // 1.
    list->rowHeight = std::max<int32_t>(fields.I32(12), 1);
    list->listNumber = fields.U32(16);
    list->transport = fields.U32(24);
    list->commandA = uint8_t(fields.U32(28));
    list->commandB = uint16_t(fields.U32(32));
    list->selectable = fields.U32(36) != 0;
    list->wrap = fields.U32(40) != 0;
    list->displayKind = fields.U32(44);
    for (uint64_t at = kItemListRecordSize; at + kItemListPartBytes <= kItemListRecordSize + partBytes;
         at += kItemListPartBytes) {
        ItemListPart part{fields.U32(at),      fields.I32(at + 4),  fields.I32(at + 8),
                          fields.I32(at + 12), fields.I32(at + 16), fields.I32(at + 20),
                          fields.I32(at + 24), fields.I32(at + 28), fields.I32(at + 32)};
        if (part.role >= kItemListRoles)
            continue;
        // If a role occurs twice, the first part keeps it; later ones are stored but Part does not
        // return them.
        if (list->roleIndex[part.role] < 0)
            list->roleIndex[part.role] = int32_t(list->rowParts.size());
        list->rowParts.push_back(part);
    }
    auto height = [&](uint32_t role) {
        const int32_t index = list->roleIndex[role];
        return index < 0 ? 0 : std::max(list->rowParts[size_t(index)].h, 0);
    };
    if (height(kItemRowArrowUpLit) > 0)
        list->firstRowOffset = height(kItemRowArrowUpLit) + kItemListArrowGap;
    if (height(kItemRowArrowDownLit) > 0)
        list->bottomReserve = height(kItemRowArrowDownLit) + kItemListArrowGap;
    const int32_t up = height(kItemRowArrowUp), down = height(kItemRowArrowDown);
    // With a button 200 high and arrows of 20 each, 200 - 20 - 20 - 5 leaves 155, which gives 5
    // rows of 30. The minimum of 1 below keeps paging moving even when the arrows use up the whole
    // height.
    const int32_t usable = (up || down) ? owner->height - up - down - kItemListArrowGap : owner->height;
    list->rowsPerPage = std::max(usable / list->rowHeight, 1);
    if (g_testMode)
        list->rowCount = kItemListTestRows;
    constexpr uint32_t kValueItemKind = 3, kValueItemLength = 2;
    // The value items are located from the end of the record, so their start does not depend on
    // how many parts were read.
    list->valueItems =
        ReadBindingValueItems(fields, fields.Size() - valueBytes, valueBytes, kValueItemKind, kValueItemLength);
    return list;
}
