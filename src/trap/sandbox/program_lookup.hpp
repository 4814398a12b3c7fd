#pragma once

#include "trap/unique_fd.hpp"

// The command's executable, looked up and opened on the trap's side before
// the launch.
namespace kestimar {

// The command's executable, found as execvp finds it (a name with a slash
// is a path; otherwise the first match on PATH) and opened by the trap, so
// that the child, once unprivileged, need not be able to reach it by its path.
struct OpenedProgram {
    UniqueFd fd;
    int error = 0; // errno when fd is not open
};
[[nodiscard]] OpenedProgram open_program(const char* command);

// Whether the file opens with "#!". The child runs the program through the
// descriptor the trap opened, which a script's interpreter cannot reopen.
[[nodiscard]] bool is_script(const char* path);

} // namespace kestimar
