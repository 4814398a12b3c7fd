#pragma once

#include <array>
#include <cstdint>

#include "msdos/int21_dos.hpp"
#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"

// The program with a simulated card in place of the ports, for a DOS that
// has no clock card: each image's kestimar_main gives it the card's digits.
namespace kestimar::testing {

using CardDigits =
    std::array<std::array<std::uint8_t, 2>, field_count>; // month, day, year, seconds, minutes, hours

[[noreturn]] inline void run_on_simulated_card(std::uint8_t dos_major_version, const CardDigits& digits)
{
    CardSettings settings;
    settings.digits = digits;
    SimCard card{settings};
    Int21Dos dos{dos_major_version};
    dos.end_program(run_sequence(card, dos));
}

} // namespace kestimar::testing
