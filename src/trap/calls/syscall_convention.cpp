/*
 * Turns the raw registers and memory bytes of a system call into the values the kernel would read.
 * The table's audit_arch decides whether registers are narrowed and, together with the call's
 * kind, which TimeLayout applies. That layout then gives both the number of bytes to fetch and the
 * way to decode them, so the same one must be used for both steps.
 */
#include "trap/calls/syscall_convention.hpp"

#include <linux/audit.h>

#include <algorithm>
#include <cstring>

namespace kestimar {

namespace {

constexpr std::uint64_t low_half = 0xFFFF'FFFF;

// Copies the bytes because the buffer need not be aligned for Field. Nothing checks the length:
// the caller's span must reach offset + sizeof(Field).
template <typename Field> Field field_at(std::span<const std::byte> bytes, std::size_t offset)
{
    Field value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

GivenTime two_fields(std::span<const std::byte> bytes, TimeLayout layout)
{
    // The 32-bit fields are signed and widen with their sign, so a stored -1 stays -1 and the
    // later range checks still see it as negative.
    if (layout == TimeLayout::i386_time32) {
        return {field_at<std::int32_t>(bytes, 0), field_at<std::int32_t>(bytes, sizeof(std::int32_t))};
    }
    return {field_at<std::int64_t>(bytes, 0), field_at<std::int64_t>(bytes, sizeof(std::int64_t))};
}

// Where struct old_timex32 keeps the fields the kernel checks: 32-bit
// fields throughout, the time a 32-bit timeval.
constexpr std::size_t timex32_freq = 8;
constexpr std::size_t timex32_time = 36;
// The time's two 4-byte fields fill bytes 36 to 43, so the tick follows at 44.
constexpr std::size_t timex32_tick = 44;

} // namespace

CallRegisters call_registers(const SyscallTable& table, std::uint64_t number,
                             std::span<const std::uint64_t, 6> args)
{
    CallRegisters registers{number, {}};
    std::ranges::copy(args, registers.args.begin());
    // Stray upper bits would make the rule lookup miss: 0xFFFFFFFF00000010 must count as 0x10. The
    // result is zero-extended, so a signed argument has to be narrowed to 32 bits before its sign
    // is tested.
    if (table.audit_arch == AUDIT_ARCH_I386) {
        registers.number &= low_half;
        std::ranges::for_each(registers.args, [](std::uint64_t& arg) { arg &= low_half; });
    }
    return registers;
}

TimeLayout time_layout(const SyscallTable& table, SyscallKind kind)
{
    if (table.audit_arch != AUDIT_ARCH_I386) {
        return TimeLayout::x86_64;
    }
    return kind == SyscallKind::clock_settime64 || kind == SyscallKind::clock_adjtime64
               ? TimeLayout::i386_time64
               : TimeLayout::i386_time32;
}

std::size_t time_struct_size(TimeLayout layout)
{
    return layout == TimeLayout::i386_time32 ? 2 * sizeof(std::int32_t) : 2 * sizeof(std::int64_t);
}

GivenTime timespec_fields(std::span<const std::byte> bytes, TimeLayout layout)
{
    GivenTime fields = two_fields(bytes, layout);
    if (layout == TimeLayout::i386_time64) {
        // Above a 32-bit program's nanoseconds, a 32-bit long, is padding,
        // which the kernel leaves unread.
        fields.fraction = static_cast<std::int64_t>(static_cast<std::uint64_t>(fields.fraction) & low_half);
    }
    return fields;
}

GivenTime timeval_fields(std::span<const std::byte> bytes, TimeLayout layout)
{
    return two_fields(bytes, layout);
}

Adjustment timex32_fields(std::span<const std::byte, timex32_size> bytes)
{
    return {field_at<std::uint32_t>(bytes, 0), field_at<std::int32_t>(bytes, timex32_freq),
            field_at<std::int32_t>(bytes, timex32_tick),
            two_fields(bytes.subspan(timex32_time, time_struct_size(TimeLayout::i386_time32)),
                       TimeLayout::i386_time32)};
}

} // namespace kestimar
