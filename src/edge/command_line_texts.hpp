#pragma once

#include <string>
#include <string_view>

// What every tool's command line writes: --help and --version on standard
// output, and the lines of a usage error on standard error.
namespace kestimar {

// The text on standard output and the success status; or, when it cannot be
// written, one line saying so ("cannot write the help to standard output:
// ...") and the failure status.
[[nodiscard]] int write_to_standard_output(std::string_view program, std::string_view what,
                                           std::string_view text);

// The line pointing at --help alone, for a refusal said in the program's own words.
void point_at_help(std::string_view program);

// One line saying what is wrong, one pointing at --help; the usage exit status.
[[nodiscard]] int refuse_usage(std::string_view program, std::string_view message);

// "unexpected argument 'WORD'", for a word after the options that the tool takes none of.
[[nodiscard]] std::string unexpected_argument(std::string_view word);

} // namespace kestimar
