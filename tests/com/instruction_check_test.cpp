// What kestimar-com takes for an instruction the chosen processor lacks,
// checked against the processors' own opcode tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "com/block_check.hpp"
#include "com/instruction_check.hpp"
#include "support/case_name.hpp"

namespace kestimar::testing {
namespace {

using kestimar::testing::PrintTo;

// A row with refused false leaves the last two members empty, and they are not looked at. In a
// refused row an empty introduced_by has a meaning of its own: none of the four processors has the
// instruction.
struct InstructionRow {
    std::string name;
    std::vector<std::uint8_t> bytes;
    Processor processor;
    bool refused;
    std::optional<Processor> introduced_by; // when refused
    std::string what;                       // part of the description, when refused
};

class InstructionBeyond : public ::testing::TestWithParam<InstructionRow> {};

// There are two levels of optional here. An empty result means the processor has the instruction;
// a result whose introduced_by is empty means it is refused and came after the 80386.
TEST_P(InstructionBeyond, AsTheOpcodeTableHasIt)
{
    const InstructionRow& row = GetParam();
    const auto later = instruction_beyond(row.bytes, row.processor);
    // This has to stop the test on a mismatch: the checks below compare members that mean
    // something only in a refused row.
    ASSERT_EQ(later.has_value(), row.refused);
    if (later) {
        EXPECT_EQ(later->introduced_by, row.introduced_by);
        // Only a part of the description is compared, so its wording can change around the words
        // given in the row.
        EXPECT_THAT(std::string{later->what}, ::testing::HasSubstr(row.what));
    }
}

using enum Processor;
// It has the type of introduced_by, so a row can name it in the place where another names a
// processor.
constexpr std::optional<Processor> later_than_80386 = std::nullopt;

// Where a ModRM byte decides, its reg field is bits 3 to 5. 0xE0 is 11 100 000, so reg is 4: FS
// after 8E, CR4 after 0F 22, BT after 0F BA. The answer names the first thing the processor lacks:
// PUSH FS on the 80286 is put down to the 80386, but on the 8086 the 0F byte alone refuses it, as
// the 80286's. A prefix can decide as well: 0F BC is the 80386's BSF, and F3 in front makes it
// TZCNT.
INSTANTIATE_TEST_SUITE_P(
    Instructions, InstructionBeyond,
    ::testing::Values(
        // The 80386's own, as -m16 code uses them.
        InstructionRow{"movzx", {0x66, 0x0F, 0xB6, 0xC0}, i80386, false, {}, ""},
        InstructionRow{"near_jcc", {0x0F, 0x84, 0x10, 0x00}, i80386, false, {}, ""},
        InstructionRow{"setcc", {0x0F, 0x94, 0xC0}, i80386, false, {}, ""},
        InstructionRow{"bt_immediate", {0x0F, 0xBA, 0xE0, 0x03}, i80386, false, {}, ""},
        InstructionRow{"lgdt", {0x0F, 0x01, 0x16, 0x00, 0x10}, i80386, false, {}, ""},
        InstructionRow{"mov_from_cr0", {0x0F, 0x20, 0xC0}, i80386, false, {}, ""},
        InstructionRow{"rep_movsb_address_size", {0x67, 0xF3, 0xA4}, i80386, false, {}, ""},
        InstructionRow{"fs_override", {0x64, 0x8A, 0x07}, i80386, false, {}, ""},
        InstructionRow{"plain_mov_on_8086", {0x8A, 0x07}, i8086, false, {}, ""},
        InstructionRow{"pushf_on_8086", {0x9C}, i8086, false, {}, ""},
        InstructionRow{"shift_by_immediate_on_80186", {0xC1, 0xE0, 0x04}, i80186, false, {}, ""},
        InstructionRow{"lar_on_80286", {0x0F, 0x02, 0xC0}, i80286, false, {}, ""},
        // Later processors'.
        InstructionRow{"bswap", {0x66, 0x0F, 0xC8}, i80386, true, later_than_80386, "BSWAP"},
        InstructionRow{"cmpxchg", {0x0F, 0xB0, 0xC8}, i80386, true, later_than_80386, "CMPXCHG"},
        InstructionRow{"cmpxchg8b", {0x0F, 0xC7, 0x0F}, i80386, true, later_than_80386, "CMPXCHG8B"},
        InstructionRow{"xadd", {0x0F, 0xC0, 0xC8}, i80386, true, later_than_80386, "XADD"},
        InstructionRow{"cpuid", {0x0F, 0xA2}, i80386, true, later_than_80386, "CPUID"},
        InstructionRow{"rdtsc", {0x0F, 0x31}, i80386, true, later_than_80386, "RDTSC"},
        InstructionRow{"cmovg", {0x0F, 0x4F, 0xC1}, i80386, true, later_than_80386, "CMOVcc"},
        InstructionRow{"invlpg", {0x0F, 0x01, 0x38}, i80386, true, later_than_80386, "INVLPG"},
        InstructionRow{"ud2", {0x0F, 0x0B}, i80386, true, later_than_80386, "UD2"},
        InstructionRow{"long_nop", {0x0F, 0x1F, 0x00}, i80386, true, later_than_80386, "two-byte opcode"},
        InstructionRow{"sse_movaps", {0x0F, 0x28, 0xC1}, i80386, true, later_than_80386, "two-byte opcode"},
        InstructionRow{"popcnt", {0xF3, 0x0F, 0xB8, 0xC1}, i80386, true, later_than_80386, "two-byte opcode"},
        InstructionRow{"tzcnt", {0xF3, 0x0F, 0xBC, 0xC1}, i80386, true, later_than_80386, "REP prefix"},
        InstructionRow{"x87", {0xD9, 0xE8}, i80386, true, later_than_80386, "x87"},
        // Earlier processors lacking what came after them.
        InstructionRow{"two_byte_opcode_on_8086", {0x0F, 0x01, 0x16}, i8086, true, i80286, "two-byte opcode"},
        InstructionRow{"pusha_on_8086", {0x60}, i8086, true, i80186, "PUSHA"},
        InstructionRow{"enter_on_8086", {0xC8, 0x04, 0x00, 0x00}, i8086, true, i80186, "ENTER"},
        InstructionRow{"operand_size_on_80286", {0x66, 0x90}, i80286, true, i80386, "operand-size"},
        InstructionRow{"gs_override_on_80286", {0x65, 0x8A, 0x07}, i80286, true, i80386, "FS or GS"},
        InstructionRow{"mov_from_cr0_on_80286", {0x0F, 0x20, 0xC0}, i80286, true, i80386, "control"},
        InstructionRow{"arpl_on_80186", {0x63, 0xC0}, i80186, true, i80286, "ARPL"},
        // Forms that the ModRM byte's reg field selects. 8C/8E: reg 0 to 3 are
        // ES, CS, SS and DS on every processor, 4 and 5 the 80386's FS and GS.
        InstructionRow{"mov_fs_ax_on_80286", {0x8E, 0xE0}, i80286, true, i80386, "MOV to FS or GS"},
        InstructionRow{"mov_ax_gs_on_80286", {0x8C, 0xE8}, i80286, true, i80386, "MOV from FS or GS"},
        InstructionRow{"mov_gs_memory_on_8086", {0x8E, 0x2E, 0x00, 0x10}, i8086, true, i80386, "FS or GS"},
        InstructionRow{
            "mov_memory_fs_on_80186", {0x2E, 0x8C, 0x26, 0x00, 0x10}, i80186, true, i80386, "FS or GS"},
        InstructionRow{"mov_fs_ax_on_80386", {0x8E, 0xE0}, i80386, false, {}, ""},
        InstructionRow{"mov_ax_gs_on_80386", {0x8C, 0xE8}, i80386, false, {}, ""},
        InstructionRow{"mov_ds_ax_on_8086", {0x8E, 0xD8}, i8086, false, {}, ""},
        InstructionRow{"mov_memory_es_on_8086", {0x8C, 0x06, 0x00, 0x10}, i8086, false, {}, ""},
        InstructionRow{"mov_ax_ss_on_80286", {0x8C, 0xD0}, i80286, false, {}, ""},
        InstructionRow{"mov_from_sreg_6",
                       {0x8C, 0xF0},
                       i80386,
                       true,
                       later_than_80386,
                       "segment register that does not exist"},
        InstructionRow{"mov_to_sreg_7",
                       {0x8E, 0xF8},
                       i80386,
                       true,
                       later_than_80386,
                       "segment register that does not exist"},
        InstructionRow{"push_fs_on_80286", {0x0F, 0xA0}, i80286, true, i80386, "PUSH or POP of FS"},
        InstructionRow{"pop_gs_on_80286", {0x0F, 0xA9}, i80286, true, i80386, "PUSH or POP of GS"},
        InstructionRow{"push_fs_on_8086", {0x0F, 0xA0}, i8086, true, i80286, "two-byte opcode"},
        InstructionRow{"lss_on_80286", {0x0F, 0xB2, 0x07}, i80286, true, i80386, "LSS"},
        InstructionRow{"lfs_on_80286", {0x0F, 0xB4, 0x07}, i80286, true, i80386, "LFS or LGS"},
        InstructionRow{"lgs_on_80286", {0x0F, 0xB5, 0x07}, i80286, true, i80386, "LFS or LGS"},
        InstructionRow{"mov_from_cr3_on_80386", {0x0F, 0x20, 0xD8}, i80386, false, {}, ""},
        InstructionRow{"mov_to_cr4", {0x0F, 0x22, 0xE0}, i80386, true, later_than_80386, "control register"},
        InstructionRow{"mov_from_tr6_on_80386", {0x0F, 0x24, 0xF0}, i80386, false, {}, ""},
        InstructionRow{"mov_from_tr3", {0x0F, 0x24, 0xD8}, i80386, true, later_than_80386, "test register"},
        InstructionRow{"bt_group_reg_0", {0x0F, 0xBA, 0xC0, 0x01}, i80386, true, later_than_80386, "0F BA"},
        InstructionRow{"smsw_on_80286", {0x0F, 0x01, 0xE0}, i80286, false, {}, ""},
        InstructionRow{"group_0f01_reg_5", {0x0F, 0x01, 0xE8}, i80386, true, later_than_80386, "0F 01"},
        InstructionRow{"group_0f00_reg_6", {0x0F, 0x00, 0xF0}, i80386, true, later_than_80386, "0F 00"}),
    CaseName{});

// The PUSHFs whose word kestimar-com makes the chosen processor's: with any
// segment, repeat or lock prefixes, on a processor before the 80386.
TEST(FlagsAnswer, IsForEveryPushfBeforeThe80386)
{
    // answered is true when the word pushed has to be replaced, which takes both a PUSHF and a
    // processor before the 80386.
    struct Case {
        std::vector<std::uint8_t> bytes;
        Processor processor;
        bool answered;
    };
    // The prefixes are passed over and the first byte after them decides. F0 2E F2 9C comes to 9C
    // and is answered. 90 9C stops at the NOP, so the PUSHF behind it does not count. A lone
    // prefix, or no bytes at all, never reaches an opcode and must give false without reading past
    // the end. 66 is an 80386 prefix, and on that processor a PUSHF is not answered with or
    // without it.
    for (const Case& pushf : std::vector<Case>{
             {{0x9C}, i8086, true},
             {{0x9C}, i80186, true},
             {{0x9C}, i80286, true},
             {{0x9C}, i80386, false},
             {{0x2E, 0x9C}, i8086, true},
             {{0xF3, 0x9C}, i80286, true},
             {{0x26, 0x3E, 0x9C}, i80186, true},
             {{0xF0, 0x2E, 0xF2, 0x9C}, i8086, true},
             {{0x66, 0x9C}, i80386, false},
             {{0x9D}, i8086, false},        // POPF
             {{0x2E, 0x9D}, i80286, false}, // POPF
             {{0x90, 0x9C}, i8086, false},  // NOP, then PUSHF
             {{0x2E}, i8086, false},
             {{}, i8086, false},
         }) {
        // The loop goes on after a failure, so the message has to say which bytes and which
        // processor it was.
        EXPECT_EQ(pushes_flags_to_answer(pushf.bytes, pushf.processor), pushf.answered)
            << ::testing::PrintToString(pushf.bytes) << " on the " << processor_name(pushf.processor);
    }
}

// The two functions must be inverses over the processors, so that a name printed in a message is
// also one that can be given as a choice.
TEST(ProcessorNames, NameEachProcessorAndNothingElse)
{
    // The list is written out by hand: a processor added to the enum is not covered until it is
    // added here too.
    for (const Processor processor : {i8086, i80186, i80286, i80386}) {
        EXPECT_EQ(processor_named(processor_name(processor)), processor);
    }
    // A real processor outside the four gets no value, rather than the nearest one below it.
    EXPECT_EQ(processor_named("80486"), std::nullopt);
    // A shortened form is refused as well: the name has to match as a whole, not by its ending.
    EXPECT_EQ(processor_named("386"), std::nullopt);
    EXPECT_EQ(processor_named(""), std::nullopt);
}

} // namespace
} // namespace kestimar::testing
