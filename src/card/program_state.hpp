#pragma once

#include <cstdint>

#include "card/port_map.hpp"

namespace kestimar {

// Two decimal digits kept apart in one word: tens in the high byte, units in
// the low byte. Each digit is a register's low nibble, so it lies in 0 to 15.
struct TwoDigitValue {
    std::uint16_t word = 0;

    static constexpr TwoDigitValue of(std::uint8_t tens, std::uint8_t units)
    {
        return TwoDigitValue{static_cast<std::uint16_t>(tens << 8U | units)};
    }
    [[nodiscard]] constexpr std::uint8_t tens() const { return static_cast<std::uint8_t>(word >> 8U); }
    [[nodiscard]] constexpr std::uint8_t units() const { return static_cast<std::uint8_t>(word & 0xFFU); }
    constexpr bool operator==(const TwoDigitValue&) const = default;
};

struct ClockReading {
    TwoDigitValue month;
    TwoDigitValue day;
    TwoDigitValue year; // last two digits
    TwoDigitValue seconds;
    TwoDigitValue minutes;
    TwoDigitValue hours;
    constexpr bool operator==(const ClockReading&) const = default;
};

// The one record that lives for the whole run; every step reads and writes it.
struct ProgramState {
    PortTable port_table = port_table_at(first_base_port);
    ClockReading reading{};
    std::uint16_t layout_selector = 0;
};

} // namespace kestimar
