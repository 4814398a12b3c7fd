/*
 * Describes kestimar-sim to the shared card command line parser and copies what comes back into
 * SimOptions. The parser handles the card, trace, help and version options; --verbose is the
 * tool's own and comes back through the take_own callback. The tool takes no operands, so a
 * leftover word becomes a usage error.
 */
#include "sim/sim_options.hpp"

#include <array>
#include <string>
#include <string_view>

#include "sim/card_command_line.hpp"

namespace kestimar {

namespace {

// Printed directly before the card options and more_help_text, so its closing blank line is what
// sets the option list apart.
constexpr std::string_view usage_text =
    "Usage: kestimar-sim [OPTION]...\n"
    "Runs kestimar against a simulated clock card and a simulated DOS clock:\n"
    "finds the card, reads its date and time, sets the simulated clock from them\n"
    "and prints the report on standard output. The host's clock is never touched.\n"
    "The card's two-digit year is read as 19YY, with no century rule, and DOS takes\n"
    "no year before 1980: a card year of 00 to 79 (26 gives 1926) leaves the date\n"
    "as it was, and only the time is set. By default the card holds today's date.\n"
    "\n";

constexpr std::string_view more_help_text =
    "  --trace                     every port access and DOS clock call, on standard\n"
    "                              error\n"
    "  --trace-file FILE           the same trace into FILE (created, or emptied),\n"
    "                              not on standard error\n"
    "  -v, --verbose               what the run finds, in words, on standard error:\n"
    "                              where the card answered, its layout, the hold\n"
    "                              requests it took, the digits read, the options\n"
    "                              for the same card, and what was set\n"
    "  -h, --help                  this text\n"
    "  -V, --version               the version\n"
    "\n"
    "Exit status: 0 when the run went through (the year rule included), 1 when no\n"
    "card of a known layout answered, the card stayed busy, DOS refused a date or\n"
    "time the year rule does not explain (a month 00, a time 25:61:61), the trace\n"
    "file could not be opened, or the report, this text or the version could not\n"
    "be written, 2 for a bad option.\n";

// Being the character itself, the code is the same for -v and --verbose, and one test covers both.
constexpr int option_verbose = 'v';
constexpr std::array<option, 1> sim_own_options{{{"verbose", no_argument, nullptr, option_verbose}}};

} // namespace

SimOptions parse_sim_options(int argc, char** argv)
{
    SimOptions options;
    // The callback holds a reference to options, which is sound because it is called only during
    // the parse below, while options is alive.
    const CardTool sim_tool{
        .name = "kestimar-sim",
        .usage = usage_text,
        .more_help = more_help_text,
        .own_options = sim_own_options,
        .take_own =
            [&options](int code, const char*) {
                // Only 'v' can arrive here, since 'h' and 'V' are answered by the parser's own
                // cases. The result doubles as the "taken" answer.
                options.verbose = code == option_verbose;
                return options.verbose;
            },
        .short_options = "vhV",
    };
    CardCommandLine line = parse_card_command_line(argc, argv, sim_tool);
    // exit_now has to be tested first: an early end leaves first_operand at 0, and 0 < argc would
    // then report argv[0] as an unexpected argument.
    if (!line.exit_now && line.first_operand < argc) {
        line.exit_now = usage_error(sim_tool, unexpected_argument(argv[line.first_operand]));
    }
    // verbose is missing from these copies because the callback has already set it in options.
    options.card = line.card;
    options.trace = line.trace;
    options.trace_file = line.trace_file;
    options.exit_now = line.exit_now;
    return options;
}

} // namespace kestimar
