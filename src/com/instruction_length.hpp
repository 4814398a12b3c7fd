#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestimar {

// No instruction is longer, prefixes and all.
inline constexpr std::size_t longest_instruction = 15;
// The byte that starts the two-byte opcodes.
inline constexpr std::uint8_t two_byte_escape = 0x0F;

// Whether the byte is a prefix of the 8086 to the 80386: segment, lock,
// repeat, operand size or address size.
[[nodiscard]] bool is_prefix(std::uint8_t byte);

// The length in bytes of the real-mode instruction at the start of `bytes`
// (16-bit code, prefixes included), for every instruction of the 8086 to
// the 80386; nullopt for any other, or when `bytes` ends inside it.
[[nodiscard]] std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> bytes);

} // namespace kestimar
