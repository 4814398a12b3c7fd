#pragma once

#include <cstdint>
#include <string_view>

#include "host/console_dos.hpp"

namespace kestimar {

// DOS for kestimar --show: the report reaches standard output as in a plain
// run, and the clock is neither read nor set. Every date and time is
// answered as refused, which to DOS means the clock stayed as it was.
class ReportOnlyDos final : public ConsoleDos {
public:
    using ConsoleDos::ConsoleDos;

    std::uint8_t set_date(std::uint16_t, std::uint8_t, std::uint8_t) override { return dos_refused; }
    std::uint8_t set_time(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override
    {
        return dos_refused;
    }
};

} // namespace kestimar
