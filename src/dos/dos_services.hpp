#pragma once

#include <cstdint>
#include <string_view>

namespace kestimar {

inline constexpr std::uint8_t dos_accepted = 0x00;
inline constexpr std::uint8_t dos_refused = 0xFF;
inline constexpr char dos_string_end = '$';

// The DOS services the program calls. Back ends (the simulated DOS, the Linux
// system clock) implement them.
class DosServices {
public:
    virtual void write_character(char character) = 0;
    // Writes the text up to, and without, its "$".
    virtual void write_string(std::string_view dollar_terminated) = 0;
    // Answer dos_accepted or dos_refused; the program never looks at it.
    virtual std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) = 0;
    virtual std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                  std::uint8_t hundredths) = 0;
    // Ends the run: everything written reaches standard output, a complaint
    // (empty when the run went through) becomes one line on standard error.
    // Returns the process's exit status, which a back end raises to failure
    // when something it was asked to do could not be done.
    [[nodiscard]] virtual int terminate(int exit_status, std::string_view complaint) = 0;

protected:
    DosServices() = default;
    DosServices(const DosServices&) = default;
    DosServices& operator=(const DosServices&) = default;
    ~DosServices() = default;
};

// The part of a DOS string that gets printed.
constexpr std::string_view dos_string_text(std::string_view dollar_terminated)
{
    return dollar_terminated.substr(0, dollar_terminated.find(dos_string_end));
}

} // namespace kestimar
