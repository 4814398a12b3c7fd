#pragma once

#include <cstdint>

#include "dos/dos_services.hpp"
#include "run/program_state.hpp"

namespace kestimar {

// The card keeps two digits of the year; the century is always the 1900s.
inline constexpr std::uint16_t card_century = 1900;

constexpr std::uint8_t digits_to_number(TwoDigitValue value)
{
    // Digits up to 15 give at most 165: it fits in eight bits.
    return static_cast<std::uint8_t>(value.tens() * 10 + value.units());
}

// Asks DOS for the card's date, then its time; DOS's answers are not used.
void update_system_clock(const ProgramState& state, DosServices& dos);

} // namespace kestimar
