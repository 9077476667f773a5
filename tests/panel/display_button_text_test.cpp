/*
 * Checks how a button label gets the values of system variables in place of its placeholders. Each
 * test stores typed values in the variable database or relies on the clock, builds a one-button
 * display program in memory, loads it and has the button substitute its label. The fixture starts
 * the timer and the database before each test and resets both afterwards, so no value leaks into
 * the next test. The loaded program stays in the fixture, which lets a test look at the bindings
 * that parsing left on the button.
 */
#include "host/clock.h"
#include "host/local_time.h"
#include "host/text.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/model/data_file.h"
#include "panel/model/zyl_sys_var_text.h"
#include "platform/win_timer.h"
#include "tests/support/display_program_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using quarro::test::DisplayProgramWriter;

struct Value {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

Value Int(int32_t v)
{
    // The database takes raw bytes, so the integer is copied in the machine's own byte order.
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &v, 4);
    return {kTwSvTypeInt32, bytes};
}
Value Bool(bool v) { return {kTwSvTypeBool, {uint8_t(v ? 1 : 0)}}; }
Value Text(std::string_view utf8) { return {kTwSvTypeText, std::vector<uint8_t>(utf8.begin(), utf8.end())}; }
// The content is arbitrary, because the expected text for such a value shows only its byte count.
Value Bytes(size_t count) { return {kTwSvTypeBytes, std::vector<uint8_t>(count, 0xAB)}; }

void Store(uint16_t id, const Value& value)
{
    // The size field has 16 bits, so a value must stay below 65536 bytes. The entry points into
    // value.bytes, which outlives the call.
    const TwSvDbValue stored{id, value.type, static_cast<uint16_t>(value.bytes.size()), value.bytes.data()};
    ASSERT_EQ(TwSvDbWriteValue(&stored), 0);
}

class Placeholders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
    }
    void TearDown() override
    {
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    // Loads a program with one button of this label and returns its text
    // after substitution, with whether it had a text binding.
    std::pair<std::string, bool> Substitute(const std::u16string& label)
    {
        DisplayProgramWriter writer;
        writer.AddButton({.label = label});
        writer.AddPage({.elements = {0}});
        program = std::make_unique<CDataFile>();
        // This is an EXPECT because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(program->LoadBytes(writer.Bytes()));
        // Substitution edits its argument in place, so it works on a copy; without a binding the
        // copy must come back equal to the label.
        std::u16string text = label;
        const bool bound = program->Button(0)->SubstituteSysVarText(text);
        return {host::Utf16ToUtf8(text), bound};
    }

    std::unique_ptr<CDataFile> program;
};

TEST_F(Placeholders, ValuesReplaceTheirPlaceholders)
{
    struct Case {
        std::u16string label;
        std::vector<std::pair<uint16_t, Value>> values;
        std::string expected;
    };
    // F divides by its first number: 215 with 10 gives 21.5, 2 with 4 gives 0.5, and a divisor of
    // 0 leaves 215 undivided. L falls back to the plain value when no entry matches, as 7 does. B
    // gives empty text for an integer, and so does the unknown letter X. The bytes FE FF are a
    // 16-bit -2, which is widened with its sign and so prints as fffffffe.
    const Case cases[] = {
        {u"Level: $%SYSVAR!100%$", {{100, Int(42)}}, "Level: 42"},
        {u"Level: $%SYSVAR!100%$", {}, "Level: "},
        {u"$%SYSVAR!100!%$", {{100, Int(-3)}}, "-3"},
        {u"$%SYSVAR!100!I:%05d%$", {{100, Int(42)}}, "00042"},
        {u"$%SYSVAR!100!I:%s%n%$", {{100, Int(42)}}, "42"},
        {u"$%SYSVAR!100!I%$", {{100, Int(42)}}, "42"},
        {u"$%SYSVAR!100!F:10:%.1f C%$", {{100, Int(215)}}, "21.5 C"},
        {u"$%SYSVAR!100!F:0:%.1f%$", {{100, Int(215)}}, "215.0"},
        {u"$%SYSVAR!100!F:4:%s%$", {{100, Int(2)}}, "0.5"},
        {u"$%SYSVAR!100!L:0:Idle:1:Busy%$", {{100, Int(1)}}, "Busy"},
        {u"$%SYSVAR!100!L:0:Idle:1:Busy%$", {{100, Int(7)}}, "7"},
        {u"$%SYSVAR!100!B:Off:On%$", {{100, Int(1)}}, ""},
        {u"$%SYSVAR!100!X:a%$", {{100, Int(1)}}, ""},
        {u"$%SYSVAR!100!B:Off:On%$", {{100, Bool(true)}}, "On"},
        {u"$%SYSVAR!100!B:Off:On%$", {{100, Bool(false)}}, "Off"},
        {u"$%SYSVAR!100!B%$", {{100, Bool(true)}}, ""},
        {u"$%SYSVAR!100%$", {{100, Bool(true)}}, "True"},
        {u"$%SYSVAR!100!L:1:One%$", {{100, Bool(false)}}, "False"},
        {u"[$%SYSVAR!100%$]", {{100, Text("Gr\xC3\xBC\xC3\x9F" "e")}}, "[Gr\xC3\xBC\xC3\x9F" "e]"},
        {u"$%SYSVAR!100%$", {{100, Bytes(5)}}, "IMG - 5"},
        {u"$%SYSVAR!100%$", {{100, {kTwSvTypeUInt8, {200}}}}, "200"},
        {u"$%SYSVAR!100!I:%x%$", {{100, {kTwSvTypeInt16, {0xFE, 0xFF}}}}, "fffffffe"},
        {u"$%SYSVAR!100%$", {{100, Text("")}}, ""},
        {u"$%SYSVAR!1%$/$%SYSVAR!2%$ $%SYSVAR!1%$", {{1, Int(3)}, {2, Int(4)}}, "3/4 3"},
        {u"$%SYSVAR!65534%$", {{65534, Int(8)}}, "8"},
        // What a value inserts is never scanned again.
        {u"$%SYSVAR!1%$ $%SYSVAR!2%$", {{1, Text("$%SYSVAR!2%$")}, {2, Int(9)}}, "$%SYSVAR!2%$ 9"},
    };
    for (const Case& c : cases) {
        // Without this, the case that stores nothing would still find the 42 of the case before
        // it.
        TwSvDbClear();
        for (const auto& [id, value] : c.values)
            Store(id, value);
        const auto [text, bound] = Substitute(c.label);
        EXPECT_EQ(text, c.expected) << host::Utf16ToUtf8(c.label);
        EXPECT_TRUE(bound);
    }
}

TEST_F(Placeholders, MalformedPlaceholdersMakeNoBinding)
{
    const std::u16string labels[] = {
        u"A $%SYSVAR!100",         // never closed
        u"$%SYSVAR!65535%$",       // the id that means none
        u"$%SYSVAR!99999999999999999999%$",
        u"$%SYSVAR!-5%$",
        u"$%SYSVAR!1x%$",
        u"$%SYSVAR!%$",
        u"$%SYSVAR%$",
        u"plain text",
    };
    // With a value present, a label wrongly accepted for variable 100 would show a 1 instead of
    // passing unnoticed.
    Store(100, Int(1));
    for (const std::u16string& label : labels) {
        const auto [text, bound] = Substitute(label);
        EXPECT_FALSE(bound) << host::Utf16ToUtf8(label);
        EXPECT_EQ(text, host::Utf16ToUtf8(label));
        EXPECT_TRUE(program->Button(0)->bindings.empty());
    }
}

TEST_F(Placeholders, ParsingFindsEachPlaceholderWithItsFormat)
{
    Substitute(u"$%SYSVAR!7!L:1:a!b%$ and $%SYSVAR!$%SYSVAR!8%$ $%SYSVAR!9!B:x:y%$");
    const auto& bindings = program->Button(0)->bindings;
    ASSERT_EQ(bindings.size(), 3u);
    const auto* first = static_cast<const CZYLSysVarText*>(bindings[0].get());
    EXPECT_EQ(first->variableId, 7);
    ASSERT_TRUE(first->format);
    // Only the first exclamation mark after the id separates the format; later ones belong to it.
    EXPECT_EQ(*first->format, u"L:1:a!b");
    EXPECT_EQ(SysVarPlaceholder(*first), u"$%SYSVAR!7!L:1:a!b%$");
    // The search goes on nine characters after a find, so a placeholder
    // written inside a broken one is still found.
    EXPECT_EQ(bindings[1]->variableId, 8);
    EXPECT_FALSE(static_cast<const CZYLSysVarText*>(bindings[1].get())->format);
    EXPECT_EQ(bindings[2]->variableId, 9);
    EXPECT_EQ(static_cast<const CZYLSysVarText*>(bindings[2].get())->kind, kTextKindBoolean);
}

TEST_F(Placeholders, LongValuesAreCutTo500Characters)
{
    // The brackets survive around 500 letters, so the limit applies to the inserted value and not
    // to the finished label of 502 characters.
    Store(100, Text(std::string(600, 'a')));
    EXPECT_EQ(Substitute(u"<$%SYSVAR!100%$>").first, "<" + std::string(500, 'a') + ">");
}

TEST_F(Placeholders, TimeAndDateFollowTheLocalClock)
{
    host::VirtualClock clock{0};
    // The third field is the day of the week counted from Sunday as 0, so 2 is Tuesday; the day of
    // the month, 3, follows it.
    host::FixedLocalTime fixed({2026, 2, 2, 3, 9, 5, 7, 0});
    EXPECT_EQ(Substitute(u"$%SYSVAR!64500%$").first, "9:05 AM");
    EXPECT_EQ(Substitute(u"$%SYSVAR!64501%$").first, "2/03/2026");
    EXPECT_EQ(Substitute(u"$%SYSVAR!64500!HH:mm:ss%$").first, "09:05:07");
    EXPECT_EQ(Substitute(u"$%SYSVAR!64501!dddd d MMMM%$").first, "Tuesday 3 February");
    // Four hours in milliseconds move the local time from 9:05 to 13:05, so the text has to be
    // computed anew on each substitution.
    clock.Advance(4 * 3600 * 1000);
    EXPECT_EQ(Substitute(u"It is $%SYSVAR!64500%$").first, "It is 1:05 PM");
}

} // namespace
