#pragma once

#include <string_view>

namespace kestimar {

// Writes all of the text to the descriptor, as many writes as it takes.
// Answers 0, or the errno of the write that failed (EIO when one wrote nothing).
[[nodiscard]] int write_all(int fd, std::string_view text);

} // namespace kestimar
