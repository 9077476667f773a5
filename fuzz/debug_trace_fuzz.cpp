// Trace formats cut at any point must never leave the formatter an
// incomplete conversion or a lone per cent sign. The input is read twice:
// as a raw format for DebugBuildFormat, and as a recipe for a valid format
// of int conversions that DebugPrintf cuts and formats.
#include "platform/debug_trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t TrailingPercents(const char* text)
{
    size_t length = std::strlen(text);
    size_t run = 0;
    while (run < length && text[length - 1 - run] == '%')
        ++run;
    return run;
}

void CheckPattern(const char* format)
{
    char pattern[kDebugLineChars + 1];
    std::memset(pattern, 'Z', sizeof pattern);
    DebugBuildFormat(format, pattern);
    if (std::memchr(pattern, '\0', sizeof pattern) == nullptr)
        std::abort();
    if (TrailingPercents(pattern) % 2 != 0)
        std::abort();
}

// Conversions that all take ints, so any cut of the format stays safe to
// format with the int arguments below; at most kMaxArguments are consumed.
constexpr int kMaxArguments = 100;

std::string FormatFromRecipe(const uint8_t* data, size_t size)
{
    struct Piece {
        const char* text;
        int arguments;
    };
    static constexpr Piece kPieces[] = {
        {"%d", 1},   {"%i", 1},    {"%u", 1},      {"%x", 1},   {"%X", 1},   {"%o", 1},     {"%c", 1},
        {"%5d", 1},  {"%-08x", 1}, {"%+.3d", 1},   {"%*d", 2},  {"%.*x", 2}, {"%hd", 1},    {"%hhu", 1},
        {"%bd", 1},  {"%%", 0},    {"abc", 0},     {"\xC3\xA9", 0}, {" ", 0},   {"\r\n", 0},
    };
    constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];
    std::string format;
    int arguments = 0;
    for (size_t i = 0; i < size && format.size() < 400; ++i) {
        const Piece& piece = kPieces[data[i] % kPieceCount];
        if (arguments + piece.arguments > kMaxArguments)
            continue;
        arguments += piece.arguments;
        format += piece.text;
    }
    // "%b" at the very end leaves a lone per cent sign once fixed; anywhere
    // else it would join the next piece into some other conversion.
    if (size > 0 && data[size - 1] == 0xFF)
        format += "%b";
    return format;
}

void Collect(std::u16string_view line, void*)
{
    if (line.size() > kDebugWideChars)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string raw(reinterpret_cast<const char*>(data), size);
    CheckPattern(raw.c_str());

    const std::string format = FormatFromRecipe(data, size);
    CheckPattern(format.c_str());
    DebugSetTraceSink(Collect, nullptr);
    DebugSetTraceEnabled(true);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    DebugPrintf(format.c_str(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73,
                74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98,
                99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
                119, 120, 121, 122, 123, 124, 125, 126, 127, 128);
#pragma GCC diagnostic pop
    return 0;
}
