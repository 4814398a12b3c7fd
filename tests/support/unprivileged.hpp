#pragma once

#include <sys/types.h>

// A child process that can neither reach an I/O port nor change the clock,
// for tests that run real port or clock calls: the kernel refuses them.
namespace kestimar::testing {

inline constexpr uid_t nobody = 65534;

// True once the calling process has no user or group id 0 and no capability.
bool is_unprivileged();

// Whether the capability is in the calling process's effective set, as
// /proc/self/status shows it (apart from capget, which the programs use).
bool shown_as_effective(int capability);

// In a child: drops to uid and gid 65534 when root, keeps no capability and
// gains none at exec, then checks that it worked. False when it did not, and
// then nothing that needs the drop may run.
bool drop_privileges();

} // namespace kestimar::testing
