#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "card/port_map.hpp"

namespace kestimar {

// A run of consecutive I/O ports: the unit in which the kernel grants port access.
struct PortRange {
    std::uint16_t first;
    std::uint16_t count;
};

// The two places the card may answer, and nothing more: the program asks for
// exactly these ports.
inline constexpr std::array<PortRange, 2> card_port_ranges{{
    {first_base_port, register_count},
    {second_base_port, register_count},
}};

inline constexpr std::string_view card_ports_refused_message =
    "cannot access I/O ports 0x2C0-0x2CF and 0x340-0x34F";

} // namespace kestimar
