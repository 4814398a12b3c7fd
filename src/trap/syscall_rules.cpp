/*
 * Works out, from register values alone, which x86-64 calls need an answer from the trap and what
 * the answer is. It keeps no state and makes no system call; each result depends only on the
 * arguments.
 */
#include "trap/syscall_rules.hpp"

#include <linux/audit.h>
#include <sys/syscall.h>

#include <cerrno>

namespace kestimar {

namespace {

constexpr std::uint64_t port_count = 0x10000;
constexpr std::uint64_t highest_io_privilege = 3;
constexpr std::uint64_t x32_syscall_bit = 0x40000000;
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t microseconds_per_second = 1'000'000;
constexpr std::int64_t nanoseconds_per_microsecond = 1'000;

} // namespace

// Never gives stime, which x86-64 does not have; an unknown number counts as passes.
SyscallKind classify_syscall(std::uint64_t number)
{
    switch (number) {
    case SYS_ioperm:
        return SyscallKind::ioperm;
    case SYS_iopl:
        return SyscallKind::iopl;
    case SYS_clock_settime:
        return SyscallKind::clock_settime;
    case SYS_settimeofday:
        return SyscallKind::settimeofday;
    case SYS_adjtimex:
        return SyscallKind::adjtimex;
    case SYS_clock_adjtime:
        return SyscallKind::clock_adjtime;
    default:
        return SyscallKind::passes;
    }
}

bool is_native_syscall(std::uint32_t audit_arch, std::uint64_t number)
{
    // x32 calls report the same architecture as x86-64 ones and differ only by this bit in the
    // number, so both tests are needed.
    return audit_arch == AUDIT_ARCH_X86_64 && (number & x32_syscall_bit) == 0;
}

// Subtracting from port_count avoids the overflow that from + count could have. From 0x3F8 a count
// of 8 fits, as 0xFC08 ports remain; from 0xFFFF a count of 2 gives -EINVAL, as one remains.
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

std::optional<RequestedInstant> instant_from_timespec(std::int64_t seconds, std::int64_t nanoseconds)
{
    if (seconds < 0 || nanoseconds < 0 || nanoseconds >= nanoseconds_per_second) {
        return std::nullopt;
    }
    return RequestedInstant{seconds, static_cast<std::uint32_t>(nanoseconds)};
}

std::optional<RequestedInstant> instant_from_timeval(std::int64_t seconds, std::int64_t microseconds)
{
    if (microseconds < 0 || microseconds >= microseconds_per_second) {
        return std::nullopt;
    }
    // The range check above keeps the product at 999,999,000 or less, so it cannot overflow;
    // 250,000 becomes 250,000,000. Negative seconds are refused by the call.
    return instant_from_timespec(seconds, microseconds * nanoseconds_per_microsecond);
}

} // namespace kestimar
