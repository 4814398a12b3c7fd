#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "sim/sim_card.hpp"

namespace kestimar {

inline constexpr std::string_view trap_program = "kestimar-trap";
inline constexpr std::chrono::milliseconds default_timeout{5000};

struct TrapOptions {
    CardSettings card;
    bool trace = false;
    const char* trace_file = nullptr; // opened by the trap, never held by the command
    // --user: the user the command runs as when the trap runs as root;
    // without it, the command gets a user id of its own for the run.
    const char* user = nullptr;
    std::chrono::milliseconds timeout = default_timeout;
    std::string_view timeout_text = "5"; // as given, for the message when it runs out
    // The command and its arguments, from argv: command.data() is a
    // null-terminated argument vector.
    std::span<char*> command;
    std::optional<int> exit_now; // set after --help, --version or a bad option
};

// Options end at "--" or at the first argument that is not one: everything
// from there on is the command, its own options included.
TrapOptions parse_trap_options(int argc, char** argv);

// "2", "0.5": seconds, more than none and at most a day; nullopt otherwise.
[[nodiscard]] std::optional<std::chrono::milliseconds> parse_timeout(std::string_view text);

} // namespace kestimar
