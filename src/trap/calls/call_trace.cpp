/*
 * Turns the values of a held-back call into one newline-ended trace line, without checking them or
 * keeping any state between calls.
 */
#include "trap/calls/call_trace.hpp"

namespace kestimar {

TraceLine ioperm_line(std::uint64_t from, std::uint64_t count, std::int32_t turn_on)
{
    // The width pads and never cuts: port 0x60 prints as 0x060, port 0x1000 in full.
    return format_trace_line("ioperm 0x%03llX %llu %d\n", static_cast<unsigned long long>(from),
                             static_cast<unsigned long long>(count), turn_on);
}

TraceLine iopl_line(std::uint32_t level)
{
    return format_trace_line("iopl %u\n", level);
}

TraceLine clock_set_line(RequestedInstant instant)
{
    return clock_set_line(instant.seconds, instant.nanoseconds);
}

TraceLine clock_adjust_line(std::uint32_t modes)
{
    return format_trace_line("clock-adjust 0x%04lX\n", static_cast<unsigned long>(modes));
}

TraceLine clock_zone_line(GivenZone zone)
{
    return format_trace_line("clock-zone %d %d\n", zone.minutes_west, zone.dst_time);
}

} // namespace kestimar
