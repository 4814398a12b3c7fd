#include "trap/trap_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/standard_error.hpp"
#include "run/exit_status.hpp"
#include "trap/loop/child_watch.hpp"
#include "trap/loop/port_trap.hpp"
#include "trap/sandbox/child_launch.hpp"
#include "trap/sandbox/output_relay.hpp"
#include "trap/sandbox/process_confinement.hpp"
#include "trap/sandbox/program_lookup.hpp"
#include "trap/sandbox/run_user.hpp"
#include "trap/sandbox/sandbox.hpp"
#include "trap/trace/kept_trace.hpp"
#include "trap/unique_fd.hpp"

namespace kestimar {

namespace {

// A standard descriptor the trap was started without is opened on
// /dev/null, so that no descriptor of the trap's own (the program, the
// relay's pipes) takes its number and is then overwritten when the
// command's standard descriptors are put in place.
bool standard_descriptors_held()
{
    for (int number = 0; number < 3; ++number) {
        if (::fcntl(number, F_GETFD) < 0 && errno == EBADF &&
            ::open("/dev/null", O_RDWR | O_NOCTTY) != number) {
            return false;
        }
    }
    return true;
}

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

// The user the command runs as: for a trap run as root, the one --user
// names, else an id of its own for the run; for a trap run unprivileged,
// the trap's own. exit_now is set when the run cannot go on.
struct CommandUser {
    std::optional<ChildCredentials> switch_to;
    std::optional<RunUser> claimed;
    std::optional<int> exit_now;
};

CommandUser choose_command_user(const TrapOptions& options)
{
    CommandUser chosen;
    if (!running_privileged()) {
        if (options.user != nullptr) {
            write_error_line(trap_program, std::string{"--user '"} + options.user +
                                               "' is left alone: the trap is not root, and the command "
                                               "runs as the user running the trap");
        }
        return chosen;
    }
    if (options.user != nullptr) {
        chosen.switch_to = unprivileged_user(options.user);
        if (!chosen.switch_to) {
            chosen.exit_now = exit_usage;
        }
        return chosen;
    }
    RunUserClaim claim = claim_run_user();
    if (!claim.user) {
        write_error_line(trap_program, claim.failure + "; nothing was run");
        chosen.exit_now = exit_failed;
        return chosen;
    }
    chosen.claimed = std::move(claim.user);
    chosen.switch_to = ChildCredentials{chosen.claimed->uid, chosen.claimed->gid};
    return chosen;
}

// The caller's signal handling, which the command gets back at its launch.
struct CallerSignals {
    struct sigaction child_action {};
    struct sigaction pipe_action {};
    sigset_t mask{};
};

// The trap waits on SIGCHLD, which an ignoring caller would have the kernel
// drop: it takes the default for itself and hands the command the caller's
// own. SIGPIPE it ignores, and learns of a closed reader from the write that
// fails; the command gets the caller's.
CallerSignals take_signal_actions()
{
    CallerSignals caller;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &default_action, &caller.child_action);
    struct sigaction ignore_action {};
    ignore_action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore_action, &caller.pipe_action);
    return caller;
}

// SIGCHLD blocked, and a descriptor to read it from (see child_watch.hpp);
// the mask as it was goes to mask_before. Not open, with errno, when there is none.
UniqueFd child_signal_descriptor(sigset_t& mask_before)
{
    sigset_t child_signal{};
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_signal, &mask_before);
    return UniqueFd{::signalfd(-1, &child_signal, SFD_NONBLOCK | SFD_CLOEXEC)};
}

// The pipe on which the child reports a failed launch step; its write end
// closes with the exec.
struct ReportPipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::optional<ReportPipe> open_report_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return ReportPipe{UniqueFd{ends[0]}, UniqueFd{ends[1]}};
}

ChildLaunch launch_of(const TrapOptions& options, const CommandUser& user, const CallerSignals& caller,
                      int program_fd, const sock_fprog& confinement, const OutputRelay& relay, int report_fd)
{
    ChildLaunch launch;
    launch.program_fd = program_fd;
    launch.argv = options.command.data();
    launch.envp = ::environ;
    launch.switch_to = user.switch_to;
    if (user.switch_to) {
        launch.own_user_maps.emplace(user.switch_to->uid, user.switch_to->gid);
    }
    launch.signal_mask = caller.mask;
    launch.child_signal_action = caller.child_action;
    launch.pipe_signal_action = caller.pipe_action;
    launch.confinement = &confinement;
    for (int number = 0; number < 3; ++number) {
        launch.standard.at(static_cast<std::size_t>(number)) = relay.command_descriptor(number);
    }
    launch.report_fd = report_fd;
    return launch;
}

// The child forked, launched and traced to its end. nullopt when it could
// not be started (said in one line).
std::optional<int> fork_and_trace(const ChildLaunch& launch, const TrapOptions& options, OutputRelay& relay,
                                  KeptTrace& trace, UniqueFd& program, ReportPipe& report,
                                  const UniqueFd& child_signal)
{
    const pid_t child = ::fork();
    if (child < 0) {
        write_error_line(trap_program, "cannot start the command", errno);
        return std::nullopt;
    }
    if (child == 0) {
        launch_traced_child(launch);
    }
    report.write_end.reset();
    program.reset();
    relay.close_command_ends();
    ChildWatch watch{child_signal.get(), relay};
    return trace_command(child, options, trace, report.read_end.get(), watch);
}

// From the trap's own set-up done to the command's end: its signals, its
// PID namespace, its filter, the child. nullopt when the command could not
// be started (said in one line).
std::optional<int> launch_and_trace(const TrapOptions& options, const CommandUser& user, UniqueFd program,
                                    OutputRelay& relay, KeptTrace& trace)
{
    std::optional<ReportPipe> report = open_report_pipe();
    if (!report) {
        write_error_line(trap_program, "cannot start the command", errno);
        return std::nullopt;
    }
    CallerSignals caller = take_signal_actions();
    const UniqueFd child_signal = child_signal_descriptor(caller.mask);
    if (!child_signal.is_open()) {
        write_error_line(trap_program, "cannot start the command", errno);
        return std::nullopt;
    }
    NamespaceInit init = start_namespace_init();
    if (init.pid < 0) {
        write_error_line(trap_program, "cannot start the command's PID namespace", errno);
        return std::nullopt;
    }
    std::optional<std::vector<sock_filter>> filter = command_filter(program.get());
    if (!filter) {
        write_error_line(trap_program, "cannot make the command's system call filter", errno);
        end_namespace(init);
        return std::nullopt;
    }
    const sock_fprog confinement{static_cast<unsigned short>(filter->size()), filter->data()};
    const ChildLaunch launch =
        launch_of(options, user, caller, program.get(), confinement, relay, report->write_end.get());
    const std::optional<int> exit_status =
        fork_and_trace(launch, options, relay, trace, program, *report, child_signal);
    // The command has ended; with the init, whatever else was in its namespace ends too.
    end_namespace(init);
    return exit_status;
}

// The end of a run: its output and trace delivered, each write checked.
int delivered(int exit_status, OutputRelay& relay, KeptTrace& trace)
{
    relay.finish();
    if (!trace.write_rest()) {
        return exit_failed;
    }
    if (relay.trace_lost()) {
        write_error_line(trap_program, "cannot write the trace to standard error; the run's trace is lost",
                         relay.output_error());
        return exit_failed;
    }
    if (relay.output_error() != 0) {
        write_error_line(trap_program,
                         "cannot write the command's " + std::string{relay.failed_stream()} + " on",
                         relay.output_error());
        return exit_failed;
    }
    return exit_status;
}

} // namespace

int run_trapped(const TrapOptions& options)
{
    if (!standard_descriptors_held()) {
        write_error_line(trap_program, "cannot open /dev/null for a closed standard descriptor", errno);
        return exit_failed;
    }
    if (!make_unreachable()) {
        write_error_line(trap_program, "cannot keep the command from reaching the trap", errno);
        return exit_failed;
    }
    const CommandUser user = choose_command_user(options);
    if (user.exit_now) {
        return *user.exit_now;
    }
    const char* command = options.command.front();
    OpenedProgram program = open_program(command);
    if (!program.fd.is_open()) {
        write_error_line(trap_program, std::string{"cannot run '"} + command + "'", program.error);
        return exit_failed;
    }
    OutputRelay relay;
    if (!relay.open()) {
        write_error_line(trap_program, "cannot make the pipes for the command's output", errno);
        return exit_failed;
    }
    auto trace = KeptTrace::open(options.trace, options.trace_file, relay);
    if (!trace) {
        return exit_failed;
    }
    if (const auto refused = enter_run_namespaces(user.switch_to.has_value())) {
        write_error_line(trap_program, *refused);
        return exit_failed;
    }
    const std::optional<int> exit_status =
        launch_and_trace(options, user, std::move(program.fd), relay, *trace);
    if (!exit_status) {
        return exit_failed;
    }
    return delivered(*exit_status, relay, *trace);
}

} // namespace kestimar
