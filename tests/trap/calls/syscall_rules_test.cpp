#include "trap/calls/syscall_rules.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <sys/syscall.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace kestimar {

namespace {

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

TEST_P(ClassifySyscall, AnswersPortAndClockCallsOnly)
{
    EXPECT_EQ(classify_syscall(x86_64_syscalls(), GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Syscalls, ClassifySyscall,
    ::testing::Values(
        ClassifyCase{"ioperm", SYS_ioperm, SyscallKind::ioperm},
        ClassifyCase{"iopl", SYS_iopl, SyscallKind::iopl},
        ClassifyCase{"clock_settime", SYS_clock_settime, SyscallKind::clock_settime},
        ClassifyCase{"settimeofday", SYS_settimeofday, SyscallKind::settimeofday},
        ClassifyCase{"adjtimex", SYS_adjtimex, SyscallKind::adjtimex},
        ClassifyCase{"clock_adjtime", SYS_clock_adjtime, SyscallKind::clock_adjtime},
        ClassifyCase{"ioctl", SYS_ioctl, SyscallKind::ioctl},
        // A signal queued with a siginfo of the caller's own; kill and tgkill fill it in.
        ClassifyCase{"rt_sigqueueinfo", SYS_rt_sigqueueinfo, SyscallKind::queue_signal},
        ClassifyCase{"rt_tgsigqueueinfo", SYS_rt_tgsigqueueinfo, SyscallKind::queue_thread_signal},
        ClassifyCase{"pidfd_send_signal", SYS_pidfd_send_signal, SyscallKind::queue_signal},
        ClassifyCase{"kill", SYS_kill, SyscallKind::passes},
        ClassifyCase{"tgkill", SYS_tgkill, SyscallKind::passes},
        // A handler's return, after which the kernel may have queued a SIGSEGV of its own.
        ClassifyCase{"rt_sigreturn", SYS_rt_sigreturn, SyscallKind::signal_return},
        // Starting a process is the filter's to refuse (process_confinement_test.cpp).
        ClassifyCase{"clone", SYS_clone, SyscallKind::passes},
        // Reading the clock and everything else the program does go through.
        ClassifyCase{"clock_gettime", SYS_clock_gettime, SyscallKind::passes},
        ClassifyCase{"gettimeofday", SYS_gettimeofday, SyscallKind::passes},
        ClassifyCase{"time", SYS_time, SyscallKind::passes},
        ClassifyCase{"write", SYS_write, SyscallKind::passes},
        ClassifyCase{"execve", SYS_execve, SyscallKind::passes},
        ClassifyCase{"exit_group", SYS_exit_group, SyscallKind::passes},
        ClassifyCase{"skipped_call", std::numeric_limits<std::uint64_t>::max(), SyscallKind::passes}),
    [](const auto& row) { return row.param.name; });

TEST(SyscallTableFor, TheSixtyFourBitAndThe32BitX86ConventionsAreFollowed)
{
    constexpr std::uint64_t x32_bit = 0x40000000;
    ASSERT_TRUE(syscall_table_for(AUDIT_ARCH_X86_64, SYS_ioperm));
    EXPECT_EQ(syscall_table_for(AUDIT_ARCH_X86_64, SYS_ioperm)->audit_arch, AUDIT_ARCH_X86_64);
    EXPECT_TRUE(syscall_table_for(AUDIT_ARCH_X86_64, SYS_read));
    EXPECT_FALSE(syscall_table_for(AUDIT_ARCH_X86_64, SYS_ioperm | x32_bit));
    // 101 is ioperm in the 32-bit table: the same number means another call.
    ASSERT_TRUE(syscall_table_for(AUDIT_ARCH_I386, 101));
    EXPECT_EQ(syscall_table_for(AUDIT_ARCH_I386, 101)->audit_arch, AUDIT_ARCH_I386);
    EXPECT_FALSE(syscall_table_for(AUDIT_ARCH_AARCH64, SYS_read));
}

TEST(FollowedSyscallTables, EachArchitectureOnceAndEachNumberOnce)
{
    std::set<std::uint32_t> architectures;
    for (const SyscallTable& table : followed_syscall_tables()) {
        EXPECT_TRUE(architectures.insert(table.audit_arch).second) << table.audit_arch;
        std::set<std::uint64_t> numbers;
        for (const SyscallRule& rule : table.rules) {
            EXPECT_TRUE(numbers.insert(rule.number).second) << rule.number;
            EXPECT_NE(rule.kind, SyscallKind::passes) << rule.number;
        }
    }
}

} // namespace
} // namespace kestimar
