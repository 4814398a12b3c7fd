#include "trap/sandbox/child_launch.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "trap/sandbox/command_user.hpp"
#include "trap/sandbox/process_confinement.hpp"
#include "trap/sandbox/sandbox.hpp"

namespace kestimar {

namespace {

constexpr int launch_failed_status = 127;
// Capability numbers the kernel may know; PR_CAPBSET_* answer EINVAL past its last.
constexpr unsigned long highest_capability = 63;

using CapabilityData = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

bool drop_bounding_set_now()
{
    for (unsigned long capability = 0; capability <= highest_capability; ++capability) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            if (errno == EINVAL) {
                return true; // past the kernel's last capability
            }
            return false;
        }
    }
    return true;
}

bool bounding_set_is_empty()
{
    for (unsigned long capability = 0; capability <= highest_capability; ++capability) {
        const int held = ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
        if (held < 0) {
            return errno == EINVAL;
        }
        if (held != 0) {
            return false;
        }
    }
    return true;
}

bool switch_to(const ChildCredentials& credentials)
{
    return ::setgroups(0, nullptr) == 0 &&
           ::setresgid(credentials.gid, credentials.gid, credentials.gid) == 0 &&
           ::setresuid(credentials.uid, credentials.uid, credentials.uid) == 0;
}

bool drop_capabilities_now()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    CapabilityData none{};
    if (::syscall(SYS_capset, &header, none.data()) != 0) {
        return false;
    }
    // Kernels before ambient capabilities answer EINVAL: there is nothing to clear.
    return ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) == 0 || errno == EINVAL;
}

bool holds_no_privilege()
{
    if (holds_a_root_id()) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    CapabilityData held{};
    if (::syscall(SYS_capget, &header, held.data()) != 0) {
        return false;
    }
    for (const auto& set : held) {
        if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) {
            return false;
        }
    }
    return ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 && bounding_set_is_empty();
}

// Lowers one limit to the command's bound, soft and hard alike; a limit
// the trap was started under that is already lower stays, for only root
// could raise it.
bool bound_limit(int resource)
{
    rlimit bound{};
    if (::getrlimit(resource, &bound) != 0) {
        return false;
    }
    const rlim_t limit = bound.rlim_max < command_memory_limit ? bound.rlim_max : command_memory_limit;
    bound = rlimit{limit, limit};
    return ::setrlimit(resource, &bound) == 0;
}

// The command's memory is bounded; its filter lets it read its limits only.
bool bound_memory_now()
{
    return bound_limit(RLIMIT_AS) && bound_limit(RLIMIT_DATA);
}

// The command's standard descriptors are the trap's relay, and it holds no other.
bool standard_descriptors_set(const ChildLaunch& launch)
{
    for (int number = 0; number < 3; ++number) {
        const int given = launch.standard.at(static_cast<std::size_t>(number));
        if (given < 0) {
            ::close(number);
        } else if (::dup2(given, number) < 0) {
            return false;
        }
    }
    return true;
}

// The steps of the launch, each as an action that answers 0 or the errno
// value it failed with. They run in the order of the list below.
int error_unless(bool done)
{
    return done ? 0 : errno;
}

int give_standard_descriptors(const ChildLaunch& launch)
{
    return error_unless(standard_descriptors_set(launch));
}

// A session of its own and no controlling terminal.
int start_new_session(const ChildLaunch& /*launch*/)
{
    return error_unless(::setsid() >= 0);
}

// Its own mounts, IPC and network, made while it may still make them; see sandbox.hpp.
int isolate(const ChildLaunch& /*launch*/)
{
    return error_unless(isolate_child());
}

int switch_user(const ChildLaunch& launch)
{
    return error_unless(!launch.switch_to || switch_to(*launch.switch_to));
}

// Made by the user it maps, as any user may; see sandbox.hpp.
int enter_user_namespace(const ChildLaunch& launch)
{
    return error_unless(!launch.own_user_maps || enter_own_user_namespace(*launch.own_user_maps));
}

// Dropping the bounding set takes CAP_SETPCAP, which the child holds in
// the user namespace it is in now, its own or an unprivileged trap's. A
// new user namespace starts with a full set: it is dropped after.
int drop_bounding_set(const ChildLaunch& /*launch*/)
{
    return error_unless(drop_bounding_set_now());
}

int join_session_keyring(const ChildLaunch& /*launch*/)
{
    return error_unless(join_new_session_keyring());
}

int drop_capabilities(const ChildLaunch& /*launch*/)
{
    return error_unless(drop_capabilities_now());
}

int set_no_new_privileges(const ChildLaunch& /*launch*/)
{
    return error_unless(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0);
}

int verify_unprivileged(const ChildLaunch& /*launch*/)
{
    return holds_no_privilege() ? 0 : EPERM;
}

// Set after the user switch, which clears it. The trap stays outside the
// command's PID namespace, so its pid reads 0 here; should the trap be
// gone already, the child is the namespace init's, and not the trap's to run.
int tie_to_tracer(const ChildLaunch& /*launch*/)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        return errno;
    }
    return ::getppid() != 0 ? ESRCH : 0;
}

// The trap sets its options on the stop, before the command starts.
int ask_to_be_traced(const ChildLaunch& /*launch*/)
{
    return error_unless(::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && ::raise(SIGSTOP) == 0);
}

int restore_caller_signals(const ChildLaunch& launch)
{
    return error_unless(::sigaction(SIGCHLD, &launch.child_signal_action, nullptr) == 0 &&
                        ::sigaction(SIGPIPE, &launch.pipe_signal_action, nullptr) == 0 &&
                        ::sigprocmask(SIG_SETMASK, &launch.signal_mask, nullptr) == 0);
}

// No descriptor of the trap's but the three reaches the command.
int close_trap_descriptors(const ChildLaunch& /*launch*/)
{
    return error_unless(::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0);
}

int bound_memory(const ChildLaunch& /*launch*/)
{
    return error_unless(!command_memory_bounded || bound_memory_now());
}

// Last but the exec, so that only the exec runs under it.
int confine(const ChildLaunch& launch)
{
    return error_unless(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, launch.confinement, 0, 0) == 0);
}

// Returns only when the command could not be run.
int exec_command(const ChildLaunch& launch)
{
    ::syscall(SYS_execveat, launch.program_fd, "", launch.argv, launch.envp, AT_EMPTY_PATH);
    return errno;
}

struct LaunchStep {
    int (*action)(const ChildLaunch& launch);
    std::string_view message;   // the trap's line when the action fails
    bool names_command = false; // the line goes on to name the command
};

// The launch, step by step: a new restriction is one more line here.
constexpr std::array launch_steps{
    LaunchStep{give_standard_descriptors, "cannot give the command its standard input, output and error"},
    LaunchStep{start_new_session, "cannot start the command in a session of its own"},
    LaunchStep{
        isolate,
        "cannot make the command's sandbox (its own mounts, IPC and network refused); nothing was run"},
    LaunchStep{switch_user, "cannot switch the command to the unprivileged user"},
    LaunchStep{enter_user_namespace, "cannot give the command a user namespace of its own; nothing was run"},
    LaunchStep{drop_bounding_set, "cannot drop the capability bounding set for the command"},
    LaunchStep{join_session_keyring, "cannot give the command a session keyring of its own; nothing was run"},
    LaunchStep{drop_capabilities, "cannot drop the command's capabilities"},
    LaunchStep{set_no_new_privileges, "cannot set no-new-privileges for the command"},
    LaunchStep{verify_unprivileged, "the command would still hold root or a capability; nothing was run"},
    LaunchStep{tie_to_tracer, "cannot tie the command's life to the trap"},
    LaunchStep{ask_to_be_traced, "cannot trace the command here (ptrace refused); nothing was run"},
    LaunchStep{restore_caller_signals, "cannot run the command", true},
    LaunchStep{close_trap_descriptors, "cannot run the command", true},
    LaunchStep{bound_memory, "cannot bound the command's memory; nothing was run"},
    LaunchStep{confine, "cannot confine the command to its system calls (seccomp refused); nothing was run"},
    LaunchStep{exec_command, "cannot run the command", true},
};

[[noreturn]] void fail(const ChildLaunch& launch, std::size_t step, int error)
{
    const LaunchFailure failure{static_cast<std::uint8_t>(step), error};
    [[maybe_unused]] const auto written = ::write(launch.report_fd, &failure, sizeof failure);
    ::_exit(launch_failed_status);
}

} // namespace

void launch_traced_child(const ChildLaunch& launch)
{
    for (std::size_t step = 0; step < launch_steps.size(); ++step) {
        if (const int error = launch_steps[step].action(launch); error != 0) {
            fail(launch, step, error);
        }
    }
    // The exec answered no error and yet returned.
    fail(launch, launch_steps.size() - 1, errno);
}

std::string_view describe(LaunchFailure failure)
{
    if (failure.step >= launch_steps.size()) {
        return "cannot start the command";
    }
    return launch_steps.at(failure.step).message;
}

bool names_the_command(LaunchFailure failure)
{
    return failure.step < launch_steps.size() && launch_steps.at(failure.step).names_command;
}

} // namespace kestimar
