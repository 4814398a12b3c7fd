#pragma once

#include <string_view>

namespace kestimar {

// One line on standard error, "program: message", in a single write so that
// lines from the trace and from complaints never interleave.
void write_error_line(std::string_view program, std::string_view message);
// The same with ": reason" after the message, as strerror gives it for errno_value.
void write_error_line(std::string_view program, std::string_view message, int errno_value);

} // namespace kestimar
