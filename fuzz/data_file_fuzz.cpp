// Loads arbitrary bytes as a display program and, when they are accepted,
// reads every view the loader hands out, so that an offset it accepted but
// did not bound shows up as an out-of-bounds read.
#include "panel/model/data_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

uint32_t TouchText(const RecordText& text)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < text.size(); ++i)
        sum += text[i];
    return sum;
}

uint32_t TouchBytes(std::span<const uint8_t> bytes)
{
    return bytes.empty() ? 0 : bytes.front() + bytes.back();
}

uint32_t TouchProgram(const CDataFile& file)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < file.ButtonCount(); ++i) {
        const CDisplayButton* button = file.Button(i);
        sum += TouchText(button->label) + TouchText(button->commandText);
        BindingRecordWalker walker = button->BindingRecords();
        BindingRecordView record;
        while (walker.Next(&record))
            sum += TouchBytes(record.bytes);
        sum += walker.Damaged() ? 1 : 0;
    }
    for (uint32_t i = 0; i < file.PageCount(); ++i) {
        const CDisplayPage* page = file.Page(i);
        for (uint32_t e = 0; e < page->count; ++e)
            sum += file.Button(page->elements[e]) ? 1 : 0;
    }
    for (uint32_t i = 0; i < file.ImageCount(); ++i) {
        const CDisplayImage* image = file.Image(i);
        sum += TouchBytes({image->data, image->size}) + (image->HasCompleteData() ? 1 : 0);
    }
    for (uint32_t i = 0; i < file.ListCount(); ++i) {
        const CScrollingList* list = file.List(i);
        for (uint32_t r = 0; r < list->count; ++r) {
            const CScrollingListItem* item = file.Item(list->itemIndexes[r]);
            if (item)
                sum += TouchText(item->label) + TouchText(item->secondText) + TouchText(item->commandText);
        }
    }
    for (uint32_t i = 0; i < file.SoundCount(); ++i)
        sum += TouchBytes(file.Sound(i).wav);
    for (uint32_t i = 0; i < file.MacroCount(); ++i)
        sum += TouchBytes(file.Macro(i));
    for (uint32_t i = 0; i < file.IoCommandCount(); ++i)
        sum += TouchBytes(file.IoCommand(i));
    sum += TouchBytes(file.Settings());
    if (const CControllerConnection* connection = file.Connection())
        sum += connection->GetPort() + static_cast<uint32_t>(connection->RelayUidText().size());
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CDataFile file;
    if (file.LoadBytes(std::vector<uint8_t>(data, data + size))) {
        volatile uint32_t sink = TouchProgram(file);
        (void)sink;
    }
    file.Close();
    return 0;
}
