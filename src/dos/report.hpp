#pragma once

#include <string_view>

#include "card/program_state.hpp"
#include "dos/dos_services.hpp"

namespace kestimar {

inline constexpr std::string_view banner_message = "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is $";
inline constexpr std::string_view time_label_message = "\r\nCurrent time is $";
inline constexpr std::string_view line_end_message = "\r\n$";
// DOS writes a message up to its "$", and every back end relies on finding one.
static_assert(banner_message.ends_with(dos_string_end) && time_label_message.ends_with(dos_string_end) &&
              line_end_message.ends_with(dos_string_end));

// A digit d prints as the character 0x30 + d: "0" to "9", then ":;<=>?" for 10 to 15.
void print_value(TwoDigitValue value, DosServices& dos);      // no leading zero
void print_value_full(TwoDigitValue value, DosServices& dos); // always two digits
void print_report(const ProgramState& state, DosServices& dos);

} // namespace kestimar
