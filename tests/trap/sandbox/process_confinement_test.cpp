// The command's system call filter, tried in a child of the test that
// installs it and makes one call. With no tracer, the kernel answers a call
// the filter hands to the trap with ENOSYS; the kernel's own answer to a
// call that reached it is any other, or success.
#include "trap/sandbox/process_confinement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "trap/trap_build.hpp"

namespace kestimar {
namespace {

// Tries calls one at a time under the command's filter and checks the lists and name tables that
// go with it. A table row carries a call and the outcome expected of it; a forked child confines
// itself, makes the call and folds the answer into its exit status, which the parent turns back
// into an outcome. The helpers that build calls report failure as -1 with errno set, since the
// child's verdict rests on that pair. Two plain tests then look at the lists and names directly,
// with no child.
enum class Outcome { reaches_the_kernel, refused, killed };

// The child's exit statuses, its only way to report. 99 stands apart from the two verdicts, so a
// child that failed to install the filter is not taken for one whose call was let through or
// refused.
constexpr int reached = 0;
constexpr int refused_status = 1;
constexpr int not_confined = 99;

struct ConfinedCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    std::string name;
    std::function<long()> call;
    Outcome expected;
};

// GoogleTest finds this by argument lookup and prints a failing row by its name instead of dumping
// the bytes of the struct.
void PrintTo(const ConfinedCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// Makes the call in a child because an installed filter cannot be taken off again: in the test's
// own process it would bind the tests that follow.
Outcome under_the_filter(const std::function<long()>& call)
{
    const std::optional<std::vector<sock_filter>> filter = command_filter(3);
    EXPECT_TRUE(filter.has_value());
    // ASSERT_TRUE cannot be used in a function that returns a value. The outcome returned here
    // hardly matters: the expectation above has already failed the test, even for a row that
    // expects killed.
    if (!filter) {
        return Outcome::killed;
    }
    // Only points into the vector, which must therefore live until the child has installed the
    // program. The cast drops const because the field is declared without it; the kernel only
    // reads the instructions.
    const sock_fprog program{static_cast<unsigned short>(filter->size()),
                             const_cast<sock_filter*>(filter->data())};
    const pid_t child = fork();
    if (child == 0) {
        // Without no_new_privs the kernel lets only a process with CAP_SYS_ADMIN install a filter,
        // so this order lets the test run unprivileged.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
            // _exit rather than exit: the child holds copies of the parent's output buffers and
            // exit handlers, which must not run a second time.
            _exit(not_confined);
        }
        // From here on the filter judges what the child does, its own exit included. A failure
        // such as EPERM still counts as reached, since the kernel itself gave it.
        const long answer = call();
        // A process the call started, had it got through, ends at once too.
        _exit(answer == -1 && errno == ENOSYS ? refused_status : reached);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == not_confined);
    // Asked before the exit status is read: a child ended by signal 31 can have the wait status
    // 31, whose exit status part is 31 >> 8 = 0, the same as reached.
    if (WIFSIGNALED(status)) {
        return Outcome::killed;
    }
    return WEXITSTATUS(status) == refused_status ? Outcome::refused : Outcome::reaches_the_kernel;
}

// Empty, as a row carries all that its test needs. The rows run under the name
// Calls/CommandFilter; the plain tests below share the name CommandFilter but do not use this
// class.
class CommandFilter : public ::testing::TestWithParam<ConfinedCase> {};

TEST_P(CommandFilter, LetsThroughOnlyTheListedCallsWithinTheirLimits)
{
    EXPECT_EQ(under_the_filter(GetParam().call), GetParam().expected);
}

// The flags lie in memory, and a seccomp filter sees only the registers, here a pointer and a
// size. It cannot tell one clone3 from another by its flags.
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
    // EAX takes the number in and brings the result out; EBX, ECX and EDX hold the first three
    // arguments. R8 to R11 are listed as clobbered because the 32-bit entry may not preserve them.
    asm volatile("int $0x80"
                 : "+a"(result)
                 : "b"(first), "c"(0), "d"(0)
                 : "memory", "r8", "r9", "r10", "r11");
    // A raw call returns errors as -4095 to -1. A result of -38 becomes errno 38 (ENOSYS) and a
    // return of -1, just as syscall() reports it.
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}

long map(int protection, int flags)
{
    const void* memory = mmap(nullptr, 4096, protection, flags | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? -1 : 0;
}

// Starts from a private readable page, so that the change of protection is what is judged. Read
// and execute together pass when mmap asks for them at once, but not when they are added here.
long protect(int protection)
{
    void* memory = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mprotect(memory, 4096, protection);
}

// Allowed means only that the call got to the kernel, not that it succeeded there.
const auto allowed = Outcome::reaches_the_kernel;
const auto refused = Outcome::refused;
// A sanitized build allows its runtimes' calls besides (sigaltstack, setting limits).
const auto refused_unless_sanitized = sanitized_build ? allowed : refused;

INSTANTIATE_TEST_SUITE_P(
    Calls, CommandFilter,
    ::testing::Values(
        ConfinedCase{"getpid", [] { return syscall(SYS_getpid); }, allowed},
        ConfinedCase{"write_nothing", [] { return syscall(SYS_write, 1, nullptr, 0); }, allowed},
        // Memory: never writable and executable, executable only when private, never made executable.
        ConfinedCase{"mmap_read_write", [] { return map(PROT_READ | PROT_WRITE, MAP_PRIVATE); }, allowed},
        ConfinedCase{"mmap_read_execute", [] { return map(PROT_READ | PROT_EXEC, MAP_PRIVATE); }, allowed},
        ConfinedCase{"mmap_write_execute",
                     [] { return map(PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE); }, refused},
        ConfinedCase{"mmap_shared_execute", [] { return map(PROT_READ | PROT_EXEC, MAP_SHARED); }, refused},
        ConfinedCase{"mprotect_read", [] { return protect(PROT_READ); }, allowed},
        ConfinedCase{"mprotect_execute", [] { return protect(PROT_READ | PROT_EXEC); }, refused},
        ConfinedCase{"prlimit_read",
                     [] {
                         rlimit limit{};
                         // With no new limit given, the call only reads the old one; the next row
                         // passes a new limit and is judged differently.
                         return syscall(SYS_prlimit64, 0, RLIMIT_AS, nullptr, &limit);
                     },
                     allowed},
        ConfinedCase{"prlimit_raise",
                     [] {
                         const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
                         return syscall(SYS_prlimit64, 0, RLIMIT_AS, &limit, nullptr);
                     },
                     refused_unless_sanitized},
        ConfinedCase{"ioctl_isatty", [] { return static_cast<long>(isatty(0)); }, allowed},
        ConfinedCase{"ioctl_push_input",
                     [] {
                         const char typed = 'z';
                         // It does not matter whether descriptor 0 is a terminal: the refusal
                         // comes before the kernel looks, while its own ENOTTY would count as
                         // reached.
                         return static_cast<long>(ioctl(0, TIOCSTI, &typed));
                     },
                     refused},
        ConfinedCase{"execveat_other_program",
                     [] {
                         char* const none[] = {nullptr};
                         // Had this got through, /bin/true would replace the child and exit with
                         // 0, which the parent reads as reached.
                         return syscall(SYS_execveat, AT_FDCWD, "/bin/true", none, none, 0);
                     },
                     refused},
        // No socket of any family, no io_uring, userfaultfd, bpf or perf events,
        // no namespace, mount or keyring.
        ConfinedCase{"socket_unix", [] { return static_cast<long>(socket(AF_UNIX, SOCK_STREAM, 0)); },
                     refused},
        ConfinedCase{"socket_inet", [] { return static_cast<long>(socket(AF_INET, SOCK_DGRAM, 0)); },
                     refused},
        ConfinedCase{"socketpair",
                     [] {
                         int ends[2];
                         return static_cast<long>(socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
                     },
                     refused},
        ConfinedCase{"io_uring_setup", [] { return syscall(SYS_io_uring_setup, 1, nullptr); }, refused},
        ConfinedCase{"io_setup", [] { return syscall(SYS_io_setup, 1, nullptr); }, refused},
        ConfinedCase{"userfaultfd", [] { return syscall(SYS_userfaultfd, 0); }, refused},
        ConfinedCase{"bpf", [] { return syscall(SYS_bpf, 0, nullptr, 0); }, refused},
        ConfinedCase{"perf_event_open", [] { return syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0); },
                     refused},
        ConfinedCase{"unshare", [] { return syscall(SYS_unshare, CLONE_NEWUSER); }, refused},
        ConfinedCase{"mount", [] { return syscall(SYS_mount, "none", "/", "tmpfs", 0, nullptr); }, refused},
        ConfinedCase{"keyctl", [] { return syscall(SYS_keyctl, 0, 0, 0, 0, 0); }, refused},
        ConfinedCase{"memfd_create", [] { return syscall(SYS_memfd_create, "x", 0); }, refused},
        ConfinedCase{"rseq", [] { return syscall(SYS_rseq, nullptr, 0, 0, 0); }, refused},
        ConfinedCase{"sigaltstack", [] { return syscall(SYS_sigaltstack, nullptr, nullptr); },
                     refused_unless_sanitized},
        // No process or thread, whatever flags come with the call.
        ConfinedCase{"fork", [] { return syscall(SYS_fork); }, refused},
        ConfinedCase{"vfork_as_fork", [] { return syscall(SYS_vfork); }, refused},
        ConfinedCase{"clone", [] { return syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }, refused},
        ConfinedCase{"clone_untraced",
                     [] { return syscall(SYS_clone, CLONE_UNTRACED | SIGCHLD, 0, 0, 0, 0); }, refused},
        ConfinedCase{"clone3_untraced", [] { return clone3_with(CLONE_UNTRACED); }, refused},
        // An x32 call is of a convention the trap does not follow: the
        // command ends at once. A call the trap held back (number -1) the kernel skips.
        ConfinedCase{"x32_getpid", [] { return syscall(0x40000000 | SYS_getpid); }, Outcome::killed},
        ConfinedCase{"skipped_call", [] { return syscall(-1); }, refused},
        // The 32-bit x86 table (getpid 20, fork 2, clone 120, socketcall 102,
        // io_uring_setup 425), whose numbers are other calls in the 64-bit one.
        ConfinedCase{"i386_getpid", [] { return call_32_bit(20); }, allowed},
        ConfinedCase{"i386_fork", [] { return call_32_bit(2); }, refused},
        ConfinedCase{"i386_clone", [] { return call_32_bit(120, SIGCHLD); }, refused},
        ConfinedCase{"i386_socketcall", [] { return call_32_bit(102, 1); }, refused},
        ConfinedCase{"i386_io_uring_setup", [] { return call_32_bit(425, 1); }, refused}),
    [](const auto& row) { return row.param.name; });

TEST(CommandFilter, ListsEachCallOnceAndRefusesTheCallsThatStartProcesses)
{
    std::vector<std::string_view> names;
    for (const AllowedCall& call : allowed_calls()) {
        names.push_back(call.name);
    }
    // Sorting puts equal names side by side for adjacent_find, and the binary searches below need
    // the order too.
    std::ranges::sort(names);
    EXPECT_EQ(std::ranges::adjacent_find(names), names.end());
    EXPECT_FALSE(std::ranges::binary_search(names, "rseq"));
    // The list is fetched twice, so both calls must return the same range for the iterators to be
    // comparable.
    EXPECT_NE(std::ranges::find(absent_calls_of_command(), "rseq"), absent_calls_of_command().end());
    for (const std::string_view starting : {"fork", "vfork", "clone", "clone3"}) {
        EXPECT_FALSE(std::ranges::binary_search(names, starting)) << starting;
        EXPECT_NE(std::ranges::find(process_starting_calls(), starting), process_starting_calls().end());
    }
}

TEST(CommandFilter, NamesCallsOfBothTables)
{
    // The architecture picks the table: 102 is socketcall in the 32-bit one but getuid in the
    // 64-bit one, while 425 is io_uring_setup in both.
    EXPECT_EQ(call_name(0xC000003E, 41), "socket");      // AUDIT_ARCH_X86_64
    EXPECT_EQ(call_name(0x40000003, 102), "socketcall"); // AUDIT_ARCH_I386
    EXPECT_EQ(call_name(0x40000003, 425), "io_uring_setup");
}

} // namespace
} // namespace kestimar
