#include "dos/clock_update.hpp"

#include "dos/dos_clock_rules.hpp"

namespace kestimar {

ClockUpdate update_system_clock(const ProgramState& state, DosServices& dos)
{
    const ClockReading& reading = state.reading;
    ClockUpdate update;
    update.day = digits_to_number(reading.day);
    update.month = digits_to_number(reading.month);
    update.year = static_cast<std::uint16_t>(card_century + digits_to_number(reading.year));
    update.date_answer = dos.set_date(update.year, update.month, update.day);

    update.hours = digits_to_number(reading.hours);
    update.minutes = digits_to_number(reading.minutes);
    update.seconds = digits_to_number(reading.seconds);
    update.time_answer = dos.set_time(update.hours, update.minutes, update.seconds, update.hundredths);
    return update;
}

bool refused_for_the_year(const ClockUpdate& update)
{
    // DOS tests the year first: before 1980 it says no more, so a month or
    // day it would refuse as well cannot be told from its answer.
    return update.date_answer != dos_accepted && update.year < dos_first_year;
}

bool date_refused_by_dos(const ClockUpdate& update)
{
    return update.date_answer != dos_accepted && !refused_for_the_year(update);
}

} // namespace kestimar
