#pragma once

#include <string_view>

namespace kestimar {

// One line on standard error for something the kernel refused:
// "program: what: reason", and " (run as root)" after it when the refusal
// was for want of privilege, which is what a user can do something about.
void write_refusal_line(std::string_view program, std::string_view what, int errno_value);

} // namespace kestimar
