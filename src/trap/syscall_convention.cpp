#include "trap/syscall_convention.hpp"

#include <linux/audit.h>

#include <algorithm>
#include <cstring>

namespace kestimar {

namespace {

constexpr std::uint64_t low_half = 0xFFFF'FFFF;

// Copies the bytes out, since they need not be aligned for Field. The offset is not checked, so
// the caller must see that offset plus the field's size stays within bytes.
template <typename Field> Field field_at(std::span<const std::byte> bytes, std::size_t offset)
{
    Field value{};
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

std::optional<TracedSyscall> identify_syscall(std::uint32_t audit_arch, std::uint64_t number,
                                              std::span<const std::uint64_t, 6> args)
{
    TracedSyscall call;
    if (is_native_syscall(audit_arch, number)) {
        call.kind = classify_syscall(number);
        std::ranges::copy(args, call.args.begin());
        return call;
    }
    if (audit_arch != AUDIT_ARCH_I386) {
        return std::nullopt;
    }
    // The kernel takes a 32-bit call's number and arguments from the low
    // halves of the registers, whatever the upper halves hold.
    const auto i386_call = classify_i386_syscall(static_cast<std::uint32_t>(number & low_half));
    if (!i386_call) {
        return std::nullopt;
    }
    call.convention = SyscallConvention::i386;
    call.kind = i386_call->kind;
    call.time_layout = i386_call->time_layout;
    std::ranges::transform(args, call.args.begin(), [](std::uint64_t arg) { return arg & low_half; });
    return call;
}

std::size_t time_struct_size(TimeLayout layout)
{
    return layout == TimeLayout::i386_time32 ? 2 * sizeof(std::int32_t) : 2 * sizeof(std::int64_t);
}

TimeFields time_struct_fields(std::span<const std::byte> bytes, TimeLayout layout)
{
    switch (layout) {
    case TimeLayout::i386_time32:
        return {field_at<std::int32_t>(bytes, 0), field_at<std::int32_t>(bytes, sizeof(std::int32_t))};
    case TimeLayout::i386_time64:
        // Of a 32-bit program's 64-bit nanoseconds the kernel keeps the low
        // half, which a 32-bit long fills, whatever the padding above it holds.
        return {field_at<std::int64_t>(bytes, 0),
                static_cast<std::int64_t>(field_at<std::uint64_t>(bytes, sizeof(std::int64_t)) & low_half)};
    case TimeLayout::x86_64:
        break;
    }
    return {field_at<std::int64_t>(bytes, 0), field_at<std::int64_t>(bytes, sizeof(std::int64_t))};
}

} // namespace kestimar
