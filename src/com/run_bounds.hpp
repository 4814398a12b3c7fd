#pragma once

#include <chrono>
#include <cstdint>

namespace kestimar {

// Bounds on one run of a .COM program. KESTIMAR.COM against a card that
// stays busy, its longest run, executes about 110,000 instructions; an
// ordinary run about 700.
struct RunBounds {
    std::uint64_t instructions = 20'000'000;
    std::chrono::milliseconds time = std::chrono::seconds{20};
};

} // namespace kestimar
