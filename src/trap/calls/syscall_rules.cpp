/*
 * Finds out what kind of call a number stands for on a given architecture. syscall_table_for picks
 * the table, and classify_syscall then searches that table's rules. The same number can mean
 * different calls in the two tables, so a number must be classified with the table chosen for its
 * own architecture.
 */
#include "trap/calls/syscall_rules.hpp"

#include <asm/unistd_64.h>
#include <linux/audit.h>

#include <algorithm>
#include <array>

namespace kestimar {

namespace {

constexpr std::uint64_t x32_syscall_bit = 0x40000000;

// adjtime and stime have no calls of their own here: the C library makes
// them of adjtimex and clock_settime.
constexpr std::array<SyscallRule, 11> x86_64_rules{{
    {__NR_rt_sigreturn, SyscallKind::signal_return},
    {__NR_ioperm, SyscallKind::ioperm},
    {__NR_iopl, SyscallKind::iopl},
    {__NR_clock_settime, SyscallKind::clock_settime},
    {__NR_settimeofday, SyscallKind::settimeofday},
    {__NR_adjtimex, SyscallKind::adjtimex},
    {__NR_clock_adjtime, SyscallKind::clock_adjtime},
    {__NR_ioctl, SyscallKind::ioctl},
    {__NR_rt_sigqueueinfo, SyscallKind::queue_signal},
    {__NR_pidfd_send_signal, SyscallKind::queue_signal},
    {__NR_rt_tgsigqueueinfo, SyscallKind::queue_thread_signal},
}};

// The x86-64 entry must stay first, since x86_64_syscalls returns element 0.
const std::array<SyscallTable, 2> followed_tables{{
    {AUDIT_ARCH_X86_64, x32_syscall_bit, x86_64_rules},
    i386_syscalls(),
}};

} // namespace

std::span<const SyscallTable> followed_syscall_tables()
{
    return followed_tables;
}

const SyscallTable& x86_64_syscalls()
{
    return followed_tables[0];
}

std::optional<SyscallTable> syscall_table_for(std::uint32_t audit_arch, std::uint64_t number)
{
    const auto table = std::ranges::find(followed_tables, audit_arch, &SyscallTable::audit_arch);
    // The end test must come before table is dereferenced. On x86-64, 0x40000001 has the x32 bit
    // and yields nullopt; the 32-bit table's bit is 0, which rules out no number.
    if (table == followed_tables.end() || (number & table->other_convention_bit) != 0) {
        return std::nullopt;
    }
    return *table;
}

SyscallKind classify_syscall(const SyscallTable& table, std::uint64_t number)
{
    const auto rule = std::ranges::find(table.rules, number, &SyscallRule::number);
    // The match is on the full 64 bits.
    return rule == table.rules.end() ? SyscallKind::passes : rule->kind;
}

} // namespace kestimar
