#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>

namespace kestimar {

// What getopt_long found wrong, as the line that says so. `code` is what it
// returned (':' for a missing value, '?' for the rest), `bad_option` its
// optopt, `word` the argument it stopped at (argv[optind - 1]), read only
// for long options: a character in optopt names a short option, even inside
// a cluster such as "-date", where the word does not.
[[nodiscard]] std::string describe_option_error(int code, int bad_option, std::string_view word,
                                                std::span<const option> long_options);

} // namespace kestimar
