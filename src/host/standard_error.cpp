/*
 * Builds a whole message line in a stack buffer and sends it to standard error with one write,
 * cutting what does not fit. The errno form adds the reason and goes through the same path.
 */
#include "host/standard_error.hpp"

#include <unistd.h>

#include <array>
#include <cstring>

namespace kestimar {

void write_line(std::string_view program, Priority priority, std::initializer_list<std::string_view> parts)
{
    std::array<char, 512> line{};
    std::size_t used = 0;
    const auto append = [&](std::string_view text) {
        // Since used never passes 511 here, the subtraction cannot wrap; once the line is full,
        // later parts add nothing.
        const std::size_t room = line.size() - 1 - used; // one byte kept for the newline
        const std::size_t taken = text.size() < room ? text.size() : room;
        std::memcpy(line.data() + used, text.data(), taken);
        used += taken;
    };
    // The prefix has to be the first thing in the line, where journald looks for it.
    if (is_journal_stream(STDERR_FILENO)) {
        append(journal_prefix(priority));
    }
    append(program);
    append(": ");
    for (const std::string_view part : parts) {
        append(part);
    }
    line[used++] = '\n';
    // Nothing sensible remains to be done when standard error itself fails.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), used);
}

void write_error_line(std::string_view program, std::string_view message, int errno_value)
{
    write_error_line(program, {message, ": ", std::strerror(errno_value)});
}

} // namespace kestimar
