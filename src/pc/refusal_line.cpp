#include "pc/refusal_line.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "host/standard_error.hpp"

namespace kestimar {

namespace {

constexpr unsigned bits_per_word = 32;

} // namespace

Standing standing_for(const Capability& capability)
{
    const bool root = ::geteuid() == 0;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    // No C library wrapper without libcap: the call is made raw.
    if (::syscall(SYS_capget, &header, sets.data()) != 0) {
        return root ? Standing::privileged : Standing::unprivileged;
    }
    const auto number = static_cast<unsigned>(capability.number);
    const bool held = (sets[number / bits_per_word].effective >> (number % bits_per_word) & 1U) != 0;
    if (held) {
        return Standing::privileged;
    }
    return root ? Standing::root_without_capability : Standing::unprivileged;
}

void write_refusal_line(std::string_view program, std::string_view what, int errno_value,
                        const Capability& capability, Standing standing)
{
    const std::string_view reason = std::strerror(errno_value);
    // A kernel that lacks the call altogether (ENOSYS) refuses root too, so
    // only a refusal for want of privilege gets a hint.
    if (errno_value != EPERM || standing == Standing::privileged) {
        write_error_line(program, {what, ": ", reason});
    } else if (standing == Standing::unprivileged) {
        write_error_line(program, {what, ": ", reason, " (run as root)"});
    } else {
        write_error_line(program,
                         {what, ": ", reason, " (running as root, but without ", capability.name, ")"});
    }
}

void write_refusal_line(std::string_view program, std::string_view what, int errno_value,
                        const Capability& capability)
{
    write_refusal_line(program, what, errno_value, capability, standing_for(capability));
}

} // namespace kestimar
