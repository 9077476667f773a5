/*
 * Checks the conversions between UTF-16 and UTF-8, for valid and malformed input, and the
 * comparison that ignores case in ASCII letters only.
 */
#include "host/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf16AndUtf8RoundTrip)
{
    // Covers UTF-8 lengths of one to four bytes; the last sample needs a surrogate pair in UTF-16.
    const std::u16string samples[] = {u"", u"plain", u"\u00e9\u4e2d", u"\U0001F600 smile"};
    for (const std::u16string& sample : samples)
        EXPECT_EQ(host::Utf8ToUtf16(host::Utf16ToUtf8(sample)), sample);
    // Two conversions with the same mistake would still round trip, so one encoding is pinned to
    // its bytes.
    EXPECT_EQ(host::Utf16ToUtf8(u"\u00e9"), "\xC3\xA9");
}

TEST(Text, InvalidSequencesBecomeReplacementCharacters)
{
    const std::u16string loneSurrogate{char16_t(0xD800), u'a'};
    // The literal is split because "a" would otherwise be read as another hex digit of \xBD.
    EXPECT_EQ(host::Utf16ToUtf8(loneSurrogate), "\xEF\xBF\xBD" "a");
    struct Case {
        const char* utf8;
        std::u16string expected;
    };
    // A malformed sequence gives one replacement character, not one for each byte: the three bytes
    // of the encoded surrogate become a single U+FFFD.
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},
        {"\xC3", u"\uFFFD"},           // truncated
        {"\xC0\xAF", u"\uFFFD"},       // overlong
        {"\xED\xA0\x80", u"\uFFFD"},   // encoded surrogate
        {"a\xE4\xB8x", u"a\uFFFDx"},   // bad continuation keeps the next character
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::Utf8ToUtf16(c.utf8), c.expected) << c.utf8;
}

TEST(Text, AsciiCaseFoldingLeavesOtherLettersAlone)
{
    EXPECT_TRUE(host::EqualsIgnoreAsciiCase(u"QuarroAppKill", u"QUARROAPPKILL"));
    EXPECT_FALSE(host::EqualsIgnoreAsciiCase(u"\u00c9", u"\u00e9"));
    EXPECT_FALSE(host::EqualsIgnoreAsciiCase(u"ab", u"abc"));
}

} // namespace
