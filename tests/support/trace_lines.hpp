#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kestimar::testing {

// A port access: "in 0x2C4 0x37", "out 0x2CD 0x01".
bool is_port_line(std::string_view line);
// Any line of a tool's trace: the port accesses, the DOS clock calls and
// what the trap holds back or refuses.
bool is_trace_line(std::string_view line);

// The lines of a text that pass the test, in their order.
std::vector<std::string> lines_where(std::string_view text, bool (*test)(std::string_view));

// The lines of a standard error that are not trace lines, each without the
// program's name ("kestimar-sim: ", "kestimar: ") and without the CR that
// ends a DOS line, so that every tool's complaints compare alike.
std::vector<std::string> complaints(std::string_view standard_error);

// The wall clock's second now, read as the programs under test read it.
// std::time() may lag it at a second's boundary, and so cannot bracket what
// they read.
std::time_t wall_clock_second();

} // namespace kestimar::testing
