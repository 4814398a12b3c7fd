#include "trap/clock_trace.hpp"

#include <unistd.h>

#include <cstdio>

namespace kestimar {

namespace {

template <typename... Values> TraceLine format_line(const char* format, Values... values)
{
    TraceLine line;
    const int length = std::snprintf(line.characters.data(), line.characters.size(), format, values...);
    line.length = length > 0 ? static_cast<std::size_t>(length) : 0;
    return line;
}

void write_line(const TraceLine& line)
{
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.characters.data(), line.length);
}

} // namespace

TraceLine clock_set_line(RequestedInstant instant, int clock_id)
{
    const auto seconds = static_cast<long long>(instant.seconds);
    const auto nanoseconds = static_cast<unsigned long>(instant.nanoseconds);
    if (clock_id == realtime_clock_id) {
        return format_line("clock-set %lld.%09lu\n", seconds, nanoseconds);
    }
    return format_line("clock-set %lld.%09lu clock %d\n", seconds, nanoseconds, clock_id);
}

TraceLine clock_adjust_line(std::uint32_t modes)
{
    return format_line("clock-adjust 0x%04lX\n", static_cast<unsigned long>(modes));
}

void trace_clock_set(RequestedInstant instant, int clock_id)
{
    write_line(clock_set_line(instant, clock_id));
}

void trace_clock_adjust(std::uint32_t modes)
{
    write_line(clock_adjust_line(modes));
}

} // namespace kestimar
