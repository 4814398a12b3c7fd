#pragma once

#include <optional>

#include "com/dos_model.hpp"
#include "com/processor.hpp"
#include "com/run_bounds.hpp"
#include "sim/sim_card.hpp"

namespace kestimar {

inline constexpr std::string_view com_program = "kestimar-com";

struct ComOptions {
    CardSettings card;
    bool trace = false;
    const char* trace_file = nullptr; // --trace-file: the trace goes there, not to standard error
    bool trace_dos_calls = false;     // --trace-dos: a line of the trace for every DOS call
    bool trace_dos_stack = false;     // --trace-stack: a line for DOS's use of the stack at each call
    DosModel dos;                     // the DOS the program meets
    // What the program's FLAGS test finds: an 8086, 80186 or 80286 answers as
    // those do, and is held to their instructions.
    Processor processor = Processor::i80386;
    RunBounds bounds; // --instruction-limit, --time-limit
    const char* program_file = nullptr;
    std::optional<int> exit_now; // set after --help, --version or a bad option

    // Whether there is a trace to write at all.
    [[nodiscard]] bool traces() const { return trace || trace_dos_calls || trace_dos_stack; }
};

// kestimar-com [OPTION]... FILE.COM
ComOptions parse_com_options(int argc, char** argv);

} // namespace kestimar
