#include "trap/loop/port_instruction.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestimar {

// Readable failures: what was decoded, not its bytes.
void PrintTo(const PortInstruction& instruction, std::ostream* stream)
{
    *stream << (instruction.direction == PortDirection::in ? "IN" : "OUT")
            << (instruction.source == PortSource::dx ? " DX" : " imm8 ") << std::hex
            << (instruction.source == PortSource::dx ? 0U : unsigned{instruction.immediate_port}) << std::dec
            << " length " << unsigned{instruction.length};
}
void PrintTo(UnsupportedPortInstruction instruction, std::ostream* stream)
{
    *stream << describe(instruction);
}
void PrintTo(NotPortInstruction, std::ostream* stream)
{
    *stream << "not a port instruction";
}

namespace {

struct DecodeCase {
    std::string name;
    std::vector<std::uint8_t> code;
    DecodedInstruction expected;
};

void PrintTo(const DecodeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

constexpr PortInstruction in_dx(std::uint8_t length)
{
    return {PortDirection::in, PortSource::dx, 0, length};
}
constexpr PortInstruction out_dx(std::uint8_t length)
{
    return {PortDirection::out, PortSource::dx, 0, length};
}
constexpr PortInstruction in_imm(std::uint8_t port, std::uint8_t length)
{
    return {PortDirection::in, PortSource::immediate, port, length};
}
constexpr PortInstruction out_imm(std::uint8_t port, std::uint8_t length)
{
    return {PortDirection::out, PortSource::immediate, port, length};
}

// The instruction behind that many DS segment prefixes.
std::vector<std::uint8_t> prefixed(std::size_t prefixes, std::vector<std::uint8_t> instruction)
{
    instruction.insert(instruction.begin(), prefixes, std::uint8_t{0x3E});
    return instruction;
}

class DecodePortInstruction : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePortInstruction, TellsWhatItAskedFor)
{
    const DecodeCase& row = GetParam();
    EXPECT_EQ(decode_port_instruction(row.code), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ByteForms, DecodePortInstruction,
    ::testing::Values(DecodeCase{"in_al_dx", {0xEC, 0x90}, in_dx(1)},
                      DecodeCase{"out_dx_al", {0xEE}, out_dx(1)},
                      DecodeCase{"in_al_imm8", {0xE4, 0x61, 0x90}, in_imm(0x61, 2)},
                      DecodeCase{"out_imm8_al", {0xE6, 0x80}, out_imm(0x80, 2)},
                      DecodeCase{"in_al_imm8_port_ff", {0xE4, 0xFF}, in_imm(0xFF, 2)},
                      // Prefixes change nothing in a byte access but its length.
                      DecodeCase{"segment_and_rex_prefix", {0x3E, 0x40, 0xEC}, in_dx(3)},
                      DecodeCase{"operand_size_on_byte_out", {0x66, 0xEE}, out_dx(2)},
                      DecodeCase{"repeat_prefix", {0xF3, 0xEC}, in_dx(2)},
                      DecodeCase{"rex_w_on_imm8_in", {0x48, 0xE4, 0x10}, in_imm(0x10, 3)},
                      DecodeCase{"fourteen_prefixes_fit", prefixed(14, {0xEC}), in_dx(15)}),
    [](const auto& row) { return row.param.name; });

// Each prefix the decoder takes, alone before IN AL,DX: one row apiece.
std::vector<DecodeCase> each_prefix_before_in_al_dx()
{
    std::vector<DecodeCase> rows;
    const auto row = [&rows](const std::string& name, std::uint8_t prefix) {
        rows.push_back(DecodeCase{name, {prefix, 0xEC}, in_dx(2)});
    };
    row("address_size", 0x67);
    row("operand_size", 0x66);
    row("lock", 0xF0);
    row("repne", 0xF2);
    row("rep", 0xF3);
    for (const auto& [name, prefix] : {std::pair{"cs", 0x2E}, std::pair{"ss", 0x36}, std::pair{"ds", 0x3E},
                                       std::pair{"es", 0x26}, std::pair{"fs", 0x64}, std::pair{"gs", 0x65}}) {
        row(std::string{name} + "_segment", static_cast<std::uint8_t>(prefix));
    }
    constexpr std::array<char, 17> hex_digits{"0123456789abcdef"};
    for (unsigned rex = 0x40; rex <= 0x4F; ++rex) {
        row(std::string{"rex_4"} + hex_digits[rex & 0xF], static_cast<std::uint8_t>(rex));
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EachPrefix, DecodePortInstruction,
                         ::testing::ValuesIn(each_prefix_before_in_al_dx()),
                         [](const auto& row) { return row.param.name; });

// Bytes that are no prefix, before IN AL,DX, make it no port instruction.
INSTANTIATE_TEST_SUITE_P(NoPrefix, DecodePortInstruction,
                         ::testing::Values(DecodeCase{"byte_0x3f", {0x3F, 0xEC}, NotPortInstruction{}},
                                           DecodeCase{"byte_0x50", {0x50, 0xEC}, NotPortInstruction{}},
                                           DecodeCase{"byte_0x68", {0x68, 0xEC}, NotPortInstruction{}}),
                         [](const auto& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Refused, DecodePortInstruction,
    ::testing::Values(
        DecodeCase{"in_eax_dx", {0xED}, UnsupportedPortInstruction::doubleword_access},
        DecodeCase{"in_ax_dx", {0x66, 0xED}, UnsupportedPortInstruction::word_access},
        DecodeCase{"out_dx_eax", {0xEF}, UnsupportedPortInstruction::doubleword_access},
        DecodeCase{"out_dx_ax", {0x66, 0xEF}, UnsupportedPortInstruction::word_access},
        DecodeCase{"in_eax_imm8", {0xE5, 0x10}, UnsupportedPortInstruction::doubleword_access},
        DecodeCase{"out_imm8_ax", {0x66, 0xE7, 0x10}, UnsupportedPortInstruction::word_access},
        // REX.W does not make a port access 64 bits wide: it stays a doubleword.
        DecodeCase{"rex_w_in_dx", {0x48, 0xED}, UnsupportedPortInstruction::doubleword_access},
        DecodeCase{"operand_size_after_rex", {0x66, 0x48, 0xEF}, UnsupportedPortInstruction::word_access},
        DecodeCase{"insb", {0x6C}, UnsupportedPortInstruction::string_access},
        DecodeCase{"rep_insw", {0xF3, 0x66, 0x6D}, UnsupportedPortInstruction::string_access},
        DecodeCase{"outsb", {0x6E}, UnsupportedPortInstruction::string_access},
        DecodeCase{"outsd", {0x6F}, UnsupportedPortInstruction::string_access}),
    [](const auto& row) { return row.param.name; });

INSTANTIATE_TEST_SUITE_P(
    NotPort, DecodePortInstruction,
    ::testing::Values(DecodeCase{"hlt", {0xF4}, NotPortInstruction{}},
                      DecodeCase{"cli", {0xFA}, NotPortInstruction{}},
                      DecodeCase{"nop_then_in", {0x90, 0xEC}, NotPortInstruction{}},
                      DecodeCase{"nothing_readable", {}, NotPortInstruction{}},
                      DecodeCase{"prefix_only", {0x66}, NotPortInstruction{}},
                      DecodeCase{"imm8_cut_off", {0xE4}, NotPortInstruction{}},
                      // Longer than the processor takes: it faults as such, not as a port access.
                      DecodeCase{"fifteen_prefixes", prefixed(15, {0xEC}), NotPortInstruction{}},
                      DecodeCase{"imm8_past_fifteen_bytes", prefixed(14, {0xE4, 0x61}),
                                 NotPortInstruction{}}),
    [](const auto& row) { return row.param.name; });

struct ModeCase {
    std::string name;
    std::vector<std::uint8_t> code;
    DecodedInstruction as_64_bit;
    DecodedInstruction as_32_bit;
};

void PrintTo(const ModeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class DecodeByCodeMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DecodeByCodeMode, ReadsAsTheProcessorDoes)
{
    const ModeCase& row = GetParam();
    EXPECT_EQ(decode_port_instruction(row.code, CodeMode::bits64), row.as_64_bit);
    EXPECT_EQ(decode_port_instruction(row.code, CodeMode::bits32), row.as_32_bit);
}

// In 32-bit code 0x40 to 0x4F are INC and DEC: the port instruction after
// one is the next instruction, not the one that faulted.
INSTANTIATE_TEST_SUITE_P(
    Modes, DecodeByCodeMode,
    ::testing::Values(
        ModeCase{"in_al_dx", {0xEC}, in_dx(1), in_dx(1)},
        ModeCase{"out_imm8_al", {0xE6, 0x80}, out_imm(0x80, 2), out_imm(0x80, 2)},
        ModeCase{"segment_and_operand_size", {0x3E, 0x66, 0xEE}, out_dx(3), out_dx(3)},
        ModeCase{"in_ax_dx",
                 {0x66, 0xED},
                 UnsupportedPortInstruction::word_access,
                 UnsupportedPortInstruction::word_access},
        ModeCase{"rex_or_inc_eax_then_in", {0x40, 0xEC}, in_dx(2), NotPortInstruction{}},
        ModeCase{"rex_w_or_dec_eax_then_in_dx_eax",
                 {0x48, 0xED},
                 UnsupportedPortInstruction::doubleword_access,
                 NotPortInstruction{}},
        ModeCase{"rex_b_or_dec_edi_then_out", {0x4F, 0xE6, 0x10}, out_imm(0x10, 3), NotPortInstruction{}}),
    [](const auto& row) { return row.param.name; });

TEST(DescribeUnsupportedPortInstruction, NamesEachKindApart)
{
    const auto word = describe(UnsupportedPortInstruction::word_access);
    const auto doubleword = describe(UnsupportedPortInstruction::doubleword_access);
    const auto string = describe(UnsupportedPortInstruction::string_access);
    EXPECT_NE(word, doubleword);
    EXPECT_NE(word, string);
    EXPECT_NE(doubleword, string);
    EXPECT_NE(string.find("INS"), std::string_view::npos);
}

} // namespace
} // namespace kestimar
