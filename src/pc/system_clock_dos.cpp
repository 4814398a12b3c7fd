#include "pc/system_clock_dos.hpp"

#include <ctime>

#include "pc/local_instant.hpp"
#include "pc/refusal_line.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

namespace {

timespec now()
{
    timespec instant{};
    clock_gettime(CLOCK_REALTIME, &instant);
    return instant;
}

} // namespace

SystemClockDos::SystemClockDos(ClockSetter& clock, int output_fd, std::string_view program_name, bool verbose)
    : ConsoleDos(program_name, output_fd, verbose), clock_(clock)
{
    // Loads the time zone now, so that the run itself reads no file.
    tzset();
}

std::uint8_t SystemClockDos::set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day)
{
    return change_clock(instant_after_set_date(now(), year, month, day));
}

std::uint8_t SystemClockDos::set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                      std::uint8_t hundredths)
{
    return change_clock(instant_after_set_time(now(), hours, minutes, seconds, hundredths));
}

std::uint8_t SystemClockDos::change_clock(const std::optional<timespec>& instant)
{
    if (!instant) {
        return dos_refused;
    }
    const int refusal = clock_.set(*instant);
    if (refusal != 0 && first_refusal_ == 0) {
        first_refusal_ = refusal;
    }
    // DOS took the values; the kernel's refusal is told at the end, in its own words.
    return dos_accepted;
}

int SystemClockDos::finish_clock(int exit_status)
{
    if (first_refusal_ == 0) {
        return exit_status;
    }
    write_refusal_line(program_name(), "cannot set the system clock", first_refusal_, clock_capability);
    return exit_failed;
}

} // namespace kestimar
