#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "msdos/int21_functions.hpp"

// The interrupt 21h functions KESTIMAR.COM calls, one inline function each.
// Each goes through dos_call (start.S), which keeps the 32-bit registers
// whatever DOS does with their upper halves. The program is a .COM file: DS
// holds its one segment, so a near pointer is the DS:DX that DOS takes.
namespace kestimar::int21 {

constexpr std::uint16_t function(std::uint8_t number, std::uint8_t al = 0)
{
    return static_cast<std::uint16_t>(number << 8U | al);
}

constexpr std::uint16_t high_low(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint16_t>(high << 8U | low);
}

// The near offset of something in the program's segment.
inline std::uint16_t offset_of(const void* address)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(address));
}

// What DOS reads at a near pointer, for an asm's memory operand: the bytes
// from there to the end of the segment, at most, rather than all of memory,
// so that the compiler may drop stores that DOS never sees.
using SegmentBytes = std::array<char, 0x10000>;
inline const SegmentBytes& bytes_at(const char* bytes)
{
    return *reinterpret_cast<const SegmentBytes*>(bytes);
}

// Each call puts the function number in AH alone: "movb $n, %ah" is two
// bytes where a whole AX would be six, and none of these functions reads AL.
// AX comes back as DOS left it.

// Function 02h: one character on standard output.
inline void write_character(char character)
{
    std::uint16_t ax = 0;
    asm volatile("movb %[function], %%ah\n\tcallw dos_call"
                 : "=a"(ax)
                 : [function] "i"(write_character_function), "d"(static_cast<std::uint8_t>(character))
                 : "cc");
}

// Function 09h: standard output up to, and without, the "$".
inline void write_string(const char* dollar_terminated)
{
    std::uint16_t ax = 0;
    asm volatile("movb %[function], %%ah\n\tcallw dos_call"
                 : "=a"(ax)
                 : [function] "i"(write_string_function), "d"(offset_of(dollar_terminated)),
                   "m"(bytes_at(dollar_terminated))
                 : "cc");
}

// Function 2Bh: AL is 00h when DOS took the date, FFh when it refused it.
inline std::uint8_t set_date(std::uint16_t year, std::uint8_t month, std::uint8_t day)
{
    std::uint16_t ax = 0;
    asm volatile("movb %[function], %%ah\n\tcallw dos_call"
                 : "=a"(ax)
                 : [function] "i"(set_date_function), "c"(year), "d"(high_low(month, day))
                 : "cc");
    return static_cast<std::uint8_t>(ax);
}

// Function 2Dh: AL as for 2Bh.
inline std::uint8_t set_time(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                             std::uint8_t hundredths)
{
    std::uint16_t ax = 0;
    asm volatile("movb %[function], %%ah\n\tcallw dos_call"
                 : "=a"(ax)
                 : [function] "i"(set_time_function), "c"(high_low(hours, minutes)),
                   "d"(high_low(seconds, hundredths))
                 : "cc");
    return static_cast<std::uint8_t>(ax);
}

// Function 40h: bytes to a handle. What DOS answers is not needed: there is
// nowhere left to complain to when standard error fails.
inline void write_handle(std::uint16_t handle, const char* bytes, std::size_t count)
{
    std::uint16_t ax = 0;
    asm volatile("movb %[function], %%ah\n\tcallw dos_call"
                 : "=a"(ax)
                 : [function] "i"(write_handle_function), "b"(handle), "c"(static_cast<std::uint16_t>(count)),
                   "d"(offset_of(bytes)), "m"(bytes_at(bytes))
                 : "cc");
}

// Function 4Ch: the end of the program, AL its errorlevel (DOS 2.0 and later).
[[noreturn]] inline void terminate(std::uint8_t exit_status)
{
    asm volatile("int $0x21" : : "a"(function(terminate_function, exit_status)));
    __builtin_unreachable();
}

// Interrupt 20h: the end of the program on DOS 1, which has no errorlevel.
// CS must hold the program segment prefix, as it does in a .COM program.
[[noreturn]] inline void terminate_without_status()
{
    asm volatile("int $0x20");
    __builtin_unreachable();
}

} // namespace kestimar::int21
