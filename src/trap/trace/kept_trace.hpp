#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "edge/trace.hpp"
#include "trap/sandbox/output_relay.hpp"
#include "trap/unique_fd.hpp"

// The trap's trace, kept where the command cannot touch it. With --trace
// the lines join the trap's standard error through the relay, each after
// all the command wrote before it. With --trace-file FILE is opened at the
// start as the caller's shell opens it for ">FILE": by the kernel's own walk
// of the path, with the rights of whoever runs the trap, created or emptied,
// so that links, sticky folders and other users' files count just as they
// do there, and no earlier trace is left to pass for this run's. Each line
// is then written as it comes, and every write is checked. The command
// cannot reach FILE: it holds no descriptor of it, and every mount it sees
// is read-only or a fresh one of its own.
//
// Lines that a reader does not take (a pipe, a terminal, a standard error
// that takes no more) wait in memory up to most_trace_waiting bytes; past
// that, or when a write fails, the run ends with one line and status 1.
namespace kestimar {

inline constexpr std::size_t most_trace_waiting = std::size_t{1} << 20;

class KeptTrace final : public TraceStore {
public:
    // Where the options send the trace; nullopt, after a line on standard
    // error, when the file cannot be opened.
    [[nodiscard]] static std::optional<KeptTrace> open(bool trace, const char* trace_file,
                                                       OutputRelay& relay);

    KeptTrace(KeptTrace&& other) noexcept = default;
    KeptTrace& operator=(KeptTrace&&) = delete;
    KeptTrace(const KeptTrace&) = delete;
    KeptTrace& operator=(const KeptTrace&) = delete;
    ~KeptTrace() = default;

    [[nodiscard]] TraceSink sink() { return on_ ? TraceSink{*this} : TraceSink{}; }

    void keep(std::string_view line) override;

    // Why the run cannot go on: a write of the file failed, or the lines
    // waiting passed the bound. Given once; nullopt while all is well.
    [[nodiscard]] std::optional<std::string> take_failure();

    // Once the run has ended: what still waits for the file's reader,
    // written. True when all of it is, else false after a line on standard
    // error (none when the failure was given already).
    [[nodiscard]] bool write_rest();

private:
    explicit KeptTrace(OutputRelay& relay) : relay_(&relay) {}

    void write_waiting();
    void fail(int error);

    OutputRelay* relay_;
    bool on_ = false;
    bool to_standard_error_ = false;
    std::string path_; // as given, for messages
    UniqueFd fd_;      // the file, as opened at the start
    std::string waiting_;
    int error_ = 0;           // errno of a failed write
    bool past_bound_ = false; // more than most_trace_waiting bytes were waiting
    bool failure_given_ = false;
};

} // namespace kestimar
