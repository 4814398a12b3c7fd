#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

// The DOS clock is a local clock; the Linux system clock counts UTC. These
// turn one into the other in the process's time zone (TZ, else
// /etc/localtime), which they read afresh on every call.
namespace kestimar {

// A date and time of day as the local clock shows it.
struct LocalDateTime {
    int year = 1970;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    constexpr bool operator==(const LocalDateTime&) const = default;
};

// The local clock's date and time at an instant.
LocalDateTime local_date_time_at(std::time_t instant);

// The instant at which the local clock shows `local`. A local time that a
// change of offset skips (the hour lost when summer time begins) is read with
// the offset in force before the change, so it lands as far past the change
// as it lies past the skipped hour's start: 02:30 on a night when the clock
// goes from 02:00 to 03:00 becomes 03:30 summer time. A local time that
// happens twice (the hour repeated when summer time ends) is the first of the
// two, still in summer time.
std::time_t instant_of_local(const LocalDateTime& local);

// The instant the system clock is set to when DOS sets the date at `now`: the
// local date becomes year-month-day, the local time of day stays as it is at
// `now`, its sub-second part included. Empty when DOS refuses the date.
std::optional<timespec> instant_after_set_date(const timespec& now, std::uint16_t year, std::uint8_t month,
                                               std::uint8_t day);

// The instant the system clock is set to when DOS sets the time at `now`: the
// local date stays as it is at `now`, the time of day becomes
// hours:minutes:seconds and its sub-second part the hundredths. Empty when DOS
// refuses the time.
std::optional<timespec> instant_after_set_time(const timespec& now, std::uint8_t hours, std::uint8_t minutes,
                                               std::uint8_t seconds, std::uint8_t hundredths);

} // namespace kestimar
