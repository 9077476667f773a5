#include "panel/view/intercom_engine.h"

#include "platform/platform.h"
#include "shell/device_settings.h"
#include "tests/support/intercom_recorder.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using quarro::test::IntercomCall;
using quarro::test::IntercomRecorder;

TEST(IntercomEngine, WithoutAnEngineEveryRequestDoesNothing)
{
    CPlatform platform;
    CIntercomEngine engine;
    uint32_t value = 5;
    for (const uint32_t code : {0u, 1u, 70u, 113u, 118u, 127u, 0xFFFFFFFFu})
        EXPECT_EQ(engine.Command(code, &value, &value, &value), 0u) << code;
    // Distinct non-zero values, so a failed query that cleared, overwrote or swapped its outputs
    // would show.
    uint32_t out1 = 7, out2 = 9;
    EXPECT_FALSE(engine.Query(65100, &out1, &out2));
    EXPECT_EQ(out1, 7u);
    EXPECT_EQ(out2, 9u);
    engine.ApplySettings();
    engine.Unload();
    EXPECT_FALSE(engine.IsLoaded());
}

TEST(IntercomEngine, LoadTellsWhetherTheDeviceHasAnIntercom)
{
    CPlatform platform;
    CIntercomEngine engine;
    // No engine is registered: the capability alone decides, and nothing is
    // taken either way.
    platform.capabilityFlags = kDefaultCapabilities;
    EXPECT_FALSE(engine.Load(nullptr, nullptr));
    EXPECT_FALSE(engine.IsLoaded());
    platform.capabilityFlags = kDefaultCapabilities | kCapIntercom;
    // True here means only that the device has an intercom. With no engine registered IsLoaded
    // stays false and commands still return 0, so callers can't use Load's result as proof that an
    // engine is attached.
    EXPECT_TRUE(engine.Load(nullptr, nullptr));
    EXPECT_FALSE(engine.IsLoaded());
    EXPECT_EQ(engine.Command(1, nullptr, nullptr, nullptr), 0u);

    // A registered engine is taken only with the capability.
    IntercomRecorder recorder;
    // The flag has to be cleared again because the step above left it set; otherwise this Load
    // would take the recorder.
    platform.capabilityFlags = kDefaultCapabilities;
    EXPECT_FALSE(engine.Load(nullptr, nullptr));
    EXPECT_EQ(engine.Command(20, nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(recorder.Calls().empty());
    platform.capabilityFlags |= kCapIntercom;
    EXPECT_TRUE(engine.Load(nullptr, nullptr));
    EXPECT_EQ(engine.Command(20, nullptr, nullptr, nullptr), IntercomRecorder::kResult);
    uint32_t out = 0, kind = 9;
    // The recorder fails a query it has no answer for, so the same call goes from false to true
    // once AnswerQuery supplies a value and its kind.
    EXPECT_FALSE(engine.Query(65100, &out, &kind));
    recorder.AnswerQuery(65100, 42, kIntercomQueryUInt16);
    EXPECT_TRUE(engine.Query(65100, &out, &kind));
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(kind, kIntercomQueryUInt16);
    engine.Unload();
    EXPECT_EQ(recorder.shutdowns, 1);
    // The recorder is still alive here, so the 0 shows that Unload dropped the wrapper's hold on
    // it.
    EXPECT_EQ(engine.Command(21, nullptr, nullptr, nullptr), 0u);
    engine.Unload(); // safe at any time; the engine is not shut down twice
    EXPECT_EQ(recorder.shutdowns, 1);
}

// The offset counts bytes from the start of the intercom block, not from the start of the file.
void PutU32(std::vector<uint8_t>& file, uint32_t offset, uint32_t value)
{
    std::memcpy(file.data() + kDeviceIntercom + offset, &value, 4);
}

// Writes no terminator: shorter texts end at the zero bytes the file was filled with. The offset
// is in bytes and each unit takes two, hence 2 * i.
void PutText(std::vector<uint8_t>& file, uint32_t offset, std::u16string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const uint16_t unit = text[i];
        std::memcpy(file.data() + kDeviceIntercom + offset + 2 * i, &unit, 2);
    }
}

// A version 4 settings file of tail kind 2, which supplies the whole
// intercom block.
std::vector<uint8_t> SettingsWithIntercom(uint32_t optionWord)
{
    std::vector<uint8_t> file(kDeviceSettingsSize);
    const uint32_t version = 4, tailKind = 2;
    std::memcpy(file.data() + kDeviceVersion, &version, 4);
    std::memcpy(file.data() + kDeviceTailKind, &tailKind, 4);
    PutU32(file, 0, optionWord);
    // Each word holds 1000 plus its own offset, so an argument in the expected list names its
    // source: 1008 was read from offset 8. Two swapped fields can't go unnoticed.
    for (uint32_t offset = 4; offset <= 36; offset += 4)
        PutU32(file, offset, 1000 + offset);
    file[kDeviceIntercom + 176] = 0xA6; // bits 0 clear, 1 set, 2-7 = 41
    file[kDeviceIntercom + 177] = 25;
    PutU32(file, 240, 0x0002ABCD); // bit 0 set, bit 1 clear, bits 2-17 = 0xAAF3
    const uint16_t port = 5060, videoPort = 8554;
    std::memcpy(file.data() + kDeviceIntercom + 244, &port, 2);
    std::memcpy(file.data() + kDeviceIntercom + 246, &videoPort, 2);
    PutText(file, 248, u"sip.example.net");
    PutText(file, 376, u"stream-\u00e9");
    PutText(file, 504, u"panel7");
    PutText(file, 632, std::u16string(64, u'x')); // fills its field: no terminator
    return file;
}

TEST(IntercomEngine, ApplySettingsPushesTheBlockInOrder)
{
    quarro::test::TempHome home;
    CDeviceSettings settings;
    CPlatform platform;
    platform.capabilityFlags |= kCapIntercom;
    IntercomRecorder recorder;
    CIntercomEngine engine;
    engine.ApplySettings(); // not loaded: nothing
    EXPECT_TRUE(recorder.Calls().empty());
    ASSERT_TRUE(engine.Load(nullptr, nullptr));

    // Option bits act in two ways. Some become arguments: bits 0-2 = 5 arrive as {35, {5}} and
    // bits 10-17 = 0x5A as {38, {0x5A}}. Others choose the command code itself, as with 72 against
    // 73 or 94 against 93. The order is part of the contract and isn't file order: 22 carries the
    // word at offset 8 and comes before 26, which carries the one at offset 4.
    const struct {
        const char* name;
        uint32_t optionWord;
        uint32_t platformCode;
        std::vector<IntercomCall> expected;
    } cases[] = {
        // Bits 0-2 = 5, 3-5 = 2, 6 set, 7 clear, 8 set, 10-17 = 0x5A,
        // 18-25 = 0xC3, 26 set, 27 clear, 28 set, 29 clear.
        {"options of one kind",
         5u | 2u << 3 | 1u << 6 | 1u << 8 | 0x5Au << 10 | 0xC3u << 18 | 1u << 26 | 1u << 28,
         kPlatformPc,
         {{13, {1}}, {15, {1}}, {11, {0}}, {72, {}}, {76, {}}, {78, {}}, {22, {1008}}, {26, {1004}},
          {30, {1012}}, {35, {5}}, {94, {0}}, {47, {1032}}, {62, {1036}}, {38, {0x5A}}, {41, {1016}},
          {44, {1024}}, {50, {2}}, {53, {0xC3}}, {56, {1020}}, {59, {1028}}, {112, {0}}, {113, {1}},
          {104, {41}}, {105, {25}},
          {121, {"stream-\xc3\xa9", 8554, 0xAAF3}}, {122, {"sip.example.net", 5060}},
          {123, {"panel7", std::string(64, 'x')}}, {120, {0, 1}}, {103, {0}}}},
        // The other way round, on a platform whose video source starts at 1.
        {"options of the other kind", 1u << 7 | 1u << 27 | 1u << 29, 26,
         {{13, {0}}, {15, {0}}, {11, {1}}, {73, {}}, {75, {}}, {79, {}}, {22, {1008}}, {26, {1004}},
          {30, {1012}}, {35, {0}}, {93, {1}}, {47, {1032}}, {62, {1036}}, {38, {0}}, {41, {1016}},
          {44, {1024}}, {50, {0}}, {53, {0}}, {56, {1020}}, {59, {1028}}, {112, {0}}, {113, {1}},
          {104, {41}}, {105, {25}},
          {121, {"stream-\xc3\xa9", 8554, 0xAAF3}}, {122, {"sip.example.net", 5060}},
          {123, {"panel7", std::string(64, 'x')}}, {120, {0, 1}}, {103, {1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = SettingsWithIntercom(c.optionWord);
        ASSERT_TRUE(settings.LoadBytes(file));
        platform.platformCode = c.platformCode;
        // The recorder is shared by the cases, so calls from the previous one must go first.
        recorder.Clear();
        engine.ApplySettings();
        // Every table entry yields exactly one call, whichever way the options point. A new entry
        // in kIntercomSettings therefore needs a matching line in both expected lists.
        ASSERT_EQ(recorder.Calls().size(), std::size(kIntercomSettings));
        EXPECT_EQ(recorder.Calls(), c.expected);
    }
}

TEST(IntercomEngine, TextsAreCutAtACharacterAndStayTerminated)
{
    // The size includes the terminator. With size 4, "ab" takes two bytes and the accented letter
    // needs two more, leaving no room for the terminator, so the whole letter is dropped; size 5
    // fits it exactly.
    const struct {
        std::u16string text;
        size_t size;
        std::string expected;
    } cases[] = {
        {u"123", 100, "123"},
        {u"abcdef", 4, "abc"},
        {u"ab\u00e9", 5, "ab\xc3\xa9"},
        {u"ab\u00e9", 4, "ab"},
        {u"abc\u00e9", 5, "abc"}, // the two bytes of the last letter do not fit
        {u"\u20ac", 3, ""},
        {u"", 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.size + 2, '#'); // guard bytes after the buffer
        const size_t written = IntercomText(c.text, std::span<char>(buffer.data(), c.size));
        // Reading up to the first null checks the terminator along with the text. The returned
        // length leaves that terminator out.
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(written, c.expected.size());
        EXPECT_EQ(buffer[c.size], '#');
        EXPECT_EQ(buffer[c.size + 1], '#');
    }
}

} // namespace
