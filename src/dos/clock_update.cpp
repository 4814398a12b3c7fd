/*
 * Converts the card's digit pairs to numbers and sets the DOS date, then the time, without
 * checking ranges first.
 */
#include "dos/clock_update.hpp"

namespace kestimar {

void update_system_clock(const ProgramState& state, DosServices& dos)
{
    const ClockReading& reading = state.reading;
    const std::uint8_t day = digits_to_number(reading.day);
    const std::uint8_t month = digits_to_number(reading.month);
    // The sum needs 16 bits: digits 9 and 5 give 1995.
    const auto year = static_cast<std::uint16_t>(card_century + digits_to_number(reading.year));
    dos.set_date(year, month, day);

    constexpr std::uint8_t hundredths = 0;
    dos.set_time(digits_to_number(reading.hours), digits_to_number(reading.minutes),
                 digits_to_number(reading.seconds), hundredths);
}

} // namespace kestimar
