// printf-style formats that come from the display program.
//
// The number formats of label placeholders are file contents, so they are
// never handed to a formatter as they stand: a format is accepted only
// when it holds literal text, "%%" and exactly one conversion of the class
// the value needs (d, i, u, x, X for integers; f, e, g for reals) with at
// most kMaxFormatFlags flags out of "-+ #0" ('#' only where it has a
// meaning), a width and a precision of at most two digits each. Any other
// format prints the value plainly ("%d" or "%g"). Results are cut to the
// caller's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class ConversionClass { Integer, Real };

inline constexpr size_t kMaxFormatFlags = 5;
inline constexpr uint32_t kMaxFormatFieldDigits = 2;

struct SafeFormat {
    std::u16string before; // literal text before the conversion, "%%" made "%"
    std::u16string after;  // and after it
    std::string conversion; // the checked conversion, e.g. "%-05.2f"
    char letter = 0;
};

bool ParseSafeFormat(std::u16string_view format, ConversionClass conversionClass, SafeFormat* out);

std::u16string FormatIntegerSafely(std::u16string_view format, int32_t value, size_t maxChars);
std::u16string FormatRealSafely(std::u16string_view format, double value, size_t maxChars);
