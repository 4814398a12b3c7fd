/*
 * Sends trace lines either through the relay to standard error or through a buffer to a file of
 * its own. The place is settled at opening; after that each line is kept as it comes, and a
 * failure is only recorded. The caller has to ask for it with take_failure, and to call write_rest
 * at the end to empty the buffer.
 */
#include "trap/trace/kept_trace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/standard_error.hpp"
#include "trap/trap_options.hpp"

namespace kestimar {

namespace {

// As a shell creates a file for ">": the caller's umask takes from it.
constexpr mode_t as_a_shell_creates = 0666;

std::string bound_text()
{
    return std::to_string(most_trace_waiting >> 20) + " MiB";
}

} // namespace

std::optional<KeptTrace> KeptTrace::open(bool trace, const char* trace_file, OutputRelay& relay)
{
    KeptTrace kept{relay};
    if (trace_file == nullptr) {
        kept.on_ = trace;
        // In this mode fd_ stays closed and waiting_ stays empty, so write_rest has nothing to
        // write itself.
        kept.to_standard_error_ = true;
        return kept;
    }
    kept.on_ = true;
    kept.path_ = trace_file;
    // O_NONBLOCK is left out here and set only afterwards: with it, opening a FIFO that has no
    // reader would fail with ENXIO instead of waiting for one.
    kept.fd_.reset(
        ::open(trace_file, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY, as_a_shell_creates));
    if (!kept.fd_.is_open()) {
        write_error_line(trap_program, "cannot open the trace file '" + kept.path_ + "'", errno);
        return std::nullopt;
    }
    // A file never makes a write wait; a pipe or a terminal may, and what
    // it does not take then waits here, so that the trap never does.
    struct stat status {};
    if (::fstat(kept.fd_.get(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        const int flags = ::fcntl(kept.fd_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(kept.fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
            write_error_line(trap_program, "cannot open the trace file '" + kept.path_ + "'", errno);
            return std::nullopt;
        }
    }
    return kept;
}

void KeptTrace::keep(std::string_view line)
{
    if (to_standard_error_) {
        relay_->take_in();
        if (relay_->add_to_error(line) > most_trace_waiting) {
            past_bound_ = true;
        }
        return;
    }
    // After a failure later lines are dropped, so the file never resumes with a gap in it.
    if (error_ != 0 || past_bound_) {
        return;
    }
    waiting_.append(line);
    write_waiting();
    // Tested after the write, so only what the reader left behind counts; exactly 1 MiB is still
    // within the bound.
    if (waiting_.size() > most_trace_waiting) {
        past_bound_ = true;
    }
}

void KeptTrace::write_waiting()
{
    while (!waiting_.empty() && error_ == 0) {
        const ssize_t written = ::write(fd_.get(), waiting_.data(), waiting_.size());
        if (written > 0) {
            // A write may take part of the buffer: of 100 bytes with 60 written, the last 40 stay
            // for the next turn.
            waiting_.erase(0, static_cast<std::size_t>(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the reader takes no more now
        } else if (written == 0 || errno != EINTR) {
            // A write of 0 bytes sets no errno, so it is recorded as EIO rather than tried for
            // ever. EINTR reaches neither branch and the loop tries again.
            fail(written < 0 ? errno : EIO);
        }
    }
}

void KeptTrace::fail(int error)
{
    error_ = error;
    // Emptying the buffer also ends the loops in write_waiting and write_rest.
    waiting_.clear();
}

std::optional<std::string> KeptTrace::take_failure()
{
    if (failure_given_ || (error_ == 0 && !past_bound_)) {
        return std::nullopt;
    }
    failure_given_ = true;
    if (error_ != 0) {
        return "cannot write the trace file '" + path_ + "': " + std::strerror(error_);
    }
    const std::string reader = to_standard_error_ ? "standard error" : "the trace file '" + path_ + "'";
    return "more than " + bound_text() + " of trace waited for " + reader +
           ", which takes no more; the run was ended";
}

bool KeptTrace::write_rest()
{
    while (!waiting_.empty() && error_ == 0) {
        write_waiting();
        // The wait has no time limit: it lasts until the descriptor is ready, reports an error or
        // a signal interrupts it.
        pollfd entry{fd_.get(), POLLOUT, 0};
        if (!waiting_.empty() && ::poll(&entry, 1, -1) < 0 && errno != EINTR) {
            fail(errno);
        }
    }
    if (const auto failure = take_failure()) {
        write_error_line(trap_program, *failure);
        return false;
    }
    // Still false when take_failure had given its message earlier, as the error and the passed
    // bound stay recorded.
    return error_ == 0 && !past_bound_;
}

} // namespace kestimar
