#include "trap/calls/syscall_convention.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/syscall.h>
#include <sys/timex.h>

#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace kestimar {
namespace {

constexpr std::array<std::uint64_t, 6> no_args{};

struct ClassifyCase {
    std::string name;
    std::uint32_t arch;
    std::uint64_t number;
    std::optional<SyscallKind> kind; // nullopt: a convention the trap does not follow
};

void PrintTo(const ClassifyCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClassifyByArchitecture : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyByArchitecture, ReadsTheKernelsTable)
{
    const ClassifyCase& row = GetParam();
    const auto table = syscall_table_for(row.arch, row.number);
    ASSERT_EQ(table.has_value(), row.kind.has_value());
    if (table) {
        EXPECT_EQ(classify_syscall(*table, call_registers(*table, row.number, no_args).number), *row.kind);
    }
}

// The 32-bit numbers are written out here, from the kernel's 32-bit x86
// table, rather than taken from the header the trap uses.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ClassifyByArchitecture,
    ::testing::Values(
        ClassifyCase{"x86_64_ioperm", AUDIT_ARCH_X86_64, SYS_ioperm, SyscallKind::ioperm},
        // 101 is ptrace in the 64-bit table and ioperm in the 32-bit one.
        ClassifyCase{"x86_64_101_ptrace", AUDIT_ARCH_X86_64, 101, SyscallKind::passes},
        ClassifyCase{"i386_101_ioperm", AUDIT_ARCH_I386, 101, SyscallKind::ioperm},
        // And 173, ioperm in the 64-bit table, is rt_sigreturn in the 32-bit one.
        ClassifyCase{"i386_173_rt_sigreturn", AUDIT_ARCH_I386, 173, SyscallKind::signal_return},
        ClassifyCase{"i386_sigreturn", AUDIT_ARCH_I386, 119, SyscallKind::signal_return},
        ClassifyCase{"i386_iopl", AUDIT_ARCH_I386, 110, SyscallKind::iopl},
        ClassifyCase{"i386_stime", AUDIT_ARCH_I386, 25, SyscallKind::stime},
        ClassifyCase{"i386_settimeofday", AUDIT_ARCH_I386, 79, SyscallKind::settimeofday},
        ClassifyCase{"i386_adjtimex", AUDIT_ARCH_I386, 124, SyscallKind::adjtimex},
        ClassifyCase{"i386_clock_settime", AUDIT_ARCH_I386, 264, SyscallKind::clock_settime},
        ClassifyCase{"i386_clock_adjtime", AUDIT_ARCH_I386, 343, SyscallKind::clock_adjtime},
        ClassifyCase{"i386_clock_settime64", AUDIT_ARCH_I386, 404, SyscallKind::clock_settime64},
        ClassifyCase{"i386_clock_adjtime64", AUDIT_ARCH_I386, 405, SyscallKind::clock_adjtime64},
        ClassifyCase{"i386_ioctl", AUDIT_ARCH_I386, 54, SyscallKind::ioctl},
        // Queueing a signal with a siginfo of the caller's own, in the 32-bit table's numbers.
        ClassifyCase{"i386_rt_sigqueueinfo", AUDIT_ARCH_I386, 178, SyscallKind::queue_signal},
        ClassifyCase{"i386_rt_tgsigqueueinfo", AUDIT_ARCH_I386, 335, SyscallKind::queue_thread_signal},
        ClassifyCase{"i386_pidfd_send_signal", AUDIT_ARCH_I386, 424, SyscallKind::queue_signal},
        ClassifyCase{"i386_kill", AUDIT_ARCH_I386, 37, SyscallKind::passes},
        ClassifyCase{"i386_write", AUDIT_ARCH_I386, 4, SyscallKind::passes},
        // The kernel reads a 32-bit call's number from the low half of the register.
        ClassifyCase{"i386_upper_half_ignored", AUDIT_ARCH_I386, 0x1'0000'0065, SyscallKind::ioperm},
        ClassifyCase{"x32_ioperm", AUDIT_ARCH_X86_64, 0x4000'0000 | SYS_ioperm, std::nullopt},
        ClassifyCase{"other_architecture", AUDIT_ARCH_AARCH64, 101, std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST(CallRegisters, A32BitCallsArgumentsAreTheLowHalvesOfTheRegisters)
{
    constexpr std::array<std::uint64_t, 6> args{0xABCD'0000'0000'02C0, 16, 1, 0xFFFF'FFFF'FFFF'FFFF, 0, 7};
    EXPECT_EQ(call_registers(i386_syscalls(), 101, args).args,
              (std::array<std::uint64_t, 6>{0x2C0, 16, 1, 0xFFFF'FFFF, 0, 7}));
    EXPECT_EQ(call_registers(x86_64_syscalls(), SYS_ioperm, args).args, args);
}

TEST(TimeLayoutOfACall, FollowsTheTableAndTheCall)
{
    EXPECT_EQ(time_layout(x86_64_syscalls(), SyscallKind::clock_settime), TimeLayout::x86_64);
    EXPECT_EQ(time_layout(i386_syscalls(), SyscallKind::clock_settime), TimeLayout::i386_time32);
    EXPECT_EQ(time_layout(i386_syscalls(), SyscallKind::settimeofday), TimeLayout::i386_time32);
    EXPECT_EQ(time_layout(i386_syscalls(), SyscallKind::clock_settime64), TimeLayout::i386_time64);
    EXPECT_EQ(time_layout(i386_syscalls(), SyscallKind::clock_adjtime64), TimeLayout::i386_time64);
}

template <typename Field, std::size_t count>
std::array<std::byte, 16> bytes_of(std::array<Field, count> fields)
{
    static_assert(sizeof fields <= 16);
    std::array<std::byte, 16> bytes{};
    std::memcpy(bytes.data(), fields.data(), sizeof fields);
    return bytes;
}

void expect_fields(const GivenTime& got, std::int64_t seconds, std::int64_t fraction)
{
    EXPECT_EQ(got.seconds, seconds);
    EXPECT_EQ(got.fraction, fraction);
}

TEST(TimeStructFields, ReadEachLayoutAsTheKernelDoes)
{
    EXPECT_EQ(time_struct_size(TimeLayout::x86_64), 16U);
    EXPECT_EQ(time_struct_size(TimeLayout::i386_time32), 8U);
    EXPECT_EQ(time_struct_size(TimeLayout::i386_time64), 16U);

    // 32-bit fields are signed: a negative second stays negative, for the rules to refuse.
    const auto time32 = bytes_of(std::array<std::int32_t, 2>{-1, 999'999'999});
    expect_fields(timespec_fields(time32, TimeLayout::i386_time32), -1, 999'999'999);
    expect_fields(timeval_fields(time32, TimeLayout::i386_time32), -1, 999'999'999);
    // 2045 needs more than 32 bits of seconds.
    const auto past_2038 = bytes_of(std::array<std::int64_t, 2>{2'381'161'118, 5});
    expect_fields(timespec_fields(past_2038, TimeLayout::i386_time64), 2'381'161'118, 5);
    // Above a 32-bit program's 64-bit nanoseconds is padding: only the low half counts.
    const std::int64_t padded_fraction = std::int64_t{0x5A5A5A5A} << 32 | 42;
    const auto padded = bytes_of(std::array<std::int64_t, 2>{7, padded_fraction});
    expect_fields(timespec_fields(padded, TimeLayout::i386_time64), 7, 42);
    // A 64-bit program's nanoseconds are all of the field.
    expect_fields(timespec_fields(padded, TimeLayout::x86_64), 7, padded_fraction);
}

TEST(Timex32Fields, TakesTheFieldsTheKernelChecksFromTheir32BitPlaces)
{
    // struct old_timex32, written out: modes, offset, freq, maxerror,
    // esterror, status, constant, precision, tolerance, time (seconds,
    // microseconds), tick, ...
    std::array<std::int32_t, timex32_size / 4> fields{};
    fields[0] = ADJ_SETOFFSET | ADJ_FREQUENCY;
    fields[2] = -512000;
    fields[9] = -3;
    fields[10] = 250000;
    fields[11] = 10000;
    std::array<std::byte, timex32_size> bytes{};
    std::memcpy(bytes.data(), fields.data(), bytes.size());
    const Adjustment adjustment = timex32_fields(bytes);
    EXPECT_EQ(adjustment.modes, std::uint32_t{ADJ_SETOFFSET | ADJ_FREQUENCY});
    EXPECT_EQ(adjustment.frequency, -512000);
    EXPECT_EQ(adjustment.tick, 10000);
    expect_fields(adjustment.offset, -3, 250000);
}

} // namespace
} // namespace kestimar
