#pragma once

#include <cstdint>
#include <string_view>

#include "edge/trace.hpp"
#include "trap/calls/argument_rules.hpp"

// Trace lines for the calls the trap holds back, written beside the port
// lines of the simulated card's trace:
//   ioperm 0x2C0 16 1                        (from, count, on: granted in answer only)
//   iopl 3
//   clock-set 552384303.000000000            (the wall clock, as asked; see edge/trace.hpp)
//   clock-adjust 0x0002                      (adjtimex or clock_adjtime on the wall clock: the modes)
//   clock-zone 300 0                         (settimeofday's time zone: minutes west, DST type)
//   refused clock_settime EINVAL             (a call answered with the kernel's error; edge/trace.hpp)
//   refused queue SIGSEGV EPERM              (a SIGSEGV the command queued itself, refused)
// Calls that only read the clock reach the kernel and are not traced.
namespace kestimar {

[[nodiscard]] TraceLine ioperm_line(std::uint64_t from, std::uint64_t count, std::int32_t turn_on);
[[nodiscard]] TraceLine iopl_line(std::uint32_t level);
[[nodiscard]] TraceLine clock_set_line(RequestedInstant instant);
[[nodiscard]] TraceLine clock_adjust_line(std::uint32_t modes);
[[nodiscard]] TraceLine clock_zone_line(GivenZone zone);

} // namespace kestimar
