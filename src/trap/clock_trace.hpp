#pragma once

#include <cstdint>

#include "sim/trace.hpp"
#include "trap/syscall_rules.hpp"

// Trace lines for the clock changes the trap intercepts, written beside the
// port lines of the simulated card's trace:
//   clock-set 552384303.000000000            (CLOCK_REALTIME, the wall clock)
//   clock-set 552384303.000000000 clock 1    (any other clock id, as asked)
//   clock-adjust 0x0002                      (adjtimex or clock_adjtime: the modes)
namespace kestimar {

inline constexpr int realtime_clock_id = 0;

[[nodiscard]] TraceLine clock_set_line(RequestedInstant instant, int clock_id = realtime_clock_id);
[[nodiscard]] TraceLine clock_adjust_line(std::uint32_t modes);

// Writes the line to standard error in one write, as the port lines are.
void trace_clock_set(RequestedInstant instant, int clock_id = realtime_clock_id);
void trace_clock_adjust(std::uint32_t modes);

} // namespace kestimar
