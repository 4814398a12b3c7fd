#pragma once

#include <cstdint>
#include <span>

#include "com/processor.hpp"

namespace kestimar {

// What a block of real-mode code holds, as the engine translated it to run
// from its first byte to its last.
struct BlockCheck {
    // Its instructions, at least 1: what the instruction bound counts.
    std::uint32_t instructions = 1;
    // Whether each instruction must be watched as it runs: one the processor
    // lacks (refused where it stands, after those before it have run), one
    // whose length is not known here, or, on a processor before the 80386, a
    // PUSHF, whose pushed word is answered after it has run.
    bool watch_each = false;
};

// Whether the instruction is a PUSHF, with any prefixes, whose pushed word
// kestimar-com makes what `processor` would have pushed: on one before the
// 80386, whose FLAGS test reads bits 12 to 15 otherwise.
[[nodiscard]] bool pushes_flags_to_answer(std::span<const std::uint8_t> instruction, Processor processor);

// Every instruction of `block`, checked for `processor` as
// instruction_beyond checks one.
[[nodiscard]] BlockCheck check_block(std::span<const std::uint8_t> block, Processor processor);

} // namespace kestimar
