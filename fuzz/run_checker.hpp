#pragma once

#include <optional>
#include <string>

#include "run_record.hpp"

namespace kestimar::fuzzing {

// Judges a recorded run against what the program promises whatever the card
// returns: it stays on the card's own ports, undoes its probes, holds the
// counters before reading them, sets the DOS clock from the digits it read
// and prints exactly those digits, or ends early with a failure and no
// output. Returns a description of the first promise broken, if any.
//
// The expectations are worked out here from the recorded reads alone, with
// none of the program's own code, so that a fault there cannot hide itself.
[[nodiscard]] std::optional<std::string> find_breach(const RunRecord& run);

} // namespace kestimar::fuzzing
