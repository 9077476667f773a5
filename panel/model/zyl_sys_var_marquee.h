// A label that scrolls inside its button: continuously (mode 0), with a
// second copy following the text, or back and forth (mode 1). The label
// drawing tells it the text's width and overflow; the page view's animation
// steps it and waits its delay between steps.
#pragma once

#include "panel/model/zyl_sys_var.h"

#include <memory>

inline constexpr uint64_t kMarqueeRecordSize = 32;
inline constexpr uint32_t kMarqueeGap = 20;

enum MarqueeMode : uint32_t {
    kMarqueeContinuous = 0,
    kMarqueeBackAndForth = 1,
};

class CZYLSysVarMarqueeText : public CZYLSysVar {
public:
    explicit CZYLSysVarMarqueeText(uint16_t id) : CZYLSysVar(kSysVarMarqueeText, id) {}

    void Reset()
    {
        offset = 0;
        forward = true;
        needsScroll = false;
        passesDone = 0;
    }
    // One step; true when the passes to run are done.
    bool Step(int32_t margin);
    // The wait before the next step.
    uint32_t Delay(int32_t margin) const;

    uint32_t mode = 0;
    uint32_t stepPixels = 0;
    uint32_t stepDelayMs = 0;
    uint32_t gap = kMarqueeGap;
    uint32_t endPauseMs = 0;
    uint32_t passes = 0;
    int32_t textWidth = 0;
    int32_t overflow = 0;
    int32_t offset = 0;
    bool forward = true;
    bool needsScroll = false;
    uint32_t passesDone = 0;
    bool hold = false;
};

std::unique_ptr<CZYLSysVarMarqueeText> MakeMarqueeBinding(const BindingRecordView& record);
