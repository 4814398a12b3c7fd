#pragma once

#include <cstdint>

// The DOS services kestimar-com serves, by the numbers DOS gives them. They
// are written here, apart from what the DOS build calls, so that a number
// changed on the program's side shows as a call that is not served.
namespace kestimar::dos {

inline constexpr std::uint8_t dos_interrupt = 0x21;
inline constexpr std::uint8_t end_interrupt = 0x20; // the end without an errorlevel

enum Function : std::uint8_t {
    write_character = 0x02, // DL to standard output
    write_string = 0x09,    // DS:DX up to its "$" to standard output
    set_date = 0x2B,        // CX year, DH month, DL day; AL 00h or FFh
    set_time = 0x2D,        // CH hours, CL minutes, DH seconds, DL hundredths; AL as for 2Bh
    last_of_dos_1 = 0x2E,   // the last function DOS 1 has
    get_version = 0x30,     // AL major, AH minor; DOS 1 leaves AL 0
    write_handle = 0x40,    // CX bytes at DS:DX to handle BX; AX the count, CF clear
    terminate = 0x4C,       // the end, AL the errorlevel
};

inline constexpr std::uint16_t standard_output = 1;
inline constexpr std::uint16_t standard_error = 2;

} // namespace kestimar::dos
