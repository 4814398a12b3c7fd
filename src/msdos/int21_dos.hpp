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
// hides them. DOS 1 has no handles and no errorlevel: there the complaint
// goes to standard output too, and the program ends through interrupt 20h.
class Int21Dos final : public DosServices {
public:
    // What function 30h answered in AL: 0 on DOS 1, which lacks it.
    explicit Int21Dos(std::uint8_t dos_major_version) : has_handles_(dos_major_version >= 2) {}

    // Each of these is in the class's table of virtual functions, which the
    // compiler keeps even where it calls them directly: kept out of line,
    // they are in the file once rather than once more for each call.
    void write_character(char character) override;
    [[gnu::noinline]] void write_string(std::string_view dollar_terminated) override;
    [[gnu::noinline]] std::uint8_t set_date(std::uint16_t year, std::uint8_t month,
                                            std::uint8_t day) override;
    [[gnu::noinline]] std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                            std::uint8_t hundredths) override;
    // Writes the complaint, if any, as one line; the caller ends the program
    // with the status returned.
    [[nodiscard, gnu::noinline]] int terminate(int exit_status, std::string_view complaint) override;

    // Ends the program: function 4Ch with the exit status as errorlevel, or
    // interrupt 20h on DOS 1.
    [[noreturn]] void end_program(int exit_status) const;

private:
    [[gnu::noinline]] void write_complaint(std::string_view text);

    bool has_handles_;
};

} // namespace kestimar
