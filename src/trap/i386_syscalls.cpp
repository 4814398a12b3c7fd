// The 32-bit x86 numbers come from the kernel's header for that table, which
// cannot share a file with the x86-64 one: both name their calls alike.
#include <asm/unistd_32.h>

#include "trap/syscall_convention.hpp"

namespace kestimar {

namespace {

// The highest number the header names: anything past it is a call newer
// than this trap, which cannot say whether it reaches a port or the clock.
constexpr std::uint32_t last_known_i386_call = __NR_set_mempolicy_home_node;

} // namespace

std::optional<I386Call> classify_i386_syscall(std::uint32_t number)
{
    switch (number) {
    case __NR_ioperm:
        return I386Call{SyscallKind::ioperm};
    case __NR_iopl:
        return I386Call{SyscallKind::iopl};
    case __NR_clock_settime:
        return I386Call{SyscallKind::clock_settime, TimeLayout::i386_time32};
    case __NR_clock_settime64:
        return I386Call{SyscallKind::clock_settime, TimeLayout::i386_time64};
    case __NR_settimeofday:
        return I386Call{SyscallKind::settimeofday, TimeLayout::i386_time32};
    case __NR_stime:
        return I386Call{SyscallKind::stime, TimeLayout::i386_time32};
    case __NR_adjtimex:
        return I386Call{SyscallKind::adjtimex, TimeLayout::i386_time32};
    case __NR_clock_adjtime:
        return I386Call{SyscallKind::clock_adjtime, TimeLayout::i386_time32};
    case __NR_clock_adjtime64:
        return I386Call{SyscallKind::clock_adjtime, TimeLayout::i386_time64};
    default:
        if (number > last_known_i386_call) {
            return std::nullopt;
        }
        return I386Call{};
    }
}

} // namespace kestimar
