#pragma once

#include <linux/filter.h>
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "trap/sandbox/command_user.hpp"
#include "trap/sandbox/sandbox.hpp"

// The traced child, from the fork to the command: it gives up every
// privilege it has, asks to be traced and only then becomes the command.
// What the trap fails to catch thus fails in the kernel, for want of
// permission, instead of reaching a port or the clock.
namespace kestimar {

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

// Which step of the launch failed (its place in the launch's list of
// steps) and the errno value it failed with, as the child writes it.
struct LaunchFailure {
    std::uint8_t step = 0;
    int error = 0;
};

// Never returns: becomes the command or ends the child with status 127
// after writing what went wrong to report_fd.
[[noreturn]] void launch_traced_child(const ChildLaunch& launch);

// What a failed step means for the run, for the one line the trap writes.
[[nodiscard]] std::string_view describe(LaunchFailure failure);

// Whether the step is one of running the command itself, whose line names
// the command; any other's line gives the error alone.
[[nodiscard]] bool names_the_command(LaunchFailure failure);

} // namespace kestimar
