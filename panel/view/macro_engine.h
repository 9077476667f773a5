// The macro engine: runs the display program's macros, one at a time, on a
// thread of its own.
//
// A macro is a list of 7-byte steps: byte 0 the kind (1 to 14), bytes 1 to
// 6 its operands B1 to B6. Steps send serial and processor commands, wait,
// keep eight one-byte variables, test an input or a held key, jump, play
// sounds, set the backlight or a relay, ask the page view to change page or
// layer, do arithmetic on the variables and read or write 128 bytes of
// flags: a volatile bank (bits 256 to 511 also published as local boolean
// variables) and a kept bank that lives in the device file
// "\RODA\macrostate.dat" across runs of the program.
//
// Steps come from the display program: every variable number, flag index
// and jump target is checked; a step that names something out of range or
// an unknown kind is traced and skipped, and a jump outside the macro ends
// it. A run of steps without any wait is capped, so a macro that loops
// without pausing ends instead of spinning for ever.
//
// The pure part of a step (its decoding, the variables and the flags) is
// DecodeMacroStep, which needs no thread; the engine carries out what it
// asks for (waits, device steps, messages to the view, saving the file).
//
// Threads: StartMacro, Stop and StopFor run on the UI thread; the macro
// thread alone touches the variables and the banks while a macro runs. The
// macro reaches the view only by posting to its window. Stop is checked
// between steps and inside every wait, and Stop joins the thread, so the
// view and the program a macro reads are freed only after it has ended.
#pragma once

#include "host/state_file.h"
#include "host/sync.h"
#include "host/thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

class CDataFile;
class CRemoteView;

inline constexpr uint32_t kMacroVariables = 8;
inline constexpr uint32_t kMacroFlagBytes = 64;
inline constexpr uint32_t kMacroFlagBits = 8 * kMacroFlagBytes;
inline constexpr const char16_t* kMacroStateFile = u"\\RODA\\macrostate.dat";
// Steps a macro may run without a wait between them before it is ended.
inline constexpr uint32_t kMacroStepsWithoutWait = 100000;
// A processor command step waits this long at most for its completion: the
// command client's own limit and a margin.
inline constexpr uint32_t kMacroCommandWaitMs = 3000 + 500;
inline constexpr uint32_t kMacroSendPauseMs = 300;
inline constexpr uint32_t kMacroPagePauseMs = 25;
inline constexpr uint32_t kMacroKeyPollMs = 20;

// The volatile flag bits that are published, and the ids they take: bits
// 384 to 511 are 63800 to 63927, bits 256 to 383 are 63928 to 64055.
inline constexpr uint32_t kMacroPublishedBitFirst = 256;
constexpr uint16_t MacroFlagBitVariable(uint32_t bit)
{
    return uint16_t(bit >= 384 ? bit + 63416 : bit + 63672);
}
static_assert(MacroFlagBitVariable(511) == 63927 && MacroFlagBitVariable(256) == 63928 &&
              MacroFlagBitVariable(383) == 64055 && MacroFlagBitVariable(384) == 63800);

struct MacroState {
    std::array<uint8_t, kMacroVariables> variables{};
    std::array<uint8_t, kMacroFlagBytes> volatileFlags{};
    std::array<uint8_t, kMacroFlagBytes> persistentFlags{};
};

enum class MacroStepKind : uint8_t {
    SendCommand = 1,
    Delay = 2,
    SetVariable = 3,
    Test = 4,
    WaitKey = 5,
    Nothing = 6,
    Jump = 7,
    JumpIfZero = 8,
    JumpIfNotZero = 9,
    Output = 10,
    Page = 11,
    Arithmetic = 12,
    Flags = 13,
    End = 14,
};

// What the engine does after DecodeMacroStep has run a step's pure part.
enum class MacroEffect {
    None,
    End,          // the macro ends (kind 14, or a jump outside it)
    Skip,         // the step names something out of range: traced, skipped
    Delay,        // wait delayMs
    SendCommand,  // the device steps, given the step
    Test,         // var[variable] := the test's result
    WaitKey,      // var[variable] := the wait's result
    Output,
    Page,         // post a page command: pageParam, layerParam
    PublishBit,   // a volatile bit was written: store bitVariable := bitValue
    SaveState,    // the kept bank changed
};

struct MacroStepResult {
    MacroEffect effect = MacroEffect::None;
    // The step that runs next; at or past the count ends the macro.
    uint64_t next = 0;
    uint32_t delayMs = 0;
    uint32_t variable = 0; // 0-based, for Test and WaitKey
    intptr_t pageParam = 0;
    intptr_t layerParam = 0;
    uint16_t bitVariable = 0;
    uint8_t bitValue = 0;
};

// Runs the pure part of step number index (of count) on state and says what
// is left to do.
MacroStepResult DecodeMacroStep(MacroState& state, std::span<const uint8_t, 7> step, uint64_t index,
                                uint64_t count);

class CMacroEngine {
public:
    // Loads the kept flags from the state file (made with zeros when new);
    // without the file the engine keeps them in memory only.
    CMacroEngine();
    // Stops a running macro and waits for it.
    ~CMacroEngine();
    CMacroEngine(const CMacroEngine&) = delete;
    CMacroEngine& operator=(const CMacroEngine&) = delete;

    // Starts macro number macro of program; false while one runs or when the
    // program has no such macro. notifyView (may be null) hears the page
    // steps and the end (WM_VIEW_SEND_DONE); waitForCommands makes
    // processor command steps wait for their completion.
    bool StartMacro(CDataFile* program, int32_t macro, CRemoteView* notifyView, uint8_t waitForCommands);
    // Ends the running macro at its next step or wait and waits for its
    // thread; nothing when none runs.
    void Stop();
    // Stop, when the running macro reports to view.
    void StopFor(const CRemoteView* view);
    bool IsBusy() const { return busy_.load(); }

    // Rewrites the state file from the kept bank; false without a file.
    bool SaveState();
    static void CommandDoneCB(void* context);

    // Read while no macro runs.
    const MacroState& State() const { return state_; }
    bool HasStateFile() const { return stateFile_.IsOpen(); }

private:
    void Run();
    bool RunSteps(std::span<const uint8_t> steps, uint64_t count);
    bool Pause(uint32_t ms);
    void PostToView(uint32_t message, intptr_t wParam, intptr_t lParam) const;

    // The device steps.
    void SendCommand(const uint8_t* step);
    void Output(const uint8_t* step);
    uint8_t Test(const uint8_t* step);
    uint8_t WaitKey(const uint8_t* step);
    void SendProcessorCommand(const uint8_t* step, uint8_t transport, bool repeat);
    void SendRadioCode(const uint8_t* step, bool repeat);

    MacroState state_;
    std::span<const uint8_t> macro_;
    CDataFile* program_ = nullptr;
    std::atomic<bool> busy_{false};
    std::atomic<bool> stopping_{false};
    host::Event commandDone_ = host::Event::Create(false, false);
    host::Event stopEvent_ = host::Event::Create(true, false);
    host::Thread thread_;
    // Written by StartMacro before the thread starts and read by it only;
    // the view reads it to stop the macro that reports to it.
    std::atomic<CRemoteView*> notifyView_{nullptr};
    uint8_t waitForCommands_ = 0;
    // Set by every wait of the current step (macro thread).
    bool waited_ = false;
    host::StateFile stateFile_;
};
