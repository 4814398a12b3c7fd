#pragma once

#include <linux/filter.h>

#include <vector>

// The command may start no process or thread. The trap refuses such a call at
// its entry stop, before the kernel runs it, and ends the run saying so. This
// filter is the guarantee under that: installed in the child just before it
// becomes the command, it is inherited across exec, cannot be removed, and
// kills the command (SIGSYS, the whole process) at any call that would start
// another, whatever flags it carries (CLONE_UNTRACED included), and at any
// call of a convention the trap does not follow. Nothing the command starts
// can thus outlive the trap: there is nothing but the command, and the
// command dies with the trap (PTRACE_O_EXITKILL), at its end and at its timeout.
namespace kestimar {

// A seccomp program made from the followed system call tables.
[[nodiscard]] std::vector<sock_filter> process_creation_filter();

} // namespace kestimar
