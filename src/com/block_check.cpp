#include "com/block_check.hpp"

#include <algorithm>

#include "com/instruction_check.hpp"
#include "com/instruction_length.hpp"

namespace kestimar {

namespace {

constexpr std::uint8_t pushf_opcode = 0x9C;

} // namespace

bool pushes_flags_to_answer(std::span<const std::uint8_t> instruction, Processor processor)
{
    // Segment, repeat and lock prefixes leave PUSHF what it is; an operand
    // size prefix, which makes it PUSHFD, the processors concerned lack.
    const auto opcode = std::ranges::find_if_not(instruction, is_prefix);
    return processor < Processor::i80386 && opcode != instruction.end() && *opcode == pushf_opcode;
}

BlockCheck check_block(std::span<const std::uint8_t> block, Processor processor)
{
    BlockCheck result{.instructions = 0, .watch_each = false};
    for (std::size_t offset = 0; offset < block.size() && !result.watch_each;) {
        const std::span<const std::uint8_t> rest = block.subspan(offset);
        const auto length = instruction_length(rest);
        // The length is tested first because rest.first may only be called with a known one. For
        // the bytes 90 9C 90 on an 80286, the PUSHF ends the loop with a count of 2.
        result.watch_each = !length || instruction_beyond(rest.first(*length), processor).has_value() ||
                            pushes_flags_to_answer(rest, processor);
        ++result.instructions;
        offset += length.value_or(0);
    }
    // An empty block never enters the loop and would otherwise count as 0.
    result.instructions = std::max<std::uint32_t>(result.instructions, 1);
    return result;
}

} // namespace kestimar
