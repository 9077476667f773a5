/*
 * Checks the text that DebugPrintf hands to a trace sink: the thread prefix, the on/off switch,
 * the length limits, the clean-up of formats and tracing from several threads. The tests of whole
 * lines hold a TraceCapture while they trace and compare its UTF-16 lines with text built by
 * Prefix, Wide and Repeat. DebugBuildFormat and DebugFixFormat are also called directly, which
 * shows the format before arguments are filled in. The limits include the 16 characters of the
 * prefix.
 */
#include "host/text.h"
#include "host/thread.h"
#include "platform/debug_trace.h"

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using quarro::test::TraceCapture;

// "UI tid:" is 7 characters, the id 8 hex digits and the space 1, which makes 16 for any 32-bit
// id. The default is taken on the calling thread, so a line from another thread needs that
// thread's id passed in.
std::string Prefix(uint32_t threadId = host::CurrentThreadId())
{
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "UI tid:%08X ", threadId);
    return prefix;
}

std::u16string Wide(const std::string& utf8)
{
    return host::Utf8ToUtf16(utf8);
}

std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Formats that the compiler cannot check, as a cut leaves them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void TraceUnchecked(const std::string& format, int argument)
{
    // The argument goes in twice, enough for two int conversions; printf ignores arguments that no
    // conversion uses.
    DebugPrintf(format.c_str(), argument, argument);
}
#pragma GCC diagnostic pop

TEST(DebugPrintf, WritesOneLineWithTheThreadPrefix)
{
    TraceCapture trace;
    DebugPrintf("TWT - %s %d %bd\r\n", "send", -3, 42);
    uint32_t otherId = 0;
    host::Thread other;
    ASSERT_TRUE(other.Start([&] {
        otherId = host::CurrentThreadId();
        DebugPrintf("from %s", "elsewhere");
        return 0u;
    }, "tracer"));
    // The join makes sure that otherId is set and the second line traced before either is looked
    // at.
    ASSERT_TRUE(other.Join());
    const std::vector<std::u16string> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Wide(Prefix() + "TWT - send -3 42\r\n"));
    EXPECT_EQ(lines[1], Wide(Prefix(otherId) + "from elsewhere"));
}

TEST(DebugPrintf, FormatsNothingBeforeTracingIsSwitchedOn)
{
    TraceCapture trace(false);
    DebugPrintf("%s", "hidden");
    EXPECT_TRUE(trace.Lines().empty());
    DebugSetTraceEnabled(true);
    DebugPrintf("%s", "shown");
    // One line, not two: text traced while the switch was off is dropped, not kept for later.
    EXPECT_EQ(trace.Lines().size(), 1u);
}

TEST(DebugPrintf, CutsLongFormatsAndLongLines)
{
    TraceCapture trace;
    const std::string prefix = Prefix();
    // 300 characters of format: prefix and format are cut to 259 bytes.
    // Two-byte characters keep the UTF-16 line short of its own limit.
    TraceUnchecked("a" + Repeat("\xC3\xA9", 150), 0);
    // A formatted line is cut to 259 bytes too.
    DebugPrintf("%s", ("b" + Repeat("\xC3\xA9", 200)).c_str());
    // The UTF-16 line holds at most 253 units.
    TraceUnchecked(std::string(300, 'c'), 0);
    const std::vector<std::u16string> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // 259 - 16 leaves 243 bytes of text: one letter and 121 two-byte characters, none of them
    // split. The last line stops at 253 units, 16 of prefix and 237 of 'c'.
    EXPECT_EQ(lines[0], Wide(prefix + "a" + Repeat("\xC3\xA9", 121)));
    EXPECT_EQ(lines[1], Wide(prefix + "b" + Repeat("\xC3\xA9", 121)));
    EXPECT_EQ(lines[2], Wide(prefix + std::string(253 - prefix.size(), 'c')));
}

TEST(DebugBuildFormat, CutNeverLeavesAnIncompleteConversionOrALonePerCentSign)
{
    const std::string prefix = Prefix();
    ASSERT_EQ(prefix.size(), 16u);
    const std::string a241(241, 'a'); // with the prefix, two bytes short of the limit
    struct Case {
        std::string format;
        std::string pattern;
    };
    // With 243 bytes left after the prefix, "%d" just fits behind a241. "%5d" and "%ld" lose their
    // last letter, and the rest of the conversion has to go with it.
    const Case cases[] = {
        {std::string(300, 'a'), std::string(243, 'a')},
        {a241 + "%d", a241 + "%d"},
        {a241 + "%5d", a241},           // "%5" would be left: cut before it
        {a241 + "%ld", a241},
        {"a" + a241 + "%d", "a" + a241}, // a lone '%' with no room to escape it
        {a241 + "%%", a241 + "%%"},
        {"a" + a241 + "%%", "a" + a241},
        {a241 + "%b", a241 + "%%"},     // "%b" at the end leaves a '%': escaped
        {"x%bd", "x%d"},
        {"100%", "100%%"},
        {"x%5", "x"},
    };
    for (const Case& c : cases) {
        char pattern[kDebugLineChars + 1];
        DebugBuildFormat(c.format.c_str(), pattern);
        EXPECT_EQ(std::string(pattern), prefix + c.pattern) << c.format;
    }
}

TEST(DebugPrintf, EscapedPerCentSignsPrintAsThemselves)
{
    const std::string e120 = Repeat("\xC3\xA9", 120); // with the prefix, 256 bytes
    // Three bytes are left after e120. "x%5d" would need four, so its conversion goes; "x%b"
    // shrinks to "x%", and the escaped sign fills the last two.
    const std::pair<std::string, std::string> cases[] = {
        {e120 + "%d", e120 + "7"},
        {e120 + "x%5d", e120 + "x"},
        {e120 + "x%b", e120 + "x%"},
        {"100%", "100%"},
        {"50%%b", "50%"}, // the b after a '%' goes, even after "%%"
    };
    for (const auto& [format, printed] : cases) {
        TraceCapture trace;
        TraceUnchecked(format, 7);
        const std::vector<std::u16string> lines = trace.Lines();
        ASSERT_EQ(lines.size(), 1u) << format;
        EXPECT_EQ(lines[0], Wide(Prefix() + printed)) << format;
    }
}

TEST(DebugFixFormat, DropsTheLetterBAfterEachPerCentSign)
{
    const std::pair<const char*, const char*> cases[] = {
        {"zyl %bd  ip", "zyl %d  ip"}, {"%bd%bu", "%d%u"}, {"%bbd", "%bd"},  {"%b", "%"},
        {"b%", "b%"},                  {"%%b", "%%"},      {"plain", "plain"}, {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        // DebugFixFormat edits in place, so the literal is copied into a writable array. One b
        // goes per sign: "%bbd" keeps its second.
        char format[32];
        std::snprintf(format, sizeof format, "%s", input);
        DebugFixFormat(format);
        EXPECT_STREQ(format, expected) << input;
    }
}

TEST(DebugPrintf, ThreadsTracingAtOnceEachGetTheirWholeLine)
{
    TraceCapture trace;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    host::Thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(threads[t].Start([t] {
            for (int i = 0; i < kLines; ++i)
                DebugPrintf("thread %d line %d %s\r\n", t, i, "payload");
            return 0u;
        }, "tracer"));
    }
    // Lines of different threads can arrive in any order, so 4 * 200 = 800 distinct lines are
    // compared as a set. The size check at the end catches a line delivered twice, which a set
    // would hide.
    std::set<std::u16string> expected;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(threads[t].Join());
        for (int i = 0; i < kLines; ++i) {
            expected.insert(Wide(Prefix(threads[t].Id()) + "thread " + std::to_string(t) + " line " +
                                 std::to_string(i) + " payload\r\n"));
        }
    }
    const std::vector<std::u16string> lines = trace.Lines();
    EXPECT_EQ(std::set<std::u16string>(lines.begin(), lines.end()), expected);
    EXPECT_EQ(lines.size(), expected.size());
}

} // namespace
