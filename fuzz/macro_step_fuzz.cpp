// Runs arbitrary macros through the step decoder as the engine does: the
// steps' pure part (variables, flags, jumps) with the engine's control flow
// and its cap on steps without a wait. A macro that loops with a wait runs
// for ever on the device; here it stops after a bounded number of steps.
// Input: the 7-byte steps back to back.
#include "panel/view/macro_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t count = size / 7;
    MacroState state;
    uint32_t sinceWait = 0;
    constexpr uint32_t kStepsPerRun = 2 * kMacroStepsWithoutWait;
    for (uint32_t run = 0, index = 0; index < count && sinceWait < kMacroStepsWithoutWait && run < kStepsPerRun;
         ++run) {
        const std::span<const uint8_t, 7> step(data + index * 7, 7);
        const MacroStepResult result = DecodeMacroStep(state, step, index, count);
        if (result.effect == MacroEffect::End)
            break;
        if (result.effect == MacroEffect::PublishBit && (result.bitVariable < 63800 || result.bitVariable >= 64100))
            __builtin_trap(); // a published bit outside the local variables
        if (result.effect == MacroEffect::Test || result.effect == MacroEffect::WaitKey) {
            if (result.variable >= kMacroVariables)
                __builtin_trap();
            state.variables[result.variable] = uint8_t(index);
        }
        sinceWait = result.effect == MacroEffect::Delay && result.delayMs > 0 ? 0 : sinceWait + 1;
        index = uint32_t(std::min<uint64_t>(result.next, count));
    }
    return 0;
}
