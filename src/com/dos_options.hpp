/*
 * Declares the long options that shape the simulated DOS, with their codes, their help text and
 * the test that tells their codes from others. parse_com_options appends the table to the
 * processor's, then uses is_dos_option to send each code it gets back to take_dos_option or to the
 * processor's options. An option added here therefore needs a code, a table entry, help text and a
 * case in take_dos_option.
 */
#pragma once

#include <getopt.h>

#include <array>
#include <string_view>

#include "com/com_options.hpp"

// kestimar-com's options for the DOS that the program meets, and for the
// trace of its calls.
namespace kestimar {

// The codes run from 0x280 to 0x288, above any value a single option character can have.
// is_dos_option relies on the first and last names here, so a new code belongs between them.
enum DosOptionCode : int {
    option_trace_dos = 0x280,
    option_dos_version,
    option_refuse,
    option_scramble,
    option_junk,
    option_memory,
    option_start_sp,
    option_dos_stack_use,
    option_trace_stack,
};

// The null flag makes getopt_long return the code instead of storing it. The size must match the
// entries: a spare element would be all zeros, which getopt_long takes for the end of the table,
// hiding whatever follows. For the same reason this array, having no such end entry, is a part of
// a table and not a whole one.
inline constexpr std::array<option, 9> dos_long_options{{
    {"trace-dos", no_argument, nullptr, option_trace_dos},
    {"dos-version", required_argument, nullptr, option_dos_version},
    {"refuse", required_argument, nullptr, option_refuse},
    {"scramble-registers", no_argument, nullptr, option_scramble},
    {"junk-at-start", no_argument, nullptr, option_junk},
    {"memory", required_argument, nullptr, option_memory},
    {"start-sp", required_argument, nullptr, option_start_sp},
    {"dos-stack-use", required_argument, nullptr, option_dos_stack_use},
    {"trace-stack", no_argument, nullptr, option_trace_stack},
}};

// Placed between the trace options and the closing help text. The defaults repeat the initial
// values in DosModel, and the ranges repeat the rules in dos_options.cpp; neither is derived, so
// they change together. The default of 24 is twelve words of 2 bytes: three for the frame, nine
// for the registers.
inline constexpr std::string_view dos_options_help =
    "  --trace-dos                 also a trace line for every interrupt 21h or 20h\n"
    "                              call: 'int21', the function, the registers it\n"
    "                              reads and, after '->', what it answered\n"
    "  --trace-stack               also a trace line 'stack' and an offset for every\n"
    "                              interrupt 21h call: the lowest byte of the\n"
    "                              caller's stack that DOS wrote over\n"
    "The DOS the program meets:\n"
    "  --dos-version 1|2|...|9     what function 30h answers (default 5); DOS 1 has\n"
    "                              no function above 2Eh, answers each with AL=0\n"
    "                              and does nothing else\n"
    "  --refuse date|time|both     functions 2Bh, 2Dh or both answer FFh, whatever\n"
    "                              they are given, and the clock stays\n"
    "  --scramble-registers        every interrupt 21h call changes the upper\n"
    "                              halves of the 32-bit registers, and FS and GS\n"
    "  --junk-at-start             junk at the start in every register DOS does not\n"
    "                              set for a .COM, and in the memory above the file\n"
    "  --memory BYTES              the memory DOS gives the program (a multiple of\n"
    "                              16, 512 to 65536, default 65536): the prefix's\n"
    "                              word at offset 2 names its end, SP starts 2\n"
    "                              below its top, and nothing above it is there\n"
    "  --start-sp OFFSET           SP at the start, apart from --memory (256 to\n"
    "                              65534): odd, as MS-DOS 2.0 gives it (the memory\n"
    "                              less 257), or past the memory given, as a DOS\n"
    "                              that starts every .COM at 0xFFFE does; the\n"
    "                              segment is then there up to the stack's word\n"
    "  --dos-stack-use BYTES       the bytes below SP that DOS writes over at every\n"
    "                              interrupt 21h call, 0 to 4096 (default 24, as\n"
    "                              MS-DOS: the interrupt's frame and the nine\n"
    "                              registers it saves, on the caller's stack)\n";

// Whether `code` is one of them.
[[nodiscard]] constexpr bool is_dos_option(int code)
{
    // Both ends count: 0x288 is a DOS option, 0x289 is not.
    return code >= option_trace_dos && code <= option_trace_stack;
}

// Takes one of them into `options`; on a value it does not take, writes one
// line naming the option and what it takes, and returns false.
[[nodiscard]] bool take_dos_option(int code, const char* value, ComOptions& options);

} // namespace kestimar
