#include "msdos/int21_dos.hpp"

#include "msdos/int21.hpp"

namespace kestimar {

void Int21Dos::write_character(char character)
{
    int21::write_character(character);
}

void Int21Dos::write_string(std::string_view dollar_terminated)
{
    // Function 09h reads on to the "$", which every message of the report
    // ends in (report.hpp holds them to it).
    int21::write_string(dollar_terminated.data());
}

std::uint8_t Int21Dos::set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day)
{
    return int21::set_date(year, month, day);
}

std::uint8_t Int21Dos::set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                std::uint8_t hundredths)
{
    return int21::set_time(hours, minutes, seconds, hundredths);
}

int Int21Dos::terminate(int exit_status, std::string_view complaint)
{
    if (!complaint.empty()) {
        write_complaint(complaint_prefix);
        write_complaint(complaint);
        write_complaint(complaint_line_end);
    }
    return exit_status;
}

void Int21Dos::write_complaint(std::string_view text)
{
    if (has_handles_) {
        int21::write_handle(int21::standard_error_handle, text.data(), text.size());
    } else {
        // No "$" in it, which function 09h would read on to: a character at a time.
        for (const char character : text) {
            int21::write_character(character);
        }
    }
}

void Int21Dos::end_program(int exit_status) const
{
    // This call does not return, so function 4Ch below is reached with handles present. There the
    // status is cut to eight bits: 256 would become errorlevel 0.
    if (!has_handles_) {
        int21::terminate_without_status();
    }
    int21::terminate(static_cast<std::uint8_t>(exit_status));
}

} // namespace kestimar
