#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "trap/calls/argument_rules.hpp"
#include "trap/calls/syscall_rules.hpp"

// What differs between a call in the x86-64 table and one in the 32-bit x86
// table once the kernel has said which it is: how the kernel reads the
// registers, and how the structures the call points at are laid out.
namespace kestimar {

// A call's number and arguments as the kernel reads them: all of each
// register for an x86-64 call, the low half for a 32-bit one.
struct CallRegisters {
    std::uint64_t number = 0;
    std::array<std::uint64_t, 6> args{};
    constexpr bool operator==(const CallRegisters&) const = default;
};
[[nodiscard]] CallRegisters call_registers(const SyscallTable& table, std::uint64_t number,
                                           std::span<const std::uint64_t, 6> args);

// How the times a call points at are laid out: the x86-64 structures
// (64-bit seconds and fraction), the 32-bit x86 ones (32-bit seconds and
// fraction, the 32-bit timex), or the 32-bit x86 calls with 64-bit time
// (64-bit fields; of a timespec's nanoseconds the kernel reads the low half).
enum class TimeLayout : std::uint8_t { x86_64, i386_time32, i386_time64 };
[[nodiscard]] TimeLayout time_layout(const SyscallTable& table, SyscallKind kind);

// A timespec or timeval as the layout has it: its size, and its two fields.
inline constexpr std::size_t largest_time_struct = 16;
[[nodiscard]] std::size_t time_struct_size(TimeLayout layout);
// bytes holds time_struct_size(layout) bytes, as the program stored them.
[[nodiscard]] GivenTime timespec_fields(std::span<const std::byte> bytes, TimeLayout layout);
[[nodiscard]] GivenTime timeval_fields(std::span<const std::byte> bytes, TimeLayout layout);

// The 32-bit timex (struct old_timex32), all of which the kernel reads.
inline constexpr std::size_t timex32_size = 128;
[[nodiscard]] Adjustment timex32_fields(std::span<const std::byte, timex32_size> bytes);

} // namespace kestimar
