// The page view's binding to an optional intercom engine: a voice and video
// call module of the device (registration, calls, talk, echo and silence
// suppression, video, RTSP playback).
//
// Every request of the program is one command code with up to three
// arguments passed by address: a number is a u32 in the caller's memory, a
// text a NUL-terminated 8-bit string in a buffer of the caller, null no
// argument. An engine must not keep the pointers after the call.
//
// This program carries no engine. An engine would make itself known through
// SetIntercomEngineSource; nothing in the program does, so Load finds none,
// every command reports 0 and every query false. The tests register a
// recording engine there to see what the program asks of one.
//
// UI thread only; the binding has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using IntercomEventCallback = void (*)(void* context, uint32_t event, uint32_t value);

struct IntercomEngineEntryPoints {
    void (*shutdownFn)() = nullptr;
    uint32_t (*commandFn)(uint32_t code, void* a, void* b, void* c) = nullptr;
    uint32_t (*queryFn)(uint32_t id, void* out1, void* out2) = nullptr;
};

// Where Load finds an engine; null (the program's case) means none. The
// entry points must outlive every binding that loaded them.
void SetIntercomEngineSource(const IntercomEngineEntryPoints* engine);

// The intercom block of the device settings record: its offset in the
// record and its fields (block offsets).
inline constexpr uint32_t kIntercomBlockSize = 632 + 128;
inline constexpr uint32_t kIntercomOptionWord = 0;
inline constexpr uint32_t kIntercomVideoPage = 44;
inline constexpr uint32_t kIntercomOnBit = 1u << 9;
// Texts converted for the engine's settings.
inline constexpr size_t kIntercomSettingTextSize = 512;
inline constexpr uint32_t kIntercomSettingTextChars = 64;

// The codes the view sends itself.
inline constexpr uint32_t kIntercomTalkOn = 70;
// a: the digits (text), b and c: two numbers.
inline constexpr uint32_t kIntercomSendDtmf = 81;
inline constexpr uint32_t kIntercomTalkOff = 71;
inline constexpr uint32_t kIntercomPageClosed = 100;
inline constexpr uint32_t kIntercomVideoStarted = 101;
inline constexpr uint32_t kIntercomVideoInPresent = 113;
// a: the video rectangle (RECT), b: numbers A and B (two u32), c: the
// flag word.
inline constexpr uint32_t kIntercomVideoStream = 118;

// The engine's first video source: 1 on platform codes 25 to 27, whose
// sources count from 1, else 0.
uint32_t IntercomDefaultVideoSource();

// What Query gives for the intercom's built-in variables (ids 65100 to
// 65196): out1 a u32 value, out2 a u32 kind saying how it is shown.
enum IntercomQueryKind : uint32_t {
    kIntercomQueryBool = 0,
    kIntercomQueryInt16 = 1,
    kIntercomQueryUInt16 = 2,
    kIntercomQueryDuration = 3, // seconds, shown as m:ss or h:mm:ss
};
inline constexpr uint16_t kIntercomFirstVariable = 65100;
inline constexpr uint16_t kIntercomLastVariable = 65196;

// Converts a UTF-16 text to the engine's 8-bit form (UTF-8, the program's
// code page) into buffer: cut at a character boundary to fit, always
// NUL-terminated. Returns the bytes written before the NUL.
size_t IntercomText(std::u16string_view text, std::span<char> buffer);

// One setting that ApplySettings pushes: the code (or, with a selector bit,
// codeWhenSet / codeWhenClear by that bit of the option word) and how each
// of the three arguments is read from the intercom block.
enum class IntercomArgKind : uint8_t {
    None,
    WordBits,  // bits [first, first + count) of the u32 at offset
    ByteBits,  // bits [first, first + count) of the byte at offset
    Value32,   // the u32 at offset
    Value16,   // the u16 at offset
    Text,      // the 64-character UTF-16 text at offset, converted
    VideoSourceDefault, // 1 on platform codes 25 to 27, else 0
};

struct IntercomArg {
    IntercomArgKind kind = IntercomArgKind::None;
    uint16_t offset = 0;
    uint8_t first = 0;
    uint8_t count = 0;
};

struct IntercomSetting {
    uint32_t codeWhenSet;
    uint32_t codeWhenClear; // the same as codeWhenSet when no bit selects
    int8_t selectorBit;     // bit of the option word that selects, -1 none
    IntercomArg a, b, c;
};

namespace intercom_args {
constexpr IntercomArg Bits(uint8_t first, uint8_t count, uint16_t offset = 0)
{
    return {IntercomArgKind::WordBits, offset, first, count};
}
constexpr IntercomArg Byte(uint16_t offset, uint8_t first, uint8_t count)
{
    return {IntercomArgKind::ByteBits, offset, first, count};
}
constexpr IntercomArg U32(uint16_t offset) { return {IntercomArgKind::Value32, offset, 0, 0}; }
constexpr IntercomArg U16(uint16_t offset) { return {IntercomArgKind::Value16, offset, 0, 0}; }
constexpr IntercomArg Text(uint16_t offset) { return {IntercomArgKind::Text, offset, 0, 0}; }
constexpr IntercomArg None() { return {}; }
} // namespace intercom_args

inline constexpr IntercomSetting kIntercomSettings[] = {
    {13, 13, -1, intercom_args::Bits(6, 1), {}, {}},
    {15, 15, -1, intercom_args::Bits(26, 1), {}, {}},
    {11, 11, -1, intercom_args::Bits(7, 1), {}, {}},
    {72, 73, 8, {}, {}, {}},
    {75, 76, 27, {}, {}, {}},
    {78, 79, 28, {}, {}, {}},
    {22, 22, -1, intercom_args::U32(8), {}, {}},
    {26, 26, -1, intercom_args::U32(4), {}, {}},
    {30, 30, -1, intercom_args::U32(12), {}, {}},
    {35, 35, -1, intercom_args::Bits(0, 3), {}, {}},
    {93, 94, 29, intercom_args::Bits(29, 1), {}, {}},
    {47, 47, -1, intercom_args::U32(32), {}, {}},
    {62, 62, -1, intercom_args::U32(36), {}, {}},
    {38, 38, -1, intercom_args::Bits(10, 8), {}, {}},
    {41, 41, -1, intercom_args::U32(16), {}, {}},
    {44, 44, -1, intercom_args::U32(24), {}, {}},
    {50, 50, -1, intercom_args::Bits(3, 3), {}, {}},
    {53, 53, -1, intercom_args::Bits(18, 8), {}, {}},
    {56, 56, -1, intercom_args::U32(20), {}, {}},
    {59, 59, -1, intercom_args::U32(28), {}, {}},
    {112, 112, -1, intercom_args::Byte(176, 0, 1), {}, {}},
    {113, 113, -1, intercom_args::Byte(176, 1, 1), {}, {}},
    {104, 104, -1, intercom_args::Byte(176, 2, 6), {}, {}},
    {105, 105, -1, intercom_args::Byte(177, 0, 8), {}, {}},
    {121, 121, -1, intercom_args::Text(376), intercom_args::U16(246), intercom_args::Bits(2, 16, 240)},
    {122, 122, -1, intercom_args::Text(248), intercom_args::U16(244), {}},
    {123, 123, -1, intercom_args::Text(504), intercom_args::Text(632), {}},
    {120, 120, -1, intercom_args::Bits(1, 1, 240), intercom_args::Bits(0, 1, 240), {}},
    {103, 103, -1, {IntercomArgKind::VideoSourceDefault, 0, 0, 0}, {}, {}},
};
static_assert(std::size(kIntercomSettings) == 29);

class CIntercomEngine {
public:
    CIntercomEngine() = default;
    CIntercomEngine(const CIntercomEngine&) = delete;
    CIntercomEngine& operator=(const CIntercomEngine&) = delete;

    // True when the device has an intercom (capability bit 19); then the
    // entry points of the registered engine, when there is one, are taken.
    // Without the capability nothing is taken and the result is false.
    bool Load(IntercomEventCallback eventCallback, void* context);
    // Shuts a loaded engine down and forgets it; safe at any time.
    void Unload();
    // Pushes the device settings' intercom block to a loaded engine, in the
    // table's order; nothing without one.
    void ApplySettings();
    // The engine's result, 0 without an engine.
    uint32_t Command(uint32_t code, void* a, void* b, void* c);
    // The engine's answer, false without an engine; the outputs are the
    // engine's to fill (see IntercomQueryKind).
    bool Query(uint32_t id, void* out1, void* out2);

    bool IsLoaded() const { return module_ != nullptr; }

private:
    const IntercomEngineEntryPoints* module_ = nullptr;
};
