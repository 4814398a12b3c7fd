#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

// Who the command runs as, chosen on the trap's side before the launch.
namespace kestimar {

struct ChildCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Why these credentials will not do for the command (root's user or group),
// or nullopt when they will.
[[nodiscard]] std::optional<std::string_view> privileged_credentials(ChildCredentials credentials);

// The user to run as: nullopt and an error line, with the line that points
// at --help, when there is no such user or when it is root's user or group.
[[nodiscard]] std::optional<ChildCredentials> unprivileged_user(const char* name);

// Whether the real, effective or saved user id of this process is root;
// when they cannot be read, the answer is taken to be yes. Async-signal-safe:
// the launched child asks it too.
[[nodiscard]] bool holds_a_root_id();

// Whether the trap itself holds privileges the command must not inherit.
[[nodiscard]] bool running_privileged();

} // namespace kestimar
