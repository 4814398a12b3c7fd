// The 32-bit x86 numbers come from the kernel's header for that table, which
// cannot share a file with the x86-64 one: both name their calls alike.
#include <asm/unistd_32.h>
#include <linux/audit.h>

#include <array>

#include "trap/calls/syscall_rules.hpp"

namespace kestimar {

namespace {

// The same calls as on x86-64, in their 32-bit forms, and those that only
// 32-bit x86 has: stime, and clock_settime and clock_adjtime with 64-bit time.
constexpr std::array<SyscallRule, 15> i386_rules{{
    {__NR_sigreturn, SyscallKind::signal_return},
    {__NR_rt_sigreturn, SyscallKind::signal_return},
    {__NR_ioperm, SyscallKind::ioperm},
    {__NR_iopl, SyscallKind::iopl},
    {__NR_clock_settime, SyscallKind::clock_settime},
    {__NR_clock_settime64, SyscallKind::clock_settime64},
    {__NR_settimeofday, SyscallKind::settimeofday},
    {__NR_stime, SyscallKind::stime},
    {__NR_adjtimex, SyscallKind::adjtimex},
    {__NR_clock_adjtime, SyscallKind::clock_adjtime},
    {__NR_clock_adjtime64, SyscallKind::clock_adjtime64},
    {__NR_ioctl, SyscallKind::ioctl},
    {__NR_rt_sigqueueinfo, SyscallKind::queue_signal},
    {__NR_pidfd_send_signal, SyscallKind::queue_signal},
    {__NR_rt_tgsigqueueinfo, SyscallKind::queue_thread_signal},
}};

} // namespace

const SyscallTable& i386_syscalls()
{
    static constexpr SyscallTable table{AUDIT_ARCH_I386, 0, i386_rules};
    return table;
}

} // namespace kestimar
