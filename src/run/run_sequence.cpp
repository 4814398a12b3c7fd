#include "run/run_sequence.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "card/card_access.hpp"
#include "dos/clock_update.hpp"
#include "dos/report.hpp"
#include "run/exit_status.hpp"

namespace kestimar {

namespace {

// The low nibble a port that nothing drives reads back.
constexpr std::uint16_t empty_bus_digit = 0x0F;

// How the complaints name the two bases.
constexpr std::string_view first_base_name = "0x2C0";
constexpr std::string_view second_base_name = "0x340";

// A complaint put together in a fixed buffer, since the run allocates nothing.
class Complaint {
public:
    void append(std::string_view part)
    {
        const std::size_t taken = part.size() < room() ? part.size() : room();
        part.copy(characters_.data() + length_, taken);
        length_ += taken;
    }
    // In decimal. A selector is a low nibble, so it has one or two digits;
    // spelt out here because the MS-DOS build has room for nothing bigger.
    void append_nibble(std::uint16_t nibble)
    {
        const std::array<char, 2> digits{'1', static_cast<char>('0' + nibble % 10)};
        append(nibble >= 10 ? std::string_view{digits.data(), 2} : std::string_view{digits.data() + 1, 1});
    }
    [[nodiscard]] std::string_view text() const { return {characters_.data(), length_}; }

private:
    [[nodiscard]] std::size_t room() const { return characters_.size() - length_; }

    std::array<char, 128> characters_{};
    std::size_t length_ = 0;
};

// Says what was found when register 9 named no layout. The location probe
// passed at 0x2C0, so something answered there; at 0x340 nothing was probed,
// and all ones in register 9 is an empty bus.
Complaint unknown_layout_complaint(const ProgramState& state)
{
    Complaint complaint;
    if (state.port_table[0] == first_base_port) {
        complaint.append("the card at ");
        complaint.append(first_base_name);
        complaint.append(" answered, but register 9 read back ");
    } else if (state.layout_selector == empty_bus_digit) {
        complaint.append(no_card_complaint);
        return complaint;
    } else {
        complaint.append("no clock card answered at ");
        complaint.append(first_base_name);
        complaint.append(", and register 9 at ");
        complaint.append(second_base_name);
        complaint.append(" read back ");
    }
    complaint.append_nibble(state.layout_selector);
    complaint.append(", which names no known layout");
    return complaint;
}

// Says what DOS refused beyond the year rule; empty when nothing. The
// report above it shows the values.
std::string_view refusal_complaint(const ClockUpdate& update)
{
    const bool date = date_refused_by_dos(update);
    if (!time_refused_by_dos(update)) {
        return date ? date_refused_complaint : std::string_view{};
    }
    return date ? date_and_time_refused_complaint : time_refused_complaint;
}

} // namespace

int run_sequence(PortBus& bus, DosServices& dos, RunObserver* observer)
{
    ProgramState state;
    locate_card(state, bus);
    if (observer != nullptr) {
        observer->card_located(state.port_table[0]);
    }
    detect_layout(state, bus);
    if (observer != nullptr) {
        observer->layout_detected(state.layout_selector);
    }
    // A selector other than 0 or 1 fits neither layout and would send the
    // date reads below the base port: leave the card alone.
    if (!layout_is_known(state.layout_selector)) {
        const Complaint complaint = unknown_layout_complaint(state);
        return dos.terminate(exit_failed, complaint.text());
    }
    const int hold_requests = hold_clock(state, bus);
    if (hold_requests == 0) {
        return dos.terminate(exit_failed, card_busy_complaint);
    }
    if (observer != nullptr) {
        observer->clock_held(hold_requests);
    }
    read_clock(state, bus);
    release_clock(state, bus);
    if (observer != nullptr) {
        observer->clock_read(state.reading);
    }
    const ClockUpdate update = update_system_clock(state, dos);
    if (observer != nullptr) {
        observer->clock_updated(update);
    }
    // Told after the report, which prints the card's digits whatever DOS did.
    const std::string_view refused = refusal_complaint(update);
    print_report(state, dos);
    return dos.terminate(refused.empty() ? exit_completed : exit_failed, refused);
}

} // namespace kestimar
