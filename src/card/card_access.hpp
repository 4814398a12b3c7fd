#pragma once

#include <cstdint>

#include "card/port_bus.hpp"
#include "card/program_state.hpp"

namespace kestimar {

// A card that still reads busy after this many hold requests is given up on.
inline constexpr int max_hold_requests = 10'000;

// Finds the base port: keeps the port table at 0x2C0 when register 4 there
// reads back 0 to 9, else moves it to 0x340 without probing there.
void locate_card(ProgramState& state, PortBus& bus);
// Sets the layout selector from what register 9 reads back after a 1.
void detect_layout(ProgramState& state, PortBus& bus);
// Only selectors 0 and 1 name a layout; the run stops on any other.
constexpr bool layout_is_known(std::uint16_t layout_selector)
{
    return layout_selector == layout0_selector || layout_selector == layout1_selector;
}

// Holds the counters still. Returns the hold requests the card took: on
// layout 1 the request whose busy bit read clear (1 when it was never
// busy), 0 when it stayed busy through every one; on layout 0, which has no
// busy bit, its one hold write counts as 1.
[[nodiscard]] int hold_clock(ProgramState& state, PortBus& bus);
void read_clock(ProgramState& state, PortBus& bus);
void release_clock(ProgramState& state, PortBus& bus);

} // namespace kestimar
