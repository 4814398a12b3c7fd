#pragma once

#include "trap/trap_options.hpp"

namespace kestimar {

// Runs the command of the options under ptrace against a simulated card
// made from the options, to its end or to the timeout. Returns the trap's
// exit status: the command's own, 128 + the signal that ended it, or
// exit_failed when the trap could not run it to its end (said in one line).
[[nodiscard]] int run_trapped(const TrapOptions& options);

} // namespace kestimar
