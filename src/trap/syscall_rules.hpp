#pragma once

#include <cstdint>
#include <optional>

// Which system calls of the traced program the trap answers itself, and what
// it answers. Port permission is never granted and the machine's clock is
// never changed: those calls are skipped in the kernel and answered here as
// the kernel would answer a privileged caller. Every other call goes through.
namespace kestimar {

enum class SyscallKind : std::uint8_t {
    passes,
    ioperm,
    iopl,
    clock_settime,
    settimeofday,
    adjtimex,      // a clock change unless it only reads (modes 0)
    clock_adjtime, // likewise
    stime,         // 32-bit x86 only: the whole seconds, as a 32-bit count
};

// number is an x86-64 system call number.
[[nodiscard]] SyscallKind classify_syscall(std::uint64_t number);

// The trap follows the x86-64 calling convention only. A 32-bit call (int 0x80)
// or an x32 call has numbers of its own, so it cannot be told apart safely.
[[nodiscard]] bool is_native_syscall(std::uint32_t audit_arch, std::uint64_t number);

// adjtimex and clock_adjtime with modes 0 read the clock's state and change nothing.
[[nodiscard]] constexpr bool adjustment_changes_clock(std::uint32_t modes)
{
    return modes != 0;
}

// The answers, as a system call returns them: 0, or minus an errno value for
// arguments the kernel would refuse whatever the caller's privileges.
[[nodiscard]] std::int64_t ioperm_answer(std::uint64_t from, std::uint64_t count);
[[nodiscard]] std::int64_t iopl_answer(std::uint64_t level);

// An instant on a clock, as clock_settime takes it.
struct RequestedInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    constexpr bool operator==(const RequestedInstant&) const = default;
};

// nullopt where the kernel answers EINVAL: a negative second, or a fraction
// outside one second.
[[nodiscard]] std::optional<RequestedInstant> instant_from_timespec(std::int64_t seconds,
                                                                    std::int64_t nanoseconds);
[[nodiscard]] std::optional<RequestedInstant> instant_from_timeval(std::int64_t seconds,
                                                                   std::int64_t microseconds);

} // namespace kestimar
