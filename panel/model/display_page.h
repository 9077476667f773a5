// One page of the display program: its element list, background and
// default transition, the element under a point or behind a hard key, and
// on arrow-key devices the focused element and the focus links.
//
// The topmost element is the last one in the list. UI thread only.
#pragma once

#include "panel/model/record_reader.h"

#include <cstdint>

class CDataFile;
class CDisplayButton;

inline constexpr uint32_t kPageRecordHeadSize = 24;

// Background placement word (+12).
inline constexpr uint32_t kPlacementTiled = 1;
inline constexpr uint32_t kPlacementCentred = 2;
inline constexpr uint32_t kPlacementColourKey = 1u << 31;

class CDisplayPage {
public:
    CDisplayPage() = default;
    CDisplayPage(const CDisplayPage&) = delete;
    CDisplayPage& operator=(const CDisplayPage&) = delete;

    // Takes the fields of the page record at offset and the highest layer
    // of its elements, whose buttons dataFile must hold already. False when
    // the record or its element list reaches outside the file.
    bool Load(const FileReader& file, uint64_t offset, CDataFile* dataFile);

    // The button at position index of the element list; null when index is
    // past the list or names no button.
    CDisplayButton* ElementAt(uint32_t index) const;

    // The focused element; null on a page without elements or where nothing
    // could take the focus.
    CDisplayButton* GetFocusedButton() const;
    // The topmost hard-key element whose key code is code, or null.
    CDisplayButton* FindKeyButton(uint32_t code) const;
    // The topmost visible, enabled element of layer under (x, y): its last
    // column hits, its last row does not.
    CDisplayButton* HitTest(int32_t x, int32_t y, uint32_t layer) const;
    // Computes the four focus neighbours of every element.
    void BuildNavigation();
    // Focuses button (which must be on the page), or with null the first
    // element that can take the focus.
    void SetFocus(CDisplayButton* button);
    // Moves the focus to the element whose centre lies nearest to the centre
    // of the rectangle.
    void FocusNearest(int32_t left, int32_t top, int32_t right, int32_t bottom);

    uint32_t count = 0;
    uint32_t maxLayer = 0;
    // Indexes into the button array, bottom-most first; an index that names
    // no button is kept as it stands and means no element.
    RecordU32Array elements;
    CDataFile* dataFile = nullptr;
    uint32_t backgroundColour = 0;
    int32_t backgroundImage = -1;
    uint32_t placement = 0;
    uint32_t placementCopy = 0;
    uint32_t defaultTransition = 0;
    uint32_t focusIndex = 0;
};
