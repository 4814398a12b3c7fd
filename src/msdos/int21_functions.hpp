#pragma once

#include <cstdint>

// The interrupt 21h functions KESTIMAR.COM calls, by number: what the DOS
// back end asks for. (kestimar-com serves DOS from a table of its own.)
namespace kestimar::int21 {

enum Function : std::uint8_t {
    write_character_function = 0x02, // DL to standard output
    write_string_function = 0x09,    // DS:DX up to its "$" to standard output
    set_date_function = 0x2B,        // CX year, DH month, DL day; AL 00h or FFh
    set_time_function = 0x2D,        // CH hours, CL minutes, DH seconds, DL hundredths; AL as for 2Bh
    write_handle_function = 0x40,    // CX bytes at DS:DX to handle BX
    terminate_function = 0x4C,       // the end, AL the errorlevel
};

inline constexpr std::uint16_t standard_error_handle = 2;

} // namespace kestimar::int21
