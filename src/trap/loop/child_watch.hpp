#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

#include "trap/sandbox/output_relay.hpp"

// How the trap waits for the command: for its next change of state (a
// ptrace stop, its end) or its deadline, relaying its output meanwhile.
// SIGCHLD stays blocked and comes through a signalfd: a change that comes
// between the look and the wait is pending there and ends the wait at once,
// so none is missed and none is polled for.
namespace kestimar {

using Clock = std::chrono::steady_clock;

struct Waited {
    bool timed_out = false;
    int status = 0; // as waitpid gives it
    int error = 0;  // errno of a failed waitpid
};

class ChildWatch {
public:
    ChildWatch(int child_signal_fd, OutputRelay& relay) : signal_fd_(child_signal_fd), relay_(relay) {}

    // The next change of the child's state, or the deadline.
    [[nodiscard]] Waited next(pid_t child, Clock::time_point deadline);

    // Relays output for a while, whatever the child does.
    void pause(Clock::duration duration);

    [[nodiscard]] OutputRelay& relay() const { return relay_; }

private:
    void drain_signals() const;

    static constexpr std::size_t max_relay_entries = 4;
    int signal_fd_;
    OutputRelay& relay_;
};

} // namespace kestimar
