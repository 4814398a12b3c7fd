#pragma once

#include <cstdint>

// What the DOS clock accepts. Every back end that stands in for it refuses
// exactly these values, and leaves its clock unchanged when it does.
namespace kestimar {

inline constexpr std::uint16_t dos_first_year = 1980;
inline constexpr std::uint16_t dos_last_year = 2099;

bool dos_accepts_date(std::uint16_t year, std::uint8_t month, std::uint8_t day);
bool dos_accepts_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                      std::uint8_t hundredths);

} // namespace kestimar
