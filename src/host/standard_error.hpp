#pragma once

#include <initializer_list>
#include <string_view>

namespace kestimar {

// One line on standard error, "program: " and the parts, in a single write so
// that lines from the trace and from complaints never interleave. Nothing is
// allocated: a complaint may come at the end of a run, which allocates nothing.
void write_error_line(std::string_view program, std::initializer_list<std::string_view> parts);

inline void write_error_line(std::string_view program, std::string_view message)
{
    write_error_line(program, {message});
}

// The same with ": reason" after the message, as strerror gives it for errno_value.
void write_error_line(std::string_view program, std::string_view message, int errno_value);

} // namespace kestimar
