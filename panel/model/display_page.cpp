#include "panel/model/display_page.h"

#include "panel/model/data_file.h"
#include "panel/model/display_button.h"

bool CDisplayPage::Load(const FileReader& file, uint64_t offset, CDataFile* owner)
{
    if (!file.Contains(offset, kPageRecordHeadSize))
        return false;
    const uint32_t elementCount = file.U32(offset + 20);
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

    maxLayer = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const CDisplayButton* button = owner->Button(elements[i]);
        if (button && !button->IsHardKey() && button->layer > maxLayer)
            maxLayer = button->layer;
    }
    return true;
}
