#pragma once

#include <linux/capability.h>

#include <cstdint>
#include <string_view>

namespace kestimar {

// A capability the kernel wants for a call, by its number and its name.
struct Capability {
    int number;
    std::string_view name;
};

inline constexpr Capability port_capability{CAP_SYS_RAWIO, "CAP_SYS_RAWIO"};
inline constexpr Capability clock_capability{CAP_SYS_TIME, "CAP_SYS_TIME"};

// Where the process stood, for a call that needs a capability.
enum class Standing : std::uint8_t {
    unprivileged,            // not root, and without the capability
    root_without_capability, // root, but the capability is not in its effective set
    privileged,              // holds the capability (or is root and cannot tell)
};

// The calling process's standing: root by its effective user id, the
// capability by its effective set as capget(2) gives it.
[[nodiscard]] Standing standing_for(const Capability& capability);

// One line on standard error for something the kernel refused:
// "program: what: reason", and after it, when the refusal was for want of
// privilege (EPERM), what the process lacked: " (run as root)" for a user,
// " (running as root, but without CAP_...)" for root without the capability.
// Nothing is added when it held the capability, for then something else
// refused it.
void write_refusal_line(std::string_view program, std::string_view what, int errno_value,
                        const Capability& capability, Standing standing);

// The same for the calling process as it stands now.
void write_refusal_line(std::string_view program, std::string_view what, int errno_value,
                        const Capability& capability);

} // namespace kestimar
