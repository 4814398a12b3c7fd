#include "com/instruction_check.hpp"

#include <algorithm>
#include <array>

namespace kestimar {

namespace {

using enum Processor;

// Opcodes first..last, and the processor that brought them in (nullopt: one
// after the 80386).
struct OpcodeRange {
    std::uint8_t first;
    std::uint8_t last;
    std::optional<Processor> introduced_by;
    std::string_view what;
};

constexpr std::optional<Processor> after_80386 = std::nullopt;

// The one-byte opcodes (prefixes included) that the 8086 did not have; all
// others are the 8086's own.
constexpr auto one_byte_additions = std::to_array<OpcodeRange>({
    {0x60, 0x61, i80186, "PUSHA or POPA"},
    {0x62, 0x62, i80186, "BOUND"},
    {0x63, 0x63, i80286, "ARPL"},
    {0x64, 0x65, i80386, "an FS or GS segment prefix"},
    {0x66, 0x66, i80386, "an operand-size prefix"},
    {0x67, 0x67, i80386, "an address-size prefix"},
    {0x68, 0x68, i80186, "PUSH of an immediate"},
    {0x69, 0x69, i80186, "IMUL by an immediate"},
    {0x6A, 0x6A, i80186, "PUSH of an immediate"},
    {0x6B, 0x6B, i80186, "IMUL by an immediate"},
    {0x6C, 0x6F, i80186, "INS or OUTS"},
    {0xC0, 0xC1, i80186, "a shift or rotate by an immediate count"},
    {0xC8, 0xC9, i80186, "ENTER or LEAVE"},
    {0xD8, 0xDF, after_80386, "an x87 instruction (an 80386 need not have a coprocessor)"},
});

// Every two-byte opcode up to the 80386's; anything else after 0F is later.
constexpr auto two_byte_opcodes = std::to_array<OpcodeRange>({
    {0x00, 0x01, i80286, "a descriptor table instruction"},
    {0x02, 0x03, i80286, "LAR or LSL"},
    {0x06, 0x06, i80286, "CLTS"},
    {0x08, 0x08, after_80386, "INVD"},
    {0x09, 0x09, after_80386, "WBINVD"},
    {0x0B, 0x0B, after_80386, "UD2"},
    {0x20, 0x23, i80386, "MOV to or from a control or debug register"},
    {0x24, 0x24, i80386, "MOV from a test register"},
    {0x26, 0x26, i80386, "MOV to a test register"},
    {0x30, 0x30, after_80386, "WRMSR"},
    {0x31, 0x31, after_80386, "RDTSC"},
    {0x32, 0x32, after_80386, "RDMSR"},
    {0x33, 0x33, after_80386, "RDPMC"},
    {0x40, 0x4F, after_80386, "CMOVcc"},
    {0x80, 0x8F, i80386, "Jcc with a 16- or 32-bit displacement"},
    {0x90, 0x9F, i80386, "SETcc"},
    {0xA0, 0xA1, i80386, "PUSH or POP of FS"},
    {0xA2, 0xA2, after_80386, "CPUID"},
    {0xA3, 0xA3, i80386, "BT"},
    {0xA4, 0xA5, i80386, "SHLD"},
    {0xA8, 0xA9, i80386, "PUSH or POP of GS"},
    {0xAB, 0xAB, i80386, "BTS"},
    {0xAC, 0xAD, i80386, "SHRD"},
    {0xAF, 0xAF, i80386, "IMUL of two registers"},
    {0xB0, 0xB1, after_80386, "CMPXCHG"},
    {0xB2, 0xB2, i80386, "LSS"},
    {0xB3, 0xB3, i80386, "BTR"},
    {0xB4, 0xB5, i80386, "LFS or LGS"},
    {0xB6, 0xB7, i80386, "MOVZX"},
    {0xBA, 0xBA, i80386, "a bit test with an immediate"},
    {0xBB, 0xBB, i80386, "BTC"},
    {0xBC, 0xBD, i80386, "BSF or BSR"},
    {0xBE, 0xBF, i80386, "MOVSX"},
    {0xC0, 0xC1, after_80386, "XADD"},
    {0xC7, 0xC7, after_80386, "CMPXCHG8B"},
    {0xC8, 0xCF, after_80386, "BSWAP"},
});

constexpr LaterInstruction unknown_two_byte_opcode{after_80386, "a two-byte opcode the 80386 does not have"};
constexpr LaterInstruction invlpg{after_80386, "INVLPG"};
constexpr LaterInstruction repeated_two_byte_opcode{
    after_80386, "a REP prefix on a two-byte opcode (POPCNT, TZCNT or LZCNT on later processors)"};

constexpr std::uint8_t two_byte_escape = 0x0F;
constexpr std::uint8_t descriptor_group = 0x01;
constexpr unsigned invlpg_reg_field = 7;
constexpr auto prefixes_of_the_8086 = std::to_array<std::uint8_t>({0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3});
constexpr auto prefixes_of_the_80386 = std::to_array<std::uint8_t>({0x64, 0x65, 0x66, 0x67});
constexpr auto repeat_prefixes = std::to_array<std::uint8_t>({0xF2, 0xF3});

bool is_prefix(std::uint8_t byte)
{
    return std::ranges::find(prefixes_of_the_8086, byte) != prefixes_of_the_8086.end() ||
           std::ranges::find(prefixes_of_the_80386, byte) != prefixes_of_the_80386.end();
}

const OpcodeRange* range_holding(std::span<const OpcodeRange> ranges, std::uint8_t opcode)
{
    const auto found = std::ranges::find_if(
        ranges, [opcode](const OpcodeRange& range) { return opcode >= range.first && opcode <= range.last; });
    return found == ranges.end() ? nullptr : &*found;
}

std::optional<LaterInstruction> unless_run_by(const OpcodeRange& range, Processor processor)
{
    if (range.introduced_by && *range.introduced_by <= processor) {
        return std::nullopt;
    }
    return LaterInstruction{range.introduced_by, range.what};
}

std::optional<LaterInstruction> two_byte_beyond(std::span<const std::uint8_t> after_escape, bool repeated,
                                                Processor processor)
{
    if (after_escape.empty()) {
        return std::nullopt; // the engine faults on a cut-off instruction by itself
    }
    const std::uint8_t opcode = after_escape.front();
    const OpcodeRange* range = range_holding(two_byte_opcodes, opcode);
    if (range == nullptr) {
        return unknown_two_byte_opcode;
    }
    if (auto later = unless_run_by(*range, processor)) {
        return later;
    }
    if (repeated) {
        return repeated_two_byte_opcode;
    }
    if (opcode == descriptor_group && after_escape.size() > 1 &&
        (after_escape[1] >> 3U & 7U) == invlpg_reg_field) {
        return invlpg;
    }
    return std::nullopt;
}

} // namespace

std::optional<LaterInstruction> instruction_beyond(std::span<const std::uint8_t> bytes, Processor processor)
{
    bool repeated = false;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const std::uint8_t byte = bytes[index];
        if (const OpcodeRange* range = range_holding(one_byte_additions, byte)) {
            if (auto later = unless_run_by(*range, processor)) {
                return later;
            }
        }
        if (is_prefix(byte)) {
            repeated = repeated || std::ranges::find(repeat_prefixes, byte) != repeat_prefixes.end();
            continue;
        }
        if (byte == two_byte_escape) {
            if (processor < i80286) {
                return LaterInstruction{i80286, "a two-byte opcode (0F)"};
            }
            return two_byte_beyond(bytes.subspan(index + 1), repeated, processor);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kestimar
