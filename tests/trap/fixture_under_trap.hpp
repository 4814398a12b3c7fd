#pragma once

// Running the trap fixture (tests/trap/trap_fixture.cpp) under kestimar-trap,
// and watching the processes of a run: what the trap's process tests share.
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace kestimar::testing {

inline const std::string trap = built_program("kestimar-trap");

inline const std::string fixture = built_program("trap_fixture");

inline ProcessResult run_trap(std::vector<std::string> trap_arguments,
                              std::vector<std::string> fixture_arguments)
{
    ProcessRun run;
    run.argv.push_back(trap);
    run.argv.insert(run.argv.end(), trap_arguments.begin(), trap_arguments.end());
    run.argv.push_back("--");
    run.argv.push_back(fixture);
    run.argv.insert(run.argv.end(), fixture_arguments.begin(), fixture_arguments.end());
    return run_process(run);
}

inline bool running_as_root()
{
    return geteuid() == 0;
}

// The command a running trap traces, by its pid outside the sandbox: of the
// trap's children (the sandbox's init and the command), the one that is
// pid 2 in its own PID namespace, or one in no namespace of its own. 0 when
// there is none yet.
inline pid_t command_of(pid_t trap_pid)
{
    const std::string task = "/proc/" + std::to_string(trap_pid) + "/task/" + std::to_string(trap_pid);
    std::ifstream children{task + "/children"};
    for (pid_t child = 0; children >> child;) {
        std::ifstream status{"/proc/" + std::to_string(child) + "/status"};
        for (std::string line; std::getline(status, line);) {
            const bool in_no_namespace = line.find('\t') == line.rfind('\t');
            if (line.starts_with("NSpid:") && (line.ends_with("\t2") || in_no_namespace)) {
                return child;
            }
        }
    }
    return 0;
}

// Reads a started process's standard output up to the first line that holds the text.
inline std::string read_until(int fd, std::string_view text)
{
    std::string got;
    char character = 0;
    while (got.find(text) == std::string::npos && read(fd, &character, 1) == 1) {
        got.push_back(character);
    }
    return got;
}

inline std::string read_all(int fd)
{
    std::string got;
    std::array<char, 65536> buffer{};
    for (ssize_t length = 0; (length = read(fd, buffer.data(), buffer.size())) > 0;) {
        got.append(buffer.data(), static_cast<std::size_t>(length));
    }
    return got;
}

// Waits, with a bound far past any run's, until the process has ended.
inline bool ends_within_a_minute(pid_t pid)
{
    for (int look = 0; look < 6000; ++look) {
        if (process_has_ended(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
}

inline std::vector<std::string> unprivileged(std::vector<std::string> argv)
{
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=65534",   "--regid=65534",
                                     "--clear-groups",   "--inh-caps=-all", "--bounding-set=-all"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

inline long long number_after(const std::string& text, std::string_view label)
{
    const auto at = text.find(label);
    long long value = -1;
    if (at != std::string::npos) {
        const char* start = text.data() + at + label.size();
        std::from_chars(start, text.data() + text.size(), value);
    }
    return value;
}

// The trap as a user without privilege runs it: directly when the tests run
// so, through setpriv from a root shell. nullopt where setpriv cannot reach
// the build.
inline std::optional<ProcessResult> run_trap_unprivileged(std::vector<std::string> argv)
{
    if (running_as_root() && (!runnable_by_anyone(trap) || !runnable_by_anyone(fixture))) {
        return std::nullopt;
    }
    argv.insert(argv.begin(), trap);
    ProcessRun run;
    run.argv = running_as_root() ? unprivileged(argv) : argv;
    return run_process(run);
}

} // namespace kestimar::testing
