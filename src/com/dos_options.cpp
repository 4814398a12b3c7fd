/*
 * Checks the values of the DOS options and stores them in the DosModel and trace flags of a
 * ComOptions. take_dos_option picks the field by option code; numeric values go through one
 * parser, number, with a NumberRule for each option. A value that is refused gives one line on
 * standard error and a false return.
 */
#include "com/dos_options.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "host/standard_error.hpp"

namespace kestimar {

namespace {

constexpr std::size_t smallest_memory = 0x200; // the prefix and a little
constexpr std::size_t largest_memory = 0x10000;
constexpr std::size_t paragraph = 16;

// Sets both flags on each call, so a later --refuse replaces an earlier one: "date" and then
// "time" leaves just the time refused.
bool refuse(const std::string_view value, ComOptions& options)
{
    options.dos.refuses_date = value == "date" || value == "both";
    options.dos.refuses_time = value == "time" || value == "both";
    if (options.dos.refuses_date || options.dos.refuses_time) {
        return true;
    }
    write_error_line(com_program, "--refuse takes date, time or both, not '" + std::string{value} + "'");
    return false;
}

// One digit and no more: "5" gives '5' - '0' = 5, while "0", "10" and an empty value are refused.
bool take_dos_version(const std::string_view value, ComOptions& options)
{
    if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') {
        options.dos.major_version = static_cast<std::uint8_t>(value[0] - '0');
        return true;
    }
    write_error_line(com_program, "--dos-version takes 1 to 9, not '" + std::string{value} + "'");
    return false;
}

// What a numeric option takes, and how its line says so.
struct NumberRule {
    // Both bounds are themselves allowed. multiple_of is a divisor and must not be 0; 1 lets any
    // number through. `takes` repeats the bounds in words and has to be changed with them.
    std::size_t least;
    std::size_t most;
    std::size_t multiple_of;
    std::string_view takes;
};

constexpr NumberRule memory_rule{smallest_memory, largest_memory, paragraph,
                                 "a multiple of 16 from 512 to 65536"};
constexpr NumberRule start_sp_rule{0x100, 0xFFFE, 1, "an offset from 256 to 65534"};
constexpr NumberRule stack_use_rule{0, 0x1000, 1, "0 to 4096"};

// Decimal, or hexadecimal after "0x"; on anything the rule does not take,
// one line that says what `option` takes.
std::optional<std::size_t> number(const char* value, std::string_view option, const NumberRule& rule)
{
    char* end = nullptr;
    const unsigned long number = std::strtoul(value, &end, 0);
    // An empty value would read as 0, which --dos-stack-use allows, and strtoul would wrap a
    // negative one round to a large number, so both are tested by their first character. *end
    // catches trailing text, as in "512k". A number too large for strtoul becomes ULONG_MAX, above
    // each rule's most. For --memory, 520 is in range but 520 % 16 is 8, so it is refused.
    if (*value != '\0' && *value != '-' && *end == '\0' && number >= rule.least && number <= rule.most &&
        number % rule.multiple_of == 0) {
        return number;
    }
    write_error_line(com_program, std::string{option} + " takes " + std::string{rule.takes} + ", not '" +
                                      std::string{value} + "'");
    return std::nullopt;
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
    case option_trace_stack:
        options.trace_dos_stack = true;
        return true;
    case option_memory:
        if (const auto bytes = number(value, "--memory", memory_rule)) {
            options.dos.memory = *bytes;
            return true;
        }
        return false;
    case option_start_sp:
        if (const auto offset = number(value, "--start-sp", start_sp_rule)) {
            options.dos.start_sp = static_cast<std::uint16_t>(*offset);
            return true;
        }
        return false;
    // Stands for option_dos_stack_use. A new code without a case of its own would land here and be
    // read as a stack size.
    default:
        // Tests whether there is a number, not its value, so 0 is accepted.
        if (const auto bytes = number(value, "--dos-stack-use", stack_use_rule)) {
            options.dos.stack_use = *bytes;
            return true;
        }
        return false;
    }
}

} // namespace kestimar
