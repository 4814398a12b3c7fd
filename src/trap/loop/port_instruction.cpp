/*
 * Decodes the x86 port instruction at the start of a run of bytes. It skips the prefixes, noting
 * whether one changed the operand size, and then sorts by opcode. Byte forms become a filled
 * PortInstruction, wider and string forms are reported as unsupported, and the rest, with byte
 * forms that are cut short or too long, count as no port instruction.
 */
#include "trap/loop/port_instruction.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace kestimar {

namespace {

constexpr std::uint8_t operand_size_prefix = 0x66;

// Lock, repeat, segment, operand size and address size: none of them changes
// which port a byte IN or OUT reaches.
constexpr std::array<std::uint8_t, 11> legacy_prefixes{0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E,
                                                       0x26, 0x64, 0x65, 0x66, 0x67};

constexpr bool is_legacy_prefix(std::uint8_t byte)
{
    return std::ranges::find(legacy_prefixes, byte) != legacy_prefixes.end();
}

// A REX prefix widens nothing in a port instruction: IN and OUT ignore REX.W.
// Only 64-bit code has them.
constexpr bool is_rex_prefix(std::uint8_t byte, CodeMode mode)
{
    return mode == CodeMode::bits64 && byte >= 0x40 && byte <= 0x4F;
}

// The last two are the ends of the range 0x6C to 0x6F, which holds the byte and wide forms of INS
// and OUTS.
enum Opcode : std::uint8_t {
    in_al_imm8 = 0xE4,
    in_eax_imm8 = 0xE5,
    out_imm8_al = 0xE6,
    out_imm8_eax = 0xE7,
    in_al_dx = 0xEC,
    in_eax_dx = 0xED,
    out_dx_al = 0xEE,
    out_dx_eax = 0xEF,
    insb = 0x6C,
    outsd = 0x6F,
};

std::optional<PortInstruction> byte_form(std::span<const std::uint8_t> code, std::size_t opcode_at)
{
    const std::uint8_t opcode = code[opcode_at];
    const bool immediate = opcode == in_al_imm8 || opcode == out_imm8_al;
    const std::size_t length = opcode_at + 1 + (immediate ? 1 : 0);
    // Has to come before the port byte is read, which may lie past the bytes given. E4 60 has
    // length 2 and port 0x60; a lone E4 also needs 2 bytes and is turned down.
    if (length > code.size() || length > max_instruction_length) {
        return std::nullopt;
    }
    PortInstruction instruction;
    instruction.direction =
        opcode == in_al_imm8 || opcode == in_al_dx ? PortDirection::in : PortDirection::out;
    instruction.source = immediate ? PortSource::immediate : PortSource::dx;
    instruction.immediate_port = immediate ? code[opcode_at + 1] : 0;
    instruction.length = static_cast<std::uint8_t>(length);
    return instruction;
}

} // namespace

DecodedInstruction decode_port_instruction(std::span<const std::uint8_t> code, CodeMode mode)
{
    bool operand_size_changed = false;
    std::size_t at = 0;
    while (at < code.size() && at < max_instruction_length &&
           (is_legacy_prefix(code[at]) || is_rex_prefix(code[at], mode))) {
        operand_size_changed = operand_size_changed || code[at] == operand_size_prefix;
        ++at;
    }
    // Nothing but prefixes was found, or they already fill the 15 bytes and leave no room for an
    // opcode.
    if (at >= code.size() || at >= max_instruction_length) {
        return NotPortInstruction{};
    }
    switch (code[at]) {
    case in_al_imm8:
    case out_imm8_al:
    case in_al_dx:
    case out_dx_al:
        if (const auto instruction = byte_form(code, at)) {
            return *instruction;
        }
        return NotPortInstruction{};
    case in_eax_imm8:
    case out_imm8_eax:
    case in_eax_dx:
    case out_dx_eax:
        // Both code modes default to 32-bit operands: ED alone is a doubleword access, 66 ED a
        // word access.
        return operand_size_changed ? UnsupportedPortInstruction::word_access
                                    : UnsupportedPortInstruction::doubleword_access;
    default:
        if (code[at] >= insb && code[at] <= outsd) {
            return UnsupportedPortInstruction::string_access;
        }
        return NotPortInstruction{};
    }
}

std::string_view describe(UnsupportedPortInstruction instruction)
{
    switch (instruction) {
    case UnsupportedPortInstruction::word_access:
        return "a word-wide IN or OUT";
    case UnsupportedPortInstruction::doubleword_access:
        return "a doubleword-wide IN or OUT";
    case UnsupportedPortInstruction::string_access:
        return "a string port instruction (INS or OUTS)";
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new enumerator has no phrase.
    return "an unknown port instruction";
}

} // namespace kestimar
