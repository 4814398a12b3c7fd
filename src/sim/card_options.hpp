#pragma once

#include <getopt.h>

#include <array>
#include <string_view>

#include "sim/sim_card.hpp"

// The options that say what a simulated card holds, shared by every tool
// that runs the program against one.
namespace kestimar {

enum CardOptionCode : int {
    option_card_at = 0x100,
    option_layout,
    option_date,
    option_time,
    option_upper,
    option_busy,
};

inline constexpr std::array<option, 6> card_long_options{{
    {"card-at", required_argument, nullptr, option_card_at},
    {"layout", required_argument, nullptr, option_layout},
    {"date", required_argument, nullptr, option_date},
    {"time", required_argument, nullptr, option_time},
    {"upper", required_argument, nullptr, option_upper},
    {"busy", required_argument, nullptr, option_busy},
}};

inline constexpr std::string_view card_options_help =
    "  --card-at 0x2C0|0x340|none  where the card answers (default 0x2C0)\n"
    "  --layout 0|1                the card's register layout (default 1)\n"
    "  --date MM-DD-YY             the card's date digits (default: today)\n"
    "  --time HH:MM:SS             the card's time digits (default: now)\n"
    "                              each digit is one hex digit: 0-9, A-F for 10-15\n"
    "  --upper X                   hex digit put in the upper four bits of every\n"
    "                              byte the card returns (default 0)\n"
    "  --busy N|forever            control register reads that find the busy bit set\n"
    "                              before it reads clear (default 0)\n";

// Puts the host's local date, time or both now in the fields that no option
// gave. The time zone is read only then: a run given every digit never reads it.
void fill_from_local_now(CardSettings& settings, bool date_given, bool time_given);

// Applies the value of one card option. On a value the option does not take,
// writes one line naming the option and what it takes, and returns false.
[[nodiscard]] bool apply_card_option(int code, const char* value, CardSettings& settings,
                                     std::string_view program_name);

} // namespace kestimar
