#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "com/processor.hpp"

struct cs_insn; // the disassembler's instruction

namespace kestimar {

// What a block of real-mode code holds, as the engine translated it to run
// from its first byte to its last.
struct BlockCheck {
    // Its instructions, at least 1: what the instruction bound counts.
    std::uint32_t instructions = 1;
    // Whether each instruction must be watched as it runs: one the processor
    // lacks (refused where it stands, after those before it have run), one
    // the decoder cannot tell the length of, or, on a processor before the
    // 80386, a PUSHF, whose pushed word is answered after it has run.
    bool watch_each = false;
};

// Decodes blocks of 16-bit x86 code into their instructions. Holds a
// disassembler of its own: one per machine.
class BlockDecoder {
public:
    BlockDecoder();
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    [[nodiscard]] bool ready() const { return instruction_ != nullptr; }

    // Every instruction of `block`, checked for `processor` as
    // instruction_beyond checks one. A decoder that is not ready watches each.
    [[nodiscard]] BlockCheck check(std::span<const std::uint8_t> block, Processor processor) const;

private:
    std::size_t handle_ = 0;
    ::cs_insn* instruction_ = nullptr;
};

} // namespace kestimar
