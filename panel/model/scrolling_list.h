// The scrolling lists of the display program and their items, as loaded.
#pragma once

#include "panel/model/record_reader.h"

#include <cstdint>

inline constexpr uint32_t kListRecordHeadSize = 176;
inline constexpr uint32_t kListItemRecordHeadSize = 44;

// List flags (+8).
inline constexpr uint32_t kListSelectable = 1u << 0;
inline constexpr uint32_t kListFillEmptyRows = 1u << 1;
inline constexpr uint32_t kListWrapUp = 1u << 2;

// Item flags (+4).
inline constexpr uint32_t kItemFlagSilent = 1u << 1;

// Row states, the index of the per-state tables.
enum ListRowState : uint32_t { kRowNormal = 0, kRowSelected = 1, kRowPressed = 2 };

// The font key of a list font word: bits 0-5 face, 6-15 size, 16 bold,
// 17 italic, 18 underline.
uint32_t ListFontKey(uint32_t fontWord);

class CScrollingListItem {
public:
    CScrollingListItem() = default;
    CScrollingListItem(const CScrollingListItem&) = delete;
    CScrollingListItem& operator=(const CScrollingListItem&) = delete;

    // False when the record or one of its three texts reaches outside the
    // file.
    bool Load(const FileReader& file, uint64_t offset);

    uint32_t flags = 0;
    uint32_t actionKind = 0;
    RecordText label;
    RecordText secondText;
    uint32_t actionParam = 0xFFFFFFFFu;
    int32_t macro = -1;
    RecordText commandText;
    int32_t sound = 0;
    int32_t icon = -1;
    int32_t pressedIcon = -1;
};

class CScrollingList {
public:
    CScrollingList() = default;
    virtual ~CScrollingList() = default;
    CScrollingList(const CScrollingList&) = delete;
    CScrollingList& operator=(const CScrollingList&) = delete;

    // False when the record or its item order reaches outside the file.
    bool Load(const FileReader& file, uint64_t offset);

    uint32_t textHAlign = 0;
    uint32_t unusedAlign = 0;
    uint32_t arrangement = 0;
    uint32_t iconVAlign = 0;
    uint32_t iconHAlign = 0;
    uint32_t labelFontKey = 0;
    uint32_t secondFontKey = 0;
    int32_t rowImage[3] = {-1, -1, -1};
    // Label dx, dy for the three states, then the second text's, then the
    // icon's.
    int32_t offsets[18] = {};
    uint32_t rightInset = 0;
    uint32_t labelColour[3] = {};
    uint32_t secondColour[3] = {};
    // Indexes into the item array in display order; an index that names no
    // item is kept as it stands and means no item.
    RecordU32Array itemIndexes;
    uint32_t count = 0;
    uint32_t rowHeight = 0;
    bool selectable = false;
    bool fillEmptyRows = false;
    bool wrapUp = false;
    uint8_t commandNode = 0xFF;
};
