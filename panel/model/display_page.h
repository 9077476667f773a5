// One page of the display program: its element list, background and
// default transition as loaded.
#pragma once

#include "panel/model/record_reader.h"

#include <cstdint>

class CDataFile;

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
