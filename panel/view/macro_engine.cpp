/*
 * Runs one macro at a time on a separate thread. StartMacro checks and stores the record, and the
 * thread then goes through Run to RunSteps, which hands each step to DecodeMacroStep. That
 * function works on the variables and flag banks alone and returns an effect and the next index;
 * RunSteps carries the effect out as a wait, a device step, a post to the view, a published bit or
 * a save. Stop reaches the loop through stopping_ and the waits through stopEvent_, while busy_
 * refuses a second start.
 */
#include "panel/view/macro_engine.h"

#include "host/files.h"
#include "host/window.h"
#include "network/clients/tw_sv_db.h"
#include "panel/model/data_file.h"
#include "panel/view/remote_view.h"
#include "platform/debug_trace.h"
#include "platform/platform.h"
#include "shell/backlight_control.h"
#include "shell/io_monitor.h"

#include <thread>

namespace {

constexpr int kMacroThreadPriority = 1; // above normal

enum ArithmeticOp : uint8_t {
    kAddVariable = 1,
    kAddConstant = 2,
    kSubtractVariable = 3,
    kSubtractConstant = 4,
    kAndVariable = 5,
    kAndConstant = 6,
    kOrVariable = 7,
    kOrConstant = 8,
    kNot = 9,
    kCopyVariable = 10,
};

enum FlagOp : uint8_t { kWriteByte = 1, kReadByte = 2, kWriteBit = 3, kReadBit = 4 };

// Variable number 1 to 8 as an index, or -1.
int VariableIndex(uint8_t number)
{
    return number >= 1 && number <= kMacroVariables ? number - 1 : -1;
}

MacroStepResult Skipped(uint64_t next)
{
    return MacroStepResult{.effect = MacroEffect::Skip, .next = next};
}

// Forward distances count from the following step, backward ones from the jump itself. At index 5
// with B4 0 and B2 2, forward leads to 8 and backward to 3. A jump not taken goes on to index + 1.
MacroStepResult Jump(const uint8_t* b, uint64_t index, uint64_t count, bool taken)
{
    MacroStepResult result{.next = index + 1};
    if (!taken)
        return result;
    const uint64_t distance = uint64_t{b[4]} * 256 + b[2];
    if (b[3] == 0) {
        result.next = index + 1 + distance;
    } else if (b[3] == 1) {
        // Tested before the subtraction, because index is unsigned and would wrap to a huge
        // number. A forward target needs no test here: an index at or past count ends the loop in
        // RunSteps.
        if (distance > index)
            return MacroStepResult{.effect = MacroEffect::End, .next = count};
        result.next = index - distance;
    }
    return result;
}

// Returns false when an operand variable is out of range.
bool Arithmetic(MacroState& state, int target, uint8_t op, uint8_t operand)
{
    uint8_t& value = state.variables[size_t(target)];
    const bool byVariable = op == kAddVariable || op == kSubtractVariable || op == kAndVariable ||
                            op == kOrVariable || op == kCopyVariable;
    const int source = VariableIndex(operand);
    if (byVariable && source < 0)
        return false;
    const uint8_t other = byVariable ? state.variables[size_t(source)] : operand;
    switch (op) {
    case kAddVariable:
    // Results are cut to one byte, so 250 plus 10 leaves 4 and 3 minus 5 leaves 254.
    case kAddConstant: value = uint8_t(value + other); break;
    case kSubtractVariable:
    case kSubtractConstant: value = uint8_t(value - other); break;
    case kAndVariable:
    case kAndConstant: value &= other; break;
    case kOrVariable:
    case kOrConstant: value |= other; break;
    case kNot: value = uint8_t(~value); break;
    case kCopyVariable: value = other; break;
    default: break;
    }
    return true;
}

MacroStepResult Flags(MacroState& state, const uint8_t* b, uint64_t next)
{
    const int variable = VariableIndex(b[1]);
    if (variable < 0)
        return Skipped(next);
    MacroStepResult result{.next = next};
    if (b[3] > 1)
        return result;
    const bool kept = b[3] == 1;
    auto& bank = kept ? state.persistentFlags : state.volatileFlags;
    uint8_t& value = state.variables[size_t(variable)];
    if (b[2] == kWriteByte || b[2] == kReadByte) {
        if (b[4] >= kMacroFlagBytes)
            return result;
        if (b[2] == kReadByte) {
            value = bank[b[4]];
        } else {
            bank[b[4]] = value;
            if (kept)
                result.effect = MacroEffect::SaveState;
        }
        return result;
    }
    if (b[2] != kWriteBit && b[2] != kReadBit)
        return result;
    // Bits are numbered across the whole bank with B4 as the high byte. B4 1 and B5 44 give bit
    // 300, which is byte 37 with mask 0x10; written in the volatile bank it is published as 63972.
    const uint32_t bit = uint32_t{b[4]} * 256 + b[5];
    if (bit >= kMacroFlagBits)
        return result;
    const uint8_t mask = uint8_t(1u << (bit % 8));
    if (b[2] == kReadBit) {
        value = (bank[bit / 8] & mask) ? 1 : 0;
        return result;
    }
    // Any non-zero variable sets the bit, and the published value is 0 or 1.
    const uint8_t on = value != 0;
    bank[bit / 8] = uint8_t(on ? bank[bit / 8] | mask : bank[bit / 8] & ~mask);
    if (kept) {
        result.effect = MacroEffect::SaveState;
    } else if (bit >= kMacroPublishedBitFirst) {
        // Bits below 256 would land on an id that a processor holds.
        result.effect = MacroEffect::PublishBit;
        result.bitVariable = MacroFlagBitVariable(bit);
        result.bitValue = on;
    }
    return result;
}

MacroStepResult Page(const uint8_t* b, uint64_t next)
{
    // The cast through int16_t gives the number its sign: B4 0xFF with B2 0xFE is -2, while B4 0
    // with B2 5 is page 5 and is posted as 4.
    const int32_t page = int16_t(uint16_t(b[4] << 8 | b[2]));
    MacroStepResult result{.effect = MacroEffect::Page, .next = next};
    // Page numbers of a step count from 1; -2 (back) and -3 (the control
    // panel) go to the view as they are.
    result.pageParam = page >= 0 ? page - 1 : page;
    // B3 sits in the low byte, and bit 31 is set when the lowest bit of B5 is clear. B3 2 gives
    // 0x80000002 with B5 0 and plain 2 with B5 1.
    result.layerParam = intptr_t(uint32_t{b[3]} | ((b[5] & 1) ? 0u : 1u << 31));
    return result;
}

} // namespace

MacroStepResult DecodeMacroStep(MacroState& state, std::span<const uint8_t, 7> step, uint64_t index,
                                uint64_t count)
{
    const uint8_t* b = step.data();
    const uint64_t next = index + 1;
    const int variable = VariableIndex(b[1]);
    switch (MacroStepKind(b[0])) {
    case MacroStepKind::SendCommand: return MacroStepResult{.effect = MacroEffect::SendCommand, .next = next};
    case MacroStepKind::Delay:
        // B2 counts whole seconds and B3 tenths: 1 and 5 make 15 tenths, or 1500 ms.
        return MacroStepResult{.effect = MacroEffect::Delay, .next = next, .delayMs = (b[2] * 10u + b[3]) * 100u};
    case MacroStepKind::SetVariable:
        if (variable < 0)
            return Skipped(next);
        state.variables[size_t(variable)] = b[2];
        return MacroStepResult{.next = next};
    case MacroStepKind::Test:
    case MacroStepKind::WaitKey:
        if (variable < 0)
            return Skipped(next);
        return MacroStepResult{.effect = b[0] == uint8_t(MacroStepKind::Test) ? MacroEffect::Test
                                                                               : MacroEffect::WaitKey,
                               .next = next, .variable = uint32_t(variable)};
    case MacroStepKind::Nothing: return MacroStepResult{.next = next};
    case MacroStepKind::Jump: return Jump(b, index, count, true);
    case MacroStepKind::JumpIfZero:
    case MacroStepKind::JumpIfNotZero: {
        if (variable < 0)
            return Skipped(next);
        const bool zero = state.variables[size_t(variable)] == 0;
        return Jump(b, index, count, b[0] == uint8_t(MacroStepKind::JumpIfZero) ? zero : !zero);
    }
    case MacroStepKind::Output: return MacroStepResult{.effect = MacroEffect::Output, .next = next};
    case MacroStepKind::Page: return Page(b, next);
    case MacroStepKind::Arithmetic:
        if (variable < 0 || !Arithmetic(state, variable, b[2], b[3]))
            return Skipped(next);
        return MacroStepResult{.next = next};
    case MacroStepKind::Flags: return Flags(state, b, next);
    case MacroStepKind::End: return MacroStepResult{.effect = MacroEffect::End, .next = count};
    }
    // The switch has no default, so a kind outside 1 to 14 arrives here.
    return Skipped(next);
}

CMacroEngine::CMacroEngine()
{
    const std::optional<std::string> path = host::DevicePath(kMacroStateFile);
    bool created = false;
    if (!path || !stateFile_.Open(*path, kMacroFlagBytes, &created)) {
        DebugPrintf("Macro: no state file; the kept flags live in memory only\r\n");
        return;
    }
    // A new file is not read; it is written from the bank, which is still all zeros. A failed read
    // also rewrites the file from memory.
    if (created || !stateFile_.Read(state_.persistentFlags))
        SaveState();
}

CMacroEngine::~CMacroEngine()
{
    // The thread's function holds this, so it must have ended before the members are destroyed.
    Stop();
}

bool CMacroEngine::StartMacro(CDataFile* program, int32_t macro, CRemoteView* notifyView, uint8_t waitForCommands)
{
    if (busy_.load() || !program)
        return false;
    const std::span<const uint8_t> record = program->Macro(macro);
    // This also keeps the unsigned subtraction of the head size in Run from wrapping.
    if (record.size() < kMacroRecordHeadSize)
        return false;
    // The last macro has ended (busy is clear): take its thread back.
    thread_.Join();
    macro_ = record;
    program_ = program;
    notifyView_.store(notifyView);
    waitForCommands_ = waitForCommands;
    stopping_.store(false);
    stopEvent_.Reset();
    // Set before the thread starts: a short macro could otherwise finish and clear busy_ first,
    // and a later store of true would block each following start.
    busy_.store(true);
    if (!thread_.Start(
            [this] {
                Run();
                return 0u;
            },
            "Macro", kMacroThreadPriority)) {
        busy_.store(false);
        macro_ = {};
        return false;
    }
    return true;
}

void CMacroEngine::Stop()
{
    // The flag goes up before the event, so a macro woken from a wait finds stopping_ set at the
    // top of the loop. Both are cleared only after the join. Must not be called on the macro
    // thread, which would then join itself.
    stopping_.store(true);
    stopEvent_.Set();
    thread_.Join();
    stopping_.store(false);
    stopEvent_.Reset();
}

void CMacroEngine::StopFor(const CRemoteView* view)
{
    // The null test keeps a null view from matching a macro that was started without one.
    // notifyView_ keeps its value after a macro ends, so a match does not prove that one is
    // running.
    if (view && notifyView_.load() == view)
        Stop();
}

bool CMacroEngine::SaveState()
{
    return stateFile_.Write(state_.persistentFlags);
}

void CMacroEngine::CommandDoneCB(void* context)
{
    // The context is the engine that SendProcessorCommand passed along. Setting the event ends its
    // wait; that method resets the event before each send, which drops a completion left over from
    // an earlier command.
    if (auto* engine = static_cast<CMacroEngine*>(context))
        engine->commandDone_.Set();
}

// False when the macro is being stopped.
bool CMacroEngine::Pause(uint32_t ms)
{
    // A pause of 0 does not set waited_, so a loop of zero delays still runs into the cap on
    // steps.
    if (ms == 0)
        return !stopping_.load();
    waited_ = true;
    return stopEvent_.Wait(ms) == host::WaitResult::TimedOut;
}

void CMacroEngine::PostToView(uint32_t message, intptr_t wParam, intptr_t lParam) const
{
    // Posting does not block. The UI thread may be joining this thread in Stop, and a send that
    // waited for its answer would then lock both.
    if (CRemoteView* view = notifyView_.load())
        host::PostMessage(view->m_hWnd, message, host::WPARAM(wParam), host::LPARAM(lParam));
}

void CMacroEngine::Run()
{
    if (g_platform && g_platform->ioMonitor)
        g_platform->ioMonitor->WaitSerialIdle(false);
    CBacklightControl* backlight = g_platform ? g_platform->backlight : nullptr;
    if (backlight)
        backlight->SetBusy();
    // The division drops an incomplete last step: 20 bytes after the head hold two steps of 7
    // bytes.
    const uint64_t count = (macro_.size() - kMacroRecordHeadSize) / kMacroStepSize;
    RunSteps(macro_.subspan(kMacroRecordHeadSize), count);
    // Posted however RunSteps ended, so a stopped or capped macro reports its end too.
    PostToView(WM_VIEW_SEND_DONE, 0, 0);
    busy_.store(false);
    if (backlight)
        backlight->ClearBusy();
}

// False when the macro was stopped or ended by the spin cap.
bool CMacroEngine::RunSteps(std::span<const uint8_t> steps, uint64_t count)
{
    uint32_t sinceWait = 0;
    for (uint64_t index = 0; index < count;) {
        if (stopping_.load())
            return false;
        const std::span<const uint8_t, 7> step = steps.subspan(size_t(index) * kMacroStepSize).first<7>();
        const MacroStepResult result = DecodeMacroStep(state_, step, index, count);
        index = result.next;
        waited_ = false;
        switch (result.effect) {
        case MacroEffect::None: break;
        case MacroEffect::End: return true;
        case MacroEffect::Skip: DebugPrintf("Macro: step %llu of kind %u skipped\r\n", static_cast<unsigned long long>(index - 1), step[0]); break;
        // The result can be ignored, since a stop during the wait is seen before the next step.
        case MacroEffect::Delay: Pause(result.delayMs); break;
        case MacroEffect::SendCommand: SendCommand(step.data() + 1); break;
        // Device steps get the bytes after the kind, so their step[0] is B1 and step[1] is B2. The
        // variable index was checked by DecodeMacroStep.
        case MacroEffect::Test: state_.variables[result.variable] = Test(step.data() + 1); break;
        case MacroEffect::WaitKey: state_.variables[result.variable] = WaitKey(step.data() + 1); break;
        case MacroEffect::Output: Output(step.data() + 1); break;
        case MacroEffect::Page:
            if (notifyView_.load()) {
                PostToView(WM_VIEW_PAGE_COMMAND, result.pageParam, result.layerParam);
                Pause(kMacroPagePauseMs);
            }
            break;
        case MacroEffect::PublishBit: TwSvDbSetBool(result.bitVariable, result.bitValue); break;
        case MacroEffect::SaveState: SaveState(); break;
        }
        // Counts steps in a row without a wait; one wait of any length starts it again from 0.
        sinceWait = waited_ ? 0 : sinceWait + 1;
        if (sinceWait >= kMacroStepsWithoutWait) {
            DebugPrintf("Macro: %u steps without a wait; the macro is ended\r\n", sinceWait);
            return false;
        }
        // The macro thread runs above the UI thread: it lets it run.
        std::this_thread::yield();
    }
    return true;
}
