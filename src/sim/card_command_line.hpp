#pragma once

#include <getopt.h>

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "edge/command_line_texts.hpp"
#include "sim/sim_card.hpp"

namespace kestimar {

// A tool that runs something against a simulated card, as its command line sees it.
struct CardTool {
    std::string_view name;      // "kestimar-sim"
    std::string_view usage;     // --help's text before the card options
    std::string_view more_help; // and after them: --trace, --trace-file, --help, --version and its own
    // The tool's options besides the card options, --trace, --trace-file, --help and --version.
    std::span<const option> own_options;
    // Takes one of them; says why and answers false when its value will not do.
    std::function<bool(int code, const char* value)> take_own;
    // The options end at the first word that is not one (the rest is a command).
    bool stop_at_first_operand = false;
    // The short options it takes, as getopt spells them: "hV" for -h and -V
    // (--help and --version), and the characters of its own that take_own gets.
    std::string_view short_options = "";
};

struct CardCommandLine {
    CardSettings card;
    bool trace = false;
    const char* trace_file = nullptr; // --trace-file: the trace goes there, not to standard error
    int first_operand = 0;            // index in argv of the first word after the options
    std::optional<int> exit_now;      // set after --help, --version or a bad option
};

// The card is as the options make it, its date and time the host's local ones
// now where --date or --time does not give them.
CardCommandLine parse_card_command_line(int argc, char** argv, const CardTool& tool);

// One line saying what is wrong, one pointing at --help; the usage exit status.
int usage_error(const CardTool& tool, std::string_view message);

} // namespace kestimar
