#pragma once

#include <cstdint>
#include <string_view>

#include "edge/trace.hpp"
#include "host/console_dos.hpp"

namespace kestimar {

struct DosDateTime {
    std::uint16_t year = 1980; // where a DOS clock starts
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t hundredths = 0;
    constexpr bool operator==(const DosDateTime&) const = default;
};

// DOS with a clock of its own, which takes and refuses what MS-DOS does and
// stays as it was on a refusal. Standard output is the process's.
class SimDos final : public ConsoleDos {
public:
    explicit SimDos(TraceSink trace, int output_fd = 1, std::string_view program_name = "kestimar-sim",
                    bool verbose = false);

    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override;
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override;

    [[nodiscard]] const DosDateTime& clock() const { return clock_; }

private:
    TraceSink trace_;
    DosDateTime clock_{};
};

} // namespace kestimar
