/*
 * Formats clock changes as trace lines and, in the trace_ functions, writes them out at once.
 */
#include "trap/clock_trace.hpp"

namespace kestimar {

TraceLine clock_set_line(RequestedInstant instant, int clock_id)
{
    const auto seconds = static_cast<long long>(instant.seconds);
    const auto nanoseconds = static_cast<unsigned long>(instant.nanoseconds);
    // The wall clock's line carries no clock id; any other id is appended. The nanoseconds are
    // zero-filled to nine digits, so 5 ns after second 7 reads "7.000000005".
    if (clock_id == realtime_clock_id) {
        return format_trace_line("clock-set %lld.%09lu\n", seconds, nanoseconds);
    }
    return format_trace_line("clock-set %lld.%09lu clock %d\n", seconds, nanoseconds, clock_id);
}

TraceLine clock_adjust_line(std::uint32_t modes)
{
    return format_trace_line("clock-adjust 0x%04lX\n", static_cast<unsigned long>(modes));
}

void trace_clock_set(RequestedInstant instant, int clock_id)
{
    write_trace_line(clock_set_line(instant, clock_id));
}

void trace_clock_adjust(std::uint32_t modes)
{
    write_trace_line(clock_adjust_line(modes));
}

} // namespace kestimar
