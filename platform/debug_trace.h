// The trace formatter of the C-style modules.
//
// DebugPrintf builds one line: "UI tid:%08X " with the calling thread's id,
// then the caller's format (at most 259 characters in all), printf-style
// formatting into at most 259 characters, then UTF-16 of at most 253 units.
// Nothing is formatted until tracing is switched on, which the network does
// when it starts. Lines never carry secrets: no module traces passwords,
// digests or keys.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr size_t kDebugLineChars = 259;
inline constexpr size_t kDebugWideChars = 253;

void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Removes the letter b after each per cent sign ("%bd" becomes "%d").
void DebugFixFormat(char* format);

// The format DebugPrintf hands to the formatter, in pattern (kDebugLineChars
// + 1 bytes): the prefix, then format, cut to kDebugLineChars in all and
// never inside a conversion, fixed by DebugFixFormat, with a per cent sign
// left alone at the end escaped (or dropped when there is no room).
void DebugBuildFormat(const char* format, char* pattern);

void DebugSetTraceEnabled(bool enabled);
bool DebugTraceEnabled();

// Where finished lines go; by default the host's trace sink. Tests install
// their own to read the lines.
using DebugTraceSink = void (*)(std::u16string_view line, void* context);
void DebugSetTraceSink(DebugTraceSink sink, void* context);
