#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "card/program_state.hpp"
#include "dos/clock_update.hpp"

// What --verbose says of each step of a run, in words, and the year rule's
// note. Each text is one line without the program's name or a newline.
namespace kestimar {

// A line in a fixed buffer: the run allocates nothing.
struct Words {
    std::array<char, 160> characters{};
    std::size_t length = 0;
    [[nodiscard]] std::string_view text() const { return {characters.data(), length}; }
};

[[nodiscard]] Words card_located_words(std::uint16_t base);
// Only for layouts 0 and 1: for any other the run's complaint says what register 9 read.
[[nodiscard]] Words layout_words(std::uint16_t layout_selector);
[[nodiscard]] Words clock_held_words(std::uint16_t layout_selector, int hold_requests);
// The digits as kestimar-sim's --date and --time take them: "07-04-87 09:05:03".
[[nodiscard]] Words reading_words(const ClockReading& reading);
// The options that make kestimar-sim's card this one.
[[nodiscard]] Words simulator_words(std::uint16_t base, std::uint16_t layout_selector, int hold_requests,
                                    const ClockReading& reading);
// What was set, or refused; `sets` false for a run that sets nothing (--show).
// The date's line is empty where the year rule refused it: the note says so.
[[nodiscard]] Words date_words(const ClockUpdate& update, bool sets);
[[nodiscard]] Words time_words(const ClockUpdate& update, bool sets);
// The year rule left the date as it was.
[[nodiscard]] Words year_note(std::uint16_t year, bool sets);

} // namespace kestimar
