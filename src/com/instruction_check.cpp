/*
 * Tells whether the instruction at the start of some bytes is one that a given processor lacks,
 * and if so which processor brought it in and what it is called. instruction_beyond walks over the
 * prefixes to the opcode; tables of opcode ranges then decide, first for one-byte opcodes and
 * prefixes, then for those after 0F. Where the opcode alone does not settle it, a second pair of
 * tables looks at the reg field of the ModRM byte. nullopt means that no objection was found,
 * which includes instructions cut short.
 */
#include "com/instruction_check.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "com/instruction_length.hpp"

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

// Forms that an opcode the processor has takes only with some values of
// its ModRM byte's reg field (bits 5 to 3): a bit for each value in `regs`.
struct RegFieldForm {
    std::uint8_t opcode;
    std::uint8_t regs;
    std::optional<Processor> introduced_by;
    std::string_view what;
};

// Builds the `regs` mask: {4, 5} gives 10h + 20h = 30h. Values must be 0 to 7, since a higher bit
// would be lost in the cast to a byte.
constexpr std::uint8_t reg_bits(std::initializer_list<unsigned> values)
{
    unsigned bits = 0;
    for (const unsigned value : values) {
        bits |= 1U << value;
    }
    return static_cast<std::uint8_t>(bits);
}

// The segment register moves name ES, CS, SS and DS up to the 80286, FS and
// GS from the 80386 on; 6 and 7 name none.
constexpr auto one_byte_reg_forms = std::to_array<RegFieldForm>({
    {0x8C, reg_bits({4, 5}), i80386, "MOV from FS or GS"},
    {0x8C, reg_bits({6, 7}), after_80386, "MOV from a segment register that does not exist"},
    {0x8E, reg_bits({4, 5}), i80386, "MOV to FS or GS"},
    {0x8E, reg_bits({6, 7}), after_80386, "MOV to a segment register that does not exist"},
});

// The opcode here is the byte after 0F. These forms are looked at once two_byte_opcodes has let
// the opcode through, so they list just the exceptions within opcodes that the processor has.
constexpr auto two_byte_reg_forms = std::to_array<RegFieldForm>({
    {0x00, reg_bits({6, 7}), after_80386, "a form of 0F 00 the 80386 does not have"},
    {0x01, reg_bits({5}), after_80386, "a form of 0F 01 the 80386 does not have"},
    {0x01, reg_bits({7}), after_80386, "INVLPG"},
    {0x20, reg_bits({1, 4, 5, 6, 7}), after_80386, "MOV from a control register other than CR0, CR2 and CR3"},
    {0x22, reg_bits({1, 4, 5, 6, 7}), after_80386, "MOV to a control register other than CR0, CR2 and CR3"},
    {0x24, reg_bits({0, 1, 2, 3, 4, 5}), after_80386, "MOV from a test register other than TR6 and TR7"},
    {0x26, reg_bits({0, 1, 2, 3, 4, 5}), after_80386, "MOV to a test register other than TR6 and TR7"},
    {0xBA, reg_bits({0, 1, 2, 3}), after_80386, "a form of 0F BA the 80386 does not have"},
});

constexpr LaterInstruction unknown_two_byte_opcode{after_80386, "a two-byte opcode the 80386 does not have"};
// Needed because the opcode alone looks old: 0F BC is BSF on an 80386, but with F3 before it later
// processors run TZCNT, which gives another result for a zero operand.
constexpr LaterInstruction repeated_two_byte_opcode{
    after_80386, "a REP prefix on a two-byte opcode (POPCNT, TZCNT or LZCNT on later processors)"};

constexpr auto repeat_prefixes = std::to_array<std::uint8_t>({0xF2, 0xF3});

// Both ends of a range belong to it. The ranges within a table do not overlap, so their order does
// not matter. A null result means opposite things to the two callers: a one-byte opcode that the
// 8086 already had, but a two-byte opcode that is too new.
const OpcodeRange* range_holding(std::span<const OpcodeRange> ranges, std::uint8_t opcode)
{
    const auto found = std::ranges::find_if(
        ranges, [opcode](const OpcodeRange& range) { return opcode >= range.first && opcode <= range.last; });
    return found == ranges.end() ? nullptr : &*found;
}

// nullopt when the processor has what `introduced_by` brought in.
std::optional<LaterInstruction> unless_run_by(std::optional<Processor> introduced_by, std::string_view what,
                                              Processor processor)
{
    // Relies on Processor's values rising from the oldest to the newest. ARPL, from the 80286,
    // passes for an 80386 and is reported for an 80186; an entry marked after_80386 has no value
    // and is reported for every processor.
    if (introduced_by && *introduced_by <= processor) {
        return std::nullopt;
    }
    return LaterInstruction{introduced_by, what};
}

std::optional<LaterInstruction> unless_run_by(const OpcodeRange& range, Processor processor)
{
    return unless_run_by(range.introduced_by, range.what, processor);
}

// The form that the ModRM byte after `opcode_and_after`'s opcode selects.
std::optional<LaterInstruction> reg_form_beyond(std::span<const RegFieldForm> forms,
                                                std::span<const std::uint8_t> opcode_and_after,
                                                Processor processor)
{
    if (opcode_and_after.size() < 2) {
        return std::nullopt; // the engine faults on a cut-off instruction by itself
    }
    // For 8C E0 the ModRM byte E0h gives reg 4, which is FS. Bit 4 is set in the mask 30h, so the
    // form is reported for an 80286 and passes for an 80386.
    const unsigned reg = opcode_and_after[1] >> 3U & 7U;
    for (const RegFieldForm& form : forms) {
        if (form.opcode != opcode_and_after[0] || (form.regs >> reg & 1U) == 0) {
            continue;
        }
        if (auto later = unless_run_by(form.introduced_by, form.what, processor)) {
            return later;
        }
    }
    return std::nullopt;
}

std::optional<LaterInstruction> two_byte_beyond(std::span<const std::uint8_t> after_escape, bool repeated,
                                                Processor processor)
{
    if (after_escape.empty()) {
        return std::nullopt; // the engine faults on a cut-off instruction by itself
    }
    const std::uint8_t opcode = after_escape.front();
    const OpcodeRange* range = range_holding(two_byte_opcodes, opcode);
    // Unlike the one-byte table, this one lists what is known, so an opcode missing from it is
    // turned down.
    if (range == nullptr) {
        return unknown_two_byte_opcode;
    }
    if (auto later = unless_run_by(*range, processor)) {
        return later;
    }
    // Comes after the range test, so that an opcode too new in itself is reported under its own
    // name: F3 0F A2 is called CPUID, not a repeated opcode.
    if (repeated) {
        return repeated_two_byte_opcode;
    }
    return reg_form_beyond(two_byte_reg_forms, after_escape, processor);
}

} // namespace

// Reads one instruction from its first byte. For 66 0F BC C1 on an 80386, 66 passes the table and
// is skipped as a prefix, 0F leads to the two-byte tables, and BC is found there as BSF.
std::optional<LaterInstruction> instruction_beyond(std::span<const std::uint8_t> bytes, Processor processor)
{
    bool repeated = false;
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        const std::uint8_t byte = bytes[index];
        // Tested before is_prefix, because some prefixes are additions themselves: on an 80286 the
        // walk must stop at 66 instead of stepping over it.
        if (const OpcodeRange* range = range_holding(one_byte_additions, byte)) {
            if (auto later = unless_run_by(*range, processor)) {
                return later;
            }
        }
        if (is_prefix(byte)) {
            // Remembered across further prefixes, so F3 66 0F BC counts as repeated too. It
            // matters to two-byte opcodes alone; REP before a one-byte opcode such as A4 is not
            // questioned.
            repeated = repeated || std::ranges::find(repeat_prefixes, byte) != repeat_prefixes.end();
            continue;
        }
        if (byte == two_byte_escape) {
            // one_byte_additions has no entry for 0F, so older processors are stopped here. The
            // answer names the 80286 even when the opcode that follows came with the 80386.
            if (processor < i80286) {
                return LaterInstruction{i80286, "a two-byte opcode (0F)"};
            }
            // When 0F is the last byte this span is empty, which two_byte_beyond accepts.
            return two_byte_beyond(bytes.subspan(index + 1), repeated, processor);
        }
        // The span starts at the opcode, not after it, because reg_form_beyond expects the opcode
        // first and the ModRM byte second.
        return reg_form_beyond(one_byte_reg_forms, bytes.subspan(index), processor);
    }
    // Reached when there were no bytes, or nothing but prefixes that the processor has.
    return std::nullopt;
}

} // namespace kestimar
