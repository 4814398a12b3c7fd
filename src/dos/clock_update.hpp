#pragma once

#include <cstdint>

#include "card/program_state.hpp"
#include "dos/dos_services.hpp"

namespace kestimar {

// The card keeps two digits of the year; the century is always the 1900s.
inline constexpr std::uint16_t card_century = 1900;

constexpr std::uint8_t digits_to_number(TwoDigitValue value)
{
    // Digits up to 15 give at most 165: it fits in eight bits.
    return static_cast<std::uint8_t>(value.tens() * 10 + value.units());
}

// What the run asked DOS for, and what DOS answered (dos_accepted or dos_refused).
struct ClockUpdate {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t date_answer = dos_refused;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t hundredths = 0;
    std::uint8_t time_answer = dos_refused;
};

// Asks DOS for the card's date, then its time, and keeps what it answered.
ClockUpdate update_system_clock(const ProgramState& state, DosServices& dos);

// DOS refused the date for its year: the card's two digits 00 to 79 read as
// 1900 to 1979, before the first year DOS takes. Every working card meets
// this rule while its year lies before 80; the run still ends well.
[[nodiscard]] bool refused_for_the_year(const ClockUpdate& update);

// What DOS refused that the year rule does not explain: a month 00 or 13 or
// a day 45 in a year from 1980 on, any time (25:61:61, 24:00:00). The card
// is faulty, or DOS would not set its clock: the run fails.
[[nodiscard]] bool date_refused_by_dos(const ClockUpdate& update);
[[nodiscard]] constexpr bool time_refused_by_dos(const ClockUpdate& update)
{
    return update.time_answer != dos_accepted;
}

} // namespace kestimar
