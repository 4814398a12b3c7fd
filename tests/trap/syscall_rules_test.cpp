/*
 * Checks, by direct calls with no process traced, what the trap decides about a system call:
 * whether its number is one to answer itself, whether it came by the native convention, and what
 * the port permission and clock-setting calls get back. Four of the functions are checked by
 * tables: each row goes through a parameterized fixture, which compares the function's result with
 * the row's expected value. A refusal is a negative errno value for ioperm and iopl, and an empty
 * optional for an instant.
 */
#include "trap/syscall_rules.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/syscall.h>
#include <sys/timex.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace kestimar {

// GoogleTest finds this by argument-dependent lookup, so it stands beside the type's namespace
// members and not in the unnamed namespace below. It also prints the value held in an optional.
void PrintTo(const RequestedInstant& instant, std::ostream* stream)
{
    *stream << instant.seconds << " s " << instant.nanoseconds << " ns";
}

namespace {

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct ClassifyCase {
    std::string name;
    std::uint64_t number;
    SyscallKind expected;
};

void PrintTo(const ClassifyCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClassifySyscall : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifySyscall, AnswersPortPermissionAndClockChangesItselfAndLetsTheRestThrough)
{
    EXPECT_EQ(classify_syscall(GetParam().number), GetParam().expected);
}

// The last row is -1 seen as an unsigned number, which a tracer stores as the call number to have
// the kernel skip the call; it must not be taken for a call to answer.
INSTANTIATE_TEST_SUITE_P(
    Calls, ClassifySyscall,
    ::testing::Values(ClassifyCase{"ioperm", SYS_ioperm, SyscallKind::ioperm},
                      ClassifyCase{"iopl", SYS_iopl, SyscallKind::iopl},
                      ClassifyCase{"clock_settime", SYS_clock_settime, SyscallKind::clock_settime},
                      ClassifyCase{"settimeofday", SYS_settimeofday, SyscallKind::settimeofday},
                      ClassifyCase{"adjtimex", SYS_adjtimex, SyscallKind::adjtimex},
                      ClassifyCase{"clock_adjtime", SYS_clock_adjtime, SyscallKind::clock_adjtime},
                      // Reading the clock and everything else the program does go through.
                      ClassifyCase{"clock_gettime", SYS_clock_gettime, SyscallKind::passes},
                      ClassifyCase{"gettimeofday", SYS_gettimeofday, SyscallKind::passes},
                      ClassifyCase{"time", SYS_time, SyscallKind::passes},
                      ClassifyCase{"write", SYS_write, SyscallKind::passes},
                      ClassifyCase{"execve", SYS_execve, SyscallKind::passes},
                      ClassifyCase{"exit_group", SYS_exit_group, SyscallKind::passes},
                      ClassifyCase{"skipped_call", std::numeric_limits<std::uint64_t>::max(),
                                   SyscallKind::passes}),
    [](const auto& row) { return row.param.name; });

TEST(NativeSyscall, OnlyTheSixtyFourBitConventionIsFollowed)
{
    // An x32 call reports the same architecture as a 64-bit one and differs only by this bit in
    // its number, so checking the architecture alone would let it pass as native.
    constexpr std::uint64_t x32_bit = 0x40000000;
    EXPECT_TRUE(is_native_syscall(AUDIT_ARCH_X86_64, SYS_ioperm));
    EXPECT_TRUE(is_native_syscall(AUDIT_ARCH_X86_64, SYS_read));
    EXPECT_FALSE(is_native_syscall(AUDIT_ARCH_X86_64, SYS_ioperm | x32_bit));
    // 101 is ioperm in the 32-bit table: the same number means another call.
    EXPECT_FALSE(is_native_syscall(AUDIT_ARCH_I386, 101));
    EXPECT_FALSE(is_native_syscall(AUDIT_ARCH_I386, SYS_read));
}

TEST(AdjustmentChangesClock, OnlyModesZeroIsARead)
{
    EXPECT_FALSE(adjustment_changes_clock(0));
    EXPECT_TRUE(adjustment_changes_clock(ADJ_FREQUENCY));
    // The modes are flag bits that may be combined, so the answer cannot rest on comparing them
    // with single flags.
    EXPECT_TRUE(adjustment_changes_clock(ADJ_SETOFFSET | ADJ_NANO));
    // A read-only offset query is still treated as a change: the trap errs on the safe side.
    EXPECT_TRUE(adjustment_changes_clock(ADJ_OFFSET_SS_READ));
}

// The expected answer is signed because it is what the call returns: 0, or a negated errno value.
struct PortRangeCase {
    std::string name;
    std::uint64_t from;
    std::uint64_t count;
    std::int64_t expected;
};

void PrintTo(const PortRangeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class IopermAnswer : public ::testing::TestWithParam<PortRangeCase> {};

TEST_P(IopermAnswer, GrantsNothingAndRefusesWhatTheKernelRefuses)
{
    EXPECT_EQ(ioperm_answer(GetParam().from, GetParam().count), GetParam().expected);
}

constexpr auto huge = std::numeric_limits<std::uint64_t>::max();

// The end of a range is exclusive: 0xFFFF + 1 = 0x10000 is still accepted, 0xFFFF + 2 = 0x10001 is
// not. In the two wrapping rows the 64-bit sum comes to 1, which would look like a small valid end
// if only the sum were compared with the limit.
INSTANTIATE_TEST_SUITE_P(Ranges, IopermAnswer,
                         ::testing::Values(PortRangeCase{"first_base", 0x2C0, 16, 0},
                                           PortRangeCase{"second_base", 0x340, 16, 0},
                                           PortRangeCase{"whole_port_space", 0, 0x10000, 0},
                                           PortRangeCase{"last_port", 0xFFFF, 1, 0},
                                           PortRangeCase{"past_last_port", 0xFFFF, 2, -EINVAL},
                                           PortRangeCase{"starts_past_last_port", 0x10000, 1, -EINVAL},
                                           PortRangeCase{"empty", 0x2C0, 0, -EINVAL},
                                           PortRangeCase{"from_wraps", huge, 2, -EINVAL},
                                           PortRangeCase{"count_wraps", 2, huge, -EINVAL}),
                         [](const auto& row) { return row.param.name; });

TEST(IoplAnswer, LevelsUpToThreeOnly)
{
    EXPECT_EQ(iopl_answer(0), 0);
    EXPECT_EQ(iopl_answer(3), 0);
    EXPECT_EQ(iopl_answer(4), -EINVAL);
    // This is -1 as an unsigned int; a signed comparison with 3 would let it through.
    EXPECT_EQ(iopl_answer(0xFFFFFFFF), -EINVAL);
    // The level is an unsigned int: bits above it in the register are not looked at.
    EXPECT_EQ(iopl_answer(0x1'0000'0003), 0);
}

// The fraction is in the unit of the function under test: nanoseconds for a timespec, microseconds
// for a timeval. An empty expected value means the time is refused.
struct InstantCase {
    std::string name;
    std::int64_t seconds;
    std::int64_t fraction;
    std::optional<RequestedInstant> expected;
};

void PrintTo(const InstantCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// Two fixtures share one row type because a table runs through every test of its fixture, and the
// same fraction means different things to the two functions.
class InstantFromTimespec : public ::testing::TestWithParam<InstantCase> {};
class InstantFromTimeval : public ::testing::TestWithParam<InstantCase> {};

TEST_P(InstantFromTimespec, TakesWhatTheKernelTakes)
{
    EXPECT_EQ(instant_from_timespec(GetParam().seconds, GetParam().fraction), GetParam().expected);
}

TEST_P(InstantFromTimeval, TakesWhatTheKernelTakesInNanoseconds)
{
    EXPECT_EQ(instant_from_timeval(GetParam().seconds, GetParam().fraction), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, InstantFromTimespec,
                         ::testing::Values(InstantCase{"epoch", 0, 0, RequestedInstant{0, 0}},
                                           InstantCase{"last_nanosecond", 552384303, 999'999'999,
                                                       RequestedInstant{552384303, 999'999'999}},
                                           InstantCase{"whole_second_of_fraction", 552384303, 1'000'000'000,
                                                       std::nullopt},
                                           InstantCase{"negative_fraction", 552384303, -1, std::nullopt},
                                           InstantCase{"before_epoch", -1, 0, std::nullopt}),
                         [](const auto& row) { return row.param.name; });

// Microseconds are scaled by 1000: 999'999 becomes 999'999'000 ns. The limit applies before
// scaling, so 1'000'000 is refused here although it would be a valid count of nanoseconds.
INSTANTIATE_TEST_SUITE_P(Values, InstantFromTimeval,
                         ::testing::Values(InstantCase{"epoch", 0, 0, RequestedInstant{0, 0}},
                                           InstantCase{"last_microsecond", 552384303, 999'999,
                                                       RequestedInstant{552384303, 999'999'000}},
                                           InstantCase{"one_microsecond", 7, 1, RequestedInstant{7, 1000}},
                                           InstantCase{"whole_second_of_fraction", 552384303, 1'000'000,
                                                       std::nullopt},
                                           InstantCase{"negative_fraction", 552384303, -1, std::nullopt},
                                           InstantCase{"before_epoch", -1, 0, std::nullopt}),
                         [](const auto& row) { return row.param.name; });

} // namespace
} // namespace kestimar
