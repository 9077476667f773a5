// The local date and time, and their pictures.
//
// LocalTime is the wall clock as the user reads it. A test installs a
// FixedLocalTime, which starts the local time at a chosen moment and moves
// it on with the process clock, so a virtual clock drives it too.
//
// The picture formatters stand in for the time and date formatting of the
// panel's platform with its English (United States) names: the display
// program writes time and date formats in those pictures ("h':'mm tt",
// "M'/'dd'/'yyyy"). Text in single quotes is copied as it stands, two
// single quotes give one, and characters that are no picture are copied.
//   time: h hh (12-hour), H HH (24-hour), m mm, s ss, t (A or P), tt (AM
//         or PM); a longer run counts as two letters.
//   date: d dd, ddd (Mon), dddd (Monday), M MM, MMM (Jan), MMMM (January),
//         y (year of the century, no leading zero), yy, yyyy, g gg (A.D.);
//         longer runs count as the longest form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct SystemTime {
    uint16_t year = 1970;
    uint16_t month = 1;     // 1 to 12
    uint16_t dayOfWeek = 4; // 0 Sunday to 6 Saturday
    uint16_t day = 1;       // 1 to 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;

    bool operator==(const SystemTime&) const = default;
};

SystemTime LocalTime();

// While it exists, LocalTime is start plus the process clock's milliseconds
// since construction. One at a time.
class FixedLocalTime {
public:
    explicit FixedLocalTime(const SystemTime& start);
    ~FixedLocalTime();
    FixedLocalTime(const FixedLocalTime&) = delete;
    FixedLocalTime& operator=(const FixedLocalTime&) = delete;
};

// The time that lies ms milliseconds after time; the day of the week
// follows the date.
SystemTime AddMilliseconds(const SystemTime& time, uint64_t ms);

std::u16string FormatTimePicture(std::u16string_view picture, const SystemTime& time);
std::u16string FormatDatePicture(std::u16string_view picture, const SystemTime& time);

} // namespace host
