#include "trap/port_trap.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/time.h>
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

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "sim/sim_card.hpp"
#include "sim/trace.hpp"
#include "trap/child_launch.hpp"
#include "trap/clock_trace.hpp"
#include "trap/port_instruction.hpp"
#include "trap/syscall_convention.hpp"
#include "trap/syscall_rules.hpp"

namespace kestimar {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int syscall_stop_signal = SIGTRAP | 0x80; // with PTRACE_O_TRACESYSGOOD
constexpr int signal_exit_base = 128;
constexpr std::uint64_t skip_syscall = ~std::uint64_t{0}; // orig_rax -1: the kernel runs nothing
constexpr std::uint8_t low_byte = 0xFF;
constexpr std::uint16_t port_mask = 0xFFFF;
// The code segments Linux gives user code: a 32-bit x86 program runs in the
// first, a 64-bit one in the second. The processor reads the code as the
// segment says, so the trap decodes it that way too.
constexpr std::uint64_t user_code_segment_32 = 0x23;
constexpr std::uint64_t user_code_segment_64 = 0x33;

// The child dies with the trap; a second process or thread stops at its
// first instruction so that the trap can end the run before it runs.
constexpr long trace_options = PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;

constexpr std::size_t user_offset_orig_rax = offsetof(user, regs) + offsetof(user_regs_struct, orig_rax);
constexpr std::size_t user_offset_rax = offsetof(user, regs) + offsetof(user_regs_struct, rax);

// Reads up to out.size() bytes of the child's memory, a word at a time as
// ptrace gives it; returns how many bytes could be read from the start.
std::size_t read_child(pid_t child, std::uint64_t address, std::span<std::byte> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, child, reinterpret_cast<void*>(address + done), nullptr);
        if (word == -1 && errno != 0) {
            break;
        }
        const std::size_t taken = std::min(sizeof word, out.size() - done);
        std::memcpy(out.data() + done, &word, taken);
        done += taken;
    }
    return done;
}

template <typename Value> std::optional<Value> read_child_value(pid_t child, std::uint64_t address)
{
    Value value{};
    if (read_child(child, address, std::as_writable_bytes(std::span{&value, 1})) != sizeof value) {
        return std::nullopt;
    }
    return value;
}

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
    PortTrap(pid_t child, const TrapOptions& options, int launch_report_fd, const sigset_t& child_signal)
        : child_(child), command_(options.command.front()), card_(options.card), bus_(card_, options.trace),
          trace_(options.trace), deadline_(Clock::now() + options.timeout),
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
                return end_run("cannot resume " + command_ + ": " + std::strerror(errno));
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
            return std::nullopt;
        }
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long other = 0;
            if (::ptrace(PTRACE_GETEVENTMSG, child_, nullptr, &other) == 0 && other != 0) {
                kill_and_reap(static_cast<pid_t>(other));
            }
            return end_run(command_ + " started another process or thread; the trap follows one only");
        }
        siginfo_t info{};
        if (::ptrace(PTRACE_GETSIGINFO, child_, nullptr, &info) != 0) {
            return std::nullopt; // a group stop: the child goes on when resumed
        }
        if (signal_number == SIGSEGV && info.si_code == SI_KERNEL) {
            return at_protection_fault();
        }
        // The trap's own SIGSTOP, before the command began, is not the command's.
        resume_signal_ = signal_number == SIGSTOP && !exec_seen_ ? 0 : signal_number;
        return std::nullopt;
    }

    // A general protection fault: an IN or OUT without port permission, or
    // another fault of the command's own, which it gets back as it was.
    std::optional<int> at_protection_fault()
    {
        user_regs_struct registers{};
        if (::ptrace(PTRACE_GETREGS, child_, nullptr, &registers) != 0) {
            return end_run(std::string{"cannot read the command's registers: "} + std::strerror(errno));
        }
        if (registers.cs != user_code_segment_32 && registers.cs != user_code_segment_64) {
            return end_run(command_ + " faulted in code segment " + hex(registers.cs) +
                           ", which is neither 32-bit nor 64-bit user code");
        }
        const CodeMode mode = registers.cs == user_code_segment_32 ? CodeMode::bits32 : CodeMode::bits64;
        std::array<std::uint8_t, max_instruction_length> code{};
        const std::size_t readable =
            read_child(child_, registers.rip, std::as_writable_bytes(std::span{code}));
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
            return end_run(std::string{"cannot set the command's registers: "} + std::strerror(errno));
        }
        return std::nullopt;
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
            return end_run(std::string{"cannot read the command's system call: "} + std::strerror(errno));
        }
        if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            return at_syscall_exit(info.exit.rval);
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            return std::nullopt;
        }
        const auto call = identify_syscall(info.arch, info.entry.nr, std::span{info.entry.args});
        if (!call) {
            return end_run(command_ + " made a system call the trap does not know (number " +
                           std::to_string(info.entry.nr) + ", architecture " + hex(info.arch) +
                           "); the trap follows x86-64 and 32-bit x86 calls only");
        }
        const std::optional<std::int64_t> answer = intercept(*call);
        if (!answer) {
            return std::nullopt;
        }
        if (!poke_user(child_, user_offset_orig_rax, skip_syscall)) {
            return end_run(std::string{"cannot hold back the command's system call: "} +
                           std::strerror(errno));
        }
        pending_answer_ = answer;
        return std::nullopt;
    }

    std::optional<int> at_syscall_exit(std::int64_t kernel_answer)
    {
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
            return end_run(std::string{"cannot answer the command's system call: "} + std::strerror(errno));
        }
        return std::nullopt;
    }

    // The answer for a call the trap takes over; nullopt lets it through.
    std::optional<std::int64_t> intercept(const TracedSyscall& call)
    {
        const auto& args = call.args;
        switch (call.kind) {
        case SyscallKind::passes:
            return std::nullopt;
        case SyscallKind::ioperm:
            return ioperm_answer(args[0], args[1]);
        case SyscallKind::iopl:
            return iopl_answer(args[0]);
        case SyscallKind::clock_settime:
            return clock_settime_answer(static_cast<int>(args[0]), args[1], call.time_layout);
        case SyscallKind::settimeofday:
            return settimeofday_answer(args[0], args[1], call.time_layout);
        case SyscallKind::stime:
            return stime_answer(args[0]);
        case SyscallKind::adjtimex:
            return adjustment_answer(args[0]);
        case SyscallKind::clock_adjtime:
            return adjustment_answer(args[1]);
        }
        return std::nullopt;
    }

    // A timespec or timeval of the program's, in the layout its call uses.
    std::optional<TimeFields> read_time_struct(std::uint64_t address, TimeLayout layout)
    {
        std::array<std::byte, largest_time_struct> bytes{};
        const std::span<std::byte> wanted = std::span{bytes}.first(time_struct_size(layout));
        if (read_child(child_, address, wanted) != wanted.size()) {
            return std::nullopt;
        }
        return time_struct_fields(wanted, layout);
    }

    std::int64_t clock_settime_answer(int clock_id, std::uint64_t address, TimeLayout layout)
    {
        const auto requested = read_time_struct(address, layout);
        if (!requested) {
            return -EFAULT;
        }
        const auto instant = instant_from_timespec(requested->seconds, requested->fraction);
        if (!instant) {
            return -EINVAL;
        }
        if (trace_) {
            trace_clock_set(*instant, clock_id);
        }
        return 0;
    }

    std::int64_t settimeofday_answer(std::uint64_t time_address, std::uint64_t zone_address,
                                     TimeLayout layout)
    {
        std::optional<RequestedInstant> instant;
        if (time_address != 0) {
            const auto requested = read_time_struct(time_address, layout);
            if (!requested) {
                return -EFAULT;
            }
            instant = instant_from_timeval(requested->seconds, requested->fraction);
            if (!instant) {
                return -EINVAL;
            }
        }
        if (zone_address != 0 && !read_child_value<struct timezone>(child_, zone_address)) {
            return -EFAULT;
        }
        if (instant && trace_) {
            trace_clock_set(*instant);
        }
        return 0;
    }

    // stime, 32-bit x86 only: whole seconds as a signed 32-bit count.
    std::int64_t stime_answer(std::uint64_t address)
    {
        const auto seconds = read_child_value<std::int32_t>(child_, address);
        if (!seconds) {
            return -EFAULT;
        }
        const auto instant = instant_from_timespec(*seconds, 0);
        if (!instant) {
            return -EINVAL;
        }
        if (trace_) {
            trace_clock_set(*instant);
        }
        return 0;
    }

    // adjtimex and clock_adjtime: the modes word opens the timex structure,
    // in the 32-bit layouts as in the 64-bit one.
    std::optional<std::int64_t> adjustment_answer(std::uint64_t address)
    {
        const auto modes = read_child_value<std::uint32_t>(child_, address);
        if (!modes) {
            return -EFAULT;
        }
        if (!adjustment_changes_clock(*modes)) {
            return std::nullopt; // a read of the clock's state: the kernel answers it
        }
        if (trace_) {
            trace_clock_adjust(*modes);
        }
        return 0; // TIME_OK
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
    bool trace_;
    Clock::time_point deadline_;
    std::string_view timeout_text_;
    int launch_report_fd_;
    const sigset_t& child_signal_;
    int resume_signal_ = 0;
    bool exec_seen_ = false;
    std::optional<std::int64_t> pending_answer_;
};

} // namespace

int run_trapped(const TrapOptions& options)
{
    const char* command = options.command.front();
    std::optional<ChildCredentials> switch_to;
    if (running_privileged()) {
        switch_to = unprivileged_user(options.user);
        if (!switch_to) {
            return exit_usage;
        }
    }
    const OpenedProgram program = open_program(command);
    if (program.fd < 0) {
        write_error_line(trap_program, std::string{"cannot run '"} + command + "'", program.error);
        return exit_failed;
    }
    std::array<int, 2> report{};
    if (::pipe2(report.data(), O_CLOEXEC) != 0) {
        write_error_line(trap_program, "cannot start the command", errno);
        return exit_failed;
    }

    sigset_t child_signal{};
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigset_t original_mask{};
    ::sigprocmask(SIG_BLOCK, &child_signal, &original_mask);

    ChildLaunch launch;
    launch.program_fd = program.fd;
    launch.argv = options.command.data();
    launch.envp = ::environ;
    launch.switch_to = switch_to;
    launch.signal_mask = original_mask;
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
    PortTrap trap{child, options, report[0], child_signal};
    const int exit_status = trap.run();
    ::close(report[0]);
    return exit_status;
}

} // namespace kestimar
