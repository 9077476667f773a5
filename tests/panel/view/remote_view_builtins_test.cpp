// The built-in variables: which clock timer refreshes which id, that only
// the ids a page shows are computed (64600 always), the values for a fixed
// clock, interface list and memory figures, and the intercom's values.
#include "host/clock.h"
#include "host/local_time.h"
#include "host/memory_status.h"
#include "host/net.h"
#include "host/window.h"
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"
#include "panel/view/radio_power_table.h"
#include "panel/view/remote_view.h"
#include "platform/platform.h"
#include "tests/support/display_program_writer.h"
#include "tests/support/intercom_recorder.h"
#include "tests/support/temp_home.h"
#include "tests/support/view_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quarro::test::DisplayProgramWriter;
using quarro::test::ViewHost;

// The stored value of id as bytes, or nothing.
std::optional<std::string> Stored(uint16_t id, uint32_t* typeOut = nullptr)
{
    uint8_t buffer[512];
    uint32_t type = 0;
    uint16_t length = sizeof buffer;
    TwSvDbReadReq request{id, &type, &length, buffer};
    if (TwSvDbReadValue(&request) != 0)
        return std::nullopt;
    if (typeOut)
        *typeOut = type;
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

// Page 0 shows the given ids (text placeholders of one element); page 1
// shows none.
std::vector<uint8_t> BuiltInProgram(const std::vector<uint16_t>& ids)
{
    DisplayProgramWriter writer;
    writer.SetScreen(100, 60);
    std::u16string label;
    for (uint16_t id : ids) {
        const std::string number = std::to_string(id);
        label += u"$%SYSVAR!" + std::u16string(number.begin(), number.end()) + u"%$";
    }
    const uint32_t element = writer.AddButton({.x = 0, .y = 0, .label = label});
    writer.AddPage({.elements = {element}});
    writer.AddPage({});
    return writer.Bytes();
}

class BuiltIns : public quarro::test::WindowTest {
protected:
    void SetUp() override { ASSERT_EQ(TwSvDbInit(), 0); }
    void TearDown() override
    {
        host_.reset();
        TwSvDbResetForTests();
        host::SetInterfaceAddressesOverride(std::nullopt);
        host::SetMemoryFiguresOverride(std::nullopt);
        WindowTest::TearDown();
    }
    CRemoteView& Show(const std::vector<uint16_t>& ids)
    {
        host_ = std::make_unique<ViewHost>(BuiltInProgram(ids));
        EXPECT_TRUE(host_->Create());
        return *host_->view;
    }
    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        host::DispatchPendingMessages();
    }

    quarro::test::TempHome home_;
    host::VirtualClock clock_{1000};
    CPlatform platform_;
    std::unique_ptr<ViewHost> host_;
};

TEST_F(BuiltIns, EachIdHasItsClass)
{
    const struct {
        uint16_t id;
        uint32_t clockClass;
    } cases[] = {{64501, 0}, {64510, 2}, {64512, 2}, {65191, 2}, {64500, 1}, {64600, 1}, {64700, 1}, {65192, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CRemoteView::ClockClassOf(c.id), c.clockClass) << c.id;
}

TEST_F(BuiltIns, OnlyTheShownIdsAreComputedOnTheirTimers)
{
    CRemoteView& view = Show({64501, 64510, 100, 63900, 64510});
    // The page's variables are subscribed half a second after it is shown.
    Advance(ViewTimerPeriod(kTimerSubscribe));
    EXPECT_EQ(view.WatchedBuiltIns(), (std::vector<uint16_t>{64600, 64501, 64510}));
    EXPECT_FALSE(Stored(64510));
    Advance(500);
    EXPECT_EQ(Stored(64510), std::string(2, '\0'));
    EXPECT_FALSE(Stored(64600));
    Advance(500);
    EXPECT_EQ(Stored(64600), "Not Present");
    EXPECT_FALSE(Stored(64501));
    Advance(59000);
    EXPECT_TRUE(Stored(64501));
    // A page without built-ins still refreshes the network state, and only
    // it.
    view.ShowPage(1, 0, false);
    Advance(ViewTimerPeriod(kTimerSubscribe));
    EXPECT_EQ(view.WatchedBuiltIns(), (std::vector<uint16_t>{64600}));
    TwSvDbClear();
    Advance(60000);
    EXPECT_TRUE(Stored(64600));
    EXPECT_FALSE(Stored(64510));
    EXPECT_FALSE(Stored(64501));
}

TEST_F(BuiltIns, ValuesForAFixedClockInterfacesAndMemory)
{
    const host::FixedLocalTime time(host::SystemTime{.year = 2026, .month = 3, .day = 5, .hour = 14});
    host::SetInterfaceAddressesOverride(std::vector<uint32_t>{0xC0A80207, 0x0A000001});
    host::SetMemoryFiguresOverride(
        host::MemoryFigures{.availablePhysicalKb = 123456, .availableVirtualKb = 4096 * 70000 / 1024, .loadPercent = 42});
    CRemoteView& view = Show({});
    const struct {
        uint16_t id;
        std::string value;
        uint32_t type;
    } cases[] = {
        {64501, "3/05/2026", kTwSvTypeText},
        {64550, "192.168.2.7", kTwSvTypeText},
        {64551, "1.0.0", kTwSvTypeText},
        {64552, std::string("1.0.0\0", 6), kTwSvTypeText},
        {64517, "N/A", kTwSvTypeText},
        {64600, "Not Present", kTwSvTypeText},
        {64601, std::string(1, '\0'), kTwSvTypeUInt8},
        {64521, std::string("\x40\xE2\x01\x00", 4), kTwSvTypeUInt32},
        // 70000 pages, low 16 bits.
        {64522, std::string("\x70\x11\x00\x00", 4), kTwSvTypeUInt32},
        {64523, std::string("\x2A\x00", 2), kTwSvTypeUInt16},
        {64666, std::string(1, '\0'), kTwSvTypeUInt8},
        {64667, "0x00 = -62.1 dB", kTwSvTypeText},
        {64590, std::string(2, '\0'), kTwSvTypeUInt16},
        {64530, std::string("\x64\x00", 2), kTwSvTypeUInt16}, // the backlight's level, 100 at start
        // The emulated WiFi adapter: level 5, connected, no network name.
        {64511, std::string("\x09\x00", 2), kTwSvTypeUInt16},
        {64512, "YES", kTwSvTypeText},
        {64513, "Unknown", kTwSvTypeText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        view.UpdateBuiltInVariable(c.id == 64667 ? 64666 : c.id);
        uint32_t type = 99;
        EXPECT_EQ(Stored(c.id, &type), c.value);
        EXPECT_EQ(type, c.type);
    }
    // The clock tick changes on every refresh.
    view.UpdateBuiltInVariable(64500);
    const auto first = Stored(64500);
    view.UpdateBuiltInVariable(64500);
    EXPECT_NE(Stored(64500), first);
    // Ids whose source is not part of the program get no value; the
    // counters are written by their publishers.
    for (uint16_t id : {64520, 64556, 65100, 64850}) {
        view.UpdateBuiltInVariable(id);
        EXPECT_FALSE(Stored(id)) << id;
    }
    view.UpdateBuiltInVariable(64700);
    uint32_t type = 0;
    EXPECT_TRUE(Stored(64700, &type));
    EXPECT_EQ(type, kTwSvTypeUInt16);
}

// Ids 65100 to 65196 are the intercom engine's answers, shown by the kind
// the engine names.
TEST_F(BuiltIns, IntercomValuesAreShownByTheirKind)
{
    quarro::test::IntercomRecorder recorder;
    platform_.capabilityFlags |= kCapIntercom;
    CRemoteView& view = Show({});
    ASSERT_TRUE(view.IntercomEngine().Load(nullptr, nullptr));
    const struct {
        uint16_t id;
        uint32_t value;
        uint32_t kind;
        std::optional<std::string> stored;
        uint32_t type = kTwSvTypeText;
    } cases[] = {
        {65100, 5, kIntercomQueryBool, std::string(1, '\x01'), kTwSvTypeBool},
        {65101, 0, kIntercomQueryBool, std::string(1, '\0'), kTwSvTypeBool},
        {65102, uint32_t(-2), kIntercomQueryInt16, std::string("\xFE\xFF", 2), kTwSvTypeInt16},
        {65103, 70000, kIntercomQueryUInt16, std::string("\x70\x11", 2), kTwSvTypeUInt16},
        {65104, 59, kIntercomQueryDuration, "0:59"},
        {65105, 3599, kIntercomQueryDuration, "59:59"},
        {65106, 3600, kIntercomQueryDuration, "1:00:00"},
        {65107, 100000, kIntercomQueryDuration, "27:46:40"},
        {65108, 1, 4, std::nullopt}, // a kind that is not shown
        {65196, 7, kIntercomQueryUInt16, std::string("\x07\x00", 2), kTwSvTypeUInt16},
        {65197, 7, kIntercomQueryUInt16, std::nullopt}, // beyond the intercom's ids
    };
    for (const auto& c : cases)
        recorder.AnswerQuery(c.id, c.value, c.kind);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        view.UpdateBuiltInVariable(c.id);
        uint32_t type = 99;
        EXPECT_EQ(Stored(c.id, &type), c.stored);
        if (c.stored) {
            EXPECT_EQ(type, c.type);
        }
    }
    // An id the engine does not answer keeps its value.
    view.UpdateBuiltInVariable(65150);
    EXPECT_FALSE(Stored(65150));
}

TEST(RadioPowerTable, RowsRiseAndNameTheKnownEnds)
{
    EXPECT_EQ(kRadioPowerTable.front().code, 0x00);
    EXPECT_STREQ(kRadioPowerTable.front().power, "-62.1");
    EXPECT_EQ(kRadioPowerTable.back().code, 0xC0);
    EXPECT_STREQ(FindRadioPowerRow(0x30)->power, "-38.9");
    EXPECT_STREQ(FindRadioPowerRow(0xE1)->power, "10.0");
    for (size_t i = 1; i < kRadioPowerTable.size(); ++i)
        EXPECT_LE(std::stod(kRadioPowerTable[i - 1].power), std::stod(kRadioPowerTable[i].power)) << i;
}

} // namespace
