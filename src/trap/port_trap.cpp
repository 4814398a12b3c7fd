#include "trap/port_trap.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "sim/sim_card.hpp"
#include "sim/trace.hpp"
#include "trap/child_launch.hpp"
#include "trap/held_calls.hpp"
#include "trap/port_instruction.hpp"
#include "trap/process_confinement.hpp"
#include "trap/syscall_convention.hpp"
#include "trap/syscall_rules.hpp"

namespace kestimar {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int syscall_stop_signal = SIGTRAP | 0x80; // with PTRACE_O_TRACESYSGOOD
constexpr int signal_exit_base = 128;
constexpr std::uint64_t skip_syscall = ~std::uint64_t{0}; // orig_rax -1: the kernel runs nothing
constexpr std::uint8_t low_byte = 0xFF;
constexpr std::uint64_t segv_mask_bit = std::uint64_t{1} << (SIGSEGV - 1);
constexpr std::uint16_t port_mask = 0xFFFF;
// The code segments Linux gives user code: a 32-bit x86 program runs in the
// first, a 64-bit one in the second. The processor reads the code as the
// segment says, so the trap decodes it that way too.
constexpr std::uint64_t user_code_segment_32 = 0x23;
constexpr std::uint64_t user_code_segment_64 = 0x33;

// The child dies with the trap. A call that would start a second process or
// thread is refused at its entry (see process_confinement.hpp); the fork
// events are a second line, stopping such a process at its first
// instruction so that the trap can end the run before it runs.
constexpr long trace_options = PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;

constexpr std::size_t user_offset_orig_rax = offsetof(user, regs) + offsetof(user_regs_struct, orig_rax);
constexpr std::size_t user_offset_rax = offsetof(user, regs) + offsetof(user_regs_struct, rax);

bool poke_user(pid_t child, std::size_t offset, std::uint64_t value)
{
    return ::ptrace(PTRACE_POKEUSER, child, reinterpret_cast<void*>(offset),
                    reinterpret_cast<void*>(value)) == 0;
}

timespec timespec_of(Clock::duration duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

struct Waited {
    bool timed_out = false;
    int status = 0; // as waitpid gives it
    int error = 0;  // errno of a failed waitpid
};

// The next change of the child's state, or the deadline. With SIGCHLD
// blocked, a change that comes between the look and the wait stays pending
// and ends the wait at once: none is missed, none is polled for.
Waited wait_for_child(pid_t child, Clock::time_point deadline, const sigset_t& child_signal)
{
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(child, &status, WNOHANG | __WALL);
        if (waited == child) {
            return {false, status, 0};
        }
        if (waited < 0 && errno != EINTR) {
            return {false, 0, errno};
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return {true, 0, 0};
        }
        const timespec timeout = timespec_of(left);
        ::sigtimedwait(&child_signal, nullptr, &timeout);
    }
}

void kill_and_reap(pid_t process)
{
    ::kill(process, SIGKILL);
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(process, &status, __WALL);
        if (waited < 0 ? errno != EINTR : (WIFEXITED(status) || WIFSIGNALED(status))) {
            return;
        }
    }
}

std::string hex(std::uint64_t value)
{
    std::array<char, 24> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "0x%llx", static_cast<unsigned long long>(value));
    return {text.data(), static_cast<std::size_t>(length > 0 ? length : 0)};
}

class PortTrap {
public:
    PortTrap(pid_t child, const TrapOptions& options, TraceSink trace, int launch_report_fd,
             const sigset_t& child_signal)
        : child_(child), command_(options.command.front()), card_(options.card), bus_(card_, trace),
          held_calls_(ChildMemory{child}, trace), deadline_(Clock::now() + options.timeout),
          timeout_text_(options.timeout_text), launch_report_fd_(launch_report_fd),
          child_signal_(child_signal)
    {
    }

    int run()
    {
        if (const auto started = start()) {
            return *started;
        }
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, child_, nullptr, reinterpret_cast<void*>(resume_signal_)) != 0) {
                return ptrace_failed("cannot resume " + command_);
            }
            if (resume_signal_ != 0) {
                segv_blocked_.reset(); // a handler may run, with a mask of its own
            }
            resume_signal_ = 0;
            const Waited waited = wait_for_child(child_, deadline_, child_signal_);
            if (const auto finished = on_wait(waited)) {
                return *finished;
            }
        }
    }

private:
    // The child stops itself once it is unprivileged and traced; the options
    // are in force before the command's first instruction.
    std::optional<int> start()
    {
        const Waited waited = wait_for_child(child_, deadline_, child_signal_);
        if (waited.timed_out || waited.error != 0 || !WIFSTOPPED(waited.status)) {
            if (const auto finished = on_wait(waited)) {
                return finished;
            }
        }
        if (::ptrace(PTRACE_SETOPTIONS, child_, nullptr, reinterpret_cast<void*>(trace_options)) != 0) {
            return end_run(std::string{"cannot trace the command here (ptrace options refused: "} +
                           std::strerror(errno) + "); nothing was run");
        }
        return std::nullopt; // the SIGSTOP itself is not passed on
    }

    std::optional<int> on_wait(const Waited& waited)
    {
        if (waited.timed_out) {
            return end_run(command_ + " was still running after " + std::string{timeout_text_} +
                           " seconds and was killed (--timeout)");
        }
        if (waited.error != 0) {
            return end_run(std::string{"lost track of the command: "} + std::strerror(waited.error));
        }
        const int status = waited.status;
        if (WIFEXITED(status)) {
            return exited(WEXITSTATUS(status));
        }
        if (WIFSIGNALED(status)) {
            const int signal_number = WTERMSIG(status);
            write_error_line(trap_program, command_ + " was ended by signal " +
                                               std::to_string(signal_number) + " (" +
                                               ::strsignal(signal_number) + ")");
            return signal_exit_base + signal_number;
        }
        return stopped(status);
    }

    // A ptrace request on the stopped command failed. ESRCH means it is no
    // longer stopped: killed from outside (SIGKILL ends even a traced stop),
    // and how it ended is what the run reports.
    int ptrace_failed(const std::string& what)
    {
        const int error = errno;
        if (error != ESRCH) {
            return end_run(what + ": " + std::strerror(error));
        }
        for (;;) {
            const Waited waited = wait_for_child(child_, deadline_, child_signal_);
            if (waited.timed_out || waited.error != 0 || !WIFSTOPPED(waited.status)) {
                return *on_wait(waited);
            }
        }
    }

    // A child that ended before it became the command wrote why on the pipe.
    std::optional<int> exited(int exit_status)
    {
        if (!exec_seen_) {
            LaunchFailure failure{};
            if (::read(launch_report_fd_, &failure, sizeof failure) == sizeof failure) {
                const std::string what{describe(failure.step)};
                if (failure.step != LaunchStep::exec) {
                    write_error_line(trap_program, what, failure.error);
                } else if (failure.error == ENOENT && is_script(command_.c_str())) {
                    write_error_line(trap_program, what + " '" + command_ +
                                                       "': it is a #! script, and the trap runs programs; "
                                                       "name its interpreter first");
                } else {
                    write_error_line(trap_program, what + " '" + command_ + "'", failure.error);
                }
                return exit_failed;
            }
        }
        return exit_status;
    }

    std::optional<int> stopped(int status)
    {
        const int signal_number = WSTOPSIG(status);
        const int event = status >> 16;
        if (signal_number == syscall_stop_signal) {
            return at_syscall();
        }
        if (event == PTRACE_EVENT_EXEC) {
            exec_seen_ = true;
            note_signal_mask();
            return std::nullopt;
        }
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            // Not reached while the calls are refused at their entry; kept as a second line.
            unsigned long other = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, child_, nullptr, &other) == 0 && other != 0) {
                kill_and_reap(static_cast<pid_t>(other));
            }
            return started_another();
        }
        siginfo_t info{};
        if (::ptrace(PTRACE_GETSIGINFO, child_, nullptr, &info) != 0) {
            if (errno == ESRCH) {
                return ptrace_failed("cannot read the command's signal");
            }
            return std::nullopt; // a group stop: the child goes on when resumed
        }
        if (signal_number == SIGSEGV && info.si_code == SI_KERNEL) {
            return at_protection_fault();
        }
        // The trap's own SIGSTOP, before the command began, is not the command's.
        resume_signal_ = signal_number == SIGSTOP && !exec_seen_ ? 0 : signal_number;
        return std::nullopt;
    }

    int started_another()
    {
        return end_run(command_ + " started another process or thread; the trap follows one only");
    }

    // A general protection fault: an IN or OUT without port permission, or
    // another fault of the command's own, which it gets back as it was.
    std::optional<int> at_protection_fault()
    {
        user_regs_struct registers{};
        if (::ptrace(PTRACE_GETREGS, child_, nullptr, &registers) != 0) {
            return ptrace_failed("cannot read the command's registers");
        }
        if (registers.cs != user_code_segment_32 && registers.cs != user_code_segment_64) {
            return end_run(command_ + " faulted in code segment " + hex(registers.cs) +
                           ", which is neither 32-bit nor 64-bit user code");
        }
        const CodeMode mode = registers.cs == user_code_segment_32 ? CodeMode::bits32 : CodeMode::bits64;
        std::array<std::uint8_t, max_instruction_length> code{};
        const std::size_t readable =
            ChildMemory{child_}.read(registers.rip, std::as_writable_bytes(std::span{code}));
        const DecodedInstruction decoded = decode_port_instruction(std::span{code}.first(readable), mode);
        if (const auto* unsupported = std::get_if<UnsupportedPortInstruction>(&decoded)) {
            return end_run(command_ + " executed " + std::string{describe(*unsupported)} + " at " +
                           hex(registers.rip) + "; the trap carries out byte IN and OUT only");
        }
        const auto* instruction = std::get_if<PortInstruction>(&decoded);
        if (instruction == nullptr) {
            resume_signal_ = SIGSEGV;
            return std::nullopt;
        }
        carry_out(*instruction, registers);
        if (::ptrace(PTRACE_SETREGS, child_, nullptr, &registers) != 0) {
            return ptrace_failed("cannot set the command's registers");
        }
        if (!restore_signal_mask()) {
            return ptrace_failed("cannot restore the command's signal mask");
        }
        return std::nullopt;
    }

    // The kernel unblocks SIGSEGV when it forces the fault that brought the
    // instruction here. The rest of the mask is as it was, and whether
    // SIGSEGV was blocked is known from the last system call; after a signal
    // was passed on to a handler it is not, and the mask stays as it is.
    // What the kernel also did cannot be undone from here: a SIGSEGV that
    // was ignored, or blocked with a handler, is now handled by default.
    bool restore_signal_mask()
    {
        if (segv_blocked_ != true) {
            return true;
        }
        std::uint64_t mask = 0;
        if (::ptrace(PTRACE_GETSIGMASK, child_, reinterpret_cast<void*>(sizeof mask), &mask) != 0) {
            return false;
        }
        mask |= segv_mask_bit;
        return ::ptrace(PTRACE_SETSIGMASK, child_, reinterpret_cast<void*>(sizeof mask), &mask) == 0;
    }

    void note_signal_mask()
    {
        std::uint64_t mask = 0;
        if (::ptrace(PTRACE_GETSIGMASK, child_, reinterpret_cast<void*>(sizeof mask), &mask) == 0) {
            segv_blocked_ = (mask & segv_mask_bit) != 0;
        } else {
            segv_blocked_.reset();
        }
    }

    void carry_out(const PortInstruction& instruction, user_regs_struct& registers)
    {
        const auto port = instruction.source == PortSource::dx
                              ? static_cast<std::uint16_t>(registers.rdx & port_mask)
                              : std::uint16_t{instruction.immediate_port};
        if (instruction.direction == PortDirection::in) {
            // IN AL sets AL alone; the rest of RAX stays as it was.
            registers.rax = (registers.rax & ~std::uint64_t{low_byte}) | bus_.in(port);
        } else {
            bus_.out(port, static_cast<std::uint8_t>(registers.rax & low_byte));
        }
        registers.rip += instruction.length;
    }

    std::optional<int> at_syscall()
    {
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child_, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
            return ptrace_failed("cannot read the command's system call");
        }
        if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            return at_syscall_exit(info.exit.rval);
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            return std::nullopt;
        }
        const auto table = syscall_table_for(info.arch, info.entry.nr);
        if (!table) {
            return end_run(command_ + " made a system call the trap does not follow (number " +
                           std::to_string(info.entry.nr) + ", architecture " + hex(info.arch) +
                           "); the trap follows x86-64 and 32-bit x86 calls");
        }
        const CallRegisters call = call_registers(*table, info.entry.nr, std::span{info.entry.args});
        const SyscallKind kind = classify_syscall(*table, call.number);
        if (kind == SyscallKind::starts_process) {
            return started_another(); // before the kernel runs it, whatever its flags
        }
        const std::optional<std::int64_t> answer =
            held_calls_.answer(kind, call.args, time_layout(*table, kind));
        if (!answer) {
            return std::nullopt;
        }
        if (!poke_user(child_, user_offset_orig_rax, skip_syscall)) {
            return ptrace_failed("cannot hold back the command's system call");
        }
        pending_answer_ = answer;
        return std::nullopt;
    }

    std::optional<int> at_syscall_exit(std::int64_t kernel_answer)
    {
        note_signal_mask();
        if (!pending_answer_) {
            return std::nullopt;
        }
        const auto answer = static_cast<std::uint64_t>(*pending_answer_);
        pending_answer_.reset();
        // A call held back runs as number -1, which the kernel answers with
        // ENOSYS; any other answer means it did run, and the run cannot be trusted.
        if (kernel_answer != -ENOSYS) {
            return end_run("the kernel ran a system call of " + command_ +
                           " that the trap meant to hold back");
        }
        if (!poke_user(child_, user_offset_rax, answer)) {
            return ptrace_failed("cannot answer the command's system call");
        }
        return std::nullopt;
    }

    int end_run(const std::string& message)
    {
        write_error_line(trap_program, message);
        kill_and_reap(child_);
        return exit_failed;
    }

    pid_t child_;
    std::string command_;
    SimCard card_;
    TracingBus bus_;
    HeldCalls held_calls_;
    Clock::time_point deadline_;
    std::string_view timeout_text_;
    int launch_report_fd_;
    const sigset_t& child_signal_;
    int resume_signal_ = 0;
    bool exec_seen_ = false;
    std::optional<bool> segv_blocked_; // at the command's last system call
    std::optional<std::int64_t> pending_answer_;
};

// What the command must not do to the trap: as the same user (the trap run
// unprivileged) it could otherwise attach to it, or read and write its
// memory through /proc or process_vm_writev, and so rewrite the card or the
// trace. A process that is not dumpable is reachable only with CAP_SYS_PTRACE,
// which the command never holds. The trap needs none of that for itself: it
// traces the command as its parent, and the command, once it has become
// itself by exec, is dumpable as its own credentials make it.
bool make_unreachable()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace

int run_trapped(const TrapOptions& options)
{
    if (!make_unreachable()) {
        write_error_line(trap_program, "cannot keep the command from reaching the trap", errno);
        return exit_failed;
    }
    const char* command = options.command.front();
    std::optional<ChildCredentials> switch_to;
    if (running_privileged()) {
        switch_to = unprivileged_user(options.user);
        if (!switch_to) {
            return exit_usage;
        }
    } else if (options.user_given) {
        write_error_line(trap_program, std::string{"--user '"} + options.user +
                                           "' is left alone: the trap is not root, and the command runs "
                                           "as the user running the trap");
    }
    const OpenedProgram program = open_program(command);
    if (program.fd < 0) {
        write_error_line(trap_program, std::string{"cannot run '"} + command + "'", program.error);
        return exit_failed;
    }
    const auto trace = open_trace(trap_program, options.trace, options.trace_file);
    if (!trace) {
        return exit_failed;
    }
    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        write_error_line(trap_program, "cannot start the command", errno);
        return exit_failed;
    }

    // The trap waits on SIGCHLD, which an ignoring caller would have the
    // kernel drop: it takes the default for itself and hands the command the
    // caller's own.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    struct sigaction caller_action {};
    ::sigaction(SIGCHLD, &default_action, &caller_action);
    sigset_t child_signal{};
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigset_t mask_before{};
    ::sigprocmask(SIG_BLOCK, &child_signal, &mask_before);

    std::vector<sock_filter> filter = process_creation_filter();
    const sock_fprog confinement{static_cast<unsigned short>(filter.size()), filter.data()};

    ChildLaunch launch;
    launch.program_fd = program.fd;
    launch.argv = options.command.data();
    launch.envp = ::environ;
    launch.switch_to = switch_to;
    launch.signal_mask = mask_before;
    launch.child_signal_action = caller_action;
    launch.confinement = &confinement;
    launch.tracer = ::getpid();
    launch.report_fd = report[1];

    const pid_t child = ::fork();
    if (child < 0) {
        write_error_line(trap_program, "cannot start the command", errno);
        return exit_failed;
    }
    if (child == 0) {
        launch_traced_child(launch);
    }
    ::close(report[1]);
    ::close(program.fd);
    PortTrap trap{child, options, *trace, report[0], child_signal};
    const int exit_status = trap.run();
    ::close(report[0]);
    return exit_status;
}

} // namespace kestimar
