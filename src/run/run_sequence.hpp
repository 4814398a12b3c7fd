#pragma once

#include <string_view>

#include "card/port_bus.hpp"
#include "dos/dos_services.hpp"

namespace kestimar {

// Register 9 at 0x340 read back all ones, as an empty bus does, after nothing
// answered at 0x2C0.
inline constexpr std::string_view no_card_complaint = "no clock card answered at 0x2C0 or 0x340";
inline constexpr std::string_view card_busy_complaint =
    "the clock card stayed busy; the system clock was not set";

// The whole program: find the card, read its clock, set the DOS clock from
// it, print what was read. Returns the process's exit status.
[[nodiscard]] int run_sequence(PortBus& bus, DosServices& dos);

} // namespace kestimar
