#include "trap/sandbox/child_launch.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/standard_error.hpp"
#include "sim/card_command_line.hpp"
#include "trap/sandbox/process_confinement.hpp"
#include "trap/sandbox/sandbox.hpp"
#include "trap/trap_options.hpp"

namespace kestimar {

namespace {

constexpr int launch_failed_status = 127;
// Capability numbers the kernel may know; PR_CAPBSET_* answer EINVAL past its last.
constexpr unsigned long highest_capability = 63;

using CapabilityData = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

[[noreturn]] void fail(const ChildLaunch& launch, LaunchStep step, int error)
{
    const LaunchFailure failure{step, error};
    [[maybe_unused]] const auto written = ::write(launch.report_fd, &failure, sizeof failure);
    ::_exit(launch_failed_status);
}

// Whether the real, effective or saved user id is root; when they cannot be
// read, the answer is taken to be yes.
bool holds_a_root_id()
{
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    return ::getresuid(&real, &effective, &saved) != 0 || real == 0 || effective == 0 || saved == 0;
}

bool drop_bounding_set()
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

bool switch_user(const ChildCredentials& credentials)
{
    return ::setgroups(0, nullptr) == 0 &&
           ::setresgid(credentials.gid, credentials.gid, credentials.gid) == 0 &&
           ::setresuid(credentials.uid, credentials.uid, credentials.uid) == 0;
}

bool drop_capabilities()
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
bool bound_memory()
{
    return bound_limit(RLIMIT_AS) && bound_limit(RLIMIT_DATA);
}

// The command's standard descriptors are the trap's relay, and it holds no other.
bool set_standard_descriptors(const ChildLaunch& launch)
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

} // namespace

void launch_traced_child(const ChildLaunch& launch)
{
    if (!set_standard_descriptors(launch)) {
        fail(launch, LaunchStep::standard_descriptors, errno);
    }
    // A session of its own and no controlling terminal.
    if (::setsid() < 0) {
        fail(launch, LaunchStep::new_session, errno);
    }
    // Its own mounts, IPC and network, made while it may still make them; see sandbox.hpp.
    if (!isolate_child()) {
        fail(launch, LaunchStep::sandbox, errno);
    }
    if (launch.switch_to && !switch_user(*launch.switch_to)) {
        fail(launch, LaunchStep::switch_user, errno);
    }
    // Made by the user it maps, as any user may; see sandbox.hpp.
    if (launch.own_user_maps && !enter_own_user_namespace(*launch.own_user_maps)) {
        fail(launch, LaunchStep::user_namespace, errno);
    }
    // Dropping the bounding set takes CAP_SETPCAP, which the child holds in
    // the user namespace it is in now, its own or an unprivileged trap's. A
    // new user namespace starts with a full set: it is dropped after.
    if (!drop_bounding_set()) {
        fail(launch, LaunchStep::drop_bounding_set, errno);
    }
    if (!join_new_session_keyring()) {
        fail(launch, LaunchStep::session_keyring, errno);
    }
    if (!drop_capabilities()) {
        fail(launch, LaunchStep::drop_capabilities, errno);
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        fail(launch, LaunchStep::no_new_privileges, errno);
    }
    if (!holds_no_privilege()) {
        fail(launch, LaunchStep::verify_unprivileged, EPERM);
    }
    // Set after the user switch, which clears it. The trap stays outside the
    // command's PID namespace, so its pid reads 0 here; should the trap be
    // gone already, the child is the namespace init's, and not the trap's to run.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        fail(launch, LaunchStep::tie_to_tracer, errno);
    }
    if (::getppid() != 0) {
        fail(launch, LaunchStep::tie_to_tracer, ESRCH);
    }
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        fail(launch, LaunchStep::trace_me, errno);
    }
    // The trap sets its options on this stop, before the command starts.
    if (::raise(SIGSTOP) != 0) {
        fail(launch, LaunchStep::trace_me, errno);
    }
    if (::sigaction(SIGCHLD, &launch.child_signal_action, nullptr) != 0 ||
        ::sigaction(SIGPIPE, &launch.pipe_signal_action, nullptr) != 0 ||
        ::sigprocmask(SIG_SETMASK, &launch.signal_mask, nullptr) != 0) {
        fail(launch, LaunchStep::exec, errno);
    }
    // No descriptor of the trap's but the three reaches the command.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        fail(launch, LaunchStep::exec, errno);
    }
    if (command_memory_bounded && !bound_memory()) {
        fail(launch, LaunchStep::bound_memory, errno);
    }
    // Last, so that only the exec below runs under it.
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, launch.confinement, 0, 0) != 0) {
        fail(launch, LaunchStep::confine, errno);
    }
    ::syscall(SYS_execveat, launch.program_fd, "", launch.argv, launch.envp, AT_EMPTY_PATH);
    fail(launch, LaunchStep::exec, errno);
}

std::string_view describe(LaunchStep step)
{
    switch (step) {
    case LaunchStep::standard_descriptors:
        return "cannot give the command its standard input, output and error";
    case LaunchStep::new_session:
        return "cannot start the command in a session of its own";
    case LaunchStep::sandbox:
        return "cannot make the command's sandbox (its own mounts, IPC and network refused); nothing was run";
    case LaunchStep::user_namespace:
        return "cannot give the command a user namespace of its own; nothing was run";
    case LaunchStep::session_keyring:
        return "cannot give the command a session keyring of its own; nothing was run";
    case LaunchStep::drop_bounding_set:
        return "cannot drop the capability bounding set for the command";
    case LaunchStep::switch_user:
        return "cannot switch the command to the unprivileged user";
    case LaunchStep::drop_capabilities:
        return "cannot drop the command's capabilities";
    case LaunchStep::no_new_privileges:
        return "cannot set no-new-privileges for the command";
    case LaunchStep::verify_unprivileged:
        return "the command would still hold root or a capability; nothing was run";
    case LaunchStep::tie_to_tracer:
        return "cannot tie the command's life to the trap";
    case LaunchStep::trace_me:
        return "cannot trace the command here (ptrace refused); nothing was run";
    case LaunchStep::bound_memory:
        return "cannot bound the command's memory; nothing was run";
    case LaunchStep::confine:
        return "cannot confine the command to its system calls (seccomp refused); nothing was run";
    case LaunchStep::exec:
        return "cannot run the command";
    }
    return "cannot start the command";
}

OpenedProgram open_program(const char* command)
{
    const auto open_regular = [](const std::string& path) -> OpenedProgram {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            return {-1, errno};
        }
        struct stat status {};
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return {-1, EACCES};
        }
        return {fd, 0};
    };
    if (std::strchr(command, '/') != nullptr) {
        return open_regular(command);
    }
    const char* path_variable = std::getenv("PATH");
    const std::string_view search_path =
        path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    OpenedProgram last{-1, ENOENT};
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) {
            end = search_path.size();
        }
        const std::string_view directory = search_path.substr(start, end - start);
        std::string candidate{directory.empty() ? "." : directory};
        candidate.append("/").append(command);
        const OpenedProgram opened = open_regular(candidate);
        if (opened.fd >= 0) {
            return opened;
        }
        if (opened.error != ENOENT && opened.error != ENOTDIR) {
            last = opened; // as execvp does: a file that is there but cannot be run is worth telling
        }
        start = end + 1;
    }
    return last;
}

bool is_script(const char* path)
{
    const OpenedProgram program = open_program(path);
    if (program.fd < 0) {
        return false;
    }
    std::array<char, 2> start{};
    const int fd = ::open(("/proc/self/fd/" + std::to_string(program.fd)).c_str(), O_RDONLY | O_CLOEXEC);
    const bool script =
        fd >= 0 && ::read(fd, start.data(), start.size()) == 2 && start[0] == '#' && start[1] == '!';
    if (fd >= 0) {
        ::close(fd);
    }
    ::close(program.fd);
    return script;
}

std::optional<ChildCredentials> unprivileged_user(const char* name)
{
    errno = 0;
    const passwd* entry = ::getpwnam(name);
    if (entry == nullptr) {
        write_error_line(trap_program, std::string{"--user names no user of this system: '"} + name + "'");
        point_at_help(trap_program);
        return std::nullopt;
    }
    const ChildCredentials credentials{entry->pw_uid, entry->pw_gid};
    if (const auto why = privileged_credentials(credentials)) {
        write_error_line(trap_program, std::string{"--user '"} + name + "' " + std::string{*why} +
                                           ", and the command must run unprivileged; name another user");
        point_at_help(trap_program);
        return std::nullopt;
    }
    return credentials;
}

std::optional<std::string_view> privileged_credentials(ChildCredentials credentials)
{
    if (credentials.uid == 0) {
        return "is root";
    }
    if (credentials.gid == 0) {
        return "has root's group (0)";
    }
    return std::nullopt;
}

bool running_privileged()
{
    return holds_a_root_id();
}

} // namespace kestimar
