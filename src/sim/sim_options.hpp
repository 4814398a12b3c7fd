#pragma once

#include <optional>

#include "sim/sim_card.hpp"

namespace kestimar {

struct SimOptions {
    CardSettings card;
    bool trace = false;
    bool verbose = false; // what the run finds, in words, on standard error
    const char* trace_file = nullptr;
    std::optional<int> exit_now; // set after --help, --version or a bad option
};

SimOptions parse_sim_options(int argc, char** argv);

} // namespace kestimar
