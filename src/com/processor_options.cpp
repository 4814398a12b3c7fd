/*
 * Turns the text of the processor and bound options into ComOptions fields, and turns a bound back
 * into text. take_processor_option picks a parser by option code and stores a value only after it
 * has passed its checks, so a refused value leaves the options as they were. Parsers report
 * failure with nullopt and print nothing; refuse writes the message.
 */
#include "com/processor_options.hpp"

#include <charconv>
#include <string>

#include "host/standard_error.hpp"

namespace kestimar {

namespace {

constexpr auto longest_time_limit = std::chrono::hours{24};

// The whole text has to be digits: from_chars takes no sign or leading space for an unsigned type,
// stops at the first other character, and reports a number too large for 64 bits as an error.
std::optional<std::uint64_t> whole_number(std::string_view text)
{
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// "S", "S.", "S.F", "S.FF" or "S.FFF" seconds, in milliseconds.
std::optional<std::chrono::milliseconds> milliseconds_of(std::string_view text)
{
    const std::size_t point = text.find('.');
    const auto seconds = whole_number(text.substr(0, point));
    // Bounding the seconds here keeps the multiplication by 1000 below from overflowing.
    if (!seconds || *seconds > static_cast<std::uint64_t>(std::chrono::seconds{longest_time_limit}.count())) {
        return std::nullopt;
    }
    std::uint64_t thousandths = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = text.substr(point + 1);
        constexpr std::size_t digits = 3;
        if (fraction.size() > digits) {
            return std::nullopt;
        }
        if (!fraction.empty()) {
            const auto value = whole_number(fraction);
            if (!value) {
                return std::nullopt;
            }
            // Scales the fraction by its number of digits, so leading zeros count: "05" reads as
            // 5, is padded once and gives 50 ms, while "5" gives 500.
            thousandths = *value;
            for (std::size_t padding = fraction.size(); padding < digits; ++padding) {
                thousandths *= 10;
            }
        }
    }
    return std::chrono::milliseconds{static_cast<std::int64_t>(*seconds * 1000 + thousandths)};
}

// Returns false so that a case can report and fail in one statement.
bool refuse(std::string_view takes, const char* value)
{
    write_error_line(com_program, std::string{takes} + ", not '" + value + "'");
    return false;
}

} // namespace

bool take_processor_option(int code, const char* value, ComOptions& options)
{
    switch (code) {
    case option_processor:
        if (const auto processor = processor_named(value)) {
            options.processor = *processor;
            return true;
        }
        return refuse("--cpu takes 8086, 80186, 80286 or 80386", value);
    case option_instruction_limit:
        if (const auto count = whole_number(value); count && *count > 0) {
            options.bounds.instructions = *count;
            return true;
        }
        return refuse("--instruction-limit takes a count of 1 or more", value);
    case option_time_limit:
        // The upper bound is tested again because a fraction can exceed it: "86400.5" passes the
        // check on whole seconds. Zero is refused here, not in the parser.
        if (const auto time = milliseconds_of(value);
            time && time->count() > 0 && *time <= longest_time_limit) {
            options.bounds.time = *time;
            return true;
        }
        return refuse("--time-limit takes seconds above 0 and up to 86400, to the millisecond", value);
    default:
        return false;
    }
}

std::string seconds_text(std::chrono::milliseconds time)
{
    // Expects a time that is not negative, since the count is made unsigned.
    const auto count = static_cast<std::uint64_t>(time.count());
    std::string text = std::to_string(count / 1000);
    if (const auto thousandths = count % 1000; thousandths != 0) {
        // Adding 1000 and dropping the first digit keeps leading zeros: 50 ms becomes "1050", then
        // "050", and without trailing zeros "05", so the result is "0.05".
        std::string fraction = std::to_string(1000 + thousandths).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

} // namespace kestimar
