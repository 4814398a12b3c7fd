#pragma once

#include <linux/filter.h>
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trap/sandbox/sandbox.hpp"

// The traced child, from the fork to the command: it gives up every
// privilege it has, asks to be traced and only then becomes the command.
// What the trap fails to catch thus fails in the kernel, for want of
// permission, instead of reaching a port or the clock.
namespace kestimar {

struct ChildCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Everything the child needs, prepared before the fork: after it, the child
// makes only async-signal-safe calls.
struct ChildLaunch {
    int program_fd = -1; // the command's executable, opened by the trap
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    std::optional<ChildCredentials> switch_to; // set when the trap runs as root
    std::optional<OwnIdMaps> own_user_maps;    // with it: the user namespace of that user alone
    sigset_t signal_mask{};                    // the trap's own, before it blocked SIGCHLD
    struct sigaction child_signal_action {};   // SIGCHLD's as the trap found it, for the command
    struct sigaction pipe_signal_action {};    // SIGPIPE's likewise: the trap ignores it
    const sock_fprog* confinement = nullptr;   // the seccomp filter, see process_confinement.hpp
    std::array<int, 3> standard{-1, -1, -1};   // the command's 0, 1 and 2 (-1: closed), see output_relay.hpp
    int report_fd = -1;                        // close-on-exec: a LaunchFailure is written here
};

enum class LaunchStep : std::uint8_t {
    standard_descriptors,
    new_session,
    sandbox,
    drop_bounding_set,
    switch_user,
    user_namespace,
    session_keyring,
    drop_capabilities,
    no_new_privileges,
    verify_unprivileged,
    tie_to_tracer,
    trace_me,
    bound_memory,
    confine,
    exec,
};

struct LaunchFailure {
    LaunchStep step = LaunchStep::exec;
    int error = 0;
};

// Never returns: becomes the command or ends the child with status 127
// after writing what went wrong to report_fd.
[[noreturn]] void launch_traced_child(const ChildLaunch& launch);

// What a failed step means for the run, for the one line the trap writes.
[[nodiscard]] std::string_view describe(LaunchStep step);

// The command's executable, found as execvp finds it (a name with a slash
// is a path; otherwise the first match on PATH) and opened by the trap, so
// that the child, once unprivileged, need not be able to reach it by its path.
struct OpenedProgram {
    int fd = -1;
    int error = 0; // errno when fd is -1
};
[[nodiscard]] OpenedProgram open_program(const char* command);

// Whether the file opens with "#!". The child runs the program through the
// descriptor the trap opened, which a script's interpreter cannot reopen.
[[nodiscard]] bool is_script(const char* path);

// Why these credentials will not do for the command (root's user or group),
// or nullopt when they will.
[[nodiscard]] std::optional<std::string_view> privileged_credentials(ChildCredentials credentials);

// The user to run as: nullopt and an error line, with the line that points
// at --help, when there is no such user or when it is root's user or group.
[[nodiscard]] std::optional<ChildCredentials> unprivileged_user(const char* name);

// Whether the trap itself holds privileges the command must not inherit.
[[nodiscard]] bool running_privileged();

} // namespace kestimar
