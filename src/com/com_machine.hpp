#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "com/com_options.hpp"
#include "edge/trace.hpp"

namespace kestimar {

// Where the program lives: one 64 KB segment, the program segment prefix at
// its start, the file at 0x100, the stack at its top. Nothing else is mapped,
// so any access outside the segment stops the run.
inline constexpr std::uint16_t program_segment = 0x1000;
inline constexpr std::size_t segment_size = 0x10000;
inline constexpr std::uint16_t load_offset = 0x100;
inline constexpr std::uint16_t initial_stack_pointer = 0xFFFE;
inline constexpr std::size_t largest_program = initial_stack_pointer - load_offset;

// Runs the program until it ends with function 4Ch, against the card and the
// simulated DOS the options give, its standard output on output_fd. Returns
// its exit status, or exit_failed, with one line on standard error, when it
// could not be run to its end.
[[nodiscard]] int run_com_program(std::span<const std::uint8_t> image, const ComOptions& options,
                                  TraceSink trace, int output_fd = 1);

} // namespace kestimar
