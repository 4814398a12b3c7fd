#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestimar {

// The length in bytes of the real-mode instruction at the start of `bytes`
// (16-bit code, prefixes included), for every instruction of the 8086 to
// the 80386; nullopt for any other, or when `bytes` ends inside it.
[[nodiscard]] std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> bytes);

} // namespace kestimar
