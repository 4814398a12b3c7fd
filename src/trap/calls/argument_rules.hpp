#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// How the trap checks the arguments of the calls it holds back: as the kernel
// checks them for a caller allowed to make them. A call the kernel refuses
// for its arguments, whoever makes it, is refused here with the kernel's
// error; only the change itself is never made. Answers are as a system call
// returns them: 0 (or more), or minus an errno value. Nothing here knows call
// numbers or reads the command's memory: the values come as the trap read them.
namespace kestimar {

// Port permission: granted in answer, never in fact.
[[nodiscard]] std::int64_t ioperm_answer(std::uint64_t from, std::uint64_t count);
[[nodiscard]] std::int64_t iopl_answer(std::uint64_t level);

// The name of a terminal request that pushes input into a terminal or takes
// one over (TIOCSTI, TIOCLINUX, TIOCCONS, TIOCSCTTY), which the trap refuses
// with EPERM whatever the kernel would allow; nullopt for any other request.
[[nodiscard]] std::optional<std::string_view> refused_terminal_request(std::uint64_t request);

// An instant on a clock, as the kernel takes one.
struct RequestedInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    constexpr bool operator==(const RequestedInstant&) const = default;
};

// Seconds and a fraction as the command gave them, before any check.
struct GivenTime {
    std::int64_t seconds = 0;
    std::int64_t fraction = 0; // nanoseconds in a timespec, microseconds in a timeval
};

// nullopt where the kernel answers EINVAL for any caller: a negative second,
// a fraction outside one second, or a second past what the wall clock may be
// set to (the kernel keeps 30 years of uptime below its 64-bit nanosecond limit).
[[nodiscard]] std::optional<RequestedInstant> instant_from_timespec(std::int64_t seconds,
                                                                    std::int64_t nanoseconds);
[[nodiscard]] std::optional<RequestedInstant> instant_from_timeval(std::int64_t seconds,
                                                                   std::int64_t microseconds);

// The clocks now, as the trap read them: some answers depend on them.
struct ClockReadings {
    RequestedInstant realtime;
    RequestedInstant monotonic;
};

// The clocks as the kernel tells them apart by id.
enum class ClockKind : std::uint8_t {
    wall,    // CLOCK_REALTIME: the one clock_settime sets and clock_adjtime adjusts
    fixed,   // a clock the kernel keeps and no call sets (CLOCK_MONOTONIC, CLOCK_BOOTTIME, ...)
    cpu,     // a process or thread CPU clock (a negative id naming a process)
    device,  // a clock device the command opened (a negative id naming a descriptor)
    unknown, // no clock of the kernel's
};
[[nodiscard]] ClockKind clock_kind(std::int32_t clock_id);

// clock_settime: the clock is looked at before the time is read
// (given is nullopt when it could not be read).
[[nodiscard]] std::int64_t clock_settime_answer(std::int32_t clock_id, std::optional<GivenTime> given,
                                                const ClockReadings& now);

// settimeofday: either part may be absent (a null pointer) or unreadable.
struct GivenZone {
    std::int32_t minutes_west = 0;
    std::int32_t dst_time = 0;
};
template <typename Value> struct GivenPart {
    bool present = false;       // the pointer was not null
    std::optional<Value> value; // nullopt when it could not be read
};
struct TimeOfDayCall {
    GivenPart<GivenTime> time;
    GivenPart<GivenZone> zone;
};
struct TimeOfDayAnswer {
    std::int64_t answer = 0;
    std::optional<GivenZone> zone_set; // the kernel sets the zone before it checks the time
    std::optional<RequestedInstant> time_set;
};
[[nodiscard]] TimeOfDayAnswer settimeofday_answer(const TimeOfDayCall& call, const ClockReadings& now);

// adjtimex and clock_adjtime: the fields of the timex structure the kernel checks.
struct Adjustment {
    std::uint32_t modes = 0;
    std::int64_t frequency = 0;
    std::int64_t tick = 0;
    GivenTime offset; // ADJ_SETOFFSET's time; the fraction in nanoseconds with ADJ_NANO
};

// Modes 0, or a read-only adjtime (ADJ_OFFSET_SS_READ), change nothing: the
// kernel answers them, and answers truthfully, for the unprivileged command.
[[nodiscard]] bool adjustment_only_reads(std::uint32_t modes);

// 0 when the kernel would take the change on the wall clock, else minus its error.
[[nodiscard]] std::int64_t adjustment_error(const Adjustment& adjustment, const ClockReadings& now);

// clock_adjtime's clock, looked at after the structure was read: 0 for the wall clock.
[[nodiscard]] std::int64_t clock_adjtime_clock_error(std::int32_t clock_id);

} // namespace kestimar
