#pragma once

#include <cstdint>
#include <string_view>

#include "dos/dos_services.hpp"

namespace kestimar {

inline constexpr std::string_view complaint_prefix = "kestimar: ";
inline constexpr std::string_view complaint_line_end = "\r\n";

// The DOS services as MS-DOS gives them, through interrupt 21h. The report
// goes to standard output with functions 02h and 09h, complaints to standard
// error (handle 2) with function 40h, so that redirecting the report never
// hides them.
class Int21Dos final : public DosServices {
public:
    void write_character(char character) override;
    void write_string(std::string_view dollar_terminated) override;
    std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) override;
    std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                          std::uint8_t hundredths) override;
    // Writes the complaint, if any, as one line; the caller ends the program
    // with the status returned.
    [[nodiscard]] int terminate(int exit_status, std::string_view complaint) override;
};

} // namespace kestimar
