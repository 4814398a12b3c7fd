// The line a tool gives for a bad option, from what getopt_long itself
// reports on a command line of the test's own.
#include <getopt.h>
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "edge/option_error.hpp"
#include "support/case_name.hpp"

namespace kestimar {
namespace {

using testing::CaseName;
using testing::PrintTo;

// --date and --time take a value (-d and -t their short forms); --trace and
// --track take none and have no short form, so their codes lie past any
// character, as the tools' own long-only options do.
constexpr int option_trace = 0x300;
constexpr int option_track = 0x301;
constexpr std::array<option, 5> long_options{{
    {"date", required_argument, nullptr, 'd'},
    {"time", required_argument, nullptr, 't'},
    {"trace", no_argument, nullptr, option_trace},
    {"track", no_argument, nullptr, option_track},
    {nullptr, 0, nullptr, 0},
}};

// The line for the first option getopt_long refuses, or "" when it takes them all.
std::string first_refusal(std::vector<std::string> words)
{
    words.insert(words.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    opterr = 0;
    optind = 0;
    for (int code = 0; (code = getopt_long(static_cast<int>(words.size()), argv.data(),
                                           ":d:t:", long_options.data(), nullptr)) != -1;) {
        if (code == '?' || code == ':') {
            return describe_option_error(code, optopt, argv[static_cast<std::size_t>(optind) - 1],
                                         std::span{long_options}.first(long_options.size() - 1));
        }
    }
    return "";
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> words;
    const char* line;
};

class OptionError : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OptionError, SaysWhatIsWrongWithTheOptionAsGiven)
{
    EXPECT_EQ(first_refusal(GetParam().words), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, OptionError,
    ::testing::Values(
        RefusalCase{"long_without_its_value", {"--date"}, "option '--date' needs a value"},
        RefusalCase{"abbreviation_without_its_value", {"--ti"}, "option '--time' needs a value"},
        RefusalCase{"short_without_its_value", {"-t"}, "option '--time' needs a value"},
        RefusalCase{"unknown_long", {"--colour"}, "unknown option '--colour'"},
        RefusalCase{"unknown_short", {"-x"}, "unknown option '-x'"},
        RefusalCase{"unknown_short_opening_a_cluster", {"-rate"}, "unknown option '-r'"},
        RefusalCase{"ambiguous_between_two",
                    {"--tra"},
                    "option '--tra' is ambiguous: it could be --trace or --track"},
        RefusalCase{"ambiguous_among_three",
                    {"--t"},
                    "option '--t' is ambiguous: it could be --time, --trace or --track"},
        RefusalCase{
            "value_for_an_option_that_takes_none", {"--trace=yes"}, "--trace takes no value, not 'yes'"},
        RefusalCase{"refused_after_good_ones",
                    {"--trace", "-d", "07-04-87", "--track=1"},
                    "--track takes no value, not '1'"},
        RefusalCase{"all_good", {"--date", "07-04-87", "--trace"}, ""}),
    CaseName{});

} // namespace
} // namespace kestimar
