#pragma once

#include <string_view>

#include "card/port_bus.hpp"
#include "dos/dos_services.hpp"
#include "run/run_observer.hpp"

namespace kestimar {

// Register 9 at 0x340 read back all ones, as an empty bus does, after nothing
// answered at 0x2C0.
inline constexpr std::string_view no_card_complaint = "no clock card answered at 0x2C0 or 0x340";
inline constexpr std::string_view card_busy_complaint =
    "the clock card stayed busy; the system clock was not set";

// What DOS refused that the year rule does not explain.
inline constexpr std::string_view date_and_time_refused_complaint = "DOS refused the date and time";
inline constexpr std::string_view date_refused_complaint = date_and_time_refused_complaint.substr(0, 20);
inline constexpr std::string_view time_refused_complaint = "DOS refused the time";

// The whole program: find the card, read its clock, set the DOS clock from
// it, print what was read. The observer, when there is one, hears each
// step's finding. Returns the process's exit status: 1 also when DOS refused
// a date or time that the year rule does not explain, after the report.
[[nodiscard]] int run_sequence(PortBus& bus, DosServices& dos, RunObserver* observer = nullptr);

} // namespace kestimar
