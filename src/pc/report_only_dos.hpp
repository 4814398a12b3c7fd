#pragma once

#include <cstdint>
#include <string_view>

#include "dos/dos_clock_rules.hpp"
#include "host/console_dos.hpp"

namespace kestimar {

// DOS for kestimar --show: the report reaches standard output as in a plain
// run, and the clock is neither read nor set. Each date and time is
// answered as DOS would answer it, so that the run ends, and says what it
// would have set, as a plain run with this card would.
class ReportOnlyDos final : public ConsoleDos {
public:
    using ConsoleDos::ConsoleDos;

    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override
    {
        return dos_accepts_date(year, month, day) ? dos_accepted : dos_refused;
    }
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override
    {
        return dos_accepts_time(hours, minutes, seconds, hundredths) ? dos_accepted : dos_refused;
    }

private:
    [[nodiscard]] bool sets_clock() const override { return false; }
};

} // namespace kestimar
