#include "trap/syscall_convention.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/syscall.h>

#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace kestimar {
namespace {

constexpr std::array<std::uint64_t, 6> no_args{};

struct IdentifyCase {
    std::string name;
    std::uint32_t arch;
    std::uint64_t number;
    std::optional<SyscallKind> kind; // nullopt: not followed
    TimeLayout layout = TimeLayout::x86_64;
};

void PrintTo(const IdentifyCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class IdentifySyscall : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifySyscall, ByTheArchitectureTheKernelReports)
{
    const IdentifyCase& row = GetParam();
    const auto call = identify_syscall(row.arch, row.number, no_args);
    ASSERT_EQ(call.has_value(), row.kind.has_value());
    if (call) {
        EXPECT_EQ(call->kind, *row.kind);
        EXPECT_EQ(call->time_layout, row.layout);
        EXPECT_EQ(call->convention,
                  row.arch == AUDIT_ARCH_I386 ? SyscallConvention::i386 : SyscallConvention::x86_64);
    }
}

// The 32-bit numbers are written out here, from the kernel's 32-bit x86
// table, rather than taken from the header the trap uses.
INSTANTIATE_TEST_SUITE_P(
    Calls, IdentifySyscall,
    ::testing::Values(
        IdentifyCase{"x86_64_ioperm", AUDIT_ARCH_X86_64, SYS_ioperm, SyscallKind::ioperm},
        // 101 is ptrace in the 64-bit table and ioperm in the 32-bit one.
        IdentifyCase{"x86_64_101_ptrace", AUDIT_ARCH_X86_64, 101, SyscallKind::passes},
        IdentifyCase{"i386_101_ioperm", AUDIT_ARCH_I386, 101, SyscallKind::ioperm, TimeLayout::i386_time32},
        IdentifyCase{"i386_iopl", AUDIT_ARCH_I386, 110, SyscallKind::iopl, TimeLayout::i386_time32},
        IdentifyCase{"i386_stime", AUDIT_ARCH_I386, 25, SyscallKind::stime, TimeLayout::i386_time32},
        IdentifyCase{"i386_settimeofday", AUDIT_ARCH_I386, 79, SyscallKind::settimeofday,
                     TimeLayout::i386_time32},
        IdentifyCase{"i386_adjtimex", AUDIT_ARCH_I386, 124, SyscallKind::adjtimex, TimeLayout::i386_time32},
        IdentifyCase{"i386_clock_settime", AUDIT_ARCH_I386, 264, SyscallKind::clock_settime,
                     TimeLayout::i386_time32},
        IdentifyCase{"i386_clock_adjtime", AUDIT_ARCH_I386, 343, SyscallKind::clock_adjtime,
                     TimeLayout::i386_time32},
        IdentifyCase{"i386_clock_settime64", AUDIT_ARCH_I386, 404, SyscallKind::clock_settime,
                     TimeLayout::i386_time64},
        IdentifyCase{"i386_clock_adjtime64", AUDIT_ARCH_I386, 405, SyscallKind::clock_adjtime,
                     TimeLayout::i386_time64},
        // And 173, ioperm in the 64-bit table, is rt_sigreturn in the 32-bit one.
        IdentifyCase{"i386_173_rt_sigreturn", AUDIT_ARCH_I386, 173, SyscallKind::passes,
                     TimeLayout::i386_time32},
        IdentifyCase{"i386_write", AUDIT_ARCH_I386, 4, SyscallKind::passes, TimeLayout::i386_time32},
        // The kernel reads a 32-bit call's number from the low half of the register.
        IdentifyCase{"i386_upper_half_ignored", AUDIT_ARCH_I386, 0x1'0000'0065, SyscallKind::ioperm,
                     TimeLayout::i386_time32},
        IdentifyCase{"i386_past_the_table", AUDIT_ARCH_I386, 0x7FFF, std::nullopt},
        IdentifyCase{"x32_ioperm", AUDIT_ARCH_X86_64, 0x4000'0000 | SYS_ioperm, std::nullopt},
        IdentifyCase{"other_architecture", AUDIT_ARCH_AARCH64, 101, std::nullopt}),
    [](const auto& row) { return row.param.name; });

TEST(IdentifySyscall, TakesA32BitCallsArgumentsFromTheLowHalvesOfTheRegisters)
{
    constexpr std::array<std::uint64_t, 6> args{0xABCD'0000'0000'02C0, 16, 1, 0xFFFF'FFFF'FFFF'FFFF, 0, 7};
    const auto narrow = identify_syscall(AUDIT_ARCH_I386, 101, args);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(narrow->args, (std::array<std::uint64_t, 6>{0x2C0, 16, 1, 0xFFFF'FFFF, 0, 7}));
    const auto wide = identify_syscall(AUDIT_ARCH_X86_64, SYS_ioperm, args);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->args, args);
}

template <typename Field, std::size_t count>
std::array<std::byte, 16> bytes_of(std::array<Field, count> fields)
{
    static_assert(sizeof fields <= 16);
    std::array<std::byte, 16> bytes{};
    std::memcpy(bytes.data(), fields.data(), sizeof fields);
    return bytes;
}

TEST(TimeStructFields, ReadEachLayoutAsTheKernelDoes)
{
    EXPECT_EQ(time_struct_size(TimeLayout::x86_64), 16U);
    EXPECT_EQ(time_struct_size(TimeLayout::i386_time32), 8U);
    EXPECT_EQ(time_struct_size(TimeLayout::i386_time64), 16U);

    // 32-bit fields are signed: a negative second stays negative, for the rules to refuse.
    const auto time32 = bytes_of(std::array<std::int32_t, 2>{-1, 999'999'999});
    EXPECT_EQ(time_struct_fields(time32, TimeLayout::i386_time32), (TimeFields{-1, 999'999'999}));
    // 2045 needs more than 32 bits of seconds.
    const auto past_2038 = bytes_of(std::array<std::int64_t, 2>{2'381'161'118, 5});
    EXPECT_EQ(time_struct_fields(past_2038, TimeLayout::i386_time64), (TimeFields{2'381'161'118, 5}));
    // Above a 32-bit program's 64-bit nanoseconds is padding: only the low half counts.
    const auto padded = bytes_of(std::array<std::int64_t, 2>{7, std::int64_t{0x5A5A5A5A} << 32 | 42});
    EXPECT_EQ(time_struct_fields(padded, TimeLayout::i386_time64), (TimeFields{7, 42}));
    // A 64-bit program's nanoseconds are all of the field.
    EXPECT_EQ(time_struct_fields(padded, TimeLayout::x86_64),
              (TimeFields{7, std::int64_t{0x5A5A5A5A} << 32 | 42}));
    const auto negative = bytes_of(std::array<std::int64_t, 2>{7, -1});
    EXPECT_EQ(time_struct_fields(negative, TimeLayout::x86_64), (TimeFields{7, -1}));
}

} // namespace
} // namespace kestimar
