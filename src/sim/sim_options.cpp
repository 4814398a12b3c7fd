#include "sim/sim_options.hpp"

#include <getopt.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "sim/card_options.hpp"

namespace kestimar {

namespace {

constexpr std::string_view program = "kestimar-sim";

enum SimOptionCode : int { option_trace = 0x200, option_help, option_version };

constexpr std::string_view usage_text =
    "Usage: kestimar-sim [OPTION]...\n"
    "Runs kestimar against a simulated clock card and a simulated DOS clock:\n"
    "finds the card, reads its date and time, sets the simulated clock from them\n"
    "and prints the report on standard output. The host's clock is never touched.\n"
    "\n";

constexpr std::string_view more_help_text =
    "  --trace                     every port access and DOS clock call on standard error\n"
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "Exit status: 0 when the run went through, 1 when no card answered, the card\n"
    "stayed busy or the report could not be written, 2 for a bad option.\n";

void write_out(std::string_view text)
{
    [[maybe_unused]] const auto written = ::write(1, text.data(), text.size());
}

int usage_error(std::string_view message)
{
    write_error_line(program, message);
    write_error_line(program, "try 'kestimar-sim --help' for the options");
    return exit_usage;
}

} // namespace

SimOptions parse_sim_options(int argc, char** argv)
{
    constexpr std::size_t own_options = 3;
    std::array<option, card_long_options.size() + own_options + 1> long_options{};
    std::copy(card_long_options.begin(), card_long_options.end(), long_options.begin());
    long_options[card_long_options.size()] = {"trace", no_argument, nullptr, option_trace};
    long_options[card_long_options.size() + 1] = {"help", no_argument, nullptr, option_help};
    long_options[card_long_options.size() + 2] = {"version", no_argument, nullptr, option_version};

    SimOptions options;
    options.card = card_settings_now();
    opterr = 0; // our own messages name the option and what it takes
    optind = 1;
    for (;;) {
        // A leading ':' tells a missing value (':') from an unknown option ('?').
        const int code = getopt_long(argc, argv, ":", long_options.data(), nullptr);
        if (code == -1) {
            break;
        }
        switch (code) {
        case option_trace:
            options.trace = true;
            break;
        case option_help:
            write_out(usage_text);
            write_out(card_options_help);
            write_out(more_help_text);
            options.exit_now = exit_completed;
            return options;
        case option_version:
            write_out("kestimar-sim 2.0\n");
            options.exit_now = exit_completed;
            return options;
        case ':':
            options.exit_now = usage_error("option '" + std::string{argv[optind - 1]} + "' needs a value");
            return options;
        case '?':
            options.exit_now = usage_error("unknown option '" + std::string{argv[optind - 1]} + "'");
            return options;
        default:
            if (!apply_card_option(code, optarg, options.card, program)) {
                write_error_line(program, "try 'kestimar-sim --help' for the options");
                options.exit_now = exit_usage;
                return options;
            }
        }
    }
    if (optind < argc) {
        options.exit_now = usage_error("unexpected argument '" + std::string{argv[optind]} + "'");
    }
    return options;
}

} // namespace kestimar
