// A picture fetched for a variable, fitted into the button, with its
// animation frames.
#pragma once

#include "panel/model/fetched_image_cache.h"
#include "panel/model/zyl_sys_var.h"

#include <memory>

class CDisplayButton;

inline constexpr uint64_t kImageRecordSize = 16;

// How the picture is fitted into the button's inner area.
enum ImageFitMode : uint32_t {
    kFitCut = 0,
    kFitGrow = 1,
    kFitStretch = 2,
};

class CZYLSysVarImage : public CZYLSysVar {
public:
    CZYLSysVarImage(CDisplayButton* owner, uint16_t id, uint32_t mode)
        : CZYLSysVar(kSysVarImage, id), button(owner), fitMode(mode)
    {
    }

    // The next frame; after the last one (and without frames) the first.
    void Step() { frame = (frameCount == 0 || frame + 1 >= frameCount) ? 0 : frame + 1; }
    // The cache's picture for this variable and frame, or null.
    CDisplayImage* GetPicture(CFetchedImageCache& cache) const;

    CDisplayButton* button;
    uint32_t fitMode;
    uint32_t frame = 0;
    uint32_t frameCount = 0;
};

std::unique_ptr<CZYLSysVarImage> MakeImageBinding(CDisplayButton* owner, const BindingRecordView& record);

// Where pictures for image bindings come from: the main window's cache, or
// (for views without a main window) one of the process's own.
CFetchedImageCache& BindingPictureCache();
