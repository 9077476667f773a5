/*
 * Checks that a printf-like format given as data is used only if it holds exactly one accepted
 * conversion for the value's type. Any other format is dropped whole, literal text included, and
 * the value is printed plainly. FormatIntegerSafely and FormatRealSafely are tested through their
 * results, ParseSafeFormat through the pieces it splits a format into.
 */
#include "panel/model/safe_format.h"

#include "host/text.h"

#include <gtest/gtest.h>

namespace {

std::string Utf8(const std::u16string& text)
{
    return host::Utf16ToUtf8(text);
}

TEST(SafeFormat, IntegerFormats)
{
    struct Case {
        std::u16string_view format;
        int32_t value;
        const char* expected;
    };
    // A sign counts towards the width, so -42 in %05d gives -0042, and %u reads the bits of -1 as
    // 4294967295. Width and precision are accepted up to 99, which bounds the length of a result.
    const Case cases[] = {
        {u"%d", 42, "42"},
        {u"Level %i%%", 42, "Level 42%"},
        {u"%05d", -42, "-0042"},
        {u"[%-4d]", 7, "[7   ]"},
        {u"%+d", 7, "+7"},
        {u"% d", 7, " 7"},
        {u"%.3d", 7, "007"},
        {u"%u", -1, "4294967295"},
        {u"0x%04X", 0xBEEF, "0xBEEF"},
        {u"%#x", 255, "0xff"},
        {u"%99d", 1, nullptr}, // width 99 accepted: checked by length below
        {u"\u00B0%d\u00B0", 21, "\u00B0" "21" "\u00B0"}, // literal text keeps its characters
        // Refused: printed plainly.
        {u"%s", 42, "42"},
        {u"%n", 42, "42"},
        {u"%d %d", 42, "42"},
        {u"%*d", 42, "42"},
        {u"%100d", 42, "42"},
        {u"%.100d", 42, "42"},
        {u"%ld", 42, "42"},
        {u"%f", 42, "42"},
        {u"%#d", 42, "42"},
        {u"%------d", 42, "42"},
        {u"text only", 42, "42"},
        {u"%", 42, "42"},
        {u"", 42, "42"},
    };
    for (const Case& c : cases) {
        const std::u16string result = FormatIntegerSafely(c.format, c.value, 500);
        if (c.expected)
            EXPECT_EQ(Utf8(result), c.expected) << Utf8(std::u16string(c.format));
        else
            EXPECT_EQ(result.size(), 99u);
    }
}

TEST(SafeFormat, RealFormats)
{
    struct Case {
        std::u16string_view format;
        double value;
        const char* expected;
    };
    // The longest accepted result is 12 characters up to the decimal point and 99 after it, 111 in
    // all and well below the limit of 500.
    const Case cases[] = {
        {u"%.1f", 21.5, "21.5"},
        {u"%6.2f C", 3.14159, "  3.14 C"},
        {u"%e", 1500.0, "1.500000e+03"},
        {u"%g%%", 0.25, "0.25%"},
        {u"%#.3g", 1.0, "1.00"},
        {u"%.99f", -2147483648.0, nullptr}, // the longest accepted result fits
        // Refused: printed plainly with %g.
        {u"%d", 21.5, "21.5"},
        {u"%Lf", 21.5, "21.5"},
        {u"%f%f", 21.5, "21.5"},
        {u"%s", 21.5, "21.5"},
        {u"%E", 21.5, "21.5"},
    };
    for (const Case& c : cases) {
        const std::u16string result = FormatRealSafely(c.format, c.value, 500);
        if (c.expected)
            EXPECT_EQ(Utf8(result), c.expected) << Utf8(std::u16string(c.format));
        else
            EXPECT_EQ(result.size(), std::string("-2147483648.").size() + 99);
    }
}

// The limit counts the whole result, literal text included: 10 + 99 characters are cut to 103, and
// "value 12345 units" to its first eight.
TEST(SafeFormat, ResultsAreCutToTheLimit)
{
    EXPECT_EQ(Utf8(FormatIntegerSafely(u"value %d units", 12345, 8)), "value 12");
    EXPECT_EQ(FormatRealSafely(u"%99.1f", 1.0, 103).size(), 99u);
    EXPECT_EQ(FormatRealSafely(u"xxxxxxxxxx%99.1f", 1.0, 103).size(), 103u);
}

TEST(SafeFormat, ParsedPiecesAreKeptApart)
{
    SafeFormat parsed;
    // A doubled percent sign is undone in the literal pieces, while the conversion is kept as
    // written with its flags, width and precision.
    ASSERT_TRUE(ParseSafeFormat(u"%%a %-+08.3f b%%", ConversionClass::Real, &parsed));
    EXPECT_EQ(Utf8(parsed.before), "%a ");
    EXPECT_EQ(parsed.conversion, "%-+08.3f");
    EXPECT_EQ(Utf8(parsed.after), " b%");
    // A doubled percent sign is literal text, so this format has no conversion and is refused.
    EXPECT_FALSE(ParseSafeFormat(u"%%", ConversionClass::Integer, &parsed));
}

} // namespace
