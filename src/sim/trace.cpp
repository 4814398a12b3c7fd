/*
 * Formats port accesses and DOS clock calls as single text lines and writes them unbuffered to
 * standard error.
 */
#include "sim/trace.hpp"

#include <unistd.h>

namespace kestimar {

namespace {

template <typename... Values> void trace_line(const char* format, Values... values)
{
    // A format must yield fewer than 80 characters, as the length is snprintf's count of the full
    // text. The longest here, set-time with four values of 255, takes 30 with its newline.
    write_trace_line(format_trace_line(format, values...));
}

} // namespace

void write_trace_line(const TraceLine& line)
{
    // The result is dropped on purpose of the run: a failed write loses a trace line but changes
    // nothing else.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.characters.data(), line.length);
}

void trace_port_in(std::uint16_t port, std::uint8_t value)
{
    trace_line("in 0x%03X 0x%02X\n", unsigned{port}, unsigned{value});
}

void trace_port_out(std::uint16_t port, std::uint8_t value)
{
    trace_line("out 0x%03X 0x%02X\n", unsigned{port}, unsigned{value});
}

void trace_set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day, std::uint8_t answer)
{
    trace_line("set-date %u %u %u 0x%02X\n", unsigned{year}, unsigned{month}, unsigned{day},
               unsigned{answer});
}

void trace_set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t hundredths,
                    std::uint8_t answer)
{
    trace_line("set-time %u %u %u %u 0x%02X\n", unsigned{hours}, unsigned{minutes}, unsigned{seconds},
               unsigned{hundredths}, unsigned{answer});
}

} // namespace kestimar
