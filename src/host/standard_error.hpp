#pragma once

#include <initializer_list>
#include <string_view>

#include "host/journal.hpp"

namespace kestimar {

// One line on standard error, "program: " and the parts, in a single write so
// that lines from the trace and from complaints never interleave. Nothing is
// allocated: a complaint may come at the end of a run, which allocates nothing.
// When standard error is the journal, the line starts with its priority.
void write_line(std::string_view program, Priority priority, std::initializer_list<std::string_view> parts);

// An error's line.
inline void write_error_line(std::string_view program, std::initializer_list<std::string_view> parts)
{
    write_line(program, Priority::error, parts);
}

inline void write_error_line(std::string_view program, std::string_view message)
{
    write_error_line(program, {message});
}

// The same with ": reason" after the message, as strerror gives it for errno_value.
void write_error_line(std::string_view program, std::string_view message, int errno_value);

} // namespace kestimar
