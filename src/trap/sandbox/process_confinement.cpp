#include "trap/sandbox/process_confinement.hpp"

#include <asm/ioctls.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "trap/unique_fd.hpp"

namespace kestimar {

namespace {

// Each group says why its calls are here. Reading the clock is mostly done
// in the vDSO, with no call at all; the calls are there for clock sources
// the vDSO cannot read. The port and clock-setting calls are held back by
// the trap before the kernel could run them (see held_calls.hpp); they are
// listed because a run of kestimar makes them. (stime, of the 32-bit table
// alone, the trap always holds back, and the boot unit refuses: it is not.)
constexpr std::array allowed{
    // Becoming the command: the trap's own descriptor of it, nothing else.
    AllowedCall{"execveat", CallLimit::the_command},
    // The C library's start-up and end.
    AllowedCall{"brk"},
    AllowedCall{"mmap", CallLimit::no_write_with_execute},
    AllowedCall{"mmap2", CallLimit::no_write_with_execute},
    AllowedCall{"mprotect", CallLimit::no_execute},
    AllowedCall{"munmap"},
    AllowedCall{"arch_prctl"},
    AllowedCall{"set_thread_area"},
    AllowedCall{"set_tid_address"},
    AllowedCall{"set_robust_list"},
    AllowedCall{"prlimit64", CallLimit::only_reads_limits},
    AllowedCall{"ugetrlimit"},
    AllowedCall{"getrandom"},
    // The C library's once-only start-up (pthread_once) wakes any waiters
    // when done; there is no second thread to wait.
    AllowedCall{"futex"},
    AllowedCall{"exit"},
    AllowedCall{"exit_group"},
    // Loading the C library and reading the time zone files.
    AllowedCall{"access"},
    AllowedCall{"faccessat"},
    AllowedCall{"faccessat2"},
    AllowedCall{"openat"},
    AllowedCall{"read"},
    AllowedCall{"pread64"},
    AllowedCall{"lseek"},
    AllowedCall{"_llseek"},
    AllowedCall{"fstat"},
    AllowedCall{"fstat64"},
    AllowedCall{"newfstatat"},
    AllowedCall{"fstatat64"},
    AllowedCall{"statx"},
    AllowedCall{"close"},
    // Its report and its complaints.
    AllowedCall{"write"},
    AllowedCall{"writev"},
    AllowedCall{"ioctl", CallLimit::terminal_query},
    // Whether it may use the ports and set the clock.
    AllowedCall{"getuid"},
    AllowedCall{"geteuid"},
    AllowedCall{"getuid32"},
    AllowedCall{"geteuid32"},
    AllowedCall{"capget"},
    // The card's ports and the clock, held back by the trap.
    AllowedCall{"ioperm"},
    AllowedCall{"iopl"},
    AllowedCall{"clock_settime"},
    AllowedCall{"clock_settime64"},
    AllowedCall{"settimeofday"},
    AllowedCall{"adjtimex"},
    AllowedCall{"clock_adjtime"},
    AllowedCall{"clock_adjtime64"},
    // Reading the clock.
    AllowedCall{"clock_gettime"},
    AllowedCall{"clock_gettime64"},
    AllowedCall{"gettimeofday"},
    AllowedCall{"time"},
    // What the C library's abort() makes, and a handler's return: its own
    // signals are the command's, in a PID namespace of its own.
    AllowedCall{"rt_sigaction"},
    AllowedCall{"rt_sigprocmask"},
    AllowedCall{"rt_sigreturn"},
    AllowedCall{"sigreturn"},
    AllowedCall{"getpid"},
    AllowedCall{"gettid"},
    AllowedCall{"kill"},
    AllowedCall{"tgkill"},
    AllowedCall{"restart_syscall"},
};
// Left out on purpose, among all the rest: sigaltstack, since a handler's
// frame that cannot be built makes the kernel raise SIGSEGV where no
// instruction faulted; every socket call; io_uring and the old asynchronous I/O,
// which write the command's memory while it is stopped; and any call that
// makes a namespace, mounts, or touches a keyring.

// In a sanitized build only, what the sanitizers' runtimes make besides:
// the commands under test are built with them.
constexpr std::array sanitizer_calls{
    AllowedCall{"open"},
    AllowedCall{"readlink"},
    AllowedCall{"prlimit64"},
    AllowedCall{"sigaltstack"},
    AllowedCall{"sched_getaffinity"},
    AllowedCall{"madvise"},
    AllowedCall{"prctl"},
    AllowedCall{"sched_yield"},
    AllowedCall{"nanosleep"},
    AllowedCall{"uname"},
    AllowedCall{"getrlimit"},
    AllowedCall{"setrlimit"},
    AllowedCall{"pipe"},
    AllowedCall{"pipe2"},
};

constexpr std::array<std::string_view, 4> starting_calls{"fork", "vfork", "clone", "clone3"};

// Answered ENOSYS by the filter itself, untraced, as by a kernel without
// them. The C library asks for rseq at every start and does without; a bad
// rseq area would make the kernel raise SIGSEGV at a return to user code,
// where no instruction faulted.
constexpr std::array<std::string_view, 1> absent_calls{"rseq"};

constexpr std::uint32_t skipped_call = 0xFFFF'FFFFU;
constexpr std::uint64_t write_and_execute = PROT_WRITE | PROT_EXEC;
constexpr std::uint64_t shared_mapping_bit = MAP_SHARED; // MAP_SHARED_VALIDATE has it too

struct ContextRelease {
    void operator()(void* context) const { seccomp_release(context); }
};
using Context = std::unique_ptr<void, ContextRelease>;

bool add(scmp_filter_ctx context, std::uint32_t action, int number,
         std::initializer_list<scmp_arg_cmp> conditions)
{
    return seccomp_rule_add_exact_array(context, action, number, static_cast<unsigned int>(conditions.size()),
                                        conditions.begin()) == 0;
}

// The rules of one listed call: more than one rule for a call allows it when any holds.
bool add_allowed(scmp_filter_ctx context, int number, CallLimit limit, int program_fd)
{
    switch (limit) {
    case CallLimit::none:
        return add(context, SCMP_ACT_ALLOW, number, {});
    case CallLimit::no_write_with_execute:
        return add(context, SCMP_ACT_ALLOW, number, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)}) &&
               add(context, SCMP_ACT_ALLOW, number,
                   {SCMP_A2(SCMP_CMP_MASKED_EQ, write_and_execute, PROT_EXEC),
                    SCMP_A3(SCMP_CMP_MASKED_EQ, shared_mapping_bit, 0)});
    case CallLimit::no_execute:
        return add(context, SCMP_ACT_ALLOW, number, {SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)});
    case CallLimit::only_reads_limits:
        return add(context, SCMP_ACT_ALLOW, number, {SCMP_A2(SCMP_CMP_EQ, 0)});
    case CallLimit::the_command:
        return add(context, SCMP_ACT_ALLOW, number,
                   {SCMP_A0(SCMP_CMP_EQ, static_cast<std::uint64_t>(program_fd)),
                    SCMP_A4(SCMP_CMP_EQ, AT_EMPTY_PATH)});
    case CallLimit::terminal_query:
        return add(context, SCMP_ACT_ALLOW, number, {SCMP_A1(SCMP_CMP_EQ, TCGETS)});
    }
    return false;
}

// A call's number as libseccomp takes it (the native one, or its own stand-in
// for a call the native table lacks), or __NR_SCMP_ERROR when the
// architecture has no such call.
int call_number(std::uint32_t architecture, std::string_view name)
{
    const std::string text{name};
    if (seccomp_syscall_resolve_name_arch(architecture, text.c_str()) < 0) {
        return __NR_SCMP_ERROR;
    }
    return seccomp_syscall_resolve_name(text.c_str());
}

// One architecture's filter. Each has its own context, so that a name only
// the other has is left out, not turned into a number that means nothing here.
Context architecture_filter(std::uint32_t architecture, int program_fd)
{
    Context context{seccomp_init(SCMP_ACT_TRACE(static_cast<std::uint16_t>(FilterVerdict::refuse)))};
    if (!context) {
        return nullptr;
    }
    if (architecture != seccomp_arch_native()) {
        if (seccomp_arch_add(context.get(), architecture) != 0 ||
            seccomp_arch_remove(context.get(), SCMP_ARCH_NATIVE) != 0) {
            return nullptr;
        }
    }
    // An architecture the trap does not follow ends the command at once.
    // The calls are sorted into a binary tree, not tried one by one: the
    // kernel runs the filter for every call number as it installs it, and
    // that would otherwise cost more than the run.
    constexpr std::uint32_t binary_tree = 2;
    if (seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) != 0 ||
        seccomp_attr_set(context.get(), SCMP_FLTATR_CTL_OPTIMIZE, binary_tree) != 0) {
        return nullptr;
    }
    const auto allow_all = [&context, architecture, program_fd](std::span<const AllowedCall> calls) {
        return std::ranges::all_of(calls, [&context, architecture, program_fd](const AllowedCall& call) {
            const int number = call_number(architecture, call.name);
            return number == __NR_SCMP_ERROR || add_allowed(context.get(), number, call.limit, program_fd);
        });
    };
    if (!allow_all(allowed) || (sanitized_build && !allow_all(sanitizer_calls))) {
        return nullptr;
    }
    const auto add_all = [&context, architecture](std::span<const std::string_view> names,
                                                  std::uint32_t action) {
        return std::ranges::all_of(names, [&context, architecture, action](std::string_view name) {
            const int number = call_number(architecture, name);
            return number == __NR_SCMP_ERROR || add(context.get(), action, number, {});
        });
    };
    if (!add_all(starting_calls, SCMP_ACT_TRACE(static_cast<std::uint16_t>(FilterVerdict::end_run))) ||
        !add_all(absent_calls, SCMP_ACT_ERRNO(ENOSYS))) {
        return nullptr;
    }
    return context;
}

// libseccomp 2.5 writes a program only to a descriptor; a memfd holds it.
std::optional<std::vector<sock_filter>> exported(scmp_filter_ctx context)
{
    const UniqueFd memory{::memfd_create("kestimar-trap-filter", MFD_CLOEXEC)};
    const int fd = memory.get();
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<sock_filter>> program;
    const int exported_error = seccomp_export_bpf(context, fd);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (exported_error == 0 && size > 0 && size % static_cast<off_t>(sizeof(sock_filter)) == 0) {
        program.emplace(static_cast<std::size_t>(size) / sizeof(sock_filter));
        if (::pread(fd, program->data(), static_cast<std::size_t>(size), 0) != size) {
            program.reset();
        }
    } else if (exported_error != 0) {
        errno = -exported_error;
    }
    return program;
}

} // namespace

std::string_view limit_name(CallLimit limit)
{
    switch (limit) {
    case CallLimit::none:
        return "none";
    case CallLimit::no_write_with_execute:
        return "no-write-with-execute";
    case CallLimit::no_execute:
        return "no-execute";
    case CallLimit::only_reads_limits:
        return "only-reads-limits";
    case CallLimit::the_command:
        return "the-command";
    case CallLimit::terminal_query:
        return "terminal-query";
    }
    return "none";
}

std::span<const AllowedCall> allowed_calls()
{
    return allowed;
}

std::span<const std::string_view> process_starting_calls()
{
    return starting_calls;
}

std::span<const std::string_view> absent_calls_of_command()
{
    return absent_calls;
}

std::optional<std::vector<sock_filter>> command_filter(int program_fd)
{
    Context filter = architecture_filter(SCMP_ARCH_X86_64, program_fd);
    Context i386_filter = architecture_filter(SCMP_ARCH_X86, program_fd);
    if (!filter || !i386_filter) {
        errno = EINVAL;
        return std::nullopt;
    }
    // On success the merge takes the second context over.
    if (seccomp_merge(filter.get(), i386_filter.get()) != 0) {
        errno = EINVAL;
        return std::nullopt;
    }
    static_cast<void>(i386_filter.release());
    std::optional<std::vector<sock_filter>> program = exported(filter.get());
    if (program) {
        // A call the trap holds back at its entry runs as number -1, which
        // the kernel skips; libseccomp has no name for it, so these come
        // first: such a call goes through at once, without a second stop.
        // (The jumps in libseccomp's program are relative: they still hold.)
        const std::array<sock_filter, 3> skipped_first{{
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, skipped_call, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        }};
        program->insert(program->begin(), skipped_first.begin(), skipped_first.end());
    }
    return program;
}

std::string call_name(std::uint32_t audit_arch, std::uint64_t number)
{
    const std::unique_ptr<char, decltype(&std::free)> name{
        seccomp_syscall_resolve_num_arch(audit_arch, static_cast<int>(number)), &std::free};
    return name ? std::string{name.get()} : "call " + std::to_string(number);
}

} // namespace kestimar
