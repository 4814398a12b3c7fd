/*
 * Turns the command line into a KestimarOptions and does the output for help, version and errors
 * on the spot. getopt_long matches the arguments against long_options and returns codes, which the
 * switch turns into flags or into exit_now. Setting exit_now ends the reading, so the first option
 * that decides the run wins and later ones are not looked at. Leftover arguments are checked once
 * the options are through.
 */
#include "pc/kestimar_options.hpp"

#include <getopt.h>

#include <array>

#include "run/exit_status.hpp"
#include "sim/command_line_texts.hpp"
#include "sim/option_error.hpp"
#include "sim/version_text.hpp"

namespace kestimar {

namespace {

// Codes from 0x300 up lie above every character value, so none can be taken for the '?' or ':'
// that getopt_long returns for an error.
enum KestimarOptionCode : int { option_show = 0x300, option_trace, option_help, option_version };

// The null third field makes getopt_long return the fourth as its result instead of storing it
// through a pointer.
constexpr std::array<option, 5> long_options{{
    {"show", no_argument, nullptr, option_show},
    {"trace", no_argument, nullptr, option_trace},
    {"help", no_argument, nullptr, option_help},
    {"version", no_argument, nullptr, option_version},
    {}, // getopt_long's end of the table
}};

// Nothing ties this text to long_options: an option added to the table needs its lines here too,
// and a changed exit status its words at the end.
constexpr std::string_view help_text =
    "Usage: kestimar [OPTION]...\n"
    "Sets the system clock from the clock card: finds the card at I/O ports 0x2C0\n"
    "or 0x340, reads its date and time, sets the system date and then the time\n"
    "from them, in local time, and prints what it read on standard output.\n"
    "The card's two-digit year is read as 19YY, and DOS takes no year before 1980:\n"
    "a card year of 00 to 79 leaves the date as it was, and only the time is set.\n"
    "It needs root, or CAP_SYS_RAWIO and CAP_SYS_TIME.\n"
    "\n"
    "  --show      read the card and print the report, and set nothing: the report\n"
    "              is the card's reading, not the system clock. The card's ports\n"
    "              are accessed as in a plain run; the clock is neither read nor\n"
    "              set\n"
    "  --trace     every port access on standard error, as kestimar-sim --trace\n"
    "              writes it (in 0xPORT 0xVALUE, out 0xPORT 0xVALUE), and each\n"
    "              setting of the system clock, as kestimar-trap --trace writes it\n"
    "              (clock-set SECONDS.NANOSECONDS, or refused clock_settime ERROR)\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status: 0 when the run went through, 1 when the ports were refused, no\n"
    "card of a known layout answered, the card stayed busy, the kernel refused to\n"
    "set the clock, or the report, this text or the version could not be written,\n"
    "2 for a bad option or argument.\n";

} // namespace

// Works through getopt's global variables, so two calls must not overlap. argv itself may come
// back reordered, because getopt_long can move other arguments behind the options.
KestimarOptions parse_kestimar_options(int argc, char** argv)
{
    KestimarOptions options;
    opterr = 0; // our own messages name the option and what it takes
    optind = 0; // 0, not 1: the C library then forgets a cluster a former reading stopped in
    // A leading ':' tells a missing value (':') from an unknown option ('?').
    for (int code = 0; (code = getopt_long(argc, argv, ":", long_options.data(), nullptr)) != -1;) {
        switch (code) {
        case option_show:
            options.show = true;
            break;
        case option_trace:
            options.trace = true;
            break;
        case option_help:
            options.exit_now = write_to_standard_output(kestimar_program, "the help", help_text);
            return options;
        case option_version:
            options.exit_now =
                write_to_standard_output(kestimar_program, "the version", version_text(kestimar_program));
            return options;
        default:
            // Both error codes arrive here. The table is passed one entry short, four of five,
            // because the end entry has a null name.
            options.exit_now = refuse_usage(
                kestimar_program, describe_option_error(code, optopt, argv[optind - 1],
                                                        {long_options.data(), long_options.size() - 1}));
            return options;
        }
    }
    // After -1, optind stands at the first argument that is no option. With "--show extra", show
    // is already true, yet exit_now is set because of "extra"; further leftovers are not named.
    if (optind < argc) {
        options.exit_now = refuse_usage(kestimar_program, unexpected_argument(argv[optind]));
    }
    return options;
}

} // namespace kestimar
