// The system-variable store on a virtual clock, started far from and near
// the 32-bit wrap of the tick count.
#include "network/clients/tw_sv_db.h"
#include "network/clients/tw_sv_db_internal.h"

#include "host/clock.h"
#include "platform/win_timer.h"
#include "tests/support/timer_settle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Seen {
    uint16_t id;
    uint16_t index;
    uint8_t flag;
    bool operator==(const Seen&) const = default;
};

struct Changes {
    std::mutex mutex;
    std::vector<Seen> seen;
};

void Record(TwSvDbChange* change)
{
    auto* changes = static_cast<Changes*>(change->ctx);
    std::lock_guard lock(changes->mutex);
    changes->seen.push_back({change->id, change->index, change->flag});
}

std::atomic<int> g_otherTimerFired{0};
void OtherTimerCB(uint32_t)
{
    g_otherTimerFired.fetch_add(1);
}

class TwSvDbTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WinTimerInit());
        ASSERT_EQ(TwSvDbInit(), 0);
        TwSvDbSetChangeCallback(Record, &changes_);
    }

    void TearDown() override
    {
        TwSvDbResetForTests();
        WinTimerShutdown();
    }

    void Advance(uint32_t ms)
    {
        clock_.Advance(ms);
        ASSERT_TRUE(quarro::test::SettleTimers());
    }

    static int Write(uint16_t id, uint32_t type, const Bytes& bytes, const TwSvDbWriteOpt* options = nullptr,
                     uint16_t expiryMs = kTwSvDbNoExpiry)
    {
        const TwSvDbValue value{id, type, static_cast<uint16_t>(bytes.size()), bytes.data()};
        const TwSvDbWriteReq request{&value, options, expiryMs};
        return TwSvDbWrite(&request);
    }

    static bool Present(uint16_t id, uint16_t index = 0)
    {
        uint16_t length = 0;
        return TwSvDbGetLength(id, index, &length) == 0;
    }

    std::vector<Seen> TakeChanges()
    {
        std::lock_guard lock(changes_.mutex);
        std::vector<Seen> taken;
        taken.swap(changes_.seen);
        return taken;
    }

    // The timer service counts one millisecond less across the wrap of the
    // tick count, so a timer that spans it fires 1 ms late.
    static uint32_t WrapSlack() { return GetParam() > 0xF0000000u ? 1 : 0; }

    host::VirtualClock clock_{GetParam()};
    Changes changes_;
};

TEST_P(TwSvDbTest, WritesNotifyOnlyWhatChangedUnlessAskedTo)
{
    ASSERT_EQ(Write(100, kTwSvTypeText, {'a', 'b'}), 0);
    EXPECT_EQ(TakeChanges(), (std::vector<Seen>{{100, 0, 0}}));

    // The same bytes again: silent without options, heard with notifyAlways.
    ASSERT_EQ(Write(100, kTwSvTypeText, {'a', 'b'}), 0);
    EXPECT_TRUE(TakeChanges().empty());
    const TwSvDbWriteOpt always{1, 7, 0};
    ASSERT_EQ(Write(100, kTwSvTypeText, {'a', 'b'}, &always), 0);
    EXPECT_EQ(TakeChanges(), (std::vector<Seen>{{100, 0, 7}}));

    // Another type of the same length is a change and replaces the type.
    ASSERT_EQ(Write(100, kTwSvTypeBytes, {'a', 'b'}), 0);
    EXPECT_EQ(TakeChanges(), (std::vector<Seen>{{100, 0, 0}}));
    uint32_t type = 0;
    ASSERT_EQ(TwSvDbGetType(100, &type), 0);
    EXPECT_EQ(type, kTwSvTypeBytes);

    // Another length reallocates; an empty value is a value too.
    ASSERT_EQ(Write(100, kTwSvTypeBytes, {}), 0);
    uint16_t length = 99;
    ASSERT_EQ(TwSvDbGetLength(100, 0, &length), 0);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(Write(100, kTwSvTypeBytes, {}), 0);
    EXPECT_EQ(TakeChanges(), (std::vector<Seen>{{100, 0, 0}}));

    // An index keeps list elements apart from the plain value.
    const TwSvDbWriteOpt element{0, 2, 5};
    ASSERT_EQ(Write(100, kTwSvTypeUInt8, {9}, &element), 0);
    EXPECT_EQ(TakeChanges(), (std::vector<Seen>{{100, 5, 2}}));
    ASSERT_EQ(TwSvDbGetLength(100, 0, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_P(TwSvDbTest, ReadCopiesOnlyIntoABufferThatHoldsTheValue)
{
    const Bytes text(10, 'x');
    ASSERT_EQ(Write(200, kTwSvTypeText, text), 0);
    uint8_t buffer[12];
    std::memset(buffer, 0xEE, sizeof buffer);
    uint32_t type = 99;
    uint16_t length = 9;
    TwSvDbReadReq request{200, &type, &length, buffer + 1};
    EXPECT_EQ(TwSvDbReadValue(&request), 1);
    EXPECT_EQ(length, 9);
    EXPECT_EQ(type, 99u);
    for (uint8_t byte : buffer)
        EXPECT_EQ(byte, 0xEE);

    length = 10;
    ASSERT_EQ(TwSvDbReadValue(&request), 0);
    EXPECT_EQ(type, kTwSvTypeText);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(Bytes(buffer + 1, buffer + 11), text);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(buffer[11], 0xEE);

    const uint16_t elsewhere = 1;
    EXPECT_EQ(TwSvDbReadValueAt(&request, &elsewhere), 1);
}

TEST_P(TwSvDbTest, SetIntPicksTheSmallestTypeAndGetIntReadsItBack)
{
    struct Case {
        int32_t value;
        uint32_t type;
        uint16_t length;
    };
    const Case cases[] = {
        {0, kTwSvTypeUInt8, 1},          {255, kTwSvTypeUInt8, 1},       {256, kTwSvTypeUInt16, 2},
        {65535, kTwSvTypeUInt16, 2},     {65536, kTwSvTypeUInt32, 4},    {INT32_MAX, kTwSvTypeUInt32, 4},
        {-1, kTwSvTypeInt8, 1},          {-128, kTwSvTypeInt8, 1},       {-129, kTwSvTypeInt16, 2},
        {-32768, kTwSvTypeInt16, 2},     {-32769, kTwSvTypeInt32, 4},    {INT32_MIN, kTwSvTypeInt32, 4},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(TwSvDbSetInt(300, c.value), 0);
        uint32_t type = 99;
        uint16_t length = 0;
        ASSERT_EQ(TwSvDbGetType(300, &type), 0);
        ASSERT_EQ(TwSvDbGetLength(300, 0, &length), 0);
        int32_t read = 12345;
        ASSERT_EQ(TwSvDbGetInt(300, &read), 0);
        EXPECT_EQ(type, c.type) << c.value;
        EXPECT_EQ(length, c.length) << c.value;
        EXPECT_EQ(read, c.value);
    }
}

TEST_P(TwSvDbTest, TypedAccessorsRefuseOtherTypesAndLeaveZero)
{
    ASSERT_EQ(TwSvDbSetInt(400, 1), 0); // type 1
    uint8_t flag = 9;
    EXPECT_EQ(TwSvDbGetBool(400, &flag), 1);
    EXPECT_EQ(flag, 0);

    ASSERT_EQ(Write(401, kTwSvTypeText, {'1', '2'}), 0);
    int32_t number = 9;
    EXPECT_EQ(TwSvDbGetInt(401, &number), 1);
    EXPECT_EQ(number, 0);
    number = 9;
    EXPECT_EQ(TwSvDbGetInt(402, &number), 1);
    EXPECT_EQ(number, 0);

    // A boolean longer than one byte is refused.
    ASSERT_EQ(Write(403, kTwSvTypeBool, {1, 1}), 0);
    flag = 9;
    EXPECT_EQ(TwSvDbGetBool(403, &flag), 1);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(TwSvDbSetBool(403, 1), 0);
    ASSERT_EQ(TwSvDbGetBool(403, &flag), 0);
    EXPECT_EQ(flag, 1);

    // The element's own type decides: element 3 is an integer while the
    // plain value of the id is text, and element 4 is text under an
    // integer id.
    const TwSvDbWriteOpt three{0, 0, 3};
    const TwSvDbWriteOpt four{0, 0, 4};
    ASSERT_EQ(Write(401, kTwSvTypeInt16, {0xFE, 0xFF}, &three), 0); // -2 in host order
    ASSERT_EQ(TwSvDbGetElementInt(401, &number, 3), 0);
    EXPECT_EQ(number, -2);
    ASSERT_EQ(Write(400, kTwSvTypeText, {'7'}, &four), 0);
    number = 9;
    EXPECT_EQ(TwSvDbGetIntIndexed(400, &number, 4), 1);
    EXPECT_EQ(number, 0);
}

TEST_P(TwSvDbTest, ExpiryDeletesAndNotifiesOnceTheTimeHasPassed)
{
    ASSERT_EQ(Write(500, kTwSvTypeUInt8, {1}, nullptr, kTwSvDbExpiryMs), 0);
    ASSERT_EQ(Write(501, kTwSvTypeUInt8, {1}, nullptr, kTwSvDbExpiryMs), 0);
    ASSERT_EQ(Write(502, kTwSvTypeUInt8, {1}, nullptr, kTwSvDbExpiryMs), 0);
    TakeChanges();
    uint16_t ms = 0;
    ASSERT_EQ(TwSvDbGetExpiry(500, 0, &ms), 0);
    EXPECT_EQ(ms, kTwSvDbExpiryMs);

    // A rewrite without expiry and an explicit cancel both keep the value.
    ASSERT_EQ(Write(501, kTwSvTypeUInt8, {1}), 0);
    ASSERT_EQ(TwSvDbSetExpiry(502, kTwSvDbNoExpiry), 0);
    ASSERT_EQ(TwSvDbGetExpiry(501, 0, &ms), 0);
    EXPECT_EQ(ms, kTwSvDbNoExpiry);

    Advance(kTwSvDbExpiryMs - 1);
    EXPECT_TRUE(Present(500));
    EXPECT_TRUE(TakeChanges().empty());
    Advance(1 + WrapSlack());
    EXPECT_FALSE(Present(500));
    EXPECT_EQ(TakeChanges(), (std::vector<Seen>{{500, 0, 0}}));
    EXPECT_EQ(TwSvDbGetExpiry(500, 0, &ms), 1);
    EXPECT_TRUE(Present(501));
    EXPECT_TRUE(Present(502));

    // A later expiry set on a kept value runs from the moment it was set.
    ASSERT_EQ(TwSvDbSetExpiryAt(501, 0, 100), 0);
    Advance(99);
    EXPECT_TRUE(Present(501));
    Advance(1);
    EXPECT_FALSE(Present(501));
    EXPECT_EQ(TwSvDbSetExpiry(500, 100), 1);
}

TEST_P(TwSvDbTest, HundredsOfExpiriesShareOneTimerAndLeaveTheRestOfTheService)
{
    // More values than the timer service has timers, with staggered
    // deadlines, while another module's timer keeps running.
    constexpr uint16_t kValues = 600;
    for (uint16_t i = 0; i < kValues; ++i)
        ASSERT_EQ(Write(static_cast<uint16_t>(1000 + i), kTwSvTypeUInt8, {1}, nullptr,
                        static_cast<uint16_t>(kTwSvDbExpiryMs - (i % 3) * 1000)), 0);
    TakeChanges();
    const uint32_t other = WinTimerAdd([](uint32_t, void*) { g_otherTimerFired.fetch_add(1); }, nullptr, 1000, false);
    ASSERT_NE(other, kWinTimerAddFailed);
    g_otherTimerFired = 0;

    // Looked at just after each whole second.
    Advance(1);
    std::vector<size_t> expiredPerSecond;
    for (int second = 1; second <= 55; ++second) {
        Advance(1000);
        expiredPerSecond.push_back(TakeChanges().size());
    }
    std::vector<size_t> expected(55, 0);
    expected[52] = expected[53] = expected[54] = kValues / 3;
    EXPECT_EQ(expiredPerSecond, expected);
    EXPECT_EQ(TwSvDbCountForTests(), 0u);
    // A periodic timer restarts from the tick it ran at, so the millisecond
    // lost across the wrap costs it one run.
    EXPECT_EQ(g_otherTimerFired.load(), 55 - static_cast<int>(WrapSlack()));
    // The service still has room for new timers.
    const uint16_t oneShot = WinTimerStartOneShot(OtherTimerCB, 10);
    EXPECT_NE(oneShot, kWinTimerNone);
    WinTimerRemove(other, nullptr);
}

TEST_P(TwSvDbTest, DeletesAndClearLeaveNoLateExpiryBehind)
{
    const TwSvDbWriteOpt three{0, 0, 3};
    const TwSvDbWriteOpt four{0, 0, 4};
    ASSERT_EQ(Write(600, kTwSvTypeUInt8, {1}, &three, kTwSvDbExpiryMs), 0);
    ASSERT_EQ(Write(600, kTwSvTypeUInt8, {1}, &four), 0);
    ASSERT_EQ(Write(600, kTwSvTypeUInt8, {1}), 0);
    EXPECT_EQ(TwSvDbDeleteIndexed(600, 3), 0);
    EXPECT_EQ(TwSvDbDeleteIndexed(600, 3), 1);
    EXPECT_FALSE(Present(600, 3));
    EXPECT_TRUE(Present(600, 4));
    EXPECT_TRUE(Present(600, 0));

    // The key comes back without expiry: the old deadline must not hit it.
    ASSERT_EQ(Write(600, kTwSvTypeUInt8, {2}, &three), 0);
    EXPECT_EQ(TwSvDbDeleteId(600), 0);
    EXPECT_EQ(TwSvDbDeleteId(600), 1);
    EXPECT_FALSE(Present(600, 4));
    EXPECT_FALSE(Present(600, 0));

    ASSERT_EQ(Write(601, kTwSvTypeUInt8, {1}, nullptr, 1000), 0);
    ASSERT_EQ(TwSvDbClear(), 0);
    EXPECT_EQ(TwSvDbCountForTests(), 0u);
    ASSERT_EQ(Write(601, kTwSvTypeUInt8, {1}), 0);
    ASSERT_EQ(Write(600, kTwSvTypeUInt8, {1}, &three), 0);
    TakeChanges();
    Advance(kTwSvDbExpiryMs + 1000);
    EXPECT_TRUE(Present(601));
    EXPECT_TRUE(Present(600, 3));
    EXPECT_TRUE(TakeChanges().empty());
}

TEST_P(TwSvDbTest, HoldsAtMost65535ValuesAndRefusesTheFreeMarkerId)
{
    const uint8_t byte = 1;
    for (uint32_t n = 0; n < kTwSvDbEntries; ++n) {
        const TwSvDbValue value{static_cast<uint16_t>(n % 1000), kTwSvTypeUInt8, 1, &byte};
        const TwSvDbWriteOpt options{0, 0, static_cast<uint16_t>(n / 1000)};
        ASSERT_EQ(TwSvDbWriteValueOpt(&value, &options), 0) << n;
    }
    EXPECT_EQ(TwSvDbCountForTests(), kTwSvDbEntries);
    TakeChanges();
    const TwSvDbWriteOpt next{0, 0, 65};
    const TwSvDbValue extra{535, kTwSvTypeUInt8, 1, &byte};
    EXPECT_EQ(TwSvDbWriteValueOpt(&extra, &next), 1);
    // Rewriting a held key still works when the table is full.
    EXPECT_EQ(TwSvDbSetInt(7, 2), 0);
    ASSERT_EQ(TwSvDbDeleteIndexed(7, 0), 0);
    EXPECT_EQ(TwSvDbWriteValueOpt(&extra, &next), 0);
    EXPECT_TRUE(Present(535, 65));

    ASSERT_EQ(TwSvDbClear(), 0);
    EXPECT_EQ(TwSvDbSetInt(kTwSvDbNoId, 1), 1);
    EXPECT_FALSE(Present(kTwSvDbNoId));
}

TEST_P(TwSvDbTest, EverythingFailsBeforeInitAndInitIsRefusedTwice)
{
    EXPECT_EQ(TwSvDbInit(), 1);
    TwSvDbResetForTests();
    int32_t number = 5;
    uint32_t type = 0;
    EXPECT_EQ(TwSvDbSetInt(1, 1), 1);
    EXPECT_EQ(TwSvDbGetInt(1, &number), 1);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(TwSvDbGetType(1, &type), 1);
    EXPECT_EQ(TwSvDbClear(), 1);
    EXPECT_EQ(TwSvDbDeleteId(1), 1);
    EXPECT_EQ(TwSvDbSetExpiry(1, 10), 1);
    ASSERT_EQ(TwSvDbInit(), 0);
    EXPECT_EQ(TwSvDbSetInt(1, 1), 0);
}

// The start near the wrap is chosen so that no step lands on tick 0, where
// the timer service holds 0 ms timers back by one millisecond.
INSTANTIATE_TEST_SUITE_P(Ticks, TwSvDbTest, ::testing::Values(100000u, 0xFFFFFFFFu - 30500u));

} // namespace
