// The page view's presenter of a scrolling list of display-program items.
//
// When a page shows a "%SCROLLINGLIST%" element, the view attaches its one
// CScrollingListView to the list the element names, over the element's
// rectangle. The list view then draws the visible rows into the view's back
// buffer (it is no window of its own), takes presses by row and moves by
// line, page or to either end at the request of the "SCROLLINGLIST"
// keyword. A selectable list moves a selection through the rows; any other
// list moves only its first visible row.
//
// UI thread only; a processor command sent for an item completes on the
// timer thread, whose callback only posts to the view.
#pragma once

#include "host/gdi.h"

#include <cstdint>

class CDataFile;
class CRemoteView;
class CScrollingList;
class CScrollingListItem;

class CScrollingListView {
public:
    explicit CScrollingListView(CRemoteView* owner) : owner_(owner) {}
    virtual ~CScrollingListView() = default;
    CScrollingListView(const CScrollingListView&) = delete;
    CScrollingListView& operator=(const CScrollingListView&) = delete;

    // Attaches list (of the owner's program) over the area, at its first
    // row; macroFlag is what the items' macros get as their wait switch.
    void Init(CScrollingList* list, int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t macroFlag);
    void Detach();
    bool IsAttached() const { return list_ != nullptr; }

    // Each returns whether something changed; more (may be null) tells
    // whether the list can go on in that direction.
    bool LineUp(uint8_t* more);
    bool LineDown(uint8_t* more);
    bool PageUp();
    bool PageDown();
    bool Top();
    bool Bottom();

    // A press at (x, y) of the view: false when it misses the rows.
    bool PressAt(int32_t x, int32_t y);
    // Presses the selected row of a selectable list.
    bool SelectCurrent();
    // Sounds, highlights and runs the row's item: its command text, else its
    // action. False when the command text was handled (or no item is
    // there), true when the action ran.
    bool Press(int32_t row);
    void ClearPressedRow() { pressedRow_ = -1; }

    // Draws the visible rows, within clip when given.
    void Draw(host::HDC dc, const host::RECT* clip);
    // One row at rowRect; row -1 draws an empty row's background only.
    void DrawRow(int32_t row, host::HDC dc, const host::RECT& rowRect, bool pressed, bool selected,
                 const host::RECT* clip);

    // Completion of a processor command sent for an item; context is the
    // owning view.
    static void SendDone(void* context);

    const CScrollingList* List() const { return list_; }
    host::RECT Area() const { return host::RECT{left_, top_, right_, bottom_}; }
    int32_t RowsPerPage() const { return rowsPerPage_; }
    int32_t TopRow() const { return topRow_; }
    int32_t Selection() const { return selection_; }
    int32_t PressedRow() const { return pressedRow_; }
    bool Selectable() const { return selectable_; }

private:
    int32_t Count() const;
    int64_t MaxTop() const;
    int32_t RowHeight() const;
    const CScrollingListItem* ItemAt(int32_t row) const;
    void RepaintNow();
    bool PressItem(const CScrollingListItem& item, int32_t row, CDataFile& program);
    void RunItemAction(const CScrollingListItem& item);
    void SendRadioCode(uint32_t code);
    void DrawTexts(const CScrollingListItem& item, host::HDC dc, const host::RECT& rowRect, uint32_t state);

    CScrollingList* list_ = nullptr;
    int32_t left_ = 0;
    int32_t top_ = 0;
    int32_t right_ = 0;
    int32_t bottom_ = 0;
    CRemoteView* owner_;
    int32_t rowsPerPage_ = 1;
    int32_t topRow_ = 0;
    bool selectable_ = false;
    int32_t selection_ = 0;
    int32_t pressedRow_ = -1;
    uint8_t macroFlag_ = 0;
    bool pressing_ = false;
};
