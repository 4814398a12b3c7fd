/*
 * Turns the command line into a KestimarOptions record by letting getopt_long walk argv against
 * two tables, one of letters and one of long names, that share their codes. Switches only set
 * flags and reading goes on; help, version or an error fills exit_now and ends the reading at
 * once. A caller therefore has to test exit_now before it acts on the flags, which may already be
 * set by then. The parser works through getopt's global variables, so two calls must not overlap.
 */
#include "pc/kestimar_options.hpp"

#include <getopt.h>

#include <array>

#include "edge/command_line_texts.hpp"
#include "edge/option_error.hpp"
#include "edge/version_text.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

namespace {

// Options with a letter use it as their code, so one case serves both -v and --verbose. Those
// without one start at 0x300, above any character value, and so cannot collide with a letter added
// later.
enum KestimarOptionCode : int {
    option_show = 0x300,
    option_trace,
    option_verbose = 'v',
    option_help = 'h',
    option_version = 'V'
};

// A leading ':' tells a missing value (':') from an unknown option ('?').
constexpr const char* short_options = ":vhV";

// The null third field makes getopt_long return the code instead of storing it. Unambiguous
// abbreviations work too: --verb is taken as --verbose, while --ver also fits --version and is
// refused.
constexpr std::array<option, 6> long_options{{
    {"show", no_argument, nullptr, option_show},
    {"trace", no_argument, nullptr, option_trace},
    {"verbose", no_argument, nullptr, option_verbose},
    {"help", no_argument, nullptr, option_help},
    {"version", no_argument, nullptr, option_version},
    {}, // getopt_long's end of the table
}};

// Ports, options and exit statuses are spelled out by hand here, so a change to the tables above
// or to the card's ports has to be repeated in this text.
constexpr std::string_view help_text =
    "Usage: kestimar [OPTION]...\n"
    "Sets the system clock from the clock card: finds the card at I/O ports 0x2C0\n"
    "or 0x340, reads its date and time, sets the system date and then the time\n"
    "from them, in local time, and prints what it read on standard output.\n"
    "The card's two-digit year is read as 19YY, and DOS takes no year before 1980:\n"
    "a card year of 00 to 79 leaves the date as it was, only the time is set, and\n"
    "one line on standard error says so.\n"
    "It needs root, or CAP_SYS_RAWIO and CAP_SYS_TIME.\n"
    "\n"
    "  --show         read the card and print the report, and set nothing: the\n"
    "                 report is the card's reading, not the system clock. The\n"
    "                 card's ports are accessed as in a plain run; the clock is\n"
    "                 neither read nor set. The lines and the exit status are a\n"
    "                 plain run's\n"
    "  --trace        every port access on standard error, as kestimar-sim --trace\n"
    "                 writes it (in 0xPORT 0xVALUE, out 0xPORT 0xVALUE), and each\n"
    "                 setting of the system clock, as kestimar-trap --trace writes\n"
    "                 it (clock-set SECONDS.NANOSECONDS, or refused clock_settime\n"
    "                 ERROR)\n"
    "  -v, --verbose  what the run finds, in words, on standard error: where the\n"
    "                 card answered, its layout, the hold requests it took, the\n"
    "                 digits read, the kestimar-sim options for the same card, and\n"
    "                 what was set (with --show: what a run would set)\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "\n"
    "Exit status: 0 when the run went through (the year rule included), 1 when\n"
    "the ports were refused, no card of a known layout answered, the card stayed\n"
    "busy, DOS refused a date or time the year rule does not explain (a month 00,\n"
    "a time 25:61:61), the kernel refused to set the clock, or the report, this\n"
    "text or the version could not be written, 2 for a bad option or argument.\n";

} // namespace

// The first option that ends the run wins: "--help --bogus" prints the help, "--bogus --help" is
// refused.
KestimarOptions parse_kestimar_options(int argc, char** argv)
{
    KestimarOptions options;
    opterr = 0; // our own messages name the option and what it takes
    optind = 0; // 0, not 1: the C library then forgets a cluster a former reading stopped in
    for (int code = 0; (code = getopt_long(argc, argv, short_options, long_options.data(), nullptr)) != -1;) {
        switch (code) {
        case option_show:
            options.show = true;
            break;
        case option_trace:
            options.trace = true;
            break;
        case option_verbose:
            options.verbose = true;
            break;
        case option_help:
            options.exit_now = write_to_standard_output(kestimar_program, "the help", help_text);
            return options;
        case option_version:
            options.exit_now =
                write_to_standard_output(kestimar_program, "the version", version_text(kestimar_program));
            return options;
        // Takes both '?' and ':'. The table is handed over without its closing empty entry, five
        // of the six, so that no null name is looked at.
        default:
            options.exit_now = refuse_usage(
                kestimar_program, describe_option_error(code, optopt, argv[optind - 1],
                                                        {long_options.data(), long_options.size() - 1}));
            return options;
        }
    }
    // By default getopt_long moves operands behind the options, so "foo --show" still sets show,
    // and optind then points at foo.
    if (optind < argc) {
        options.exit_now = refuse_usage(kestimar_program, unexpected_argument(argv[optind]));
    }
    return options;
}

} // namespace kestimar
