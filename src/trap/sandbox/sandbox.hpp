#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "trap/unique_fd.hpp"

// The sandbox the command runs in, built from namespaces so that what it
// cannot reach is out of its sight rather than refused call by call:
//
// - A PID namespace of its own, made by the trap before it starts anything:
//   the first process started in it is a do-nothing init (pid 1), the command
//   the second (pid 2), a child of the trap, which stays outside. The command
//   sees no pid but those two, so it can ptrace, signal or prlimit no process
//   outside its run: not the trap, not another trap's command, not any other
//   process of its user. When the init ends (at the end of the run, or with
//   the trap, as the pipe it waits on closes), the kernel kills all that is left
//   in the namespace. The command is not pid 1 itself, which the kernel
//   shields from its own signals.
// - Run as an ordinary user, the trap first makes a user namespace that maps
//   its own user alone, as any user may: that is what lets it make the other
//   namespaces. The command runs as that same user, with no capability.
// - Run as root, the trap needs no user namespace for itself. The command
//   gets a user id of its own for the run (run_user.hpp), or the one --user
//   names, and in its child, once it is that user, a user namespace that maps
//   that id alone: its user keyring, and all else the kernel keeps per user
//   and namespace, is the run's own and ends with it.
// - In the command's child, before it gives up its privileges: a mount
//   namespace whose mounts are all made read-only, with a /proc of the new
//   PID namespace, a devpts of its own (no terminal of the caller's is there)
//   and empty temporary folders (/tmp, /var/tmp, /dev/shm); an IPC namespace
//   (no shared memory, semaphores or message queues of anyone else); a
//   network namespace (no network, no abstract socket of the machine); and a
//   new session keyring, so that no key of the caller's is the command's.
//
// If the kernel refuses any of this, the trap says why in one line and runs
// nothing: it never gives a weaker proof silently.
namespace kestimar {

// A user namespace's maps of one user and group id to themselves, as text
// made before a fork, for a child that may not allocate.
class OwnIdMaps {
public:
    OwnIdMaps(uid_t uid, gid_t gid);
    [[nodiscard]] std::string_view uid_map() const { return {uid_map_.data(), uid_length_}; }
    [[nodiscard]] std::string_view gid_map() const { return {gid_map_.data(), gid_length_}; }

private:
    static constexpr std::size_t map_room = 48;
    std::array<char, map_room> uid_map_{};
    std::array<char, map_room> gid_map_{};
    std::size_t uid_length_ = 0;
    std::size_t gid_length_ = 0;
};

// A new user namespace for the calling process, mapping its own user and
// group ids alone (as any user may, with setgroups denied): what the kernel
// keeps per user and namespace, such as the user keyring, is then this
// namespace's, and ends with it. Async-signal-safe; false and errno when the
// kernel refuses. The process is left not dumpable.
[[nodiscard]] bool enter_own_user_namespace(const OwnIdMaps& maps);

// In the trap, before the command starts: the user namespace when the trap
// is not root, then the PID namespace its children go into. An error line's
// text (without the program's name) when the kernel refuses.
[[nodiscard]] std::optional<std::string> enter_run_namespaces(bool as_root);

// The PID namespace's init: a child of the trap that does nothing until the
// trap closes hold_fd (or ends) or kills it.
struct NamespaceInit {
    pid_t pid = -1; // -1 and errno when it could not be started
    UniqueFd hold_fd;
};
[[nodiscard]] NamespaceInit start_namespace_init();

// Kills the init and so whatever is left in the namespace, and reaps it.
void end_namespace(NamespaceInit& init);

// In the command's child, still privileged: its own mount, IPC and network
// namespaces. Async-signal-safe; false and errno when the kernel refuses.
[[nodiscard]] bool isolate_child();

// In the command's child, once it is its final user: a new session keyring.
[[nodiscard]] bool join_new_session_keyring();

} // namespace kestimar
