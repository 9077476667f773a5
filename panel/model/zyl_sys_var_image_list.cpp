/*
 * Reads image pairs from a binding record and draws the image that a value picks from them. The
 * factory checks the lengths before it reads any pair, and Draw then looks up the pair, takes its
 * normal or pressed image and places it in the button.
 */
#include "panel/model/zyl_sys_var_image_list.h"

#include "panel/model/data_file.h"
#include "panel/model/display_button.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kPairBytes = 8;

} // namespace

ImageListEntry CZYLSysVarImageList::GetEntry(int64_t i) const
{
    if (i < 0 || uint64_t(i) >= entries.size())
        return {0, 0};
    return entries[size_t(i)];
}

void CZYLSysVarImageList::Draw(host::HDC dc, const CDataFile* program, const host::RECT& buttonRect,
                               const host::RECT* clip, bool pressed, int32_t value) const
{
    if (!program || value < 0 || uint64_t(value) >= entries.size())
        return;
    const ImageListEntry& entry = entries[size_t(value)];
    // A pressed image of -1 falls back to the normal one, so the pair {7, -1} shows image 7 in
    // both states.
    const int32_t index = pressed && entry.pressedImage != -1 ? entry.pressedImage : entry.normalImage;
    CDisplayImage* image = index == -1 ? nullptr : program->Image(index);
    if (!image)
        return;
    const host::POINT at = PlaceButtonImage(*button, buttonRect, int32_t(image->width), int32_t(image->height),
                                            pressed && button->shape == kShapeBevel);
    image->Draw(dc, at.x, at.y, clip, -1, -1, -1, -1, kDrawNatural);
}

std::unique_ptr<CZYLSysVarImageList> MakeImageListBinding(CDisplayButton* owner, const BindingRecordView& record)
{
    const BindingFieldReader fields(record);
    if (!fields.Has(0, kImageListRecordSize))
        return nullptr;
    const uint64_t pairBytes = fields.U32(32);
    if (!fields.Has(kImageListRecordSize, pairBytes))
        return nullptr;
    auto binding = std::make_unique<CZYLSysVarImageList>(owner, record.variableId);
    binding->storedIndex = fields.I32(12);
    binding->testMode = g_testMode;
    // A remainder shorter than a pair is ignored: a length of 20 gives two pairs, read at 36 and
    // 44.
    for (uint64_t at = kImageListRecordSize; at + kPairBytes <= kImageListRecordSize + pairBytes; at += kPairBytes)
        binding->AddEntry(fields.I32(at), fields.I32(at + 4));
    return binding;
}
