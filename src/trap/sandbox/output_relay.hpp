#pragma once

#include <poll.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "trap/unique_fd.hpp"

// The command holds no descriptor of the caller's: its standard input is
// /dev/null, and its standard output and error are pipes whose other ends
// the trap reads, writing every byte on to its own standard output and
// error as it came. So no request of the command's reaches the caller's
// terminal, and none of its own writes can make the trap wait: they go out
// only as fast as the caller takes them, through descriptors opened anew
// for the trap without blocking, and what waits meanwhile is kept. The run's
// --timeout thus holds whatever the terminal does.

namespace kestimar {

class OutputRelay {
public:
    OutputRelay() = default;
    ~OutputRelay() = default;
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // The pipes and the trap's own ends; false and errno when they cannot be made.
    [[nodiscard]] bool open();

    // The descriptor the command gets as 0, 1 or 2: -1 where the trap's own
    // is closed, which the command's then is as well.
    [[nodiscard]] int command_descriptor(int number) const;

    // In the trap once the command is started: the command's ends are its own.
    void close_command_ends();

    // Takes in, without waiting, what the command has written so far.
    void take_in();

    // The trap's own text on standard error, after all the command wrote
    // before it; what then waits there for the caller, in bytes.
    std::size_t add_to_error(std::string_view text);

    // The descriptors to wait on, and what to do when they are ready.
    [[nodiscard]] std::size_t poll_entries(std::span<pollfd> entries) const;
    void serve(std::span<const pollfd> entries);

    // After the command and all it started have ended: the rest of what
    // they wrote, as fast as the caller takes it. A process outside the run
    // that holds a pipe of the command's (handed to it, or opened through
    // /proc) keeps the trap no longer: once what is in the pipes is taken,
    // the trap reads no more.
    void finish();

    // A failed write of the trap's standard output or error: errno, or 0;
    // whether trace lines were on the stream that failed.
    [[nodiscard]] int output_error() const;
    [[nodiscard]] std::string_view failed_stream() const;
    [[nodiscard]] bool trace_lost() const;

private:
    struct Stream {
        UniqueFd from;        // the trap's end of the command's pipe, non-blocking
        UniqueFd command_end; // the command's end
        int to = -1;          // where the bytes go
        UniqueFd reopened_to; // to, when it was opened anew for the relay
        bool to_socket = false;
        std::string pending;
        bool carries_trace = false;
        int error = 0;
    };

    static bool open_stream(Stream& stream, int number);
    // Whether it took all there was: the pipe is empty now, or closed.
    static bool read_from(Stream& stream);
    static void write_to(Stream& stream);
    static void fail(Stream& stream, int error);

    std::array<Stream, 2> streams_{}; // standard output, standard error
    UniqueFd null_fd_;
};

} // namespace kestimar
