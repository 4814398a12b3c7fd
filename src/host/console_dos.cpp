/*
 * Collects the report in a fixed buffer that goes to write_all when it fills and when terminate
 * runs. The first write error stays in output_errno_, and from then on output is dropped, not
 * retried. terminate has to come last, since it alone flushes a partly filled buffer.
 */
#include "host/console_dos.hpp"

#include <csignal>

#include "host/standard_error.hpp"
#include "host/write_all.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

ConsoleDos::ConsoleDos(std::string_view program_name, int output_fd)
    : program_name_(program_name), output_fd_(output_fd)
{
    // A reader that has gone away is reported like any other failed write,
    // rather than killing the process silently. Ignoring SIGPIPE cannot fail.
    [[maybe_unused]] const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
}

void ConsoleDos::write_character(char character)
{
    // Emptying before the store keeps the index within 0 to 255; the 257th character causes the
    // first write.
    if (pending_size_ == pending_.size()) {
        flush();
    }
    pending_[pending_size_++] = character;
}

void ConsoleDos::write_string(std::string_view dollar_terminated)
{
    for (const char character : dos_string_text(dollar_terminated)) {
        write_character(character);
    }
}

void ConsoleDos::flush()
{
    if (output_errno_ == 0) {
        output_errno_ = write_all(output_fd_, {pending_.data(), pending_size_});
    }
    // Reset even after a failure, or the next character would be stored past the end of a full
    // buffer.
    pending_size_ = 0;
}

int ConsoleDos::terminate(int exit_status, std::string_view complaint)
{
    if (!complaint.empty()) {
        write_error_line(program_name_, complaint);
    }
    flush();
    if (output_errno_ != 0) {
        write_error_line(program_name_, "cannot write the report to standard output", output_errno_);
        exit_status = exit_failed;
    }
    return finish_clock(exit_status);
}

} // namespace kestimar
