#pragma once

#include <sys/types.h>

#include "trap/loop/child_watch.hpp"
#include "trap/trace/kept_trace.hpp"
#include "trap/trap_options.hpp"

namespace kestimar {

// Traces the launched child, which becomes the command of the options, to
// its end or to the timeout, against a simulated card made from the options:
// its port instructions and clock calls are answered here, its trace lines go
// to trace. launch_report_fd is the read end on which the child reports a
// failed launch step. Returns the trap's exit status: the command's own,
// 128 + the signal that ended it, or exit_failed when the trap could not run
// it to its end (said in one line).
[[nodiscard]] int trace_command(pid_t child, const TrapOptions& options, KeptTrace& trace,
                                int launch_report_fd, ChildWatch& watch);

} // namespace kestimar
