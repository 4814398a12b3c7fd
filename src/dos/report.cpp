/*
 * Formats a clock reading as the banner, a date line and a time line, and sends the pieces in
 * print order to whatever DosServices it is given. It checks no ranges and keeps no state of its
 * own.
 */
#include "dos/report.hpp"

#include <cstdint>

namespace kestimar {

namespace {

// The reading holds a two-digit year, so the first two digits are fixed: tens 8 and units 7 print
// as 1987.
constexpr TwoDigitValue printed_century = TwoDigitValue::of(1, 9);

void print_digit(std::uint8_t digit, DosServices& dos)
{
    dos.write_character(static_cast<char>('0' + digit));
}

} // namespace

void print_value(TwoDigitValue value, DosServices& dos)
{
    if (value.tens() != 0) {
        print_digit(value.tens(), dos);
    }
    print_digit(value.units(), dos);
}

void print_value_full(TwoDigitValue value, DosServices& dos)
{
    print_digit(value.tens(), dos);
    print_digit(value.units(), dos);
}

void print_report(const ProgramState& state, DosServices& dos)
{
    const ClockReading& reading = state.reading;
    dos.write_string(banner_message);
    print_value(reading.month, dos);
    dos.write_character('-');
    print_value(reading.day, dos);
    dos.write_character('-');
    print_value(printed_century, dos);
    // Full width matters here: without the leading zero a year of 05 would print as 195.
    print_value_full(reading.year, dos);

    dos.write_string(time_label_message);
    print_value(reading.hours, dos);
    dos.write_character(':');
    print_value_full(reading.minutes, dos);
    dos.write_character(':');
    print_value_full(reading.seconds, dos);
    dos.write_string(line_end_message);
}

} // namespace kestimar
