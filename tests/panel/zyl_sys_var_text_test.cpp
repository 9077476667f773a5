/*
 * Checks how a format string becomes a kind, a divisor and a map of texts, and how those texts are
 * looked up. A table drives the constructor through well-formed, short and unknown formats, and
 * Texts turns each resulting map into UTF-8 for comparing and printing. The last test steps
 * NextField by hand, then shows the same cutting through the constructor.
 */
#include "panel/model/zyl_sys_var_text.h"

#include "host/text.h"

#include <gtest/gtest.h>

namespace {

using Map = std::map<int32_t, std::string>;

Map Texts(const CZYLSysVarText& binding)
{
    Map out;
    for (const auto& [key, text] : binding.texts)
        out.emplace(key, host::Utf16ToUtf8(text));
    return out;
}

TEST(SysVarText, FormatsGiveKindsAndTexts)
{
    struct Case {
        std::optional<std::u16string> format;
        uint32_t kind;
        int32_t divisor;
        Map texts;
    };
    // In a list the first text for a value wins, so 1 stays Busy, and a trailing value without a
    // text, such as the 9, is dropped. A value that is no number counts as 0, and one outside the
    // int32_t range is clamped to the nearer end.
    const Case cases[] = {
        {u"B:Off:On", kTextKindBoolean, 0, {{0, "Off"}, {1, "On"}}},
        {u"B:Off:On:ignored", kTextKindBoolean, 0, {{0, "Off"}, {1, "On"}}},
        {u"B::On", kTextKindBoolean, 0, {{0, ""}, {1, "On"}}}, // two colons: an empty field
        {u"B", kTextKindBoolean, 0, {}},
        {u"L:0:Idle:1:Busy:1:Other", kTextKindValueList, 0, {{0, "Idle"}, {1, "Busy"}}},
        {u"L:-5:Minus five:+7:Seven:9", kTextKindValueList, 0, {{-5, "Minus five"}, {7, "Seven"}}},
        {u"L:x:Zero", kTextKindValueList, 0, {{0, "Zero"}}},
        {u"L:99999999999:Big", kTextKindValueList, 0, {{2147483647, "Big"}}},
        {u"L:-99999999999:Small", kTextKindValueList, 0, {{-2147483647 - 1, "Small"}}},
        {u"I:%05d:ignored", kTextKindInteger, 0, {{0, "%05d"}}},
        {u"F:10:%.1f", kTextKindScaled, 10, {{0, "%.1f"}}},
        {u"F:x:%.1f", kTextKindScaled, 0, {{0, "%.1f"}}},
        {u"F:-4", kTextKindScaled, -4, {}},
        {u"X:a:b", kTextKindNone, 0, {}},
        {u"BB:a:b", kTextKindNone, 0, {}},
        {u"", kTextKindNone, 0, {}},
        {std::nullopt, kTextKindNone, 0, {}},
    };
    for (const Case& c : cases) {
        const CZYLSysVarText binding(100, c.format);
        const std::string name = c.format ? host::Utf16ToUtf8(*c.format) : "(none)";
        EXPECT_EQ(binding.type, kSysVarText);
        EXPECT_EQ(binding.variableId, 100);
        EXPECT_EQ(binding.kind, c.kind) << name;
        EXPECT_EQ(binding.divisor, c.divisor) << name;
        EXPECT_EQ(Texts(binding), c.texts) << name;
    }
}

TEST(SysVarText, LookupsAddNothing)
{
    const CZYLSysVarText list(1, u"L:3:Three:1:One");
    ASSERT_NE(list.TextFor(3), nullptr);
    EXPECT_EQ(*list.TextFor(3), u"Three");
    EXPECT_EQ(list.TextFor(2), nullptr);
    // Still two entries: the failed lookup of 2 must not insert an empty text, as operator[] of a
    // map would.
    EXPECT_EQ(list.texts.size(), 2u);
    EXPECT_EQ(list.FirstMappedValue(), 1);
    EXPECT_EQ(CZYLSysVarText(1, u"L").FirstMappedValue(), -1);
    // A boolean has texts for 0 and 1 but still answers -1, as an empty list does.
    EXPECT_EQ(CZYLSysVarText(1, u"B:0:1").FirstMappedValue(), -1);
}

TEST(SysVarText, LongFieldsAreCutAndTheirRestIsTheNextField)
{
    std::u16string field;
    size_t pos = 0;
    const std::u16string_view text = u"abcdefg:h";
    // A limit of 4 gives at most three characters. A cut consumes no colon, so the next call goes
    // on at d.
    EXPECT_FALSE(NextField(text, &field, 4, &pos));
    EXPECT_EQ(field, u"abc");
    EXPECT_FALSE(NextField(text, &field, 4, &pos));
    EXPECT_EQ(field, u"def");
    EXPECT_FALSE(NextField(text, &field, 4, &pos));
    EXPECT_EQ(field, u"g");
    EXPECT_FALSE(NextField(text, &field, 4, &pos));
    EXPECT_EQ(field, u"h");
    // True comes from a call that starts at the end of the text; the one that read h still
    // returned false.
    EXPECT_TRUE(NextField(text, &field, 4, &pos));

    // In a format the cut happens at 1023 characters: the rest of a long
    // false text becomes the true text, and "On" comes too late.
    const std::u16string longText(1500, u'x');
    const CZYLSysVarText binding(1, u"B:" + longText + u":On");
    ASSERT_NE(binding.TextFor(0), nullptr);
    ASSERT_NE(binding.TextFor(1), nullptr);
    EXPECT_EQ(*binding.TextFor(0), std::u16string(1023, u'x'));
    // 1500 - 1023 = 477 characters are left.
    EXPECT_EQ(*binding.TextFor(1), std::u16string(477, u'x'));
}

} // namespace
