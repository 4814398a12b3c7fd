#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "trap/syscall_rules.hpp"

// A traced x86 program makes its system calls in one of two conventions:
// the x86-64 one, or the 32-bit x86 one (a 32-bit program, or int 0x80).
// Each has a table of numbers of its own, so a call is only known once the
// kernel has said, for that very stop, which convention it came in.
namespace kestimar {

enum class SyscallConvention : std::uint8_t { x86_64, i386 };

// How the times a call points at are laid out: the x86-64 structures
// (64-bit seconds and fraction), the 32-bit x86 ones (32-bit seconds and
// fraction), or the 32-bit x86 calls with 64-bit time (64-bit seconds, and a
// fraction of which the kernel reads the low 32 bits only).
enum class TimeLayout : std::uint8_t { x86_64, i386_time32, i386_time64 };

// A call as the trap acts on it.
struct TracedSyscall {
    SyscallConvention convention = SyscallConvention::x86_64;
    SyscallKind kind = SyscallKind::passes;
    TimeLayout time_layout = TimeLayout::x86_64;
    // As the kernel reads them: a 32-bit call's arguments are the low halves of the registers.
    std::array<std::uint64_t, 6> args{};
    constexpr bool operator==(const TracedSyscall&) const = default;
};

// From what PTRACE_GET_SYSCALL_INFO reports at a call's entry. nullopt for a
// call the trap does not follow: an x32 call, another architecture's, or a
// 32-bit number past the table the trap was built with.
[[nodiscard]] std::optional<TracedSyscall> identify_syscall(std::uint32_t audit_arch, std::uint64_t number,
                                                            std::span<const std::uint64_t, 6> args);

// The 32-bit x86 table, from the kernel's own list of its numbers.
struct I386Call {
    SyscallKind kind = SyscallKind::passes;
    TimeLayout time_layout = TimeLayout::i386_time32;
};
[[nodiscard]] std::optional<I386Call> classify_i386_syscall(std::uint32_t number);

// A timespec or timeval as the layout has it: its size, and its two fields.
struct TimeFields {
    std::int64_t seconds = 0;
    std::int64_t fraction = 0; // nanoseconds or microseconds
    constexpr bool operator==(const TimeFields&) const = default;
};
inline constexpr std::size_t largest_time_struct = 16;
[[nodiscard]] std::size_t time_struct_size(TimeLayout layout);
// bytes holds time_struct_size(layout) bytes, as the program stored them.
[[nodiscard]] TimeFields time_struct_fields(std::span<const std::byte> bytes, TimeLayout layout);

} // namespace kestimar
