// A button shown as a bar graph or slider: a track, a fill in proportion to
// a value and a thumb at the fill's end, all cut from the button's image
// used as a sheet of parts.
//
// The value shown comes from the variable, or, when the slider follows an
// item list (listNumber not 255), from the list's position: the slider is
// then the list's scroll bar. A touch or drag sets a value: in the store
// (local sliders), in the linked list, or as value commands to the
// processor through the batched-value client, repeated every repeatMs while
// the touch is held. Devices driven by arrow keys show arrow parts while the
// slider is focused and engaged.
//
// Entry points for the view: OnTouchDown, OnTouchMove, OnTouchUp (the
// pointer), ValueFromPoint and SendValue (the arrow keys), Draw (the
// button's drawing), SetRange and listPosition (the linked list).
//
// Threads: everything runs on the UI thread except RepeatTimerCallback, on
// the timer thread. The repeat timer, currentValue and lastSent are shared
// under the binding's lock, which is never held while the batched-value
// client is called (its lock comes first).
#pragma once

#include "host/gdi_types.h"
#include "platform/critsect.h"
#include "panel/model/zyl_sys_var.h"

#include <array>
#include <memory>
#include <vector>

class CDataFile;
class CDisplayButton;
class CZYLSysVarItemList;

// The fixed fields end with the two area lengths at +88 and +92; the part
// list starts at +96.
inline constexpr uint64_t kBargraphRecordSize = 96;
inline constexpr uint32_t kBargraphPartBytes = 20;
inline constexpr uint32_t kBargraphListNone = 255;
inline constexpr uint32_t kBargraphRepeatMinMs = 10;
inline constexpr uint32_t kBargraphRoles = 18;

enum BargraphOrientation : uint32_t {
    kFillFromLeft = 0,
    kFillFromRight = 1,
    kFillFromTop = 2,
    kFillFromBottom = 3,
};

enum BargraphRole : uint32_t {
    kRoleBackground = 0,
    kRoleFill = 1,
    kRoleStartCap = 2,
    kRoleEndCap = 3,
    kRoleThumb = 4,
    kRoleBackgroundHi = 5,
    kRoleFillHi = 6,
    kRoleStartCapHi = 7,
    kRoleEndCapHi = 8,
    kRoleThumbHi = 9,
    kRoleArrowUp = 10,
    kRoleArrowDown = 11,
    kRoleArrowUpLit = 12,
    kRoleArrowDownLit = 13,
    kRoleArrowLeft = 14,
    kRoleArrowRight = 15,
    kRoleArrowLeftLit = 16,
    kRoleArrowRightLit = 17,
};

struct BargraphPart {
    uint32_t role = 0;
    int32_t srcX = 0;
    int32_t srcY = 0;
    int32_t w = 0;
    int32_t h = 0;
};

class CZYLSysVarBargraph : public CZYLSysVar {
public:
    CZYLSysVarBargraph(CDisplayButton* owner, uint16_t id);
    ~CZYLSysVarBargraph() override;

    bool HasArrows() const { return verticalArrows || horizontalArrows; }
    bool FollowsList() const { return listNumber != kBargraphListNone; }
    void SetRange(int32_t min, int32_t max);
    // The percentage of the span the fill shows, 0 to 100.
    int32_t FillPercent() const;

    // The value a touch at (x, y) gives; false when there is none (a slider
    // with arrows whose label has no number).
    bool ValueFromPoint(int32_t x, int32_t y, int32_t* value) const;
    // Sends the value commands; false when there are none or (without
    // arrows and not final) the value was sent last already. A final value
    // always goes out, reliably.
    bool SendValue(int32_t value, bool final);
    bool OnTouchDown(int32_t x, int32_t y);
    bool OnTouchMove(int32_t x, int32_t y);
    bool OnTouchUp(int32_t x, int32_t y);
    static void RepeatTimerCallback(uint32_t id, void* self);

    void Draw(host::HDC dc, const CDataFile* program, const host::RECT& element, const host::RECT* clip,
              bool pressed) const;

    // Whether the repeat timer runs; for tests and the view.
    bool RepeatRunning() const;

    CDisplayButton* button;
    std::vector<BargraphPart> parts;
    std::vector<BindingValueItem> valueItems;
    uint32_t orientation = 0;
    int32_t minValue = 0;
    int32_t maxValue = 0;
    int32_t fillSteps = 0;
    int32_t step = 1;
    int32_t trackHeight = 0;
    int32_t trackWidth = 0;
    int32_t startMargin = 0;
    int32_t endMargin = 0;
    bool local = false;
    bool dragAllowed = true;
    uint32_t commandTransport = 0;
    uint8_t commandA = 255;
    uint32_t commandB = 0xFFFFFFFFu;
    uint32_t repeatMs = kBargraphRepeatMinMs;
    uint32_t listNumber = kBargraphListNone;
    std::array<int32_t, kBargraphRoles> roleIndex{};
    int32_t startCap = 0, endCap = 0, thumbHalf = 0;
    int32_t startCapHi = 0, endCapHi = 0, thumbHalfHi = 0;
    bool hasHighlight = false;
    bool verticalArrows = false;
    bool horizontalArrows = false;
    int32_t listPosition = 0;
    CZYLSysVarItemList* linkedList = nullptr;

private:
    bool Vertical() const { return orientation >= kFillFromTop; }
    const BargraphPart* Part(uint32_t role) const;
    host::POINT AreaCorner(bool forTouch) const;
    bool SelectInLinkedLists(int32_t value);
    void StoreTouchedValue(int32_t value);
    void StopRepeat();

    mutable CritSect lock_;
    // Under lock_.
    int32_t currentValue_ = -1;
    int32_t lastSent_ = 0;
    bool hasSent_ = false;
    uint32_t repeatTimer_ = 0xFFFFFFFFu;
};

// Null when the sub-record is too short for its fields or its part list.
std::unique_ptr<CZYLSysVarBargraph> MakeBargraphBinding(CDisplayButton* owner, const BindingRecordView& record);
