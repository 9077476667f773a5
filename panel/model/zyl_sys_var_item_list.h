// A button shown as a list of rows held by a processor.
//
// The list client keeps the list subscribed and writes its elements into
// the store under (list id, row); this binding draws the visible rows,
// keeps a top row and a selection, scrolls by lines and pages, tells the
// list client which window it shows (once per burst of scrolling, after
// kItemListWindowDelayMs) and sends select commands through the
// batched-value client. A slider can be its scroll bar, other lists with
// the same list number follow its selection, and an image-list binding of
// the same button can show integer rows as images.
//
// Rows are laid out by one geometry for drawing and for hit testing: the
// first row starts kItemListArrowGap pixels below the lit up arrow (when
// there is one), moved by the partial-row offset, and the rows end above
// the lit down arrow's reserve.
//
// Entry points for the view and the keys: PressAt, EndPress, MoveSelection,
// SelectCurrent, SetSelection, the scroll operations, RunCommand,
// ApplyListUpdate, IsRowVisible and Draw.
//
// Threads: everything runs on the UI thread except WindowTimerCallback, on
// the timer thread. The window timer and the window it will report are
// shared under the binding's lock, which is never held while the list
// client is called.
#pragma once

#include "host/gdi_types.h"
#include "panel/model/zyl_sys_var.h"
#include "platform/critsect.h"

#include <array>
#include <memory>
#include <vector>

class CDataFile;
class CDisplayButton;
class CRemoteView;
class CZYLSysVarBargraph;
class CZYLSysVarImageList;

// The fixed fields end with the two area lengths at +60 and +64; the row
// parts start at +68.
inline constexpr uint64_t kItemListRecordSize = 68;
inline constexpr uint32_t kItemListPartBytes = 36;
inline constexpr uint32_t kItemListNone = 255;
inline constexpr uint32_t kItemListWindowDelayMs = 500;
inline constexpr int32_t kItemListArrowGap = 5;
inline constexpr int32_t kItemListTestRows = 100;
inline constexpr uint32_t kItemListTestElements = 823;
inline constexpr uint32_t kItemListRoles = 9;

enum ItemListRole : uint32_t {
    kItemRowNormal = 0,
    kItemRowPressed = 1,
    kItemRowSelected = 2,
    kItemRowMarked = 3,
    kItemRowMarkedSelected = 4,
    kItemRowArrowUp = 5,
    kItemRowArrowDown = 6,
    kItemRowArrowUpLit = 7,
    kItemRowArrowDownLit = 8,
};

struct ItemListPart {
    uint32_t role = 0;
    int32_t srcX = 0, srcY = 0, w = 0, h = 0;
    int32_t insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
};

// The window limits a list is configured with at the list client, by the
// element's transport.
struct ItemListFetchConfig {
    uint16_t limitBehind;
    uint16_t limitAhead;
    uint8_t batch;
    uint16_t elementTimeoutMs;
};
ItemListFetchConfig ItemListFetchConfigFor(uint32_t transport);

class CZYLSysVarItemList : public CZYLSysVar {
public:
    CZYLSysVarItemList(CDisplayButton* owner, uint16_t listId);
    ~CZYLSysVarItemList() override;

    // Configures the list at the list client (after the page subscribed it).
    void Subscribe();
    bool IsRowVisible(int32_t row) const { return topRow <= row && row < topRow + rowsPerPage; }
    bool ApplyListUpdate(int8_t statusFlags, uint16_t size, uint16_t eventSelection, uint16_t eventTop,
                         uint8_t eventBits, uint16_t first, uint16_t last, uint16_t changedCount,
                         const uint16_t* changed);

    bool LineUp(uint8_t* more);
    bool LineDown(uint8_t* more);
    bool PageUp();
    bool PageDown();
    bool Top();
    bool Bottom();
    bool ScrollTo(int32_t row);
    bool SetSelection(int32_t row);
    bool MoveSelection(int32_t delta);

    bool SelectRow(int32_t row, bool sendCommands);
    bool PressAt(int32_t x, int32_t y);
    bool EndPress();
    bool SelectCurrent();
    bool RunCommand(uint8_t a, uint16_t b);
    bool SendSelectCommands(int32_t row, uint8_t a, uint16_t b);
    void AddLinkedList(CZYLSysVarItemList* list) { linkedLists.push_back(list); }

    // The row under y (the button's coordinates), by the drawing's
    // geometry; -1 above the first row.
    int32_t RowAt(int32_t y) const;
    // The top of row in the element at elementTop.
    int32_t RowTop(int32_t row, int32_t elementTop) const;

    void Draw(host::HDC dc, const CDataFile* program, const host::RECT& element, const host::RECT* clip,
              bool animate, CRemoteView* view);

    static void WindowTimerCallback(uint32_t id, void* self);
    bool WindowTimerRunning() const;

    CDisplayButton* button;
    int32_t rowHeight = 1;
    uint8_t commandA = 255;
    uint16_t commandB = 0;
    uint32_t transport = 0;
    uint32_t listNumber = kItemListNone;
    std::array<int32_t, kItemListRoles> roleIndex{};
    int32_t selection = 0;
    std::vector<uint32_t> markedRows;
    int32_t pressedRow = -1;
    int32_t topRow = 0;
    int32_t pixelOffset = 0;
    int32_t rowCount = 0;
    int32_t rowsPerPage = 1;
    bool selectable = false;
    bool marking = true;
    bool wrap = false;
    bool pressed = false;
    std::vector<ItemListPart> rowParts;
    std::vector<BindingValueItem> valueItems;
    CZYLSysVarBargraph* linkedSlider = nullptr;
    CZYLSysVarImageList* linkedImageList = nullptr;
    host::RECT selectedRowRect{};
    std::vector<CZYLSysVarItemList*> linkedLists;
    uint32_t displayKind = 0;
    int32_t firstRowOffset = 0;
    int32_t bottomReserve = 0;

private:
    const ItemListPart* Part(uint32_t role) const;
    const ItemListPart* RowPart(int32_t row) const;
    int32_t MaxTop() const { return rowCount - rowsPerPage; }
    int32_t LastFullyVisibleRow() const;
    void ArmWindowTimer(uint32_t ms);
    void FollowSlider();
    void GoToTopForWrap();
    void GoToBottomForWrap();
    void DrawRowContent(host::HDC dc, const CDataFile* program, const host::RECT& row, const host::RECT* clip,
                        const ItemListPart* part, int32_t index, bool lit, bool animate, CRemoteView* view);

    mutable CritSect lock_;
    // Under lock_: the timer and the window it reports when it fires.
    uint32_t windowTimer_ = 0xFFFFFFFFu;
    int32_t pendingTop_ = 0;
    int32_t pendingRows_ = 0;
    int32_t pendingSelection_ = 0;
};

// Null when the sub-record is too short for its fields or its row parts.
std::unique_ptr<CZYLSysVarItemList> MakeItemListBinding(CDisplayButton* owner, const BindingRecordView& record);
