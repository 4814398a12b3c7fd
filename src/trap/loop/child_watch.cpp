/*
 * Waits for a traced child by alternating a non-blocking waitpid with a ppoll over the signal
 * descriptor and the relay's entries. The child is looked at before the deadline, so a change
 * already there wins over a timeout. Ready output is served between looks, and the timed pause
 * serves it without looking at the child.
 */
#include "trap/loop/child_watch.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <span>

namespace kestimar {

namespace {

timespec timespec_of(Clock::duration duration)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    // The remainder after whole seconds stays below one second, as ppoll demands: 1.5 s gives 1
    // and 500000000.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

} // namespace

Waited ChildWatch::next(pid_t child, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(child, &status, WNOHANG | __WALL);
        if (waited == child) {
            return {false, status, 0};
        }
        if (waited < 0 && errno != EINTR) {
            return {false, 0, errno};
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return {true, 0, 0};
        }
        std::array<pollfd, max_relay_entries + 1> entries{};
        entries[0] = {signal_fd_, POLLIN, 0};
        const std::size_t count = 1 + relay_.poll_entries(std::span{entries}.subspan(1));
        const timespec timeout = timespec_of(left);
        if (::ppoll(entries.data(), count, &timeout, nullptr) > 0) {
            drain_signals();
            relay_.serve(std::span{entries}.first(count));
        }
    }
}

// Polls once, so it returns early when output is ready; the duration is an upper bound.
void ChildWatch::pause(Clock::duration duration)
{
    std::array<pollfd, max_relay_entries> entries{};
    const std::size_t count = relay_.poll_entries(entries);
    const timespec timeout = timespec_of(duration);
    if (::ppoll(entries.data(), count, &timeout, nullptr) > 0) {
        relay_.serve(std::span{entries}.first(count));
    }
}

// Needs a non-blocking descriptor, since the loop ends on a read that finds nothing. A signal left
// unread would make the next ppoll return at once.
void ChildWatch::drain_signals() const
{
    signalfd_siginfo info{};
    while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
    }
}

} // namespace kestimar
