/*
 * Parses the values of the card options into a CardSettings. apply_card_option finds the code in a
 * table that pairs each option with its parser and the text for a refusal. A parser changes the
 * settings only once the whole value has passed, so a refused value leaves them as they were.
 * fill_from_local_now supplies the date or time digits that no option gave.
 */
#include "sim/card_options.hpp"

#include <charconv>
#include <ctime>
#include <optional>
#include <string>

#include "host/standard_error.hpp"

namespace kestimar {

namespace {

// Takes either case: 'b' gives 'b' - 'a' + 10 = 11. Any other character gives nullopt, which stays
// distinct from the digit 0.
std::optional<std::uint8_t> hex_digit(char character)
{
    if (character >= '0' && character <= '9') {
        return static_cast<std::uint8_t>(character - '0');
    }
    if (character >= 'A' && character <= 'F') {
        return static_cast<std::uint8_t>(character - 'A' + 10);
    }
    if (character >= 'a' && character <= 'f') {
        return static_cast<std::uint8_t>(character - 'a' + 10);
    }
    return std::nullopt;
}

// "MM-DD-YY" or "HH:MM:SS": three two-digit fields around two separators.
bool parse_three_fields(std::string_view text, char separator, std::array<Field, 3> fields,
                        CardSettings& settings)
{
    constexpr std::size_t length = 8;
    // The size is tested first, so the fixed indexes here and below stay inside the text.
    if (text.size() != length || text[2] != separator || text[5] != separator) {
        return false;
    }
    // Works on a copy: a bad digit in the last field must not leave the first two changed.
    auto digits = settings.digits;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        // Fields start at 0, 3 and 6: in "12-31-99", index 1 reads '3' and '1' at positions 3 and
        // 4.
        const auto tens = hex_digit(text[index * 3]);
        const auto units = hex_digit(text[index * 3 + 1]);
        if (!tens || !units) {
            return false;
        }
        // There is no calendar check: a month of "1F" is kept as the digits 1 and 15.
        digits[static_cast<std::size_t>(fields[index])] = {*tens, *units};
    }
    settings.digits = digits;
    return true;
}

// Compares spellings, not numbers, so "2C0" and "0X2C0" are refused.
bool parse_card_at(std::string_view text, CardSettings& settings)
{
    if (text == "none") {
        settings.base.reset();
    } else if (text == "0x2C0" || text == "0x2c0") {
        settings.base = first_base_port;
    } else if (text == "0x340") {
        settings.base = second_base_port;
    } else {
        return false;
    }
    return true;
}

bool parse_layout(std::string_view text, CardSettings& settings)
{
    if (text != "0" && text != "1") {
        return false;
    }
    settings.layout = text == "0" ? layout0_selector : layout1_selector;
    return true;
}

bool parse_upper(std::string_view text, CardSettings& settings)
{
    // An empty or longer text becomes nullopt too, and is refused like a character that is no hex
    // digit.
    const auto digit = text.size() == 1 ? hex_digit(text[0]) : std::nullopt;
    if (!digit) {
        return false;
    }
    settings.upper_nibble = *digit;
    return true;
}

bool parse_busy(std::string_view text, CardSettings& settings)
{
    if (text == "forever") {
        settings.busy_forever = true;
        return true;
    }
    std::uint32_t reads = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), reads);
    // from_chars stops at the first character it cannot use, so "3x" is caught by end falling
    // short. A minus sign or a count above 4294967295 sets error.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return false;
    }
    // Undoes an earlier "forever", so the last --busy on the command line wins.
    settings.busy_forever = false;
    settings.busy_reads = reads;
    return true;
}

struct CardOption {
    int code;
    std::string_view takes;
    bool (*parse)(std::string_view, CardSettings&);
};

constexpr std::array<CardOption, 6> card_options{{
    {option_card_at, "--card-at takes 0x2C0, 0x340 or none", parse_card_at},
    {option_layout, "--layout takes 0 or 1", parse_layout},
    {option_date, "--date takes MM-DD-YY, each digit one hex digit (0-9, A-F)",
     [](std::string_view text, CardSettings& settings) {
         return parse_three_fields(text, '-', {Field::month, Field::day, Field::year}, settings);
     }},
    {option_time, "--time takes HH:MM:SS, each digit one hex digit (0-9, A-F)",
     [](std::string_view text, CardSettings& settings) {
         return parse_three_fields(text, ':', {Field::hours, Field::minutes, Field::seconds}, settings);
     }},
    {option_upper, "--upper takes one hex digit (0-9, A-F)", parse_upper},
    {option_busy, "--busy takes a count of reads (0 or more) or forever", parse_busy},
}};

// Expects 0 to 99: 47 is stored as the digits 4 and 7.
void set_two_digits(CardSettings& settings, Field field, int value)
{
    settings.digits[static_cast<std::size_t>(field)] = {static_cast<std::uint8_t>(value / 10),
                                                        static_cast<std::uint8_t>(value % 10)};
}

} // namespace

void fill_from_local_now(CardSettings& settings, bool date_given, bool time_given)
{
    if (date_given && time_given) {
        return;
    }
    // One reading serves both halves, so a filled date and time cannot fall on different sides of
    // midnight.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return;
    }
    if (!date_given) {
        set_two_digits(settings, Field::month, local.tm_mon + 1);
        set_two_digits(settings, Field::day, local.tm_mday);
        // tm_year counts from 1900, so 2025 is 125 and leaves 25.
        set_two_digits(settings, Field::year, local.tm_year % 100);
    }
    if (!time_given) {
        set_two_digits(settings, Field::hours, local.tm_hour);
        set_two_digits(settings, Field::minutes, local.tm_min);
        // A leap second still fits a card that counts to 59.
        set_two_digits(settings, Field::seconds, local.tm_sec > 59 ? 59 : local.tm_sec);
    }
}

bool apply_card_option(int code, const char* value, CardSettings& settings, std::string_view program_name)
{
    for (const CardOption& option : card_options) {
        if (option.code != code) {
            continue;
        }
        if (option.parse(value, settings)) {
            return true;
        }
        std::string message{option.takes};
        message.append(", not '").append(value).append("'");
        write_error_line(program_name, message);
        return false;
    }
    // Reached only when no entry has this code; nothing has been written then.
    return false;
}

} // namespace kestimar
