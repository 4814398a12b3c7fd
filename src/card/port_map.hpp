#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The clock card as the program sees it: sixteen byte-wide registers at
// sixteen consecutive ports, each digit in the low nibble of its register.
namespace kestimar {

inline constexpr std::size_t register_count = 16;
using PortTable = std::array<std::uint16_t, register_count>;

inline constexpr std::uint16_t first_base_port = 0x2C0;
inline constexpr std::uint16_t second_base_port = 0x340;
inline constexpr std::uint16_t base_shift = second_base_port - first_base_port; // 0x80

inline constexpr std::size_t location_probe_register = 4; // hours, units
inline constexpr std::size_t layout_probe_register = 9;
inline constexpr std::size_t control_register = 13;

inline constexpr std::uint8_t digit_mask = 0x0F;
inline constexpr std::uint8_t busy_bit = 0x02;

// Values written to the control register.
inline constexpr std::uint8_t hold_request = 1;   // also written before each probe
inline constexpr std::uint8_t hold_withdrawn = 0; // layout 1, between handshakes and on release
inline constexpr std::uint8_t layout0_hold = 0;
inline constexpr std::uint8_t layout0_release = 8;

inline constexpr std::uint16_t layout0_selector = 0;
inline constexpr std::uint16_t layout1_selector = 1;

constexpr PortTable port_table_at(std::uint16_t base)
{
    PortTable table{};
    for (std::size_t index = 0; index < register_count; ++index) {
        table[index] = static_cast<std::uint16_t>(base + index);
    }
    return table;
}

} // namespace kestimar
