/*
 * Turns the command line into SimOptions. The reading is left to the shared card parser, which
 * works from a description of this tool: its name and help texts. What is added here is the rule
 * that no operand may follow the options. A caller must look at exit_now before it uses the rest.
 */
#include "sim/sim_options.hpp"

#include <string>
#include <string_view>

#include "sim/card_command_line.hpp"

namespace kestimar {

namespace {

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
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "Exit status: 0 when the run went through, 1 when no card of a known layout\n"
    "answered, the card stayed busy, the trace file could not be opened, or the\n"
    "report, this text or the version could not be written, 2 for a bad option.\n";

// The tool has no options of its own, so the list is empty and take_own claims none.
const CardTool sim_tool{
    .name = "kestimar-sim",
    .usage = usage_text,
    .more_help = more_help_text,
    .own_options = {},
    .take_own = [](int, const char*) { return false; },
};

} // namespace

SimOptions parse_sim_options(int argc, char** argv)
{
    CardCommandLine line = parse_card_command_line(argc, argv, sim_tool);
    // A status already set, as after --help, is kept. Otherwise one word left over is enough to
    // refuse: for "kestimar-sim extra", argc is 2 and first_operand 1, so "extra" is reported.
    if (!line.exit_now && line.first_operand < argc) {
        line.exit_now = usage_error(sim_tool, unexpected_argument(argv[line.first_operand]));
    }
    return SimOptions{line.card, line.trace, line.trace_file, line.exit_now};
}

} // namespace kestimar
