/*
 * Holds the card's counters, reads their digits and lets them go. The three steps depend on the
 * port table and layout selector in ProgramState, which must be settled first, and reading belongs
 * between hold and release, since read_clock does not check for a hold.
 */
#include <array>
#include <cstddef>
#include <cstdint>

#include "card/card_access.hpp"

namespace kestimar {

namespace {

bool is_layout1(const ProgramState& state)
{
    return state.layout_selector != layout0_selector;
}

// Each pair is read tens first, then units from the port one below. The date
// tens registers are given for layout 0; the selector moves them down to layout 1.
struct DigitPair {
    TwoDigitValue ClockReading::*field;
    std::size_t tens_register;
    bool follows_layout;
};

constexpr auto read_order = std::to_array<DigitPair>({
    {&ClockReading::seconds, 1, false},
    {&ClockReading::minutes, 3, false},
    {&ClockReading::hours, 5, false},
    {&ClockReading::day, 8, true},
    {&ClockReading::month, 10, true},
    {&ClockReading::year, 12, true},
});

std::uint8_t read_digit(PortBus& bus, std::uint16_t port)
{
    // The upper nibble is dropped but the digit is not checked: 0xF7 gives 7, and 0xFF gives 15.
    return bus.in(port)&digit_mask;
}

} // namespace

int hold_clock(ProgramState& state, PortBus& bus)
{
    const std::uint16_t control = state.port_table[control_register];
    if (!is_layout1(state)) {
        bus.out(control, layout0_hold);
        return 1;
    }
    for (int request = 1; request <= max_hold_requests; ++request) {
        bus.out(control, hold_request);
        if ((bus.in(control)&busy_bit) == 0) {
            return request;
        }
        // Withdrawn before each new try, so giving up leaves no request standing; a successful one
        // stands until release_clock.
        bus.out(control, hold_withdrawn);
    }
    return 0;
}

void read_clock(ProgramState& state, PortBus& bus)
{
    for (const DigitPair& pair : read_order) {
        const std::uint16_t shift = pair.follows_layout ? state.layout_selector : 0;
        // The selector is itself the distance: with the base at 0x2C0, the day is read from 0x2C8
        // and 0x2C7 on layout 0, from 0x2C7 and 0x2C6 on layout 1.
        const auto tens_port = static_cast<std::uint16_t>(state.port_table[pair.tens_register] - shift);
        const std::uint8_t tens = read_digit(bus, tens_port);
        const std::uint8_t units = read_digit(bus, static_cast<std::uint16_t>(tens_port - 1));
        state.reading.*pair.field = TwoDigitValue::of(tens, units);
    }
}

void release_clock(ProgramState& state, PortBus& bus)
{
    bus.out(state.port_table[control_register], is_layout1(state) ? hold_withdrawn : layout0_release);
}

} // namespace kestimar
