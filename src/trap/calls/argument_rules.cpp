#include "trap/calls/argument_rules.hpp"

#include <sys/ioctl.h>
#include <sys/timex.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace kestimar {

namespace {

constexpr std::uint64_t port_count = 0x10000;
constexpr std::uint64_t highest_io_privilege = 3;
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t microseconds_per_second = 1'000'000;
constexpr std::int64_t nanoseconds_per_microsecond = 1'000;

// The kernel's limit for the wall clock: its 64-bit nanosecond range in
// seconds, less 30 years kept for uptime.
constexpr std::int64_t highest_nanosecond_second = 9'223'372'036;
constexpr std::int64_t kept_uptime_seconds = 30LL * 365 * 24 * 60 * 60;
constexpr std::int64_t wall_clock_second_limit = highest_nanosecond_second - kept_uptime_seconds;

// Time zones within 15 hours of Greenwich.
constexpr std::int32_t widest_zone_minutes = 15 * 60;

// Negative clock ids name a process's CPU clock or, with these low bits, a
// clock device by its descriptor.
constexpr std::int32_t clock_id_type_mask = 7;
constexpr std::int32_t device_clock_type = 3;
// The kernel's clocks: 0 to 11, 10 left empty; 0 alone is set or adjusted.
constexpr std::int32_t highest_kernel_clock = 11;
constexpr std::int32_t missing_kernel_clock = 10;

// The kernel's own bits in the modes word (the C library's ADJ_OFFSET_SINGLESHOT
// and ADJ_OFFSET_SS_READ are made of them).
constexpr std::uint32_t adjtime_mode = 0x8000;
constexpr std::uint32_t adjtime_single_shot = 0x0001;
constexpr std::uint32_t adjtime_read_only = 0x2000;
// A tick within a tenth of the nominal 10,000 microseconds (USER_HZ 100).
constexpr std::int64_t shortest_tick = 9'000;
constexpr std::int64_t longest_tick = 11'000;
// The frequency is scaled by 2^16 parts per million and then by 10^9 in 64 bits.
constexpr std::int64_t widest_frequency = 140'737;

constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> refused_terminal_requests{{
    {TIOCSTI, "TIOCSTI"},
    {TIOCLINUX, "TIOCLINUX"},
    {TIOCCONS, "TIOCCONS"},
    {TIOCSCTTY, "TIOCSCTTY"},
}};

bool before(RequestedInstant earlier, RequestedInstant later)
{
    return earlier.seconds != later.seconds ? earlier.seconds < later.seconds
                                            : earlier.nanoseconds < later.nanoseconds;
}

// The kernel refuses to set the wall clock before the monotonic clock's
// reading: the time since boot would come out negative.
std::int64_t wall_clock_set_error(RequestedInstant instant, const ClockReadings& now)
{
    return before(instant, now.monotonic) ? -EINVAL : 0;
}

// The wall clock moved by an ADJ_SETOFFSET offset, if the sum can be formed.
std::optional<RequestedInstant> moved_by(RequestedInstant instant, GivenTime offset, bool nanoseconds)
{
    const std::int64_t fraction =
        nanoseconds ? offset.fraction : offset.fraction * nanoseconds_per_microsecond;
    std::int64_t seconds = 0;
    std::int64_t total_fraction = instant.nanoseconds + fraction;
    const std::int64_t carry = total_fraction / nanoseconds_per_second;
    total_fraction %= nanoseconds_per_second;
    if (__builtin_add_overflow(instant.seconds, offset.seconds, &seconds) ||
        __builtin_add_overflow(seconds, carry, &seconds)) {
        return std::nullopt;
    }
    return instant_from_timespec(seconds, total_fraction);
}

} // namespace

std::int64_t ioperm_answer(std::uint64_t from, std::uint64_t count)
{
    // The kernel refuses an empty range as well as one that runs past the last port.
    const bool in_port_space = count > 0 && from < port_count && count <= port_count - from;
    return in_port_space ? 0 : -EINVAL;
}

std::int64_t iopl_answer(std::uint64_t level)
{
    // The level is an unsigned int: the upper half of the register does not count.
    const auto level_value = static_cast<std::uint32_t>(level);
    return level_value <= highest_io_privilege ? 0 : -EINVAL;
}

std::optional<std::string_view> refused_terminal_request(std::uint64_t request)
{
    // The request is an unsigned int: the upper half of the register does not count.
    const std::uint64_t command = request & 0xFFFF'FFFFU;
    const auto refused = std::ranges::find(refused_terminal_requests, command,
                                           &std::pair<std::uint64_t, std::string_view>::first);
    if (refused == refused_terminal_requests.end()) {
        return std::nullopt;
    }
    return refused->second;
}

std::optional<RequestedInstant> instant_from_timespec(std::int64_t seconds, std::int64_t nanoseconds)
{
    if (seconds < 0 || seconds >= wall_clock_second_limit || nanoseconds < 0 ||
        nanoseconds >= nanoseconds_per_second) {
        return std::nullopt;
    }
    return RequestedInstant{seconds, static_cast<std::uint32_t>(nanoseconds)};
}

std::optional<RequestedInstant> instant_from_timeval(std::int64_t seconds, std::int64_t microseconds)
{
    if (microseconds < 0 || microseconds >= microseconds_per_second) {
        return std::nullopt;
    }
    return instant_from_timespec(seconds, microseconds * nanoseconds_per_microsecond);
}

ClockKind clock_kind(std::int32_t clock_id)
{
    if (clock_id < 0) {
        return (clock_id & clock_id_type_mask) == device_clock_type ? ClockKind::device : ClockKind::cpu;
    }
    if (clock_id == 0) {
        return ClockKind::wall;
    }
    return clock_id <= highest_kernel_clock && clock_id != missing_kernel_clock ? ClockKind::fixed
                                                                                : ClockKind::unknown;
}

std::int64_t clock_settime_answer(std::int32_t clock_id, std::optional<GivenTime> given,
                                  const ClockReadings& now)
{
    const ClockKind kind = clock_kind(clock_id);
    if (kind == ClockKind::fixed || kind == ClockKind::unknown) {
        return -EINVAL; // no call sets it: the kernel says so before it reads the time
    }
    if (!given) {
        return -EFAULT;
    }
    if (kind != ClockKind::wall) {
        // A CPU clock is never set; a clock device is never set by the trap's command.
        return -EPERM;
    }
    const auto instant = instant_from_timespec(given->seconds, given->fraction);
    return instant ? wall_clock_set_error(*instant, now) : -EINVAL;
}

TimeOfDayAnswer settimeofday_answer(const TimeOfDayCall& call, const ClockReadings& now)
{
    const auto refused = [](int error) {
        return TimeOfDayAnswer{-error, std::nullopt, std::nullopt};
    };
    if (call.time.present && !call.time.value) {
        return refused(EFAULT);
    }
    // The kernel takes a whole second of microseconds here, then refuses it as nanoseconds below.
    if (call.time.present &&
        (call.time.value->fraction < 0 || call.time.value->fraction > microseconds_per_second)) {
        return refused(EINVAL);
    }
    if (call.zone.present && !call.zone.value) {
        return refused(EFAULT);
    }
    std::optional<RequestedInstant> instant;
    if (call.time.present) {
        instant = instant_from_timeval(call.time.value->seconds, call.time.value->fraction);
        if (!instant) {
            return refused(EINVAL);
        }
    }
    TimeOfDayAnswer answer;
    if (call.zone.present) {
        const GivenZone zone = *call.zone.value;
        if (zone.minutes_west > widest_zone_minutes || zone.minutes_west < -widest_zone_minutes) {
            return refused(EINVAL);
        }
        answer.zone_set = zone;
    }
    if (instant) {
        answer.answer = wall_clock_set_error(*instant, now);
        if (answer.answer == 0) {
            answer.time_set = instant;
        }
    }
    return answer;
}

bool adjustment_only_reads(std::uint32_t modes)
{
    const bool read_only_adjtime = (modes & adjtime_mode) != 0 && (modes & adjtime_single_shot) != 0 &&
                                   (modes & adjtime_read_only) != 0 && (modes & ADJ_SETOFFSET) == 0;
    return modes == 0 || read_only_adjtime;
}

std::int64_t adjustment_error(const Adjustment& adjustment, const ClockReadings& now)
{
    const std::uint32_t modes = adjustment.modes;
    if ((modes & adjtime_mode) != 0) {
        // The adjtime form takes no other change.
        if ((modes & adjtime_single_shot) == 0) {
            return -EINVAL;
        }
    } else if ((modes & ADJ_TICK) != 0 &&
               (adjustment.tick < shortest_tick || adjustment.tick > longest_tick)) {
        return -EINVAL;
    }
    const bool nanoseconds = (modes & ADJ_NANO) != 0;
    if ((modes & ADJ_SETOFFSET) != 0) {
        const std::int64_t fraction_limit = nanoseconds ? nanoseconds_per_second : microseconds_per_second;
        if (adjustment.offset.fraction < 0 || adjustment.offset.fraction >= fraction_limit) {
            return -EINVAL;
        }
    }
    if ((modes & ADJ_FREQUENCY) != 0 &&
        (adjustment.frequency < -widest_frequency || adjustment.frequency > widest_frequency)) {
        return -EINVAL;
    }
    if ((modes & ADJ_SETOFFSET) != 0) {
        const auto moved = moved_by(now.realtime, adjustment.offset, nanoseconds);
        if (!moved) {
            return -EINVAL;
        }
        return wall_clock_set_error(*moved, now);
    }
    return 0;
}

std::int64_t clock_adjtime_clock_error(std::int32_t clock_id)
{
    switch (clock_kind(clock_id)) {
    case ClockKind::wall:
        return 0;
    case ClockKind::fixed:
    case ClockKind::cpu:
        return -EOPNOTSUPP; // the kernel keeps the clock and adjusts it through no call
    case ClockKind::device:
        return -EPERM; // never adjusted by the trap's command
    case ClockKind::unknown:
        break;
    }
    return -EINVAL;
}

} // namespace kestimar
