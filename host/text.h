// Conversions between the program's UTF-16 texts and UTF-8. Invalid
// sequences (lone surrogates, bad bytes) become U+FFFD; nothing is dropped
// silently.
#pragma once

#include <string>
#include <string_view>

namespace host {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// The UTF-8 form cut to at most maxBytes without splitting a character.
std::string Utf16ToUtf8Cut(std::u16string_view text, size_t maxBytes);

// Length of a NUL-terminated UTF-16 text, reading at most maxUnits units.
size_t Utf16Length(const char16_t* text, size_t maxUnits);

// ASCII-only case folding, as the display program's keywords and registry
// names are compared.
char16_t AsciiToLower(char16_t c);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

} // namespace host
