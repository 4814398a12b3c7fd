#include "msdos/int21_dos.hpp"
#include "run/run_sequence.hpp"
#include "sim/sim_card.hpp"

// A build for checking the interrupt 21h side on a DOS that has no clock
// card: the simulated card, linked in place of the port instructions, holds
// 07-04-87 09:05:03 in layout 1 at 0x2C0.
extern "C" [[noreturn]] void kestimar_main(std::uint8_t dos_major_version)
{
    using namespace kestimar;
    CardSettings settings;
    settings.digits = {
        {{0, 7}, {0, 4}, {8, 7}, {0, 3}, {0, 5}, {0, 9}}}; // month, day, year, seconds, minutes, hours
    SimCard card{settings};
    Int21Dos dos{dos_major_version};
    dos.end_program(run_sequence(card, dos));
}
