#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "com/processor.hpp"

namespace kestimar {

// An instruction the chosen processor does not have: which processor brought
// it in (nullopt: none of the 8086 to the 80386) and what it is.
struct LaterInstruction {
    std::optional<Processor> introduced_by;
    std::string_view what;
};

// Decodes the prefixes, the opcode and, where it selects the form, the ModRM
// byte's reg field of one real-mode instruction, and says whether
// `processor` has it. An x87
// instruction counts as later: an 80386 need not have a coprocessor.
[[nodiscard]] std::optional<LaterInstruction> instruction_beyond(std::span<const std::uint8_t> bytes,
                                                                 Processor processor);

} // namespace kestimar
