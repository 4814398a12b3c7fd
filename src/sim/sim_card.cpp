#include "sim/sim_card.hpp"

namespace kestimar {

namespace {

constexpr std::uint8_t floating_bus = 0xFF;
constexpr std::size_t tens = 0;
constexpr std::size_t units = 1;

// How the card is wired: the register of each field's units digit on a
// layout 1 card, its tens digit in the register above. The date registers of
// layout 0 lie one index higher.
constexpr std::size_t units_register(Field field, std::uint16_t layout)
{
    constexpr std::array<std::size_t, field_count> layout1{8, 6, 10, 0, 2, 4};
    const bool is_date = field == Field::month || field == Field::day || field == Field::year;
    return layout1[static_cast<std::size_t>(field)] + (is_date && layout == layout0_selector ? 1 : 0);
}

} // namespace

SimCard::SimCard(const CardSettings& settings) : settings_(settings)
{
    for (std::size_t index = 0; index < field_count; ++index) {
        const std::size_t units_index = units_register(static_cast<Field>(index), settings.layout);
        nibbles_[units_index] = settings.digits[index][units] & digit_mask;
        nibbles_[units_index + 1] = settings.digits[index][tens] & digit_mask;
    }
}

std::optional<std::size_t> SimCard::register_at(std::uint16_t port) const
{
    if (!settings_.base || port < *settings_.base || port >= *settings_.base + register_count) {
        return std::nullopt;
    }
    return port - *settings_.base;
}

std::uint8_t SimCard::with_upper(std::uint8_t nibble) const
{
    return static_cast<std::uint8_t>(settings_.upper_nibble << 4U | nibble);
}

std::uint8_t SimCard::in(std::uint16_t port)
{
    const auto index = register_at(port);
    if (!index) {
        return floating_bus;
    }
    const bool signature = layout0_signature_armed_;
    layout0_signature_armed_ = false;

    if (*index == control_register) {
        const bool busy = settings_.busy_forever || control_reads_ < settings_.busy_reads;
        ++control_reads_;
        return with_upper(busy ? busy_bit : 0);
    }
    if (*index == layout_probe_register && signature) {
        return with_upper(0);
    }
    return with_upper(nibbles_[*index]);
}

void SimCard::out(std::uint16_t port, std::uint8_t value)
{
    const auto index = register_at(port);
    if (!index) {
        return;
    }
    layout0_signature_armed_ = false;
    if (*index == layout_probe_register && settings_.layout == layout0_selector) {
        // Register 9 of a layout 0 card does not take writes; its digit stays.
        // Only a 1 arms the answer 0, so a byte read and written back reads
        // back as it was (unless that byte is 1 itself, the probe).
        layout0_signature_armed_ = value == layout1_selector;
        return;
    }
    if (*index != control_register) {
        nibbles_[*index] = value & digit_mask;
    }
}

} // namespace kestimar
