/*
 * Prints one number through a format of unknown content by taking the format apart and rebuilding
 * it. The parser splits it into the literal text before and after a single conversion, and the
 * conversion is reassembled from characters that passed a check. Only that rebuilt piece reaches
 * snprintf; the literals are joined on afterwards and the whole is cut to length. When parsing
 * fails, a plain conversion takes the place of the entire format, literals included.
 */
#include "panel/model/safe_format.h"

#include <cstdio>

namespace {

// Enough for any accepted conversion: a width of 99, or 10 digits, a sign,
// a point and a precision of 99.
constexpr size_t kConversionBufferSize = 256;

bool IsFlag(char16_t c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

bool IsConversionLetter(char16_t c, ConversionClass conversionClass)
{
    if (conversionClass == ConversionClass::Integer)
        return c == u'd' || c == u'i' || c == u'u' || c == u'x' || c == u'X';
    return c == u'f' || c == u'e' || c == u'g';
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Reads at most kMaxFormatFieldDigits digits; false when more follow.
bool ReadField(std::u16string_view format, size_t* i, std::string* out)
{
    uint32_t digits = 0;
    while (*i < format.size() && IsDigit(format[*i])) {
        // No digits at all is accepted, as width and precision are optional; the third digit
        // refuses the format, so "%100d" fails here.
        if (++digits > kMaxFormatFieldDigits)
            return false;
        out->push_back(static_cast<char>(format[(*i)++]));
    }
    return true;
}

// Parses the conversion that starts after a '%' at *i.
bool ParseConversion(std::u16string_view format, size_t* i, ConversionClass conversionClass, SafeFormat* out)
{
    // Flags, width, precision and letter are taken in the order printf expects, and out is written
    // only once all have passed. In "%-05.2f" the flag loop takes "-0", then come width 5,
    // precision 2 and the letter f.
    std::string conversion = "%";
    bool alternate = false;
    size_t flags = 0;
    for (; *i < format.size() && IsFlag(format[*i]); ++*i) {
        // Repeated flags count as well, so a run of zeros cannot grow the conversion without
        // limit.
        if (++flags > kMaxFormatFlags)
            return false;
        alternate = alternate || format[*i] == u'#';
        conversion.push_back(static_cast<char>(format[*i]));
    }
    if (!ReadField(format, i, &conversion))
        return false;
    if (*i < format.size() && format[*i] == u'.') {
        conversion.push_back('.');
        ++*i;
        if (!ReadField(format, i, &conversion))
            return false;
    }
    // Whatever was not consumed above must be an accepted letter, so "*", length modifiers such as
    // "l", and "%s" or "%n" are refused here, as is a format that ends early.
    if (*i >= format.size() || !IsConversionLetter(format[*i], conversionClass))
        return false;
    const char letter = static_cast<char>(format[(*i)++]);
    // '#' means nothing for decimal integers, and C leaves it undefined.
    if (alternate && (letter == 'd' || letter == 'i' || letter == 'u'))
        return false;
    conversion.push_back(letter);
    out->conversion = conversion;
    out->letter = letter;
    return true;
}

std::u16string Widen(const char* text)
{
    std::u16string out;
    // Going through unsigned char keeps bytes above 127 from being sign-extended into 0xFFxx
    // units.
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

// The conversion was built by ParseConversion from checked pieces only, so
// it is safe to hand over as a format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename Value>
std::u16string Convert(const std::string& conversion, Value value)
{
    char buffer[kConversionBufferSize];
    // snprintf writes at most 255 characters plus a terminator, so Widen finds an end; an error
    // gives empty text.
    if (std::snprintf(buffer, sizeof buffer, conversion.c_str(), value) < 0)
        return {};
    return Widen(buffer);
}
#pragma GCC diagnostic pop

std::u16string Cut(std::u16string text, size_t maxChars)
{
    if (text.size() > maxChars)
        text.resize(maxChars);
    return text;
}

} // namespace

bool ParseSafeFormat(std::u16string_view format, ConversionClass conversionClass, SafeFormat* out)
{
    *out = SafeFormat();
    bool haveConversion = false;
    for (size_t i = 0; i < format.size();) {
        const char16_t c = format[i++];
        // Chosen anew for each character, because literals go to after once the conversion has
        // been read. "a%%b%03dc" yields "a%b", "%03d" and "c".
        std::u16string& literal = haveConversion ? out->after : out->before;
        if (c != u'%') {
            literal.push_back(c);
            continue;
        }
        if (i < format.size() && format[i] == u'%') {
            literal.push_back(u'%');
            ++i;
            continue;
        }
        // A second conversion would read an argument that is never passed. On failure out may be
        // partly filled and must not be used.
        if (haveConversion || !ParseConversion(format, &i, conversionClass, out))
            return false;
        haveConversion = true;
    }
    return haveConversion;
}

std::u16string FormatIntegerSafely(std::u16string_view format, int32_t value, size_t maxChars)
{
    SafeFormat parsed;
    if (!ParseSafeFormat(format, ConversionClass::Integer, &parsed))
        return Cut(Convert("%d", value), maxChars);
    // The argument type has to match the letter: u, x and X take an unsigned, so -1 prints as
    // "ffffffff" with "%x".
    const bool isSigned = parsed.letter == 'd' || parsed.letter == 'i';
    const std::u16string number =
        isSigned ? Convert(parsed.conversion, value) : Convert(parsed.conversion, static_cast<unsigned>(value));
    return Cut(parsed.before + number + parsed.after, maxChars);
}

std::u16string FormatRealSafely(std::u16string_view format, double value, size_t maxChars)
{
    SafeFormat parsed;
    if (!ParseSafeFormat(format, ConversionClass::Real, &parsed))
        return Cut(Convert("%g", value), maxChars);
    return Cut(parsed.before + Convert(parsed.conversion, value) + parsed.after, maxChars);
}
