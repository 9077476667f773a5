/*
 * Moves a label's scroll offset one step at a time and gives the wait that follows each step.
 * Delay judges the offset that Step left, so both need the same margin to agree on the turning
 * point. The binding made from a record carries only the settings; text width and overflow must be
 * filled in before stepping.
 */
#include "panel/model/zyl_sys_var_marquee.h"

#include <algorithm>
#include <cstdint>

bool CZYLSysVarMarqueeText::Step(int32_t margin)
{
    const int64_t step = stepPixels;
    if (mode == kMarqueeContinuous) {
        offset = int32_t(std::min<int64_t>(offset + step, INT32_MAX));
        // With a width of 100 and a gap of 20, offset 120 still scrolls on and 121 ends the pass.
        if (int64_t{offset} <= int64_t{textWidth} + gap)
            return false;
        ++passesDone;
        offset = 0;
        return passesDone >= passes;
    }
    if (mode != kMarqueeBackAndForth)
        return false;
    const int64_t turn = int64_t{overflow} + margin;
    const int64_t moved = forward ? offset + step : offset - step;
    // Reaching an end exactly does not turn; the next step does. With a turn of 30 and a step of
    // 10 the offset runs 10, 20, 30, 30, 20, 10, 0, 0, and the last step counts the pass.
    if (moved > turn) {
        offset = int32_t(turn);
        forward = false;
        return false;
    }
    if (moved < 0) {
        forward = true;
        ++passesDone;
        offset = 0;
        return passesDone >= passes;
    }
    offset = int32_t(moved);
    return false;
}

uint32_t CZYLSysVarMarqueeText::Delay(int32_t margin) const
{
    if (mode == kMarqueeContinuous)
        return offset == 0 ? endPauseMs : stepDelayMs;
    if (mode == kMarqueeBackAndForth)
        return (offset == 0 || int64_t{offset} == int64_t{overflow} + margin) ? endPauseMs : stepDelayMs;
    return 0;
}

std::unique_ptr<CZYLSysVarMarqueeText> MakeMarqueeBinding(const BindingRecordView& record)
{
    const BindingFieldReader fields(record);
    if (!fields.Has(0, kMarqueeRecordSize))
        return nullptr;
    auto binding = std::make_unique<CZYLSysVarMarqueeText>(record.variableId);
    binding->mode = fields.U32(12);
    binding->stepPixels = fields.U32(16);
    binding->stepDelayMs = fields.U32(20);
    binding->endPauseMs = fields.U32(24);
    binding->passes = fields.U32(28);
    return binding;
}
