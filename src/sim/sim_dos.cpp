/*
 * Keeps a simulated DOS clock in memory. Each setting is checked by the DOS rules, stored only
 * when accepted, and traced with its answer either way when the sink is on. Date and time are
 * judged apart, so a refused date does not hold back the time.
 */
#include "sim/sim_dos.hpp"

#include "dos/dos_clock_rules.hpp"
#include "edge/trace.hpp"

namespace kestimar {

SimDos::SimDos(TraceSink trace, int output_fd, std::string_view program_name, bool verbose)
    : ConsoleDos(program_name, output_fd, verbose), trace_(trace)
{
}

std::uint8_t SimDos::set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day)
{
    const bool accepted = dos_accepts_date(year, month, day);
    // All three fields change or none does: a date in 1926 leaves a fresh clock at 1 January 1980.
    if (accepted) {
        clock_.year = year;
        clock_.month = month;
        clock_.day = day;
    }
    const std::uint8_t answer = accepted ? dos_accepted : dos_refused;
    if (trace_.on()) {
        trace_.write(set_date_line(year, month, day, answer));
    }
    return answer;
}

std::uint8_t SimDos::set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                              std::uint8_t hundredths)
{
    const bool accepted = dos_accepts_time(hours, minutes, seconds, hundredths);
    if (accepted) {
        clock_.hours = hours;
        clock_.minutes = minutes;
        clock_.seconds = seconds;
        clock_.hundredths = hundredths;
    }
    const std::uint8_t answer = accepted ? dos_accepted : dos_refused;
    if (trace_.on()) {
        trace_.write(set_time_line(hours, minutes, seconds, hundredths, answer));
    }
    return answer;
}

} // namespace kestimar
