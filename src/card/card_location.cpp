/*
 * Finds the card's ports and its layout by writing to a register and reading it back. Each probe
 * first writes the hold request, then saves the byte it is about to overwrite and restores it at
 * the end. locate_card has to come first, because detect_layout takes its ports from the table
 * that locate_card may move.
 */
#include <cstdint>

#include "card/card_access.hpp"

namespace kestimar {

namespace {

constexpr std::uint8_t probe_values = 10; // 0 to 9

bool reads_back_every_digit(PortBus& bus, std::uint16_t port)
{
    for (std::uint8_t value = 0; value < probe_values; ++value) {
        bus.out(port, value);
        // Only the low nibble is compared: 0x37 passes for 7, while a port that reads 0xFF gives
        // 15 and fails at once.
        if ((bus.in(port)&digit_mask) != value) {
            return false;
        }
    }
    return true;
}

} // namespace

void locate_card(ProgramState& state, PortBus& bus)
{
    bus.out(state.port_table[control_register], hold_request);
    // The probe port is taken before the table may move, and the saved byte
    // goes back there whatever the outcome.
    const std::uint16_t probe_port = state.port_table[location_probe_register];
    const std::uint8_t saved = bus.in(probe_port);
    if (!reads_back_every_digit(bus, probe_port)) {
        for (auto& port : state.port_table) {
            port = static_cast<std::uint16_t>(port + base_shift);
        }
    }
    bus.out(probe_port, saved);
}

void detect_layout(ProgramState& state, PortBus& bus)
{
    bus.out(state.port_table[control_register], hold_request);
    const std::uint16_t probe_port = state.port_table[layout_probe_register];
    const std::uint8_t saved = bus.in(probe_port);
    bus.out(probe_port, layout1_selector);
    state.layout_selector = bus.in(probe_port)&digit_mask;
    bus.out(probe_port, saved);
}

} // namespace kestimar
