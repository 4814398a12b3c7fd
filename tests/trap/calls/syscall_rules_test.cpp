#include "trap/calls/syscall_rules.hpp"

#include <gtest/gtest.h>
#include <linux/audit.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace kestimar {

namespace {

// The numbers are the kernel's, as its system call tables give them: not
// taken from the headers the tables under test are built from.
struct ClassifyCase {
    std::string name;
    std::uint64_t number;
    SyscallKind expected;
    const SyscallTable& (*table)() = x86_64_syscalls;
};

void PrintTo(const ClassifyCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class ClassifySyscall : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifySyscall, AnswersPortAndClockCallsOnly)
{
    EXPECT_EQ(classify_syscall(GetParam().table(), GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Syscalls, ClassifySyscall,
    ::testing::Values(
        ClassifyCase{"ioperm", 173, SyscallKind::ioperm}, ClassifyCase{"iopl", 172, SyscallKind::iopl},
        ClassifyCase{"clock_settime", 227, SyscallKind::clock_settime},
        ClassifyCase{"settimeofday", 164, SyscallKind::settimeofday},
        ClassifyCase{"adjtimex", 159, SyscallKind::adjtimex},
        ClassifyCase{"clock_adjtime", 305, SyscallKind::clock_adjtime},
        ClassifyCase{"ioctl", 16, SyscallKind::ioctl},
        // A signal queued with a siginfo of the caller's own; kill and tgkill fill it in.
        ClassifyCase{"rt_sigqueueinfo", 129, SyscallKind::queue_signal},
        ClassifyCase{"rt_tgsigqueueinfo", 297, SyscallKind::queue_thread_signal},
        ClassifyCase{"pidfd_send_signal", 424, SyscallKind::queue_signal},
        ClassifyCase{"kill", 62, SyscallKind::passes}, ClassifyCase{"tgkill", 234, SyscallKind::passes},
        // A handler's return, after which the kernel may have queued a SIGSEGV of its own.
        ClassifyCase{"rt_sigreturn", 15, SyscallKind::signal_return},
        // Starting a process is the filter's to refuse (process_confinement_test.cpp).
        ClassifyCase{"clone", 56, SyscallKind::passes},
        // Reading the clock and everything else the program does go through.
        ClassifyCase{"clock_gettime", 228, SyscallKind::passes},
        ClassifyCase{"gettimeofday", 96, SyscallKind::passes}, ClassifyCase{"time", 201, SyscallKind::passes},
        ClassifyCase{"write", 1, SyscallKind::passes}, ClassifyCase{"execve", 59, SyscallKind::passes},
        ClassifyCase{"exit_group", 231, SyscallKind::passes},
        ClassifyCase{"skipped_call", std::numeric_limits<std::uint64_t>::max(), SyscallKind::passes}),
    [](const auto& row) { return row.param.name; });

// The 32-bit x86 table: the same calls under other numbers, and those only it has.
INSTANTIATE_TEST_SUITE_P(
    I386Syscalls, ClassifySyscall,
    ::testing::Values(ClassifyCase{"sigreturn", 119, SyscallKind::signal_return, i386_syscalls},
                      ClassifyCase{"rt_sigreturn", 173, SyscallKind::signal_return, i386_syscalls},
                      ClassifyCase{"ioperm", 101, SyscallKind::ioperm, i386_syscalls},
                      ClassifyCase{"iopl", 110, SyscallKind::iopl, i386_syscalls},
                      ClassifyCase{"clock_settime", 264, SyscallKind::clock_settime, i386_syscalls},
                      ClassifyCase{"clock_settime64", 404, SyscallKind::clock_settime64, i386_syscalls},
                      ClassifyCase{"settimeofday", 79, SyscallKind::settimeofday, i386_syscalls},
                      ClassifyCase{"stime", 25, SyscallKind::stime, i386_syscalls},
                      ClassifyCase{"adjtimex", 124, SyscallKind::adjtimex, i386_syscalls},
                      ClassifyCase{"clock_adjtime", 343, SyscallKind::clock_adjtime, i386_syscalls},
                      ClassifyCase{"clock_adjtime64", 405, SyscallKind::clock_adjtime64, i386_syscalls},
                      ClassifyCase{"ioctl", 54, SyscallKind::ioctl, i386_syscalls},
                      ClassifyCase{"rt_sigqueueinfo", 178, SyscallKind::queue_signal, i386_syscalls},
                      ClassifyCase{"pidfd_send_signal", 424, SyscallKind::queue_signal, i386_syscalls},
                      ClassifyCase{"rt_tgsigqueueinfo", 335, SyscallKind::queue_thread_signal, i386_syscalls},
                      // 173 is ioperm on x86-64 and rt_sigreturn here; 172 (iopl there) is prctl here.
                      ClassifyCase{"prctl", 172, SyscallKind::passes, i386_syscalls},
                      ClassifyCase{"write", 4, SyscallKind::passes, i386_syscalls}),
    [](const auto& row) { return row.param.name; });

TEST(SyscallTableFor, TheSixtyFourBitAndThe32BitX86ConventionsAreFollowed)
{
    constexpr std::uint64_t x32_bit = 0x40000000;
    // 173 is ioperm and 0 read in the x86-64 table.
    ASSERT_TRUE(syscall_table_for(AUDIT_ARCH_X86_64, 173));
    EXPECT_EQ(syscall_table_for(AUDIT_ARCH_X86_64, 173)->audit_arch, AUDIT_ARCH_X86_64);
    EXPECT_TRUE(syscall_table_for(AUDIT_ARCH_X86_64, 0));
    EXPECT_FALSE(syscall_table_for(AUDIT_ARCH_X86_64, 173 | x32_bit));
    // 101 is ioperm in the 32-bit table: the same number means another call.
    ASSERT_TRUE(syscall_table_for(AUDIT_ARCH_I386, 101));
    EXPECT_EQ(syscall_table_for(AUDIT_ARCH_I386, 101)->audit_arch, AUDIT_ARCH_I386);
    EXPECT_FALSE(syscall_table_for(AUDIT_ARCH_AARCH64, 0));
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
