#pragma once

namespace kestimar {

inline constexpr int exit_completed = 0;
inline constexpr int exit_failed = 1; // no card, card stayed busy, clock or output refused
inline constexpr int exit_usage = 2;  // bad option, nothing ran

} // namespace kestimar
