/*
 * Takes the options that shape the simulated DOS, and the one that traces its calls, into
 * ComOptions. take_dos_option picks by code and hands values to a helper that checks the text,
 * stores it, or writes one error line and returns false.
 */
#include "com/dos_options.hpp"

#include <cstdlib>
#include <string>

#include "host/standard_error.hpp"

namespace kestimar {

namespace {

constexpr std::size_t smallest_memory = 0x200; // the prefix and a little
constexpr std::size_t largest_memory = 0x10000;
constexpr std::size_t paragraph = 16;

bool refuse(const std::string_view value, ComOptions& options)
{
    // Both fields are set each time, so a later --refuse replaces an earlier one: date, then time,
    // refuses the time alone.
    options.dos.refuses_date = value == "date" || value == "both";
    options.dos.refuses_time = value == "time" || value == "both";
    if (options.dos.refuses_date || options.dos.refuses_time) {
        return true;
    }
    write_error_line(com_program, "--refuse takes date, time or both, not '" + std::string{value} + "'");
    return false;
}

bool take_dos_version(const std::string_view value, ComOptions& options)
{
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') {
        options.dos.major_version = static_cast<std::uint8_t>(value[0] - '0');
        return true;
    }
    write_error_line(com_program, "--dos-version takes 1 to 9, not '" + std::string{value} + "'");
    return false;
}

// Decimal, or hexadecimal after "0x".
bool take_memory(const char* value, ComOptions& options)
{
    char* end = nullptr;
    const unsigned long bytes = std::strtoul(value, &end, 0);
    // strtoul would accept a minus sign and wrap the number round, hence the test for '-'. 0x210
    // is 528, or 33 paragraphs, and is taken; 520 leaves a remainder of 8 and is refused.
    if (*value != '\0' && *value != '-' && *end == '\0' && bytes >= smallest_memory &&
        bytes <= largest_memory && bytes % paragraph == 0) {
        options.dos.memory = bytes;
        return true;
    }
    write_error_line(com_program,
                     "--memory takes a multiple of 16 from 512 to 65536, not '" + std::string{value} + "'");
    return false;
}

} // namespace

bool take_dos_option(int code, const char* value, ComOptions& options)
{
    switch (code) {
    case option_trace_dos:
        options.trace_dos_calls = true;
        return true;
    case option_dos_version:
        return take_dos_version(value, options);
    case option_refuse:
        return refuse(value, options);
    case option_scramble:
        options.dos.scrambles_registers = true;
        return true;
    case option_junk:
        options.dos.junk_at_start = true;
        return true;
    // This is option_memory, provided the caller has asked is_dos_option first.
    default:
        return take_memory(value, options);
    }
}

} // namespace kestimar
