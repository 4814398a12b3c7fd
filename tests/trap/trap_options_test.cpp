/*
 * Checks how the command line of kestimar-trap is turned into a TrapOptions, and how a timeout's
 * text becomes milliseconds, without starting the command named. A test builds an argv in an
 * Arguments object, passes it through parse, and reads the result: an empty exit_now means the
 * command is to run, a set one holds the status to end with. Refusals, help and messages are
 * tables of cases run by parameterised tests. The Arguments object has to outlive the options,
 * which may point into its strings.
 */
#include "trap/trap_options.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "card/port_map.hpp"
#include "run/exit_status.hpp"

namespace kestimar {
namespace {

using namespace std::chrono_literals;

// Arguments as main gets them: writable strings, the program's name first,
// a null pointer after the last.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> words) : words_(std::move(words))
    {
        // The name goes in before any pointer is taken: inserting at the front moves the strings,
        // and a short string keeps its characters inside the object, so pointers taken earlier
        // would be left dangling.
        words_.insert(words_.begin(), "kestimar-trap");
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    // Counts the words, not pointers_, so the closing null pointer is left out, as in main.
    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Copies the command into strings so that a comparison goes by text and not by the address of the
// characters.
std::vector<std::string> command_of(const TrapOptions& options)
{
    return {options.command.begin(), options.command.end()};
}

// Takes the arguments by reference: a temporary or a copy would die with this call, and pointers
// into its strings with it.
TrapOptions parse(Arguments& arguments)
{
    return parse_trap_options(arguments.argc(), arguments.argv());
}

TEST(TrapOptions, CommandStartsAfterTheDoubleDashAndKeepsItsOwnOptions)
{
    // The same option stands on both sides of the double dash: the first --trace sets
    // options.trace, the second must reach the command untouched.
    Arguments arguments{{"--trace", "--", "kestimar", "--trace", "-x"}};
    const TrapOptions options = parse(arguments);
    ASSERT_FALSE(options.exit_now);
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(command_of(options), (std::vector<std::string>{"kestimar", "--trace", "-x"}));
    // Reads one past the command's size on purpose. The null pointer that ends argv must still
    // follow the last word, since the exec functions find the end of their argument list by it.
    EXPECT_EQ(options.command.data()[options.command.size()], nullptr);
}

TEST(TrapOptions, TraceFileAndUserAreKept)
{
    Arguments arguments{{"--trace-file", "trap.trace", "--user", "daemon", "--", "kestimar"}};
    const TrapOptions options = parse(arguments);
    ASSERT_FALSE(options.exit_now);
    EXPECT_STREQ(options.trace_file, "trap.trace");
    // Naming a trace file does not switch on the trace flag; the two are separate settings.
    EXPECT_FALSE(options.trace);
    EXPECT_STREQ(options.user, "daemon");
    Arguments no_user{{"--", "kestimar"}};
    // Parses the same arguments twice, so a call must start afresh and not where an earlier one
    // stopped.
    EXPECT_EQ(parse(no_user).user, nullptr);
    EXPECT_EQ(parse(no_user).trace_file, nullptr);
}

TEST(TrapOptions, CommandStartsAtTheFirstArgumentThatIsNoOption)
{
    // With no double dash, the first word that is not an option ends the trap's own options, so
    // this --trace belongs to the command.
    Arguments arguments{{"kestimar", "--trace"}};
    const TrapOptions options = parse(arguments);
    ASSERT_FALSE(options.exit_now);
    EXPECT_FALSE(options.trace);
    EXPECT_EQ(command_of(options), (std::vector<std::string>{"kestimar", "--trace"}));
}

// No user named: the trap run as root picks a user id of its own for the run.
TEST(TrapOptions, DefaultsAreNoUserFiveSecondsAndNoTrace)
{
    Arguments arguments{{"--", "kestimar"}};
    const TrapOptions options = parse(arguments);
    ASSERT_FALSE(options.exit_now);
    EXPECT_FALSE(options.trace);
    EXPECT_EQ(options.user, nullptr);
    EXPECT_EQ(options.timeout, 5s);
    EXPECT_EQ(options.card.base, first_base_port);
    EXPECT_EQ(options.card.layout, layout1_selector);
}

TEST(TrapOptions, CardOptionsAreTheSimulatorsOwn)
{
    // The date's digits are hexadecimal and need not form a real date: 1C gives 1 and 12, 3F gives
    // 3 and 15, A5 gives 10 and 5.
    Arguments arguments{{"--card-at", "0x340", "--layout", "0", "--date", "1C-3F-A5", "--time", "09:05:03",
                         "--upper", "F", "--busy", "forever", "--user", "daemon", "--timeout", "0.25", "--",
                         "kestimar"}};
    const TrapOptions options = parse(arguments);
    ASSERT_FALSE(options.exit_now);
    EXPECT_EQ(options.card.base, second_base_port);
    EXPECT_EQ(options.card.layout, layout0_selector);
    // The digits are stored per field, with the Field value as index and the tens digit first:
    // hour 09 is {0, 9}.
    const auto digits = [&](Field field) {
        return options.card.digits[static_cast<std::size_t>(field)];
    };
    EXPECT_EQ(digits(Field::month), (std::array<std::uint8_t, 2>{1, 12}));
    EXPECT_EQ(digits(Field::day), (std::array<std::uint8_t, 2>{3, 15}));
    EXPECT_EQ(digits(Field::year), (std::array<std::uint8_t, 2>{10, 5}));
    EXPECT_EQ(digits(Field::hours), (std::array<std::uint8_t, 2>{0, 9}));
    EXPECT_EQ(digits(Field::minutes), (std::array<std::uint8_t, 2>{0, 5}));
    EXPECT_EQ(digits(Field::seconds), (std::array<std::uint8_t, 2>{0, 3}));
    EXPECT_EQ(options.card.upper_nibble, 0xF);
    EXPECT_TRUE(options.card.busy_forever);
    EXPECT_STREQ(options.user, "daemon");
    EXPECT_EQ(options.timeout, 250ms);
    // The timeout is also kept as typed, beside the 250 ms worked out from it.
    EXPECT_EQ(options.timeout_text, "0.25");
}

struct RefusedCase {
    std::string name;
    std::vector<std::string> words;
    int expected_exit;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase; without it a failure would show the row as raw bytes.
void PrintTo(const RefusedCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class TrapOptionsEndTheRun : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TrapOptionsEndTheRun, BeforeAnythingRuns)
{
    Arguments arguments{GetParam().words};
    const TrapOptions options = parse(arguments);
    // Compares the whole optional, so options that would let the command run fail here instead of
    // passing for some status.
    EXPECT_EQ(options.exit_now, std::optional<int>{GetParam().expected_exit});
}

// Help and version end the run with exit_completed, help even when a command follows; the other
// rows are usage errors. A double dash with nothing after it counts as no command. Row names
// become test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, TrapOptionsEndTheRun,
    ::testing::Values(RefusedCase{"no_command", {}, exit_usage},
                      RefusedCase{"only_double_dash", {"--trace", "--"}, exit_usage},
                      RefusedCase{"unknown_option", {"--verbose", "--", "kestimar"}, exit_usage},
                      RefusedCase{"missing_value", {"--timeout"}, exit_usage},
                      RefusedCase{"zero_timeout", {"--timeout", "0", "--", "kestimar"}, exit_usage},
                      RefusedCase{"unit_on_timeout", {"--timeout", "5s", "--", "kestimar"}, exit_usage},
                      RefusedCase{"empty_user", {"--user", "", "--", "kestimar"}, exit_usage},
                      RefusedCase{"empty_trace_file", {"--trace-file", "", "--", "kestimar"}, exit_usage},
                      RefusedCase{"bad_card_date", {"--date", "7-4-87", "--", "kestimar"}, exit_usage},
                      RefusedCase{"bad_card_base", {"--card-at", "0x300", "--", "kestimar"}, exit_usage},
                      RefusedCase{"help", {"--help", "--", "kestimar"}, exit_completed},
                      RefusedCase{"version", {"--version"}, exit_completed}),
    [](const auto& row) { return row.param.name; });

struct OptionMessageCase {
    std::string name;
    std::vector<std::string> words;
    // The message without the program's prefix and the line break, which the test adds.
    std::string first_line;
};

void PrintTo(const OptionMessageCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class TrapOptionMessages : public ::testing::TestWithParam<OptionMessageCase> {};

// The whole of standard error is compared, so an extra line fails too. A unique abbreviation is
// reported under its full name, --timeo as --timeout, while -date is read as a cluster of short
// options and refused at its first letter, -d.
TEST_P(TrapOptionMessages, NameTheOptionAsGiven)
{
    Arguments arguments{GetParam().words};
    ::testing::internal::CaptureStderr();
    // Capturing has to start before this call, because the messages are written during parsing.
    const TrapOptions options = parse(arguments);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestimar-trap: " + GetParam().first_line +
                  "\nkestimar-trap: try 'kestimar-trap --help' for the options\n");
    EXPECT_EQ(options.exit_now, std::optional<int>{exit_usage});
}

// The trap's own options make abbreviations ambiguous that the simulator takes.
INSTANTIATE_TEST_SUITE_P(
    Options, TrapOptionMessages,
    ::testing::Values(
        OptionMessageCase{
            "t",
            {"--t", "--", "kestimar"},
            "option '--t' is ambiguous: it could be --time, --trace, --trace-file or --timeout"},
        OptionMessageCase{"u",
                          {"--u", "daemon", "--", "kestimar"},
                          "option '--u' is ambiguous: it could be --upper or --user"},
        OptionMessageCase{
            "value_on_trace", {"--trace=yes", "--", "kestimar"}, "--trace takes no value, not 'yes'"},
        OptionMessageCase{"short_cluster", {"-date", "07-04-87", "--", "kestimar"}, "unknown option '-d'"},
        OptionMessageCase{"timeout_abbreviated_no_value", {"--timeo"}, "option '--timeout' needs a value"}),
    [](const auto& row) { return row.param.name; });

struct TimeoutCase {
    std::string text;
    // Empty when the text must be refused.
    std::optional<std::chrono::milliseconds> expected;
};

void PrintTo(const TimeoutCase& row, std::ostream* stream)
{
    *stream << row.text;
}

class ParseTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(ParseTimeout, TakesSecondsUpToADay)
{
    EXPECT_EQ(parse_timeout(GetParam().text), GetParam().expected);
}

// The limit is inclusive: 86400 seconds, 24 times 3600, pass and 86401 do not. 0.0001 s is a tenth
// of a millisecond and must give 1 ms, not a timeout of zero. The text has to be a plain number
// from end to end, so inf, nan, a leading space and a trailing unit are refused, though strtod
// would accept them or stop at the unit.
INSTANTIATE_TEST_SUITE_P(Texts, ParseTimeout,
                         ::testing::Values(TimeoutCase{"5", 5000ms}, TimeoutCase{"0.5", 500ms},
                                           TimeoutCase{"0.0001", 1ms}, TimeoutCase{"86400", 86'400'000ms},
                                           TimeoutCase{"0", std::nullopt}, TimeoutCase{"-1", std::nullopt},
                                           TimeoutCase{"86401", std::nullopt},
                                           TimeoutCase{"inf", std::nullopt}, TimeoutCase{"nan", std::nullopt},
                                           TimeoutCase{"", std::nullopt}, TimeoutCase{"5s", std::nullopt},
                                           TimeoutCase{" 5", std::nullopt}),
                         // Each case named after its text, spelt with what a name may hold.
                         [](const auto& row) {
                             std::string name;
                             for (const char character : row.param.text) {
                                 // "0.5" becomes 0_point_5, "-1" becomes minus_1 and " 5" becomes
                                 // space_5, which keeps it apart from "5". The last branch builds
                                 // a string because a char and a literal have no common type to
                                 // append.
                                 name += character == '.'   ? "_point_"
                                         : character == '-' ? "minus_"
                                         : character == ' ' ? "space_"
                                                            : std::string{character};
                             }
                             // The empty text adds no characters, and a test name may not be
                             // empty.
                             return name.empty() ? std::string{"empty"} : name;
                         });

} // namespace
} // namespace kestimar
