#include "trap/trap_options.hpp"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "sim/card_options.hpp"

namespace kestimar {

namespace {

enum TrapOptionCode : int { option_trace = 0x200, option_user, option_timeout, option_help, option_version };

constexpr std::string_view usage_text =
    "Usage: kestimar-trap [OPTION]... -- COMMAND [ARG]...\n"
    "Runs COMMAND under ptrace against a simulated clock card. Every IN or OUT\n"
    "instruction it executes faults, for it holds no port permission; the trap\n"
    "carries the byte to or from the card, sets the register the instruction\n"
    "would have set and lets it go on. Its calls for port permission (ioperm, iopl)\n"
    "are answered with success and grant nothing; its calls that would change the\n"
    "machine's clock (clock_settime, settimeofday, and adjtimex or clock_adjtime\n"
    "with a change) are answered with success and never made. Run as root, the\n"
    "trap starts COMMAND as an unprivileged user with no capabilities. COMMAND's\n"
    "standard output and exit status are passed through as they are.\n"
    "\n";

constexpr std::string_view more_help_text =
    "  --trace                     every port access on standard error, as kestimar-sim\n"
    "                              --trace writes it, and each clock change asked for:\n"
    "                              clock-set SECONDS.NANOSECONDS (the Unix time asked for;\n"
    "                              ' clock ID' follows for a clock other than the wall clock)\n"
    "                              clock-adjust 0xMODES (adjtimex, clock_adjtime)\n"
    "  --user NAME                 the user COMMAND runs as when the trap runs as root\n"
    "                              (default nobody); never root itself\n"
    "  --timeout SECONDS           kill COMMAND when it still runs after this long\n"
    "                              (default 5; fractions such as 0.5 are taken)\n"
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "Exit status: COMMAND's own; 128+N when signal N ended it; 1 when the trap\n"
    "could not run it to its end (no ptrace here, COMMAND not found, still running\n"
    "at the timeout, a port instruction other than a byte IN or OUT, a second\n"
    "process or thread, a 32-bit system call); 2 for a bad option.\n";

constexpr double longest_timeout_seconds = 24.0 * 60 * 60;

void write_out(std::string_view text)
{
    [[maybe_unused]] const auto written = ::write(1, text.data(), text.size());
}

int usage_error(std::string_view message)
{
    write_error_line(trap_program, message);
    write_error_line(trap_program, "try 'kestimar-trap --help' for the options");
    return exit_usage;
}

template <std::size_t Size> constexpr std::array<option, Size> trap_long_options()
{
    std::array<option, Size> options{};
    std::copy(card_long_options.begin(), card_long_options.end(), options.begin());
    const std::array<option, 5> own{{
        {"trace", no_argument, nullptr, option_trace},
        {"user", required_argument, nullptr, option_user},
        {"timeout", required_argument, nullptr, option_timeout},
        {"help", no_argument, nullptr, option_help},
        {"version", no_argument, nullptr, option_version},
    }};
    std::copy(own.begin(), own.end(), options.begin() + card_long_options.size());
    return options; // the last entry stays all zero, as getopt_long wants
}

} // namespace

std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > longest_timeout_seconds) {
        return std::nullopt;
    }
    constexpr double milliseconds_per_second = 1000;
    const auto milliseconds =
        static_cast<std::chrono::milliseconds::rep>(std::ceil(seconds * milliseconds_per_second));
    return std::chrono::milliseconds{milliseconds};
}

TrapOptions parse_trap_options(int argc, char** argv)
{
    static constexpr auto long_options = trap_long_options<card_long_options.size() + 6>();

    TrapOptions options;
    options.card = card_settings_now();
    opterr = 0; // our own messages name the option and what it takes
    optind = 1;
    for (;;) {
        // '+': stop at the command, whose options are its own. A leading ':'
        // after it tells a missing value (':') from an unknown option ('?').
        const int code = getopt_long(argc, argv, "+:", long_options.data(), nullptr);
        if (code == -1) {
            break;
        }
        switch (code) {
        case option_trace:
            options.trace = true;
            break;
        case option_user:
            if (*optarg == '\0') {
                options.exit_now = usage_error("--user takes a user name, not ''");
                return options;
            }
            options.user = optarg;
            break;
        case option_timeout:
            if (const auto timeout = parse_timeout(optarg)) {
                options.timeout = *timeout;
                options.timeout_text = optarg;
                break;
            }
            options.exit_now = usage_error("--timeout takes seconds, more than 0 and at most 86400, not '" +
                                           std::string{optarg} + "'");
            return options;
        case option_help:
            write_out(usage_text);
            write_out(card_options_help);
            write_out(more_help_text);
            options.exit_now = exit_completed;
            return options;
        case option_version:
            write_out("kestimar-trap 2.0\n");
            options.exit_now = exit_completed;
            return options;
        case ':':
            options.exit_now = usage_error("option '" + std::string{argv[optind - 1]} + "' needs a value");
            return options;
        case '?':
            options.exit_now = usage_error("unknown option '" + std::string{argv[optind - 1]} + "'");
            return options;
        default:
            if (!apply_card_option(code, optarg, options.card, trap_program)) {
                write_error_line(trap_program, "try 'kestimar-trap --help' for the options");
                options.exit_now = exit_usage;
                return options;
            }
        }
    }
    if (optind >= argc) {
        options.exit_now = usage_error("no command to run: kestimar-trap [OPTION]... -- COMMAND [ARG]...");
        return options;
    }
    options.command = std::span<char*>{argv + optind, static_cast<std::size_t>(argc - optind)};
    return options;
}

} // namespace kestimar
