#include "com/block_check.hpp"

#include <capstone/capstone.h>

#include <algorithm>

#include "com/instruction_check.hpp"

namespace kestimar {

namespace {

constexpr std::uint8_t pushf_opcode = 0x9C;

} // namespace

BlockDecoder::BlockDecoder()
{
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK) {
        return;
    }
    handle_ = handle;
    instruction_ = cs_malloc(handle);
}

BlockDecoder::~BlockDecoder()
{
    if (instruction_ != nullptr) {
        cs_free(instruction_, 1);
    }
    if (handle_ != 0) {
        csh handle = handle_;
        cs_close(&handle);
    }
}

BlockCheck BlockDecoder::check(std::span<const std::uint8_t> block, Processor processor) const
{
    BlockCheck result{.instructions = 0, .watch_each = !ready()};
    const std::uint8_t* code = block.data();
    std::size_t left = block.size();
    std::uint64_t address = 0;
    while (!result.watch_each && left > 0) {
        if (!cs_disasm_iter(handle_, &code, &left, &address, instruction_)) {
            result.watch_each = true; // the engine knows a length the decoder does not
            break;
        }
        ++result.instructions;
        const std::span<const std::uint8_t> bytes{instruction_->bytes, instruction_->size};
        result.watch_each = instruction_beyond(bytes, processor).has_value() ||
                            (processor < Processor::i80386 && bytes.front() == pushf_opcode);
    }
    result.instructions = std::max<std::uint32_t>(result.instructions, 1);
    return result;
}

} // namespace kestimar
