/*
 * Puts the steps of a run into words, one line per function, each formatted into a fixed buffer
 * and returned by value. The functions keep no state: what they say depends on their arguments
 * alone. The `sets` flag switches between telling what was done and what a run would do.
 * ConsoleDos calls them from its observer methods and from terminate, and writes the results to
 * standard error.
 */
#include "host/run_words.hpp"

#include <algorithm>
#include <cstdio>

#include "card/port_map.hpp"
#include "dos/dos_clock_rules.hpp"

namespace kestimar {

namespace {

template <typename... Values> Words format_words(const char* format, Values... values)
{
    Words words;
    const int length = std::snprintf(words.characters.data(), words.characters.size(), format, values...);
    // snprintf answers the length the whole text would have had, so a text of 200 characters is
    // cut to the 159 that fit before the null; an error gives an empty line.
    words.length = length > 0 ? std::min(static_cast<std::size_t>(length), words.characters.size() - 1) : 0;
    return words;
}

// A card digit as kestimar-sim's options write it: 0-9, then A-F for 10 to 15.
char hex_digit(std::uint8_t digit)
{
    return "0123456789ABCDEF"[digit & digit_mask];
}

struct CardDigits {
    // Seventeen characters and a null, which the zero fill supplies and %s relies on.
    std::array<char, 18> text{}; // "MM-DD-YY HH:MM:SS"
};

CardDigits card_digits(const ClockReading& reading)
{
    CardDigits digits;
    // The order sets the layout of the text: the separators below and the offset of the time in
    // simulator_words depend on it.
    const std::array<TwoDigitValue, 6> fields{reading.month, reading.day,     reading.year,
                                              reading.hours, reading.minutes, reading.seconds};
    std::size_t at = 0;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        digits.text[at++] = hex_digit(fields[index].tens());
        digits.text[at++] = hex_digit(fields[index].units());
        if (index + 1 < fields.size()) {
            // Fields 0 and 1 are followed by '-', field 2 by the space between date and time,
            // fields 3 and 4 by ':', and the last by nothing.
            digits.text[at++] = index == 2 ? ' ' : index < 2 ? '-' : ':';
        }
    }
    return digits;
}

const char* would(bool sets)
{
    // Goes in front of "set the date to ...", so one format serves both cases.
    return sets ? "" : "a run would ";
}

// What became of a date or time DOS refused.
const char* left_as_it_was(bool sets, std::string_view what)
{
    if (what == "date") {
        return sets ? "the date was left as it was" : "a run would leave the date as it was";
    }
    return sets ? "the time was left as it was" : "a run would leave the time as it was";
}

} // namespace

Words card_located_words(std::uint16_t base)
{
    // Any other base was not confirmed by an answer, and the line says it is only assumed.
    if (base == first_base_port) {
        return format_words("the card answered at 0x%03X", unsigned{base});
    }
    return format_words("nothing read back at 0x%03X: the card is taken to be at 0x%03X",
                        unsigned{first_base_port}, unsigned{base});
}

Words layout_words(std::uint16_t layout_selector)
{
    return format_words("register 9 reads back %u: a layout %u card", unsigned{layout_selector},
                        unsigned{layout_selector});
}

Words clock_held_words(std::uint16_t layout_selector, int hold_requests)
{
    // Tested before the count, because without a busy bit the number of requests says nothing
    // about a busy card.
    if (layout_selector == layout0_selector) {
        return format_words("%s",
                            "the counters held at the one hold write of layout 0, which has no busy bit");
    }
    if (hold_requests == 1) {
        return format_words("%s", "the counters held at the first hold request");
    }
    // The last request is the one that succeeded, so request 3 means the card was busy twice.
    return format_words("the counters held at hold request %d: the card was busy %d times", hold_requests,
                        hold_requests - 1);
}

Words reading_words(const ClockReading& reading)
{
    return format_words("the card reads %s (MM-DD-YY HH:MM:SS)", card_digits(reading).text.data());
}

Words simulator_words(std::uint16_t base, std::uint16_t layout_selector, int hold_requests,
                      const ClockReading& reading)
{
    const CardDigits digits = card_digits(reading);
    // The simulator takes the busy answers, not the requests: 3 requests give --busy 2, and layout
    // 0 gives 0.
    const int busy = layout_selector == layout0_selector ? 0 : hold_requests - 1;
    // Each %.8s takes eight characters of the same text: "07-04-87" from its start, and "09:05:03"
    // from offset 9, past the space.
    return format_words("the same card in kestimar-sim: --card-at 0x%03X --layout %u --busy %d --date %.8s "
                        "--time %.8s",
                        unsigned{base}, unsigned{layout_selector}, busy, digits.text.data(),
                        digits.text.data() + 9);
}

Words date_words(const ClockUpdate& update, bool sets)
{
    // For 1987, 7 and 4 this gives "set the date to 1987-07-04", or "a run would set the date to
    // 1987-07-04" when nothing is set.
    if (update.date_answer == dos_accepted) {
        return format_words("%sset the date to %04u-%02u-%02u", would(sets), unsigned{update.year},
                            unsigned{update.month}, unsigned{update.day});
    }
    // The zero length tells the caller to write no line, so the refusal is not reported twice.
    if (refused_for_the_year(update)) {
        return {};
    }
    return format_words("DOS refuses the date %04u-%02u-%02u: %s", unsigned{update.year},
                        unsigned{update.month}, unsigned{update.day}, left_as_it_was(sets, "date"));
}

Words time_words(const ClockUpdate& update, bool sets)
{
    // The time has no counterpart to the year rule, so this function always has something to say.
    if (update.time_answer == dos_accepted) {
        return format_words("%sset the time to %02u:%02u:%02u.%02u", would(sets), unsigned{update.hours},
                            unsigned{update.minutes}, unsigned{update.seconds}, unsigned{update.hundredths});
    }
    return format_words("DOS refuses the time %02u:%02u:%02u.%02u: %s", unsigned{update.hours},
                        unsigned{update.minutes}, unsigned{update.seconds}, unsigned{update.hundredths},
                        left_as_it_was(sets, "time"));
}

Words year_note(std::uint16_t year, bool sets)
{
    return format_words("%s: the card's year reads as %u, and DOS takes no year before %u",
                        left_as_it_was(sets, "date"), unsigned{year}, unsigned{dos_first_year});
}

} // namespace kestimar
