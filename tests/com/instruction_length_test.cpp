// The lengths kestimar-com finds for real-mode instructions, by which it
// walks a translated block: encodings assembled by hand, then every opcode
// the 80386 has against a disassembler of its own.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "com/instruction_check.hpp"
#include "com/instruction_length.hpp"
#include "support/case_name.hpp"

namespace kestimar::testing {
namespace {

using kestimar::testing::PrintTo;

struct LengthRow {
    std::string name;
    std::vector<std::uint8_t> bytes; // the instruction, then bytes of the next
    // No value where no length is to be found: bytes that end inside the instruction, prefixes
    // with no opcode, an opcode the 80386 lacks, or more than 15 bytes in all.
    std::optional<std::size_t> length;
};

class InstructionLength : public ::testing::TestWithParam<LengthRow> {};

TEST_P(InstructionLength, AsTheEncodingHasIt)
{
    // Both sides are optionals, so a length found where the row has none fails just as a wrong
    // number does.
    EXPECT_EQ(instruction_length(GetParam().bytes), GetParam().length);
}

// With a byte after the instruction, a length that comes out one too long shows as a wrong number
// and is not mistaken for a cut-off instruction. The nop row passes two bytes and must still give
// 1.
constexpr std::uint8_t next = 0x90;

// Each length is the sum of the encoding's parts. far_jump_32 is prefix 1, opcode 1, offset 4 and
// segment 2, so 8. In sib_disp32_no_base, ModRM 04h under 67h calls for a SIB byte, and the low
// three bits of 8Dh are 5, which with mod 0 means a 32-bit displacement and no base: 1 + 1 + 1 + 1
// + 4 = 8. The row past 15 bytes has twelve 26h prefixes, 66h, the opcode and 4 immediate bytes,
// 18 in all, complete but too long.
INSTANTIATE_TEST_SUITE_P(
    Encodings, InstructionLength,
    ::testing::Values(LengthRow{"nop", {0x90, next}, 1}, LengthRow{"mov_al_imm8", {0xB0, 0x01, next}, 2},
                      LengthRow{"mov_ax_imm16", {0xB8, 0x00, 0x4C, next}, 3},
                      LengthRow{"mov_eax_imm32", {0x66, 0xB8, 1, 2, 3, 4, next}, 6},
                      LengthRow{"add_reg_reg", {0x01, 0xC0, next}, 2},
                      LengthRow{"mov_reg_disp16_direct", {0x8B, 0x06, 0x00, 0x10, next}, 4},
                      LengthRow{"mov_reg_bx_si", {0x8B, 0x00, next}, 2},
                      LengthRow{"mov_reg_bp_disp8", {0x8B, 0x46, 0xFE, next}, 3},
                      LengthRow{"mov_reg_bx_disp16", {0x8B, 0x87, 0x34, 0x12, next}, 4},
                      LengthRow{"mov_memory_imm16", {0xC7, 0x06, 0x03, 0x01, 0x0F, 0xA2, next}, 6},
                      LengthRow{"add_memory_imm8_sign_extended", {0x83, 0x46, 0x02, 0x05, next}, 4},
                      LengthRow{"mov_eax_ebp_disp8", {0x67, 0x66, 0x8B, 0x45, 0xF8, next}, 5},
                      LengthRow{"mov_eax_disp32", {0x67, 0x8B, 0x05, 1, 2, 3, 4, next}, 7},
                      LengthRow{"mov_eax_sib", {0x67, 0x8B, 0x04, 0x24, next}, 4},
                      LengthRow{"sib_disp32_no_base", {0x67, 0x8B, 0x04, 0x8D, 1, 2, 3, 4, next}, 8},
                      LengthRow{"mov_eax_sib_disp8", {0x67, 0x8B, 0x44, 0x24, 0x08, next}, 5},
                      LengthRow{"mov_eax_sib_disp32", {0x67, 0x8B, 0x84, 0x24, 1, 2, 3, 4, next}, 8},
                      LengthRow{"mov_al_moffs16", {0xA0, 0x00, 0x10, next}, 3},
                      LengthRow{"mov_al_moffs32", {0x67, 0xA0, 1, 2, 3, 4, next}, 6},
                      LengthRow{"test_memory_imm8", {0xF6, 0x06, 0x00, 0x10, 0x80, next}, 5},
                      // F6 /1 and F7 /1: TEST again on the 8086, the 80286 and the 80386, with its immediate.
                      LengthRow{"test_memory_imm8_reg_1", {0xF6, 0x0E, 0x00, 0x10, 0x80, next}, 5},
                      LengthRow{"test_bl_imm8_reg_1", {0xF6, 0xCB, 0x80, next}, 3},
                      LengthRow{"test_memory_imm16_reg_1", {0xF7, 0x0E, 0x00, 0x10, 0x01, 0x00, next}, 6},
                      LengthRow{"not_memory", {0xF6, 0x16, 0x00, 0x10, next}, 4},
                      LengthRow{"test_ax_imm16_f7", {0xF7, 0xC0, 0x01, 0x00, next}, 4},
                      LengthRow{"neg_ax", {0xF7, 0xD8, next}, 2},
                      LengthRow{"far_call", {0x9A, 0x00, 0x01, 0x00, 0x10, next}, 5},
                      LengthRow{"far_jump_32", {0x66, 0xEA, 1, 2, 3, 4, 0x00, 0x10, next}, 8},
                      LengthRow{"ret_imm16", {0xC2, 0x04, 0x00, next}, 3},
                      LengthRow{"enter", {0xC8, 0x04, 0x00, 0x00, next}, 4},
                      LengthRow{"int_21h", {0xCD, 0x21, next}, 2},
                      LengthRow{"short_jump", {0xEB, 0xFE, next}, 2},
                      LengthRow{"near_call", {0xE8, 0x0D, 0x00, next}, 3},
                      LengthRow{"near_jcc", {0x0F, 0x84, 0x10, 0x00, next}, 4},
                      LengthRow{"near_jcc_32", {0x66, 0x0F, 0x84, 1, 2, 3, 4, next}, 7},
                      LengthRow{"movzx", {0x66, 0x0F, 0xB6, 0xC0, next}, 4},
                      LengthRow{"bt_imm8", {0x0F, 0xBA, 0xE0, 0x03, next}, 4},
                      LengthRow{"shld_imm8", {0x0F, 0xA4, 0xC2, 0x04, next}, 4},
                      LengthRow{"mov_from_cr0_mod_ignored", {0x0F, 0x20, 0x00, next}, 3},
                      LengthRow{"segment_and_rep_prefixes", {0x2E, 0xF3, 0xA4, next}, 3},
                      LengthRow{"push_fs", {0x0F, 0xA0, next}, 2},
                      LengthRow{"lss", {0x0F, 0xB2, 0x16, 0x00, 0x10, next}, 5},
                      LengthRow{"cut_off_immediate", {0xB8, 0x00}, std::nullopt},
                      LengthRow{"cut_off_modrm", {0x8B}, std::nullopt},
                      LengthRow{"only_prefixes", {0x66, 0x67}, std::nullopt},
                      LengthRow{"cpuid_is_not_the_80386s", {0x0F, 0xA2, next}, std::nullopt},
                      LengthRow{"longer_than_15_bytes",
                                {0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x66,
                                 0xB8, 1, 2, 3, 4},
                                std::nullopt}),
    CaseName{});

// A disassembler's length for the first instruction of `bytes`, 16-bit code.
class Disassembler {
public:
    // The mode settles what the size prefixes mean: in 16-bit code 66h and 67h switch to 32-bit
    // operands and addresses, while in 32-bit code they would do the reverse and the lengths would
    // differ.
    Disassembler() { cs_open(CS_ARCH_X86, CS_MODE_16, &handle_); }
    ~Disassembler() { cs_close(&handle_); }
    // The destructor closes the handle, so a copy would close the same one a second time.
    Disassembler(const Disassembler&) = delete;
    Disassembler& operator=(const Disassembler&) = delete;

    // Gives no value when the bytes do not start with an instruction the disassembler decodes;
    // bytes after the first instruction do not matter.
    std::optional<std::size_t> length(const std::vector<std::uint8_t>& bytes) const
    {
        // Null from the start, since cs_free gets it even when nothing was decoded.
        cs_insn* instruction = nullptr;
        // The 0 is the address the code is taken to stand at, the 1 the most instructions to
        // decode.
        const std::size_t count = cs_disasm(handle_, bytes.data(), bytes.size(), 0, 1, &instruction);
        // The size is copied out here because cs_free then releases the instruction that holds it.
        const std::optional<std::size_t> found =
            count == 1 ? std::optional<std::size_t>{instruction->size} : std::nullopt;
        cs_free(instruction, count);
        return found;
    }

private:
    csh handle_ = 0;
};

// Every opcode, with each prefix set and ModRM byte, that the 80386 runs.
// Forms that no processor has (LEA of a register, FF /7, LOCK on a MOV, ...)
// the disassembler does not decode: the engine faults on those by itself.
TEST(InstructionLength, AgreesWithADisassemblerOnEveryOpcodeOfThe80386)
{
    const Disassembler disassembler;
    // The first four sets pair 16-bit and 32-bit operands with 16-bit and 32-bit addresses; 2Eh, a
    // segment prefix, adds its own byte and changes no other size.
    const std::vector<std::vector<std::uint8_t>> prefix_sets{{}, {0x66}, {0x67}, {0x66, 0x67}, {0x2E}};
    // Register, [bx+si], direct or [ebp], disp8, disp16 or disp32, and SIB
    // forms, with reg 0; then direct forms with reg 1, 2 and 7.
    const std::vector<std::uint8_t> modrm_bytes{0xC0, 0x00, 0x06, 0x05, 0x46, 0x86,
                                                0x04, 0x44, 0x84, 0x0E, 0x16, 0x3E};
    // These act as SIB bytes only where 67h is set and ModRM asks for one; elsewhere they are
    // plain displacement, immediate or following bytes. After ModRM 04h, 24h brings no
    // displacement and 8Dh brings four bytes.
    const std::vector<std::uint8_t> sib_bytes{0x24, 0x8D};
    int compared = 0;
    for (unsigned escape = 0; escape < 2; ++escape) {
        // Without the escape this range takes in the prefixes and 0Fh itself; the ModRM value
        // after them is then read as the opcode.
        for (unsigned opcode = 0; opcode < 256; ++opcode) {
            for (const auto& prefixes : prefix_sets) {
                for (const std::uint8_t modrm : modrm_bytes) {
                    for (const std::uint8_t sib : sib_bytes) {
                        std::vector<std::uint8_t> bytes = prefixes;
                        if (escape == 1) {
                            bytes.push_back(0x0F);
                        }
                        // Eleven bytes follow the SIB byte, more than the 8 that a 32-bit
                        // displacement and a 32-bit immediate take together, so no length here is
                        // missing for want of bytes.
                        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(opcode), modrm, sib, 0x11, 0x22,
                                                   0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB});
                        const auto expected = disassembler.length(bytes);
                        // The disassembler also knows instructions newer than the 80386, such as
                        // CPUID, for which instruction_length gives no length; comparing those
                        // would fail.
                        if (instruction_beyond(bytes, Processor::i80386) || !expected) {
                            continue;
                        }
                        ++compared;
                        const auto found = instruction_length(bytes);
                        // SALC and ICEBP, which no manual of theirs lists, are
                        // left to be watched one instruction at a time.
                        const bool undocumented = escape == 0 && (opcode == 0xD6 || opcode == 0xF1);
                        // D6h and F1h are exempt only as one-byte opcodes, under each prefix set;
                        // after 0Fh the same values are held to the disassembler's length. A
                        // mismatch does not stop the loops, so one run lists them all.
                        EXPECT_EQ(found, undocumented ? std::nullopt : expected)
                            << "opcode " << (escape == 1 ? "0F " : "") << std::hex << opcode << " prefixes "
                            << prefixes.size() << " modrm " << unsigned{modrm} << " sib " << unsigned{sib};
                    }
                }
            }
        }
    }
    // The loops build 2 * 256 * 5 * 12 * 2 = 61440 encodings. If the skip above dropped nearly all
    // of them, the test would otherwise pass having compared next to nothing.
    EXPECT_GT(compared, 10000);
}

} // namespace
} // namespace kestimar::testing
