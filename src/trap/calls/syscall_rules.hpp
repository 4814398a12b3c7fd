#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Which system calls of the traced program the trap acts on, architecture by
// architecture. Each architecture the trap follows has a table of its own
// numbers; a call that is in no table goes to the kernel as it is, where
// the command's filter (process_confinement.hpp) allows it or not. How the
// arguments of each kind of call are checked is in argument_rules.hpp, which
// knows no call numbers.
namespace kestimar {

enum class SyscallKind : std::uint8_t {
    passes,        // the kernel runs it
    signal_return, // rt_sigreturn, sigreturn: passes; a bad frame makes the kernel queue SIGSEGV
    ioperm,        // held back: port permission is never granted
    iopl,
    clock_settime, // held back when it would change a clock; see argument_rules.hpp
    settimeofday,
    adjtimex,      // held back unless it only reads
    clock_adjtime, // likewise
    ioctl,         // held back when it would push input into a terminal
    // Held back when they queue SIGSEGV with a siginfo of the caller's own,
    // which could pass for a port fault the processor raised:
    queue_signal,        // rt_sigqueueinfo, pidfd_send_signal: the signal is the second argument
    queue_thread_signal, // rt_tgsigqueueinfo: the third
    // 32-bit x86 only:
    clock_settime64, // clock_settime with a 64-bit time
    clock_adjtime64, // clock_adjtime with the 64-bit timex
    stime,           // settimeofday of whole seconds, a 32-bit count
};

struct SyscallRule {
    std::uint64_t number = 0;
    SyscallKind kind = SyscallKind::passes;
};

// The calls of one architecture, as the kernel tells it apart
// (PTRACE_GET_SYSCALL_INFO's arch, seccomp_data's arch).
struct SyscallTable {
    std::uint32_t audit_arch = 0;
    // Numbers with this bit belong to another convention on the same
    // architecture (x32 on x86-64), which the trap does not follow.
    std::uint64_t other_convention_bit = 0;
    std::span<const SyscallRule> rules;
};

// Every architecture the trap follows.
[[nodiscard]] std::span<const SyscallTable> followed_syscall_tables();

// The table for a call, or nullopt when the trap does not follow its convention.
[[nodiscard]] std::optional<SyscallTable> syscall_table_for(std::uint32_t audit_arch, std::uint64_t number);

[[nodiscard]] SyscallKind classify_syscall(const SyscallTable& table, std::uint64_t number);

// The x86-64 table, for the calls whose numbers the build's headers give.
[[nodiscard]] const SyscallTable& x86_64_syscalls();

// The 32-bit x86 table (a 32-bit program's calls, or int 0x80), from the
// kernel's header for it; in i386_syscalls.cpp, since that header and the
// x86-64 one name their calls alike.
[[nodiscard]] const SyscallTable& i386_syscalls();

} // namespace kestimar
