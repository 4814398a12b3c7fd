/*
 * Writes command-line texts and complaints, and hands failures back as exit statuses instead of
 * ending the process.
 */
#include "edge/command_line_texts.hpp"

#include <unistd.h>

#include <csignal>

#include "host/standard_error.hpp"
#include "host/write_all.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

// SIGPIPE stays ignored after this returns: the previous handler is not put back.
int write_to_standard_output(std::string_view program, std::string_view what, std::string_view text)
{
    // A reader that has gone away is a failed write like any other.
    [[maybe_unused]] const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
    // A closed pipe arrives here as a nonzero error, not as a fatal signal.
    if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
        write_error_line(program, "cannot write " + std::string{what} + " to standard output", error);
        return exit_failed;
    }
    return exit_completed;
}

void point_at_help(std::string_view program)
{
    write_error_line(program, "try '" + std::string{program} + " --help' for the options");
}

// The message goes out first, then the hint, before exit_usage comes back.
int refuse_usage(std::string_view program, std::string_view message)
{
    write_error_line(program, message);
    point_at_help(program);
    return exit_usage;
}

std::string unexpected_argument(std::string_view word)
{
    return "unexpected argument '" + std::string{word} + "'";
}

} // namespace kestimar
