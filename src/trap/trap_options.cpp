/*
 * Turns the command line into a TrapOptions. The parser shared with the card's other tools does
 * the walking; a CardTool tells it this program's texts and extra options, and its callback writes
 * those options' values straight into the result. What the parser found is then copied over, and
 * the words from the first operand on become the command. When exit_now is set, the command is not
 * filled in, so a caller must look at exit_now first.
 */
#include "trap/trap_options.hpp"

#include <getopt.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "host/standard_error.hpp"
#include "sim/card_command_line.hpp"

namespace kestimar {

namespace {

// The codes start above any single character's value, so getopt_long's result for a long option
// cannot be mistaken for a short option's letter; option_timeout is 0x201.
enum TrapOptionCode : int { option_user = 0x200, option_timeout };

constexpr std::string_view usage_text =
    "Usage: kestimar-trap [OPTION]... -- COMMAND [ARG]...\n"
    "Runs COMMAND under ptrace against a simulated clock card. Every IN or OUT\n"
    "instruction it executes faults, for it holds no port permission; the trap\n"
    "carries the byte to or from the card, sets the register the instruction\n"
    "would have set and lets it go on. Its calls for port permission (ioperm, iopl)\n"
    "are answered with success and grant nothing; its calls that would change the\n"
    "machine's clock or time zone (clock_settime, settimeofday, and adjtimex or\n"
    "clock_adjtime with a change) are checked as the kernel checks them, answered\n"
    "and never made; calls that only read the clock reach the kernel. COMMAND runs\n"
    "in a sandbox: namespaces of its own (PID, mount, IPC, network; user when the\n"
    "trap is not root), read-only mounts, a session and keyring of its own, no\n"
    "terminal, no capabilities, and no other process or thread. Run as root, the\n"
    "trap starts COMMAND as a user id of its own for the run. COMMAND's standard\n"
    "input is /dev/null; its output is passed on byte for byte, and its exit\n"
    "status as it is.\n"
    "\n";

// The figures here are plain text, not derived from the constants: a change to most_trace_waiting
// or longest_timeout_seconds has to be made here or in the error message as well.
constexpr std::string_view more_help_text =
    "  --trace                     every port access on standard error, as\n"
    "                              kestimar-sim --trace writes it, and each call\n"
    "                              the trap holds back: ioperm 0xFROM COUNT ON,\n"
    "                              iopl LEVEL, clock-set SECONDS.NANOSECONDS (the\n"
    "                              Unix time asked for), clock-adjust 0xMODES\n"
    "                              (adjtimex, clock_adjtime), clock-zone\n"
    "                              MINUTES-WEST DST (settimeofday's zone), refused\n"
    "                              CALL ERROR (answered with the kernel's error)\n"
    "  --trace-file FILE           the same trace into FILE, opened before COMMAND\n"
    "                              runs as a shell opens >FILE, and written as it\n"
    "                              goes; past 1 MiB of trace waiting for a reader\n"
    "                              (here or on standard error) the run ends\n"
    "  --user NAME                 the user COMMAND runs as when the trap runs as\n"
    "                              root (default: an id of its own for the run);\n"
    "                              never root or a user of group 0\n"
    "  --timeout SECONDS           kill COMMAND when it still runs after this long\n"
    "                              (default 5; fractions such as 0.5 are taken)\n"
    "  --help                      this text\n"
    "  --version                   the version\n"
    "\n"
    "Exit status: COMMAND's own; 128+N when signal N ended it; 1 when the trap\n"
    "could not run it to its end (no ptrace here, COMMAND not found, still running\n"
    "at the timeout, a port instruction other than a byte IN or OUT, a second\n"
    "process or thread, an x32 call or another architecture's, a sandbox the kernel\n"
    "refuses, a trace or output it cannot write, a trace past its bound, a user\n"
    "id it cannot claim) or could not write this text or the version; 2 for a bad\n"
    "option.\n";

// One day, 86400 seconds, which is itself still accepted.
constexpr double longest_timeout_seconds = 24.0 * 60 * 60;

// The null flag field makes getopt_long return the code in the last field instead of storing it,
// and required_argument means that a value comes with it.
constexpr std::array<option, 2> own_options{{
    {"user", required_argument, nullptr, option_user},
    {"timeout", required_argument, nullptr, option_timeout},
}};

// Every code but option_user is treated as the timeout, so a further option needs a branch of its
// own before that. False means that an error line has been written.
bool take_own_option(int code, const char* value, TrapOptions& options)
{
    if (code == option_user) {
        // "--user=" gives an empty value. Only that is refused here; whether the user exists is
        // not looked up.
        if (*value == '\0') {
            write_error_line(trap_program, "--user takes a user name, not ''");
            return false;
        }
        options.user = value;
        return true;
    }
    if (const auto timeout = parse_timeout(value)) {
        options.timeout = *timeout;
        // The text is kept beside the number because the number is rounded to milliseconds and no
        // longer shows what was typed.
        options.timeout_text = value;
        return true;
    }
    write_error_line(trap_program, "--timeout takes seconds, more than 0 and at most 86400, not '" +
                                       std::string{value} + "'");
    return false;
}

} // namespace

std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text)
{
    double seconds = 0;
    // from_chars ignores the locale and takes no leading space or plus sign. It stops at the first
    // character it cannot use, so "5s" is caught by comparing end with the end of the text. It
    // also reads "inf" and "nan", hence the isfinite test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > longest_timeout_seconds) {
        return std::nullopt;
    }
    constexpr double milliseconds_per_second = 1000;
    // Rounding up keeps a tiny timeout from becoming zero: 0.0001 gives 1 ms, and 0.5 gives 500.
    // The upper limit, 86,400,000 ms, is checked before the cast, so the value fits.
    const auto milliseconds =
        static_cast<std::chrono::milliseconds::rep>(std::ceil(seconds * milliseconds_per_second));
    return std::chrono::milliseconds{milliseconds};
}

TrapOptions parse_trap_options(int argc, char** argv)
{
    TrapOptions options;
    // The callback holds a reference to options, so tool must not be used after this function
    // returns.
    const CardTool tool{
        .name = trap_program,
        .usage = usage_text,
        .more_help = more_help_text,
        .own_options = own_options,
        .take_own = [&options](int code, const char* value) { return take_own_option(code, value, options); },
        // The command's options are its own.
        .stop_at_first_operand = true,
    };
    const CardCommandLine line = parse_card_command_line(argc, argv, tool);
    options.card = line.card;
    options.trace = line.trace;
    options.trace_file = line.trace_file;
    options.exit_now = line.exit_now;
    // Skipped when the parser has already decided to exit, so that its status is kept and no
    // second message follows.
    if (!options.exit_now && line.first_operand >= argc) {
        options.exit_now =
            usage_error(tool, "no command to run: kestimar-trap [OPTION]... -- COMMAND [ARG]...");
    }
    if (!options.exit_now) {
        // The span points into argv and copies nothing: with argc 5 and the first operand at 3 it
        // holds two words. It runs to the end of argv, so the null pointer that closes argv comes
        // right after its last word.
        options.command =
            std::span<char*>{argv + line.first_operand, static_cast<std::size_t>(argc - line.first_operand)};
    }
    return options;
}

} // namespace kestimar
