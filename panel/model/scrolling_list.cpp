/*
 * Fills a scrolling list and its items from their records in the display program. Each loader
 * tests the record's extent before reading and assigns members only after the last test, so a
 * failed load leaves the object as it was. Texts and the item order are not copied but point into
 * the file's bytes, which must outlive the objects.
 */
#include "panel/model/scrolling_list.h"

#include "panel/model/font_key.h"

uint32_t ListFontKey(uint32_t fontWord)
{
    const uint32_t face = fontWord & 0x3F;
    // The file's ten bits reach 1023, while the key has eight for the size; an unclamped value
    // would spill into the face bits.
    const uint32_t size = ClampFontSize((fontWord >> 6) & 0x3FF);
    // Italic is bit 17 and underline bit 18 here, the reverse of the argument order. 0x10302 is
    // face 2, size 12, bold, and becomes key 0x020C0001.
    return MakeFontKey(face, size, fontWord & (1u << 16), fontWord & (1u << 18), fontWord & (1u << 17));
}

bool CScrollingListItem::Load(const FileReader& file, uint64_t offset)
{
    if (!file.Contains(offset, kListItemRecordHeadSize))
        return false;
    const uint64_t labelStart = offset + kListItemRecordHeadSize;
    // The stored unit counts only place the next text, and Text finds each end by its terminator.
    // A count of 6 puts the second text 12 bytes after the label. Widening before doubling keeps
    // large counts from wrapping.
    const uint64_t secondStart = labelStart + 2 * uint64_t{file.U32(offset + 32)};
    const uint64_t commandStart = secondStart + 2 * uint64_t{file.U32(offset + 36)};
    RecordText first, second, command;
    if (!file.Text(labelStart, &first) || !file.Text(secondStart, &second) || !file.Text(commandStart, &command))
        return false;
    flags = file.U32(offset + 4);
    actionKind = file.U32(offset + 8);
    sound = file.I32(offset + 12);
    macro = file.I32(offset + 16);
    icon = file.I32(offset + 20);
    pressedIcon = file.I32(offset + 24);
    actionParam = file.U32(offset + 28);
    label = first;
    secondText = second;
    commandText = command;
    return true;
}

bool CScrollingList::Load(const FileReader& file, uint64_t offset)
{
    if (!file.Contains(offset, kListRecordHeadSize))
        return false;
    const uint32_t itemCount = file.U32(offset + 4);
    // Tests the extent of the index array only; the index values themselves are not checked here.
    if (!file.Contains(offset + kListRecordHeadSize, 4 * uint64_t{itemCount}))
        return false;
    const uint32_t listFlags = file.U32(offset + 8);
    selectable = listFlags & kListSelectable;
    fillEmptyRows = listFlags & kListFillEmptyRows;
    wrapUp = listFlags & kListWrapUp;
    for (uint32_t state = 0; state < 3; ++state) {
        labelColour[state] = file.U32(offset + 24 + 4 * state);
        secondColour[state] = file.U32(offset + 36 + 4 * state);
        rowImage[state] = file.I32(offset + 100 + 4 * state);
    }
    labelFontKey = ListFontKey(file.U32(offset + 48));
    secondFontKey = ListFontKey(file.U32(offset + 52));
    const uint32_t alignments = file.U32(offset + 56);
    // Five three-bit fields packed from the lowest bit up: 0x88 gives textHAlign 0, unusedAlign 1
    // and arrangement 2.
    textHAlign = alignments & 7;
    unusedAlign = (alignments >> 3) & 7;
    arrangement = (alignments >> 6) & 7;
    iconVAlign = (alignments >> 9) & 7;
    iconHAlign = (alignments >> 12) & 7;
    for (uint32_t i = 0; i < 18; ++i)
        offsets[i] = file.S16(offset + 60 + 2 * i);
    rowHeight = file.U32(offset + 96);
    rightInset = file.U32(offset + 112);
    commandNode = file.U8(offset + 116);
    count = itemCount;
    itemIndexes = RecordU32Array(file.At(offset + kListRecordHeadSize), itemCount);
    return true;
}
