#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Runs a program to its end and keeps what it wrote: for tests that run the
// trap and the tools as processes.
namespace kestimar::testing {

struct ProcessRun {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> environment; // added to, or replacing, the test's own
    bool deny_ptrace = false; // the child's ptrace calls fail with EPERM, as in a locked-down container
};

struct ProcessResult {
    std::string out;
    std::string err;
    int exit_status = -1; // 128 + the signal when one ended it
    bool hung = false;    // still running at the helper's own bound, and killed
};

ProcessResult run_process(const ProcessRun& run);

// A process left running, its standard output on a pipe to read from.
struct StartedProcess {
    int pid = -1;
    int out_fd = -1;
};
StartedProcess start_process(const ProcessRun& run);

// Whether the process is gone, or has ended and waits only to be reaped.
bool process_has_ended(int pid);

// A tool of the build, from the directory in KESTIMAR_BIN.
std::string built_program(std::string_view name);

// Whether a user with no claim on the file or its directories may run it:
// false where the build lies below a directory closed to others.
bool runnable_by_anyone(const std::string& path);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(std::string_view text);

} // namespace kestimar::testing
