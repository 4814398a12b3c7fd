#include "trap/sandbox/output_relay.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestimar {

namespace {

constexpr std::size_t read_size = 65536;
// What is kept for a caller that takes nothing: past it the trap reads no
// more, and the command waits in its own write (its timeout still runs).
constexpr std::size_t most_kept = std::size_t{64} << 20;

// Waits until the descriptor is ready for what is asked, with no bound.
void wait_ready(int fd, short events)
{
    pollfd entry{fd, events, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
}

} // namespace

bool OutputRelay::open()
{
    null_fd_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!null_fd_.is_open()) {
        return false;
    }
    return open_stream(streams_[0], STDOUT_FILENO) && open_stream(streams_[1], STDERR_FILENO);
}

// A terminal or pipe is opened anew, non-blocking, so that the trap's writes
// never wait and the caller's own description of it is left as it was. A
// file does not block; a socket is written with MSG_DONTWAIT.
bool OutputRelay::open_stream(Stream& stream, int number)
{
    struct stat status {};
    if (::fstat(number, &status) != 0) {
        return true; // closed: the command's is closed too
    }
    std::array<int, 2> pipe{};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
        return false;
    }
    stream.from.reset(pipe[0]);
    stream.command_end.reset(pipe[1]);
    if (::fcntl(stream.from.get(), F_SETFL, O_NONBLOCK) != 0) {
        return false;
    }
    stream.to = number;
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
        return true;
    }
    if (S_ISSOCK(status.st_mode)) {
        stream.to_socket = true;
        return true;
    }
    stream.reopened_to.reset(::open(("/proc/self/fd/" + std::to_string(number)).c_str(),
                                    O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (stream.reopened_to.is_open()) {
        stream.to = stream.reopened_to.get();
    }
    return true;
}

int OutputRelay::command_descriptor(int number) const
{
    if (number == STDIN_FILENO) {
        return null_fd_.get();
    }
    return streams_.at(static_cast<std::size_t>(number - 1)).command_end.get();
}

void OutputRelay::close_command_ends()
{
    for (Stream& stream : streams_) {
        stream.command_end.reset();
    }
    null_fd_.reset();
}

bool OutputRelay::read_from(Stream& stream)
{
    std::array<char, read_size> buffer{};
    while (stream.from.is_open() && stream.pending.size() < most_kept) {
        const ssize_t got = ::read(stream.from.get(), buffer.data(), buffer.size());
        if (got > 0) {
            if (stream.error == 0) {
                stream.pending.append(buffer.data(), static_cast<std::size_t>(got));
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got == 0) {
            stream.from.reset(); // every writer has gone
        }
        return true;
    }
    return !stream.from.is_open();
}

void OutputRelay::fail(Stream& stream, int error)
{
    stream.error = error;
    stream.pending.clear();
    // The command's next write to it fails, as a write of its own would have.
    stream.from.reset();
}

void OutputRelay::write_to(Stream& stream)
{
    while (!stream.pending.empty() && stream.error == 0) {
        const ssize_t written =
            stream.to_socket
                ? ::send(stream.to, stream.pending.data(), stream.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(stream.to, stream.pending.data(), stream.pending.size());
        if (written > 0) {
            stream.pending.erase(0, static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return; // the caller takes no more now
        }
        fail(stream, written < 0 ? errno : EIO);
    }
}

void OutputRelay::take_in()
{
    for (Stream& stream : streams_) {
        read_from(stream);
    }
}

std::size_t OutputRelay::add_to_error(std::string_view text)
{
    Stream& error = streams_[1];
    error.carries_trace = true;
    if (error.to < 0) {
        error.error = EBADF;
    }
    if (error.error == 0) {
        error.pending.append(text);
        write_to(error);
    }
    return error.pending.size();
}

std::size_t OutputRelay::poll_entries(std::span<pollfd> entries) const
{
    std::size_t count = 0;
    for (const Stream& stream : streams_) {
        if (stream.from.is_open() && stream.pending.size() < most_kept && count < entries.size()) {
            entries[count++] = {stream.from.get(), POLLIN, 0};
        }
        if (!stream.pending.empty() && stream.error == 0 && count < entries.size()) {
            entries[count++] = {stream.to, POLLOUT, 0};
        }
    }
    return count;
}

void OutputRelay::serve(std::span<const pollfd> entries)
{
    for (Stream& stream : streams_) {
        for (const pollfd& entry : entries) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == stream.from.get() && entry.events == POLLIN) {
                read_from(stream);
            }
        }
        write_to(stream);
    }
}

void OutputRelay::finish()
{
    for (Stream& stream : streams_) {
        stream.command_end.reset();
        // Every writer of the run has ended, so all it wrote is in the pipe
        // now: a read that finds nothing more leaves nothing of the run's behind.
        for (;;) {
            const bool read_dry = read_from(stream);
            write_to(stream);
            if (!stream.pending.empty() && stream.error == 0) {
                wait_ready(stream.to, POLLOUT);
            } else if (read_dry) {
                break;
            }
        }
        stream.from.reset();
    }
}

int OutputRelay::output_error() const
{
    return streams_[0].error != 0 ? streams_[0].error : streams_[1].error;
}

std::string_view OutputRelay::failed_stream() const
{
    return streams_[0].error != 0 ? "standard output" : "standard error";
}

bool OutputRelay::trace_lost() const
{
    return streams_[1].carries_trace && streams_[1].error != 0;
}

} // namespace kestimar
