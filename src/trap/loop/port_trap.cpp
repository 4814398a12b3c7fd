#include "trap/loop/port_trap.hpp"

#include <signal.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "edge/trace.hpp"
#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "sim/sim_card.hpp"
#include "trap/calls/syscall_convention.hpp"
#include "trap/calls/syscall_rules.hpp"
#include "trap/loop/child_watch.hpp"
#include "trap/loop/executable_memory.hpp"
#include "trap/loop/held_calls.hpp"
#include "trap/loop/port_instruction.hpp"
#include "trap/sandbox/child_launch.hpp"
#include "trap/sandbox/output_relay.hpp"
#include "trap/sandbox/process_confinement.hpp"
#include "trap/sandbox/program_lookup.hpp"
#include "trap/trace/kept_trace.hpp"

namespace kestimar {

namespace {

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
// The stack segment of both; the kernel turns a failed return to user code
// with another one (a signal frame can ask for it) into a protection fault
// at the instruction it was returning to, which never ran.
constexpr std::uint64_t user_data_segment = 0x2B;
constexpr std::uint64_t trap_flag = 0x100; // EFLAGS.TF
constexpr int single_step_code = 2;        // TRAP_TRACE

// The child dies with the trap. The command's filter hands the trap every
// call it refuses (see process_confinement.hpp), and a call that would
// start a second process or thread ends the run there, before the kernel
// runs it; the fork events are a second line, stopping such a process at
// its first instruction so that the trap can end the run before it runs.
constexpr long trace_options = PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC |
                               PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                               PTRACE_O_TRACECLONE;

constexpr std::size_t user_offset_orig_rax = offsetof(user, regs) + offsetof(user_regs_struct, orig_rax);
constexpr std::size_t user_offset_rax = offsetof(user, regs) + offsetof(user_regs_struct, rax);

bool poke_user(pid_t child, std::size_t offset, std::uint64_t value)
{
    return ::ptrace(PTRACE_POKEUSER, child, reinterpret_cast<void*>(offset),
                    reinterpret_cast<void*>(value)) == 0;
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
    PortTrap(pid_t child, const TrapOptions& options, KeptTrace& trace, int launch_report_fd,
             ChildWatch& watch)
        : child_(child), command_(options.command.front()), card_(options.card), bus_(card_, trace.sink()),
          held_calls_(ChildMemory{child}, trace.sink()), trace_(trace),
          deadline_(Clock::now() + options.timeout), timeout_text_(options.timeout_text),
          launch_report_fd_(launch_report_fd), watch_(watch)
    {
    }

    int run()
    {
        if (const auto started = start()) {
            return *started;
        }
        for (;;) {
            // A signal for a handler of the command's is delivered stepping:
            // see at_signal_frame.
            delivering_ = resume_signal_ != 0 && handles(resume_signal_);
            if (::ptrace(delivering_ ? PTRACE_SINGLESTEP : PTRACE_SYSCALL, child_, nullptr,
                         reinterpret_cast<void*>(resume_signal_)) != 0) {
                return ptrace_failed("cannot resume " + command_);
            }
            if (resume_signal_ != 0) {
                segv_blocked_.reset(); // a handler may run, with a mask of its own
            }
            resume_signal_ = 0;
            const Waited waited = watch_.next(child_, deadline_);
            if (const auto finished = on_wait(waited)) {
                return *finished;
            }
            if (const auto failure = trace_.take_failure()) {
                return end_run(*failure);
            }
        }
    }

private:
    // The child stops itself once it is unprivileged and traced; the options
    // are in force before the command's first instruction.
    std::optional<int> start()
    {
        const Waited waited = watch_.next(child_, deadline_);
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
            say(command_ + " was ended by signal " + std::to_string(signal_number) + " (" +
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
            const Waited waited = watch_.next(child_, deadline_);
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
                watch_.relay().finish();
                const std::string what{describe(failure)};
                if (!names_the_command(failure)) {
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
        if (std::exchange(delivering_, false) && event == 0 &&
            (signal_number == SIGTRAP || signal_number == SIGSEGV)) {
            return at_signal_frame(signal_number);
        }
        const bool segv_queued = std::exchange(segv_queued_, false);
        if (event == PTRACE_EVENT_SECCOMP) {
            return at_filtered_call();
        }
        if (event == PTRACE_EVENT_EXEC) {
            return at_exec();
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
            // A group stop: a stop signal the command was given has stopped it.
            // Before exec it is the trap's own SIGSTOP; after, the command stays
            // stopped, as it would untraced, until a SIGCONT (or its timeout).
            return exec_seen_ ? stay_stopped() : std::nullopt;
        }
        // A fault the processor raised comes from the kernel, from no process;
        // one the kernel queued at a system call's end is not the processor's.
        if (signal_number == SIGSEGV && info.si_code == SI_KERNEL && info.si_pid == 0) {
            return at_protection_fault(segv_queued);
        }
        // The trap's own SIGSTOP, before the command began, is not the command's.
        resume_signal_ = signal_number == SIGSTOP && !exec_seen_ ? 0 : signal_number;
        return std::nullopt;
    }

    // The kernel tells a parent that its stopped child was continued; a
    // traced child stays in its stop until the trap lets it go on, and so
    // the trap looks for that now and then.
    std::optional<int> stay_stopped()
    {
        constexpr auto look_again = std::chrono::milliseconds{50};
        for (;;) {
            int status = 0;
            const pid_t waited = ::waitpid(child_, &status, WCONTINUED | WNOHANG | __WALL);
            if (waited == child_ && WIFCONTINUED(status)) {
                return std::nullopt;
            }
            if (waited == child_) {
                return on_wait({false, status, 0}); // killed while stopped
            }
            const auto now = Clock::now();
            if (now >= deadline_) {
                return on_wait({true, 0, 0});
            }
            watch_.pause(std::min<Clock::duration>(look_again, deadline_ - now));
        }
    }

    int started_another()
    {
        return end_run(command_ + " started another process or thread; the trap follows one only");
    }

    // The command became itself; a second exec would make it another program.
    std::optional<int> at_exec()
    {
        if (std::exchange(exec_seen_, true)) {
            return end_run(command_ + " ran another program; the trap follows one only");
        }
        // A personality that makes readable memory executable would give the
        // command memory both writable and executable, which its filter refuses.
        if (const auto persona = read_personality(); !persona || (*persona & READ_IMPLIES_EXEC) != 0) {
            return end_run(command_ + " runs with readable memory executable (READ_IMPLIES_EXEC); "
                                      "the trap runs a command only with writable memory not executable");
        }
        note_signal_mask();
        return std::nullopt;
    }

    [[nodiscard]] std::optional<unsigned long> read_personality() const
    {
        std::ifstream file{"/proc/" + std::to_string(child_) + "/personality"};
        unsigned long persona = 0;
        if (!(file >> std::hex >> persona)) {
            return std::nullopt;
        }
        return persona;
    }

    // Whether the command has a handler for the signal (SigCgt in its status).
    [[nodiscard]] bool handles(int signal_number) const
    {
        std::ifstream status{"/proc/" + std::to_string(child_) + "/status"};
        constexpr std::string_view caught_field = "SigCgt:";
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(caught_field)) {
                const auto digits = line.find_first_not_of(" \t", caught_field.size());
                std::uint64_t caught = 0;
                constexpr int hexadecimal = 16;
                if (digits == std::string::npos ||
                    std::from_chars(line.data() + digits, line.data() + line.size(), caught, hexadecimal)
                            .ec != std::errc{}) {
                    return true;
                }
                return ((caught >> (signal_number - 1)) & 1U) != 0;
            }
        }
        return true; // not known: taken to be handled, so that its frame is watched
    }

    // A signal the trap passed on to a handler, delivered with PTRACE_SINGLESTEP.
    // The kernel then stops the command once the handler's frame is built,
    // before its first instruction (a SIGTRAP of the step's own, dropped
    // here); when it cannot build the frame (an unmapped stack), it raises
    // SIGSEGV instead, at the instruction the signal came before. That SIGSEGV
    // looks just like a protection fault at that instruction, but nothing ran:
    // it is the command's own, and is passed on, as on the processor.
    std::optional<int> at_signal_frame(int signal_number)
    {
        if (signal_number == SIGSEGV) {
            resume_signal_ = SIGSEGV;
        }
        return std::nullopt;
    }

    // A call outside the command's list, handed over by its filter before
    // the kernel runs it: refused with EPERM and traced, or, for a call that
    // would start another process or thread, the end of the run.
    std::optional<int> at_filtered_call()
    {
        unsigned long verdict = 0;
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GETEVENTMSG, child_, nullptr, &verdict) != 0 ||
            ::ptrace(PTRACE_GET_SYSCALL_INFO, child_, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
            return ptrace_failed("cannot read the command's system call");
        }
        // A call the trap holds back reaches the filter as number -1, which the kernel skips.
        if (static_cast<std::int32_t>(info.seccomp.nr) == -1) {
            return std::nullopt;
        }
        if (verdict == static_cast<unsigned long>(FilterVerdict::end_run)) {
            return started_another();
        }
        trace_.sink().write(refused_line(call_name(info.arch, info.seccomp.nr), EPERM));
        if (!poke_user(child_, user_offset_orig_rax, skip_syscall)) {
            return ptrace_failed("cannot refuse the command's system call");
        }
        pending_answer_ = -EPERM;
        return std::nullopt;
    }

    // Whether the kernel has queued the command a SIGSEGV of its own (a bad
    // frame given to rt_sigreturn, say), to be delivered as it returns to user code.
    [[nodiscard]] bool kernel_segv_queued() const
    {
        constexpr int batch = 16;
        std::array<siginfo_t, batch> queued{};
        for (std::uint64_t offset = 0;; offset += batch) {
            __ptrace_peeksiginfo_args range{offset, 0, batch};
            const long got = ::ptrace(PTRACE_PEEKSIGINFO, child_, &range, queued.data());
            if (got <= 0) {
                return got < 0; // not known: taken to be queued
            }
            if (std::any_of(queued.begin(), queued.begin() + got, [](const siginfo_t& one) {
                    return one.si_signo == SIGSEGV && one.si_code == SI_KERNEL;
                })) {
                return true;
            }
            if (got < batch) {
                return false;
            }
        }
    }

    // A general protection fault: an IN or OUT without port permission, or
    // another fault of the command's own, which it gets back as it was.
    //
    // The trap carries out an IN or OUT only for a fault that nothing but
    // executing that instruction can have raised. The kernel raises the same
    // SIGSEGV (SI_KERNEL, no sender) where no instruction ran, and the
    // command can arrange each of these; none is taken for a port fault:
    // - a signal's handler frame that cannot be built (an unmapped stack):
    //   such signals are delivered stepping, and the kernel's SIGSEGV comes
    //   in place of the step's stop (at_signal_frame);
    // - a bad frame given to rt_sigreturn (its registers are restored, then
    //   its FPU state cannot be read, say): the kernel queues the SIGSEGV
    //   before the call ends, where the trap looks (kernel_segv_queued);
    // - a return to user code with a stack segment the frame asked for that
    //   the processor refuses: the stack segment is not the user one;
    // - a SIGSEGV queued by the command itself: refused (held_calls.cpp);
    // - rseq, whose bad area raises SIGSEGV at any return to user code: not
    //   in the command's filter.
    // The bytes read here are those the processor faulted at: nothing but
    // the command can write its memory while it is stopped, since its filter
    // lets it start no thread and no io_uring or asynchronous I/O (a kernel
    // thread of io_uring's could write an OUT over a HLT while the trap
    // reads it), and map nothing executable that is shared, and so can be
    // written through another mapping.
    std::optional<int> at_protection_fault(bool kernel_queued)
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
            return passed_on(SIGSEGV);
        }
        // The processor faults at an instruction it fetched; bytes it could not
        // execute are no instruction of the command's, whatever its registers say.
        if (!executable_.holds(child_, registers.rip, instruction->length)) {
            // A command killed meanwhile has no memory left to look at.
            errno = 0;
            if (::ptrace(PTRACE_PEEKUSER, child_, nullptr, nullptr) == -1 && errno == ESRCH) {
                return ptrace_failed("cannot read the command's memory map");
            }
            return end_run(command_ + " had a port fault at " + hex(registers.rip) +
                           ", which is not in executable memory; the trap carries out only "
                           "instructions the processor ran");
        }
        if (kernel_queued || registers.ss != user_data_segment) {
            return passed_on(SIGSEGV); // the kernel's, at an instruction that never ran
        }
        carry_out(*instruction, registers);
        if (::ptrace(PTRACE_SETREGS, child_, nullptr, &registers) != 0) {
            return ptrace_failed("cannot set the command's registers");
        }
        if (!restore_signal_mask()) {
            return ptrace_failed("cannot restore the command's signal mask");
        }
        if ((registers.eflags & trap_flag) != 0) {
            return single_step_trap(registers.rip);
        }
        return std::nullopt;
    }

    std::optional<int> passed_on(int signal_number)
    {
        resume_signal_ = signal_number;
        return std::nullopt;
    }

    // With TF set, the processor raises a debug trap after each instruction
    // it completes; the trap completed this one, and raises it in its place:
    // SIGTRAP, TRAP_TRACE, at the next instruction.
    std::optional<int> single_step_trap(std::uint64_t next_instruction)
    {
        siginfo_t info{};
        info.si_signo = SIGTRAP;
        info.si_code = single_step_code;
        info.si_addr = reinterpret_cast<void*>(next_instruction);
        if (::ptrace(PTRACE_SETSIGINFO, child_, nullptr, &info) != 0) {
            return ptrace_failed("cannot give the command its debug trap");
        }
        return passed_on(SIGTRAP);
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
        executable_.forget(); // the call may map, unmap or protect memory
        const auto table = syscall_table_for(info.arch, info.entry.nr);
        if (!table) {
            return end_run(command_ + " made a system call the trap does not follow (number " +
                           std::to_string(info.entry.nr) + ", architecture " + hex(info.arch) +
                           "); the trap follows x86-64 and 32-bit x86 calls");
        }
        const CallRegisters call = call_registers(*table, info.entry.nr, std::span{info.entry.args});
        const SyscallKind kind = classify_syscall(*table, call.number);
        returning_from_handler_ = kind == SyscallKind::signal_return;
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
        // Of the calls the command's filter allows, only a handler's return
        // can leave a SIGSEGV of the kernel's queued (for a bad frame).
        segv_queued_ = std::exchange(returning_from_handler_, false) && kernel_segv_queued();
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
        kill_and_reap(child_);
        say(message);
        return exit_failed;
    }

    // A line of the trap's own, after all the command wrote before it ended.
    void say(const std::string& message)
    {
        watch_.relay().finish();
        write_error_line(trap_program, message);
    }

    pid_t child_;
    std::string command_;
    SimCard card_;
    TracingBus bus_;
    HeldCalls held_calls_;
    KeptTrace& trace_;
    Clock::time_point deadline_;
    std::string_view timeout_text_;
    int launch_report_fd_;
    ChildWatch& watch_;
    int resume_signal_ = 0;
    bool delivering_ = false;             // a signal to a handler, stepping
    bool returning_from_handler_ = false; // the call under way is rt_sigreturn or sigreturn
    bool segv_queued_ = false;            // by the kernel, at the last system call's end
    bool exec_seen_ = false;
    std::optional<bool> segv_blocked_; // at the command's last system call
    std::optional<std::int64_t> pending_answer_;
    ExecutableMemory executable_;
};

} // namespace

int trace_command(pid_t child, const TrapOptions& options, KeptTrace& trace, int launch_report_fd,
                  ChildWatch& watch)
{
    PortTrap trap{child, options, trace, launch_report_fd, watch};
    return trap.run();
}

} // namespace kestimar
