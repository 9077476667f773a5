/*
 * Builds an image binding from a record and asks a picture cache for its current frame, sized to
 * the button's area inside the border.
 */
#include "panel/model/zyl_sys_var_image.h"

#include "panel/model/display_button.h"
#include "platform/platform.h"
#include "shell/main_window.h"

CDisplayImage* CZYLSysVarImage::GetPicture(CFetchedImageCache& cache) const
{
    // The border is taken off both sides: a button 100 wide with a border of 4 asks for 92.
    const int32_t border = int32_t(button->borderWidth);
    return cache.GetFetchedImage(variableId, fitMode, button->width - 2 * border, button->height - 2 * border, frame);
}

std::unique_ptr<CZYLSysVarImage> MakeImageBinding(CDisplayButton* owner, const BindingRecordView& record)
{
    const BindingFieldReader fields(record);
    if (!fields.Has(0, kImageRecordSize))
        return nullptr;
    return std::make_unique<CZYLSysVarImage>(owner, record.variableId, fields.U32(12));
}

CFetchedImageCache& BindingPictureCache()
{
    if (g_platform && g_platform->mainWindow)
        return g_platform->mainWindow->FetchedImages();
    static CFetchedImageCache own;
    return own;
}
