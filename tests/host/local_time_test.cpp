/*
 * Checks the picture formatters for times and dates, the millisecond arithmetic on calendar times,
 * and where the local time comes from. The picture tests are tables: each result is turned into
 * UTF-8 so that a mismatch prints readably, with its picture as the message. The last two tests
 * read the local time of the process, first held by a fixed time that lives as long as its test,
 * then from the wall clock.
 */
#include "host/local_time.h"

#include "host/clock.h"
#include "host/text.h"

#include <gtest/gtest.h>

namespace {

// Tuesday 3 February 2026, 09:05:07.
constexpr host::SystemTime kMorning = {2026, 2, 2, 3, 9, 5, 7, 0};
// Saturday 31 December 2005, 23:59:59.
constexpr host::SystemTime kLastSecond = {2005, 12, 6, 31, 23, 59, 59, 0};

TEST(LocalTime, TimePictures)
{
    struct Case {
        std::u16string_view picture;
        host::SystemTime time;
        const char* expected;
    };
    // The third field is the weekday counted from Sunday as 0 and the fourth is the day, so 2, 3
    // means Tuesday the 3rd. Hours 0 and 12 are the two that a 12-hour clock shows as 12.
    const host::SystemTime midnight = {2026, 2, 2, 3, 0, 0, 0, 0};
    const host::SystemTime noon = {2026, 2, 2, 3, 12, 30, 0, 0};
    const Case cases[] = {
        {u"h':'mm tt", kMorning, "9:05 AM"},
        {u"hh:mm:ss", kMorning, "09:05:07"},
        {u"H:m:s", kMorning, "9:5:7"},
        {u"HH'h'mm", kLastSecond, "23h59"},
        {u"h':'mm tt", kLastSecond, "11:59 PM"},
        {u"h tt", midnight, "12 AM"},
        {u"h t", noon, "12 P"},
        {u"hhhh:mmm", kMorning, "09:05"},          // longer runs count as two letters
        {u"'h' = h", kMorning, "h = 9"},            // quoted letters are text
        {u"h 'o''clock'", kMorning, "9 o'clock"},   // two quotes give one
        {u"d/M h", kMorning, "d/M 9"},              // date letters are text here
        {u"mm'unclosed", kMorning, "05unclosed"},
        {u"", kMorning, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::Utf16ToUtf8(host::FormatTimePicture(c.picture, c.time)), c.expected)
            << host::Utf16ToUtf8(c.picture);
}

TEST(LocalTime, DatePictures)
{
    struct Case {
        std::u16string_view picture;
        host::SystemTime time;
        const char* expected;
    };
    // Day, month and two-digit year are all below ten, so d.M.y gives 9.9.7 where dd.MM.yy pads to
    // 09.09.07.
    const host::SystemTime early = {2007, 9, 0, 9, 0, 0, 0, 0}; // Sunday 9 September 2007
    const Case cases[] = {
        {u"M'/'dd'/'yyyy", kMorning, "2/03/2026"},
        {u"dddd, MMMM d, yyyy", kMorning, "Tuesday, February 3, 2026"},
        {u"ddd MMM dd yy", kLastSecond, "Sat Dec 31 05"},
        {u"d.M.y", early, "9.9.7"},
        {u"dd.MM.yy", early, "09.09.07"},
        {u"ddddd MMMMM yyyyy", early, "Sunday September 2007"},
        {u"yyy", early, "2007"},
        {u"MM/dd/yyyy gg", kMorning, "02/03/2026 A.D."},
        {u"'dd' h:mm", kMorning, "dd h:mm"}, // time letters are text here
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::Utf16ToUtf8(host::FormatDatePicture(c.picture, c.time)), c.expected)
            << host::Utf16ToUtf8(c.picture);
}

TEST(LocalTime, AddingMillisecondsCarriesIntoTheCalendar)
{
    // One second past 23:59:59 carries through every field up to the year, and the weekday goes
    // from 6 round to 0.
    const host::SystemTime newYear = host::AddMilliseconds(kLastSecond, 1000);
    EXPECT_EQ(newYear, (host::SystemTime{2006, 1, 0, 1, 0, 0, 0, 0}));
    // 2024 is a leap year: 28 February plus a day is the 29th, a Thursday.
    const host::SystemTime leap = host::AddMilliseconds({2024, 2, 3, 28, 12, 0, 0, 0}, 86400000);
    EXPECT_EQ(leap, (host::SystemTime{2024, 2, 4, 29, 12, 0, 0, 0}));
    // The weekday follows the date, whatever the start said.
    EXPECT_EQ(host::AddMilliseconds({2026, 2, 0, 3, 9, 5, 7, 0}, 0).dayOfWeek, 2);
    // 61 minutes take 09:05:07 to 10:06:07, and 1500 ms more give 10:06:08.500.
    const host::SystemTime later = host::AddMilliseconds(kMorning, 61 * 60000 + 1500);
    EXPECT_EQ(later, (host::SystemTime{2026, 2, 2, 3, 10, 6, 8, 500}));
}

TEST(LocalTime, FixedLocalTimeMovesWithTheProcessClock)
{
    // The clock already reads 5000 when the time is fixed, so the fixed time must count from that
    // reading and not from zero.
    host::VirtualClock clock{5000};
    host::FixedLocalTime fixed(kMorning);
    EXPECT_EQ(host::LocalTime(), kMorning);
    clock.Advance(53000);
    EXPECT_EQ(host::LocalTime(), (host::SystemTime{2026, 2, 2, 3, 9, 6, 0, 0}));
}

TEST(LocalTime, WithoutAFixedTimeTheWallClockIsRead)
{
    const host::SystemTime now = host::LocalTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_LE(now.hour, 23);
    // Adding nothing still works out the weekday from the date, so this compares the wall clock's
    // weekday with the calendar.
    EXPECT_EQ(host::AddMilliseconds(now, 0).dayOfWeek, now.dayOfWeek);
}

} // namespace
