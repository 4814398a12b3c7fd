#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/trace.hpp"
#include "trap/output_relay.hpp"

// The trap's trace, kept where the command cannot touch it. With --trace
// the lines join the trap's standard error through the relay, each after
// all the command wrote before it. With --trace-file they are kept by the
// trap and written once the command and all it started have ended: into a
// new file made in the folder opened at the start, which then replaces FILE
// in one step. Whatever the command did to FILE meanwhile, by its path or
// otherwise, is replaced, and no stale tail of an earlier trace is left.
// A FILE that is no plain file (a pipe, a device) is opened at the start
// and written at the end. Every write is checked.
namespace kestimar {

class KeptTrace final : public TraceStore {
public:
    // Where the options send the trace; nullopt, after a line on standard
    // error, when the file's folder cannot be opened or written.
    [[nodiscard]] static std::optional<KeptTrace> open(bool trace, const char* trace_file,
                                                       OutputRelay& relay);

    KeptTrace(KeptTrace&& other) noexcept;
    KeptTrace& operator=(KeptTrace&&) = delete;
    KeptTrace(const KeptTrace&) = delete;
    KeptTrace& operator=(const KeptTrace&) = delete;
    ~KeptTrace();

    [[nodiscard]] TraceSink sink() { return on_ ? TraceSink{*this} : TraceSink{}; }

    void keep(std::string_view line) override;

    // Writes the file of --trace-file, once the run has ended: true when it
    // is written, else false after a line on standard error.
    [[nodiscard]] bool write_file();

private:
    explicit KeptTrace(OutputRelay& relay) : relay_(&relay) {}

    OutputRelay* relay_;
    bool on_ = false;
    bool to_standard_error_ = false;
    std::string path_;   // as given, for messages
    int folder_fd_ = -1; // the folder that holds the file
    std::string name_;   // the file's name in it
    int direct_fd_ = -1; // a file that is no plain file, written as it is
    std::string text_;
};

} // namespace kestimar
