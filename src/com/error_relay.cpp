/*
 * Passes bytes to standard error at once, or, beside a trace, gathers them in line_ across calls
 * until a newline completes the line.
 */
#include "com/error_relay.hpp"

#include <unistd.h>

#include "host/write_all.hpp"

namespace kestimar {

namespace {

void to_standard_error(std::string_view bytes)
{
    // Nowhere is left to say that standard error failed.
    [[maybe_unused]] const int failed = write_all(STDERR_FILENO, bytes);
}

} // namespace

void ErrorRelay::write(std::string_view bytes)
{
    if (!beside_trace_) {
        to_standard_error(bytes);
        return;
    }
    for (const char byte : bytes) {
        line_ += byte;
        if (byte == '\n') {
            to_standard_error(std::string{relayed_line_start} + line_);
            line_.clear();
        }
    }
}

void ErrorRelay::finish()
{
    if (!line_.empty()) {
        // Going through write adds the prefix and empties line_, so a second finish does nothing.
        write("\n");
    }
}

} // namespace kestimar
