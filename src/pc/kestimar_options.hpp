#pragma once

#include <optional>
#include <string_view>

namespace kestimar {

inline constexpr std::string_view kestimar_program = "kestimar";

struct KestimarOptions {
    bool show = false;    // read the card and print the report; set nothing
    bool trace = false;   // port accesses and clock settings on standard error
    bool verbose = false; // what the run finds, in words, on standard error
    // Set after --help, --version or a bad option or argument: the run is not
    // made, and nothing has touched a port or the clock.
    std::optional<int> exit_now;
};

// Reads kestimar's command line. Writes nothing for a plain run; the help or
// the version on standard output; one line and a pointer at --help on
// standard error for anything else.
KestimarOptions parse_kestimar_options(int argc, char** argv);

} // namespace kestimar
