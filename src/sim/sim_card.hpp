#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "card/port_bus.hpp"
#include "card/port_map.hpp"

namespace kestimar {

// The six two-digit quantities a card holds, in the order the program's
// clock reading declares them.
enum class Field : std::uint8_t { month, day, year, seconds, minutes, hours };
inline constexpr std::size_t field_count = 6;

// What a simulated card is made to hold and how it behaves.
struct CardSettings {
    std::optional<std::uint16_t> base = first_base_port; // none: nothing answers anywhere
    std::uint16_t layout = layout1_selector;
    // Tens and units nibble of each field, indexed by Field; 0 to 15 each.
    std::array<std::array<std::uint8_t, 2>, field_count> digits{};
    std::uint8_t upper_nibble = 0; // put on every byte the card returns
    std::uint32_t busy_reads = 0;  // control reads that find the busy bit set
    bool busy_forever = false;
};

// A clock card at one base port, reached only through its sixteen ports.
// Ports it does not decode read all ones and ignore writes, as an empty bus does.
// Its counters stand still: the digits are what the settings put there.
class SimCard final : public PortBus {
public:
    explicit SimCard(const CardSettings& settings);

    std::uint8_t in(std::uint16_t port) override;
    void out(std::uint16_t port, std::uint8_t value) override;

private:
    [[nodiscard]] std::optional<std::size_t> register_at(std::uint16_t port) const;
    [[nodiscard]] std::uint8_t with_upper(std::uint8_t nibble) const;

    CardSettings settings_;
    std::array<std::uint8_t, register_count> nibbles_{};
    std::uint32_t control_reads_ = 0;
    // A layout 0 card answers the read that directly follows a write of 1 to
    // register 9 with 0: that is how its layout tells itself apart.
    bool layout0_signature_armed_ = false;
};

} // namespace kestimar
