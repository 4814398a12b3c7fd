#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kestimar {

// The bytes of a .COM file; nullopt, with one line on standard error, when it
// cannot be read or does not fit in a segment after the prefix and before the stack.
std::optional<std::vector<std::uint8_t>> read_program_file(const char* path);

} // namespace kestimar
