#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Runs the project's programs as processes and keeps what they wrote, for
// tests that check a tool as a user sees it.
namespace kestimar::testing {

struct ProcessRun {
    std::vector<std::string> argv;                                // argv[0] is the program's path
    std::vector<std::pair<std::string, std::string>> environment; // added to, or replacing, the test's own
    const char* output_file = nullptr; // standard output goes there instead of to the result (/dev/full)
    int program_fd = -1;               // run this open file instead of argv[0]'s path
    // Runs in the child just before the program starts; when it says false
    // the program is not started and the child ends with not_started.
    std::function<bool()> prepare_child;
};

inline constexpr int not_started = 125;

struct ProcessResult {
    std::string standard_output;
    std::string standard_error;
    int exit_status = -1; // 128 + the signal when one ended it
    bool hung = false;    // still running at the helper's own bound, and killed
};

ProcessResult run_process(const ProcessRun& run);
ProcessResult run_process(const std::vector<std::string>& argv, const char* output_file = nullptr);

// A process left running, its standard output and error on pipes to read from.
struct StartedProcess {
    int pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};
StartedProcess start_process(const ProcessRun& run);

// Whether the process is gone, or has ended and waits only to be reaped.
bool process_has_ended(int pid);

// A program of the build, from the directory CTest puts in KESTIMAR_BIN.
std::string built_program(std::string_view name);

// kestimar or kestimar-sim as built for the processor a test is run for:
// from KESTIMAR_PROGRAM_BIN (the 64-bit programs, or the 32-bit x86 ones),
// else from KESTIMAR_BIN.
std::string program_under_test(std::string_view name);

// Whether a user with no claim on the file or its directories may run it:
// false where the build lies below a directory closed to others.
bool runnable_by_anyone(const std::string& path);

// A directory of its own under /tmp that anyone may enter, removed with
// what is in it when the object goes. Where none can be made it throws, and
// the test fails: a path built on an empty one would name a file in /.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A file's whole content; empty when it cannot be read.
std::string file_content(const std::string& path);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(std::string_view text);

} // namespace kestimar::testing
