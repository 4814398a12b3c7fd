/*
 * Sorts the lines of a tool's output by how they begin, so that tests can look at trace and
 * complaints apart. A line that matches no known trace start counts as a complaint.
 */
#include "support/trace_lines.hpp"

#include <time.h>

#include <algorithm>
#include <array>

#include "support/process.hpp"

namespace kestimar::testing {

namespace {

// Each entry ends in a space so that the whole first word must match: "iopl 3" is a trace line,
// "iopl: failed" is not.
constexpr std::array<std::string_view, 8> other_trace_starts{
    "set-date ", "set-time ", "clock-set ", "clock-adjust ", "clock-zone ", "ioperm ", "iopl ", "refused ",
};

} // namespace

bool is_port_line(std::string_view line)
{
    return line.starts_with("in ") || line.starts_with("out ");
}

bool is_trace_line(std::string_view line)
{
    return is_port_line(line) || std::ranges::any_of(other_trace_starts, [line](std::string_view start) {
               return line.starts_with(start);
           });
}

std::vector<std::string> lines_where(std::string_view text, bool (*test)(std::string_view))
{
    std::vector<std::string> lines = lines_of(text);
    std::erase_if(lines, [test](const std::string& line) { return !test(line); });
    return lines;
}

std::vector<std::string> complaints(std::string_view standard_error)
{
    std::vector<std::string> result;
    for (std::string line : lines_of(standard_error)) {
        if (is_trace_line(line)) {
            continue;
        }
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        // Cuts at the first separator, so "kestimar: port: busy" becomes "port: busy"; a line
        // without one is kept whole.
        const auto separator = line.find(": ");
        result.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
    }
    return result;
}

std::time_t wall_clock_second()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

} // namespace kestimar::testing
