#include "edge/option_error.hpp"

#include <algorithm>
#include <vector>

namespace kestimar {

namespace {

std::string long_name(std::string_view name)
{
    return "--" + std::string{name};
}

std::string_view name_of(int code, std::span<const option> long_options)
{
    const auto named = std::ranges::find(long_options, code, &option::val);
    return named == long_options.end() ? std::string_view{} : named->name;
}

// "--trace=yes" gives "trace" and "yes"; "--trace" gives "trace" and "".
struct LongWord {
    std::string_view name;
    std::string_view value;
};

LongWord split_long_word(std::string_view word)
{
    if (word.starts_with("--")) {
        word.remove_prefix(2);
    }
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
        return {word, {}};
    }
    return {word.substr(0, equals), word.substr(equals + 1)};
}

// getopt_long gives no optopt for an unknown or an ambiguous abbreviation:
// the options that begin with the word tell the two apart.
std::string unknown_or_ambiguous(std::string_view name, std::span<const option> long_options)
{
    std::vector<std::string_view> candidates;
    for (const option& candidate : long_options) {
        if (std::string_view{candidate.name}.starts_with(name)) {
            candidates.emplace_back(candidate.name);
        }
    }
    if (candidates.size() < 2) {
        return "unknown option '" + long_name(name) + "'";
    }
    std::string message = "option '" + long_name(name) + "' is ambiguous: it could be ";
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        if (index > 0) {
            message += index + 1 == candidates.size() ? " or " : ", ";
        }
        message += long_name(candidates[index]);
    }
    return message;
}

} // namespace

std::string describe_option_error(int code, int bad_option, std::string_view word,
                                  std::span<const option> long_options)
{
    const LongWord given = split_long_word(word);
    if (bad_option == 0) {
        return unknown_or_ambiguous(given.name, long_options);
    }
    // A code that no long option has is the character of a short one.
    const std::string_view long_option = name_of(bad_option, long_options);
    const bool is_short = long_option.empty();
    const std::string name =
        is_short ? std::string{'-', static_cast<char>(bad_option)} : long_name(long_option);
    if (code == ':') {
        return "option '" + name + "' needs a value";
    }
    if (is_short) {
        return "unknown option '" + name + "'";
    }
    // A long option that takes no value, given one after '='.
    return name + " takes no value, not '" + std::string{given.value} + "'";
}

} // namespace kestimar
