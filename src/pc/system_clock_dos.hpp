#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/console_dos.hpp"
#include "pc/clock_setter.hpp"

namespace kestimar {

// DOS on a Linux PC: its clock is the system clock, read and set in local
// time. What DOS refuses leaves the clock alone, as DOS does, and is
// answered as refused. What DOS would take but the kernel refuses (no
// CAP_SYS_TIME) leaves it alone too, but is answered as taken, for DOS took
// it: the run goes on, and at its end one line says what the kernel refused
// and the exit status becomes 1.
class SystemClockDos final : public ConsoleDos {
public:
    explicit SystemClockDos(ClockSetter& clock, int output_fd = 1, std::string_view program_name = "kestimar",
                            bool verbose = false);

    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override;
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override;

private:
    std::uint8_t change_clock(const std::optional<timespec>& instant);
    [[nodiscard]] int finish_clock(int exit_status) override;

    ClockSetter& clock_;
    int first_refusal_ = 0; // errno of the kernel's first refusal, 0 while there was none
};

} // namespace kestimar
