// The seccomp filter the command runs under, tried in a child of the test
// that installs it and makes one call.
#include "trap/process_confinement.hpp"

#include <gtest/gtest.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kestimar {
namespace {

constexpr int survived = 0;
constexpr int not_confined = 99;

struct ConfinedCase {
    std::string name;
    std::function<long()> call;
    bool killed;
};

void PrintTo(const ConfinedCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// How a child under the filter ended after the call: killed by SIGSYS or not.
bool killed_by_the_filter(const std::function<long()>& call)
{
    std::vector<sock_filter> filter = process_creation_filter();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    const pid_t child = fork();
    if (child == 0) {
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
            _exit(not_confined);
        }
        // A process the call started, had it got through, ends at once too.
        call();
        _exit(survived);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == not_confined);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

class ProcessCreationFilter : public ::testing::TestWithParam<ConfinedCase> {};

TEST_P(ProcessCreationFilter, KillsAtAnyCallThatStartsAProcess)
{
    EXPECT_EQ(killed_by_the_filter(GetParam().call), GetParam().killed);
}

long clone3_with(std::uint64_t flags)
{
    clone_args arguments{};
    arguments.flags = flags;
    arguments.exit_signal = SIGCHLD;
    return syscall(SYS_clone3, &arguments, sizeof arguments);
}

// A 32-bit x86 call from this 64-bit test: int 0x80, the number in EAX.
long call_32_bit(long number, long first = 0)
{
    long result = number;
    asm volatile("int $0x80"
                 : "+a"(result)
                 : "b"(first), "c"(0), "d"(0)
                 : "memory", "r8", "r9", "r10", "r11");
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Spawns, ProcessCreationFilter,
    ::testing::Values(ConfinedCase{"fork", [] { return syscall(SYS_fork); }, true},
                      ConfinedCase{"vfork_as_fork", [] { return syscall(SYS_vfork); }, true},
                      ConfinedCase{"clone", [] { return syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }, true},
                      ConfinedCase{"clone_untraced",
                                   [] { return syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0); },
                                   true},
                      ConfinedCase{"clone3_untraced", [] { return clone3_with(CLONE_UNTRACED); }, true},
                      // An x32 call is of a convention the trap does not follow.
                      ConfinedCase{"x32_getpid", [] { return syscall(0x40000000 | SYS_getpid); }, true},
                      // Everything else goes through, the trap's skipped call included.
                      ConfinedCase{"getpid", [] { return syscall(SYS_getpid); }, false},
                      ConfinedCase{"skipped_call", [] { return syscall(-1); }, false},
                      ConfinedCase{"write_nothing", [] { return syscall(SYS_write, 1, nullptr, 0); }, false},
                      // The same in the 32-bit x86 table (fork 2, clone 120, getpid 20),
                      // whose numbers are other calls in the 64-bit one.
                      ConfinedCase{"i386_fork", [] { return call_32_bit(2); }, true},
                      ConfinedCase{"i386_clone", [] { return call_32_bit(120, SIGCHLD); }, true},
                      ConfinedCase{"i386_getpid", [] { return call_32_bit(20); }, false},
                      ConfinedCase{"i386_skipped_call", [] { return call_32_bit(-1); }, false}),
    [](const auto& row) { return row.param.name; });

} // namespace
} // namespace kestimar
