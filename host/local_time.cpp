/*
 * Reads the local time, real or fixed, and writes times and dates out by picture strings.
 * LocalTime looks at one shared state under its mutex: while a FixedLocalTime is active, it adds
 * the milliseconds passed on the process clock to the stored start, and otherwise it asks the
 * system. Both formatters run the same scanner, FormatPicture, which finds the runs of picture
 * letters and leaves their meaning to ExpandTime or ExpandDate.
 */
#include "host/local_time.h"

#include "host/clock.h"

#include <array>
#include <cassert>
#include <chrono>
#include <ctime>
#include <mutex>

namespace host {
namespace {

// Sunday comes first because dayOfWeek, like tm_wday, counts from 0 for Sunday. The month tables
// below are indexed by month - 1.
constexpr std::array<std::u16string_view, 7> kDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                          u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<std::u16string_view, 7> kDayAbbreviations = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                                  u"Thu", u"Fri", u"Sat"};
constexpr std::array<std::u16string_view, 12> kMonthNames = {
    u"January", u"February", u"March",     u"April",   u"May",      u"June",
    u"July",    u"August",   u"September", u"October", u"November", u"December"};
constexpr std::array<std::u16string_view, 12> kMonthAbbreviations = {
    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// What FixedLocalTime sets and LocalTime reads, guarded by mutex. start and startMs belong
// together: the moment shown and the process clock's reading when it was installed. They have
// meaning only while active is true.
struct FixedState {
    std::mutex mutex;
    bool active = false;
    SystemTime start;
    uint64_t startMs = 0;
};

FixedState& Fixed()
{
    static FixedState state;
    return state;
}

SystemTime RealLocalTime()
{
    // Seconds and milliseconds come from this one reading, so they cannot disagree around a change
    // of second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    SystemTime time;
    time.year = static_cast<uint16_t>(local.tm_year + 1900);
    time.month = static_cast<uint16_t>(local.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    time.day = static_cast<uint16_t>(local.tm_mday);
    time.hour = static_cast<uint16_t>(local.tm_hour);
    time.minute = static_cast<uint16_t>(local.tm_min);
    // A leap second reads as the last second of its minute.
    time.second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    time.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return time;
}

// Writes value in decimal with zeros in front up to minDigits; longer numbers are not cut. 5 with
// minDigits 2 gives "05", and 2024 with minDigits 2 would give "2024".
void AppendNumber(std::u16string& out, uint32_t value, size_t minDigits)
{
    // Ten digits hold the largest 32-bit value, 4294967295. They are collected lowest first and
    // written out backwards.
    char16_t digits[10];
    size_t count = 0;
    // The body runs at least once, so 0 gives "0" and not an empty text.
    do {
        digits[count++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = count; i < minDigits; ++i)
        out.push_back(u'0');
    while (count > 0)
        out.push_back(digits[--count]);
}

// Walks a picture: quoted text and other characters are copied, and each run
// of one picture letter goes to expand with its length.
template <typename Expand>
std::u16string FormatPicture(std::u16string_view picture, std::u16string_view letters, Expand expand)
{
    std::u16string out;
    bool quoted = false;
    for (size_t i = 0; i < picture.size();) {
        const char16_t c = picture[i];
        if (c == u'\'') {
            // The doubled quote is tested before the single one, inside quoted text as well as
            // outside. At 15:00, h 'o''clock' gives 3 o'clock: the pair in the middle yields one
            // quote and does not end the quoted text.
            if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                out.push_back(u'\'');
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        // A quote that is never closed leaves quoted set, so the rest of the picture is copied as
        // text.
        if (quoted || letters.find(c) == std::u16string_view::npos) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        expand(out, c, run);
        i += run;
    }
    return out;
}

void ExpandTime(std::u16string& out, char16_t letter, size_t run, const SystemTime& time)
{
    const size_t digits = run >= 2 ? 2 : 1;
    switch (letter) {
    // 12-hour form: hour 0 and hour 12 both read 12, and 15 reads 3.
    case u'h': AppendNumber(out, time.hour % 12 == 0 ? 12 : time.hour % 12, digits); break;
    case u'H': AppendNumber(out, time.hour, digits); break;
    case u'm': AppendNumber(out, time.minute, digits); break;
    case u's': AppendNumber(out, time.second, digits); break;
    case u't': out += run >= 2 ? (time.hour < 12 ? u"AM" : u"PM") : (time.hour < 12 ? u"A" : u"P"); break;
    default: break;
    }
}

void ExpandDate(std::u16string& out, char16_t letter, size_t run, const SystemTime& time)
{
    // An out-of-range month takes the first name, and the weekday is reduced modulo 7, so the name
    // tables are not read past their ends. The numeric forms print time.month unchanged.
    const size_t month = (time.month >= 1 && time.month <= 12) ? time.month - 1u : 0u;
    const size_t weekday = time.dayOfWeek % 7u;
    switch (letter) {
    case u'd':
        if (run <= 2)
            AppendNumber(out, time.day, run);
        else
            out += run == 3 ? kDayAbbreviations[weekday] : kDayNames[weekday];
        break;
    case u'M':
        if (run <= 2)
            AppendNumber(out, time.month, run);
        else
            out += run == 3 ? kMonthAbbreviations[month] : kMonthNames[month];
        break;
    case u'y':
        // For 2005, y gives "5" and yy gives "05"; three or more letters give "2005".
        if (run <= 2)
            AppendNumber(out, time.year % 100u, run);
        else
            AppendNumber(out, time.year, 4);
        break;
    case u'g': out += u"A.D."; break;
    default: break;
    }
}

} // namespace

// Turns the time of day plus ms into whole days and a rest, moves the date by the days and splits
// the rest again. 23:59:59.500 plus 1000 ms makes 86400500 within the day count: one day on, rest
// 500, so 00:00:00.500 on the next date. Month ends and leap years are left to the chrono
// calendar.
SystemTime AddMilliseconds(const SystemTime& time, uint64_t ms)
{
    using namespace std::chrono;
    const year_month_day date{year{time.year}, month{time.month}, day{time.day}};
    const uint64_t dayMs = 86400000;
    const uint64_t within = ((time.hour * 60u + time.minute) * 60u + time.second) * 1000u + time.milliseconds + ms;
    const sys_days days = sys_days{date} + std::chrono::days{static_cast<int64_t>(within / dayMs)};
    const year_month_day newDate{days};
    const uint64_t rest = within % dayMs;
    SystemTime out;
    out.year = static_cast<uint16_t>(static_cast<int>(newDate.year()));
    out.month = static_cast<uint16_t>(static_cast<unsigned>(newDate.month()));
    out.day = static_cast<uint16_t>(static_cast<unsigned>(newDate.day()));
    // Computed from the new date; the dayOfWeek passed in is not used. A fixed start with a
    // mismatched weekday therefore still reads correctly through LocalTime, even with 0 ms passed.
    out.dayOfWeek = static_cast<uint16_t>(weekday{days}.c_encoding());
    out.hour = static_cast<uint16_t>(rest / 3600000);
    out.minute = static_cast<uint16_t>(rest / 60000 % 60);
    out.second = static_cast<uint16_t>(rest / 1000 % 60);
    out.milliseconds = static_cast<uint16_t>(rest % 1000);
    return out;
}

SystemTime LocalTime()
{
    FixedState& state = Fixed();
    {
        // The lock covers the flag and both start values, so a fixed time being installed or
        // removed on another thread is not seen half done.
        std::lock_guard lock(state.mutex);
        if (state.active) {
            // A virtual clock installed after the fixed time may read less.
            const uint64_t now = MonotonicMs();
            return AddMilliseconds(state.start, now > state.startMs ? now - state.startMs : 0);
        }
    }
    return RealLocalTime();
}

// The object has no members of its own; it switches the shared state on, and its destructor
// switches it off. That is why a second one at the same time is refused by the assert.
FixedLocalTime::FixedLocalTime(const SystemTime& start)
{
    FixedState& state = Fixed();
    std::lock_guard lock(state.mutex);
    assert(!state.active && "only one fixed local time at a time");
    state.active = true;
    state.start = start;
    state.startMs = MonotonicMs();
}

FixedLocalTime::~FixedLocalTime()
{
    FixedState& state = Fixed();
    std::lock_guard lock(state.mutex);
    // start and startMs keep their old values, which are not read until the next constructor has
    // replaced them.
    state.active = false;
}

std::u16string FormatTimePicture(std::u16string_view picture, const SystemTime& time)
{
    return FormatPicture(picture, u"hHmst",
                         [&](std::u16string& out, char16_t c, size_t run) { ExpandTime(out, c, run, time); });
}

std::u16string FormatDatePicture(std::u16string_view picture, const SystemTime& time)
{
    return FormatPicture(picture, u"dMyg",
                         [&](std::u16string& out, char16_t c, size_t run) { ExpandDate(out, c, run, time); });
}

} // namespace host
