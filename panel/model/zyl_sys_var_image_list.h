// An image of the display program chosen by a variable's value: pair i of
// the list serves value i, its pressed image while the button is pressed.
#pragma once

#include "host/gdi_types.h"
#include "panel/model/zyl_sys_var.h"

#include <memory>
#include <vector>

class CDataFile;
class CDisplayButton;

// The pair list's length is at +32 and the pairs follow from +36.
inline constexpr uint64_t kImageListRecordSize = 36;

struct ImageListEntry {
    int32_t normalImage = -1;
    int32_t pressedImage = -1;
};

class CZYLSysVarImageList : public CZYLSysVar {
public:
    CZYLSysVarImageList(CDisplayButton* owner, uint16_t id) : CZYLSysVar(kSysVarImageList, id), button(owner) {}

    void AddEntry(int32_t normal, int32_t pressed) { entries.push_back({normal, pressed}); }
    // Pair i, or {0, 0} when i lies outside the list.
    ImageListEntry GetEntry(int64_t i) const;
    // The image of value inside buttonRect by the button's image alignment;
    // nothing for a value outside the list or an image of -1.
    void Draw(host::HDC dc, const CDataFile* program, const host::RECT& buttonRect, const host::RECT* clip,
              bool pressed, int32_t value) const;

    CDisplayButton* button;
    std::vector<ImageListEntry> entries;
    int32_t storedIndex = -1;
    bool testMode = false;
};

// Null when the sub-record is too short for its fields or its pair list.
std::unique_ptr<CZYLSysVarImageList> MakeImageListBinding(CDisplayButton* owner, const BindingRecordView& record);
