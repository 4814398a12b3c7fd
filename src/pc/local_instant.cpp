#include "pc/local_instant.hpp"

#include <algorithm>
#include <chrono>

#include "dos/dos_clock_rules.hpp"

namespace kestimar {

namespace {

// DOS dates run to 2099, past where a 32-bit count of seconds ends (2038).
static_assert(sizeof(std::time_t) >= 8, "the system clock needs a 64-bit time_t for dates after 2038");

constexpr std::time_t seconds_per_day = 86'400;
constexpr std::time_t seconds_per_hour = 3'600;
constexpr std::time_t seconds_per_minute = 60;
constexpr long nanoseconds_per_hundredth = 10'000'000;

// The local clock's offset from UTC at an instant, in seconds east of Greenwich.
std::time_t utc_offset_at(std::time_t instant)
{
    std::tm local{};
    localtime_r(&instant, &local);
    return local.tm_gmtoff;
}

// The local date and time counted as if they were UTC: the instant at which
// the local clock shows them, plus the offset in force then.
std::time_t seconds_as_if_utc(const LocalDateTime& local)
{
    using namespace std::chrono;
    const sys_days date{year{local.year} / month{static_cast<unsigned>(local.month)} /
                        day{static_cast<unsigned>(local.day)}};
    return static_cast<std::time_t>(date.time_since_epoch().count()) * seconds_per_day +
           local.hours * seconds_per_hour + local.minutes * seconds_per_minute + local.seconds;
}

} // namespace

LocalDateTime local_date_time_at(std::time_t instant)
{
    tzset();
    std::tm local{};
    localtime_r(&instant, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::time_t instant_of_local(const LocalDateTime& local)
{
    tzset();
    const std::time_t wall = seconds_as_if_utc(local);
    // Offsets lie within a day of UTC, so every instant at which the local
    // clock can show `local` lies between these two, and their offsets are
    // the ones either side of any change near it.
    const std::time_t offset_before = utc_offset_at(wall - seconds_per_day);
    const std::time_t offset_after = utc_offset_at(wall + seconds_per_day);
    const std::time_t with_offset_before = wall - offset_before;
    const std::time_t with_offset_after = wall - offset_after;
    const bool before_shows_it = utc_offset_at(with_offset_before) == offset_before;
    const bool after_shows_it = utc_offset_at(with_offset_after) == offset_after;
    if (before_shows_it && after_shows_it) {
        return std::min(with_offset_before, with_offset_after);
    }
    // Else the one that shows it; when neither does, the local time falls in
    // a skipped hour and the offset before the change decides.
    return after_shows_it ? with_offset_after : with_offset_before;
}

std::optional<timespec> instant_after_set_date(const timespec& now, std::uint16_t year, std::uint8_t month,
                                               std::uint8_t day)
{
    if (!dos_accepts_date(year, month, day)) {
        return std::nullopt;
    }
    LocalDateTime local = local_date_time_at(now.tv_sec);
    local.year = year;
    local.month = month;
    local.day = day;
    return timespec{.tv_sec = instant_of_local(local), .tv_nsec = now.tv_nsec};
}

std::optional<timespec> instant_after_set_time(const timespec& now, std::uint8_t hours, std::uint8_t minutes,
                                               std::uint8_t seconds, std::uint8_t hundredths)
{
    if (!dos_accepts_time(hours, minutes, seconds, hundredths)) {
        return std::nullopt;
    }
    LocalDateTime local = local_date_time_at(now.tv_sec);
    local.hours = hours;
    local.minutes = minutes;
    local.seconds = seconds;
    return timespec{.tv_sec = instant_of_local(local), .tv_nsec = hundredths * nanoseconds_per_hundredth};
}

} // namespace kestimar
