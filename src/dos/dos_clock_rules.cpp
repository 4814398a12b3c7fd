/*
 * Decides which dates and times count as valid for the DOS clock, without touching any clock.
 */
#include "dos/dos_clock_rules.hpp"

#include <chrono>

namespace kestimar {

bool dos_accepts_date(std::uint16_t year, std::uint8_t month, std::uint8_t day)
{
    // Within 1980 to 2099 the Gregorian rule is "every fourth year", 2000 included.
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    // The range test uses the year as passed in, before chrono narrows it. ok() refuses month 0,
    // day 0 and days past the month's end, such as 29 February 2001.
    return year >= dos_first_year && year <= dos_last_year && date.ok();
}

bool dos_accepts_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t hundredths)
{
    return hours < 24 && minutes < 60 && seconds < 60 && hundredths < 100;
}

} // namespace kestimar
