// A tiny TrueType font made in memory for text tests: every mapped
// character is the same filled box (800 x 700 units of a 1000-unit em,
// advance 1000), so what a text draws is known exactly. A symbol-encoded
// font maps its characters at U+F000 plus their code, as symbol fonts do.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarro::test {

std::vector<uint8_t> MakeBoxFont(std::u16string_view family, bool symbolEncoded, std::u16string_view characters);

} // namespace quarro::test
