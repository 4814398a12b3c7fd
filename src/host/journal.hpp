#pragma once

#include <string_view>

// Lines that reach the journal carry their priority, as syslog's "<N>"
// prefix, which journald reads off and keeps as the entry's priority.
namespace kestimar {

enum class Priority : char {
    error = '3',   // the run failed
    warning = '4', // the run went through, but left something undone
    info = '6',    // the report, and what --verbose tells
    debug = '7',   // the trace
};

// Whether the descriptor is a stream to the journal: systemd names that
// stream's device and inode in JOURNAL_STREAM ("DEVICE:INODE"), and the
// descriptor must be that very file. Anything else (a terminal, a file, a
// pipe, no JOURNAL_STREAM) is not.
[[nodiscard]] bool is_journal_stream(int fd);

// "<N>", for a line to the journal at that priority.
[[nodiscard]] std::string_view journal_prefix(Priority priority);

} // namespace kestimar
