#pragma once

#include <optional>

#include "com/processor.hpp"
#include "com/run_bounds.hpp"
#include "sim/sim_card.hpp"

namespace kestimar {

inline constexpr std::string_view com_program = "kestimar-com";

struct ComOptions {
    CardSettings card;
    bool trace = false;
    const char* trace_file = nullptr; // --trace-file: the trace goes there, not to standard error
    // What the program's FLAGS test finds: an 8086, 80186 or 80286 answers as
    // those do, and is held to their instructions.
    Processor processor = Processor::i80386;
    RunBounds bounds; // --instruction-limit, --time-limit
    const char* program_file = nullptr;
    std::optional<int> exit_now; // set after --help, --version or a bad option
};

// kestimar-com [OPTION]... FILE.COM
ComOptions parse_com_options(int argc, char** argv);

} // namespace kestimar
