#include "pc/refusal_line.hpp"

#include <cerrno>
#include <cstring>

#include "host/standard_error.hpp"

namespace kestimar {

void write_refusal_line(std::string_view program, std::string_view what, int errno_value)
{
    // Without the capability, root is who may do it; a kernel that lacks the
    // call altogether (ENOSYS) refuses root too, so no hint is given then.
    const std::string_view hint = errno_value == EPERM ? " (run as root)" : "";
    write_error_line(program, {what, ": ", std::strerror(errno_value), hint});
}

} // namespace kestimar
