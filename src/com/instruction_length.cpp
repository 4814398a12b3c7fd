#include "com/instruction_length.hpp"

#include <algorithm>
#include <array>

namespace kestimar {

namespace {

// What follows an opcode: whether a ModRM byte does, and which immediate.
enum class Immediate : std::uint8_t {
    none,
    byte,            // ib, and 8-bit displacements of jumps
    word,            // iw: RET and RETF's count
    operand,         // iw or id by the operand size: immediates, near jump displacements
    word_and_byte,   // ENTER
    far_pointer,     // a 16-bit selector after an operand-sized offset
    memory_offset,   // MOV A0-A3: an offset of the address size
    byte_if_reg_low, // F6: TEST's ib when the reg field is 0 or 1, which the
                     // 8086, 80286 and 80386 alike run as TEST (F7 the same;
                     // the engine stops on reg 1 as an invalid instruction)
    operand_if_reg_low,
};

struct Form {
    // Stays false for table entries that are never set, which is how an opcode outside the tables
    // is told from one that takes no further bytes.
    bool known = false;
    bool modrm = false;
    Immediate immediate = Immediate::none;
};

constexpr Form plain{true, false, Immediate::none};
constexpr Form with_modrm{true, true, Immediate::none};

constexpr Form form(bool modrm, Immediate immediate)
{
    return Form{true, modrm, immediate};
}

// Fills first to last, both included. The counter is wider than a byte, so a range ending at 0xFF
// would still stop.
constexpr void set(std::array<Form, 256>& table, unsigned first, unsigned last, Form value)
{
    for (unsigned opcode = first; opcode <= last; ++opcode) {
        table[opcode] = value;
    }
}

// The 8086 to 80386's one-byte opcodes (prefixes and 0F apart).
constexpr std::array<Form, 256> one_byte_forms = [] {
    // Every entry starts out unknown. The loop below also marks 0F and the segment prefixes as
    // plain, but instruction_length handles those bytes before it relies on their entries.
    std::array<Form, 256> table{};
    // ADD, OR, ADC, SBB, AND, SUB, XOR, CMP: r/m forms, AL,ib and eAX,iz;
    // the segment pushes and pops and the BCD adjusts between them.
    for (unsigned row = 0; row < 0x40; row += 8) {
        set(table, row, row + 3, with_modrm);
        table[row + 4] = form(false, Immediate::byte);
        table[row + 5] = form(false, Immediate::operand);
        set(table, row + 6, row + 7, plain);
    }
    set(table, 0x40, 0x61, plain); // INC, DEC, PUSH, POP of registers, PUSHA, POPA
    set(table, 0x62, 0x63, with_modrm);
    table[0x68] = form(false, Immediate::operand);
    table[0x69] = form(true, Immediate::operand);
    table[0x6A] = form(false, Immediate::byte);
    table[0x6B] = form(true, Immediate::byte);
    set(table, 0x6C, 0x6F, plain);
    set(table, 0x70, 0x7F, form(false, Immediate::byte));
    table[0x80] = form(true, Immediate::byte);
    table[0x81] = form(true, Immediate::operand);
    set(table, 0x82, 0x83, form(true, Immediate::byte));
    set(table, 0x84, 0x8F, with_modrm);
    set(table, 0x90, 0x99, plain);
    table[0x9A] = form(false, Immediate::far_pointer);
    set(table, 0x9B, 0x9F, plain);
    set(table, 0xA0, 0xA3, form(false, Immediate::memory_offset));
    set(table, 0xA4, 0xA7, plain);
    table[0xA8] = form(false, Immediate::byte);
    table[0xA9] = form(false, Immediate::operand);
    set(table, 0xAA, 0xAF, plain);
    set(table, 0xB0, 0xB7, form(false, Immediate::byte));
    set(table, 0xB8, 0xBF, form(false, Immediate::operand));
    set(table, 0xC0, 0xC1, form(true, Immediate::byte));
    table[0xC2] = form(false, Immediate::word);
    table[0xC3] = plain;
    set(table, 0xC4, 0xC5, with_modrm);
    table[0xC6] = form(true, Immediate::byte);
    table[0xC7] = form(true, Immediate::operand);
    table[0xC8] = form(false, Immediate::word_and_byte);
    table[0xC9] = plain;
    table[0xCA] = form(false, Immediate::word);
    set(table, 0xCB, 0xCC, plain);
    table[0xCD] = form(false, Immediate::byte);
    set(table, 0xCE, 0xCF, plain);
    set(table, 0xD0, 0xD3, with_modrm);
    set(table, 0xD4, 0xD5, form(false, Immediate::byte));
    table[0xD7] = plain;
    set(table, 0xD8, 0xDF, with_modrm); // x87: ModRM and its displacement
    set(table, 0xE0, 0xE7, form(false, Immediate::byte));
    set(table, 0xE8, 0xE9, form(false, Immediate::operand));
    table[0xEA] = form(false, Immediate::far_pointer);
    table[0xEB] = form(false, Immediate::byte);
    set(table, 0xEC, 0xEF, plain);
    set(table, 0xF4, 0xF5, plain);
    // F6 and F7 hold several instructions told apart by the reg field, and only TEST has an
    // immediate, so the choice waits until the ModRM byte is read.
    table[0xF6] = form(true, Immediate::byte_if_reg_low);
    table[0xF7] = form(true, Immediate::operand_if_reg_low);
    set(table, 0xF8, 0xFD, plain);
    set(table, 0xFE, 0xFF, with_modrm);
    return table;
}();

// The 80286 and 80386's two-byte opcodes, after 0F.
constexpr std::array<Form, 256> two_byte_forms = [] {
    std::array<Form, 256> table{};
    set(table, 0x00, 0x03, with_modrm);
    table[0x06] = plain;
    set(table, 0x20, 0x26, with_modrm); // MOV with CRn, DRn, TRn: the ModRM names registers only
    set(table, 0x80, 0x8F, form(false, Immediate::operand));
    set(table, 0x90, 0x9F, with_modrm);
    set(table, 0xA0, 0xA1, plain);
    table[0xA3] = with_modrm;
    table[0xA4] = form(true, Immediate::byte);
    table[0xA5] = with_modrm;
    set(table, 0xA8, 0xA9, plain);
    table[0xAB] = with_modrm;
    table[0xAC] = form(true, Immediate::byte);
    set(table, 0xAD, 0xAF, with_modrm);
    set(table, 0xB2, 0xB7, with_modrm);
    table[0xBA] = form(true, Immediate::byte);
    set(table, 0xBB, 0xBF, with_modrm);
    return table;
}();

constexpr auto prefixes =
    std::to_array<std::uint8_t>({0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3});
constexpr std::uint8_t operand_size_prefix = 0x66;
constexpr std::uint8_t address_size_prefix = 0x67;

} // namespace

bool is_prefix(std::uint8_t byte)
{
    return std::ranges::find(prefixes, byte) != prefixes.end();
}

namespace {

// The ModRM byte and what follows it for the address: SIB, displacement.
std::size_t modrm_length(std::uint8_t modrm, std::optional<std::uint8_t> sib, bool address_32,
                         bool registers_only)
{
    const unsigned mod = modrm >> 6U;
    const unsigned rm = modrm & 7U;
    // Register operands have no address bytes. The control, debug and test register moves are
    // treated the same way whatever their mod bits say.
    if (mod == 3 || registers_only) {
        return 1;
    }
    if (!address_32) {
        // With 16-bit addresses, mod 1 adds one displacement byte and mod 2 adds two. Mod 0 adds
        // none except for rm 6, which is a bare 16-bit address: ModRM 06 counts 3, ModRM 07 counts
        // 1.
        return mod == 1 ? 2 : (mod == 2 || rm == 6) ? 3 : 1;
    }
    std::size_t length = 1;
    // With 32-bit addresses, rm 4 means a SIB byte follows, and a SIB base of 5 under mod 0 stands
    // for a 32-bit displacement without a base. ModRM 04 with SIB 25 thus counts 1 + 1 + 4 = 6.
    // When the SIB byte is absent the count still includes it, so the caller's final check finds
    // the input too short.
    if (rm == 4) {
        ++length;
        if (mod == 0 && sib && (*sib & 7U) == 5) {
            length += 4;
        }
    } else if (mod == 0 && rm == 5) {
        length += 4;
    }
    // Mod 0 adds nothing here, since its special displacements were counted above; no displacement
    // is counted twice.
    return length + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// The operand size sets the width of immediates and of a far pointer's offset, while the address
// size matters only to memory_offset. The reg field is used only by the two reg_low kinds; the
// caller passes 0 when there is no ModRM byte.
std::size_t immediate_length(Immediate immediate, unsigned reg, bool operand_32, bool address_32)
{
    const std::size_t operand = operand_32 ? 4 : 2;
    switch (immediate) {
    case Immediate::none:
        return 0;
    case Immediate::byte:
        return 1;
    case Immediate::word:
        return 2;
    case Immediate::operand:
        return operand;
    case Immediate::word_and_byte:
        return 3;
    case Immediate::far_pointer:
        // The selector is two bytes at either size, so 9A is followed by 4 bytes, or by 6 after a
        // 66 prefix.
        return operand + 2;
    case Immediate::memory_offset:
        return address_32 ? 4 : 2;
    case Immediate::byte_if_reg_low:
        return reg < 2 ? 1 : 0;
    case Immediate::operand_if_reg_low:
        return reg < 2 ? operand : 0;
    }
    return 0;
}

} // namespace

std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> bytes)
{
    bool operand_32 = false;
    bool address_32 = false;
    std::size_t index = 0;
    // Stopping at longest_instruction bounds the scan over a long run of prefixes. Whatever byte
    // comes next pushes the length past the limit, so the last check refuses it.
    while (index < bytes.size() && index < longest_instruction && is_prefix(bytes[index])) {
        // A repeated size prefix leaves the flag set rather than switching it back: 66 66 still
        // means 32-bit operands.
        operand_32 = operand_32 || bytes[index] == operand_size_prefix;
        address_32 = address_32 || bytes[index] == address_size_prefix;
        ++index;
    }
    if (index >= bytes.size()) {
        return std::nullopt;
    }
    Form opcode_form = one_byte_forms[bytes[index]];
    bool registers_only = false;
    if (bytes[index] == two_byte_escape) {
        if (++index >= bytes.size()) {
            return std::nullopt;
        }
        opcode_form = two_byte_forms[bytes[index]];
        // Must be tested while the index is on the second opcode byte; the same values in the
        // one-byte table are ordinary instructions.
        registers_only = bytes[index] >= 0x20 && bytes[index] <= 0x26;
    }
    if (!opcode_form.known) {
        return std::nullopt;
    }
    ++index;
    unsigned reg = 0;
    if (opcode_form.modrm) {
        if (index >= bytes.size()) {
            return std::nullopt;
        }
        const std::uint8_t modrm = bytes[index];
        reg = modrm >> 3U & 7U;
        // Reads one byte ahead without knowing yet whether it is a SIB byte; modrm_length uses it
        // only if the ModRM byte calls for one.
        const std::optional<std::uint8_t> sib =
            index + 1 < bytes.size() ? std::optional<std::uint8_t>{bytes[index + 1]} : std::nullopt;
        index += modrm_length(modrm, sib, address_32, registers_only);
    }
    // F7 06 34 12 78 56 comes to 1 opcode byte, 3 for ModRM and address, and 2 for the immediate
    // because reg is 0: 6 in all.
    index += immediate_length(opcode_form.immediate, reg, operand_32, address_32);
    // The index may have run past the end by now, as the lengths were added without reading those
    // bytes. This catches a cut-off displacement or immediate as well as an overlong instruction.
    if (index > bytes.size() || index > longest_instruction) {
        return std::nullopt;
    }
    return index;
}

} // namespace kestimar
