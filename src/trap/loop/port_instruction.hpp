#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

// The port instructions a program executes without port permission fault
// into the trap, which has to tell from the instruction bytes alone what the
// program asked for. It carries out the byte forms only: the card's
// registers are bytes, and a wider or repeated access is not what the
// program does.
namespace kestimar {

enum class PortDirection : std::uint8_t { in, out };
enum class PortSource : std::uint8_t { dx, immediate };

// IN AL,DX / IN AL,imm8 / OUT DX,AL / OUT imm8,AL.
struct PortInstruction {
    PortDirection direction = PortDirection::in;
    PortSource source = PortSource::dx;
    std::uint8_t immediate_port = 0; // the port, when source is immediate
    std::uint8_t length = 0;         // bytes to step over, prefixes included
    constexpr bool operator==(const PortInstruction&) const = default;
};

// A port instruction the trap will not carry out.
enum class UnsupportedPortInstruction : std::uint8_t { word_access, doubleword_access, string_access };

// Anything else: the fault is the program's own and goes back to it.
struct NotPortInstruction {
    constexpr bool operator==(const NotPortInstruction&) const = default;
};

using DecodedInstruction = std::variant<PortInstruction, UnsupportedPortInstruction, NotPortInstruction>;

// The longest instruction the processor executes; longer ones fault as such.
inline constexpr std::size_t max_instruction_length = 15;

// How the processor reads the code: a 64-bit program's, or a 32-bit x86
// program's, where 0x40 to 0x4F are INC and DEC rather than REX prefixes.
enum class CodeMode : std::uint8_t { bits64, bits32 };

// Decodes the instruction at the start of code (the bytes at the faulting
// instruction pointer, as many as could be read).
[[nodiscard]] DecodedInstruction decode_port_instruction(std::span<const std::uint8_t> code,
                                                         CodeMode mode = CodeMode::bits64);

// A short phrase naming the instruction, for the message that ends the run.
[[nodiscard]] std::string_view describe(UnsupportedPortInstruction instruction);

} // namespace kestimar
