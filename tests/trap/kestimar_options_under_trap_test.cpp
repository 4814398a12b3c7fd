// The real kestimar's options under the trap, against the simulated card:
// --help, --version and a refused argument touch nothing; --show reads the
// card as a plain run does and makes no clock call; --trace writes the very
// accesses and clock settings the trap saw.
//
// kestimar starts from a root shell here only under the trap, which runs it
// unprivileged and catches its port and clock calls; each test first checks
// that the trap does drop root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/process.hpp"
#include "support/trace_lines.hpp"
#include "trap/trapped_kestimar.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every run in one zone: the clock settings are compared line for line.
const std::pair<std::string, std::string> zone{"TZ", "UTC0"};

struct Trapped {
    ProcessResult run; // kestimar's standard output, error and exit status, through the trap
    std::string trace; // what the trap saw, from its --trace-file
};

Trapped run_trapped(const std::vector<std::string>& card, const std::vector<std::string>& arguments)
{
    TemporaryDirectory directory;
    const std::string trace_file = directory.path() + "/trace";
    ProcessRun run;
    run.argv = joined(
        joined(joined({trap, "--trace-file", trace_file, "--timeout", timeout}, card), {"--", kestimar}),
        arguments);
    run.environment = {zone};
    Trapped trapped{run_process(run), {}};
    trapped.trace = file_content(trace_file);
    return trapped;
}

ProcessResult run_simulator(const std::vector<std::string>& card)
{
    ProcessRun run;
    run.argv = joined({simulator, "--trace"}, card);
    run.environment = {zone};
    return run_process(run);
}

bool is_clock_line(std::string_view line)
{
    return line.starts_with("clock-") || line.starts_with("refused ");
}

bool is_not_clock_line(std::string_view line)
{
    return !is_clock_line(line);
}

bool is_clock_set_line(std::string_view line)
{
    return line.starts_with("clock-set ");
}

// What the trap saw besides the port permission, which kestimar does not trace.
bool is_access_or_clock_line(std::string_view line)
{
    return !line.starts_with("ioperm ") && !line.starts_with("iopl ");
}

// --show's lines say what a run would do: as a plain run says them.
std::vector<std::string> as_said_by_a_run(std::vector<std::string> lines)
{
    const std::string would = "a run would leave the date as it was";
    for (std::string& line : lines) {
        if (line.starts_with(would)) {
            line.replace(0, would.size(), "the date was left as it was");
        }
    }
    return lines;
}

class TrappedKestimar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before kestimar runs from this shell.
        ASSERT_NO_FATAL_FAILURE(check_trap_drops_root());
    }
};

// --- Nothing touched ---------------------------------------------------------

struct UntouchedCase {
    std::string name;
    std::vector<std::string> arguments;
    int exit_status;
    std::string output_start; // the start of standard output
    std::string refusal;      // for status 2: the line before the pointer at --help
};

void PrintTo(const UntouchedCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class KestimarArgs : public TrappedKestimar, public ::testing::WithParamInterface<UntouchedCase> {};

TEST_P(KestimarArgs, TouchNothing)
{
    const UntouchedCase& row = GetParam();
    // A card that answers, so that any access would show in the trace.
    const Trapped trapped = run_trapped({"--date", "07-04-87", "--time", "09:05:03"}, row.arguments);
    ASSERT_FALSE(trapped.run.hung);
    EXPECT_EQ(trapped.trace, "") << "kestimar asked for ports, touched one or set the clock";
    EXPECT_EQ(trapped.run.exit_status, row.exit_status) << trapped.run.standard_error;
    EXPECT_TRUE(trapped.run.standard_output.starts_with(row.output_start)) << trapped.run.standard_output;
    if (row.exit_status == 2) {
        EXPECT_EQ(trapped.run.standard_error,
                  "kestimar: " + row.refusal + "\nkestimar: try 'kestimar --help' for the options\n");
    } else {
        EXPECT_EQ(trapped.run.standard_error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Args, KestimarArgs,
    ::testing::Values(
        UntouchedCase{"help", {"--help"}, 0, "Usage: kestimar [OPTION]...\n", ""},
        UntouchedCase{
            "help_after_show_and_trace", {"--show", "--trace", "--help"}, 0, "Usage: kestimar ", ""},
        UntouchedCase{"version", {"--version"}, 0, "kestimar (kestimar) ", ""},
        UntouchedCase{"words", {"set", "the", "clock"}, 2, "", "unexpected argument 'set'"},
        UntouchedCase{"word_after_show", {"--show", "now"}, 2, "", "unexpected argument 'now'"},
        UntouchedCase{"dry_run", {"--dry-run"}, 2, "", "unknown option '--dry-run'"},
        UntouchedCase{"short_n", {"-n"}, 2, "", "unknown option '-n'"},
        UntouchedCase{
            "simulator_options", {"--card-at", "0x340", "--trace"}, 2, "", "unknown option '--card-at'"},
        UntouchedCase{"trace_with_value", {"--trace=yes"}, 2, "", "--trace takes no value, not 'yes'"}),
    [](const auto& row) { return row.param.name; });

// --- The cards that --show and --trace are run against -----------------------

struct CardRow {
    std::string name;
    std::vector<std::string> card;
    bool sets_clock; // a plain run sets the date or the time (DOS takes one of them)
};

void PrintTo(const CardRow& row, std::ostream* stream)
{
    *stream << row.name;
}

const std::vector<std::string> july_1987{"--date", "07-04-87", "--time", "09:05:03"};

const CardRow first_base_layout1{"first_base_layout1", july_1987, true};
const CardRow second_base_layout0{"second_base_layout0",
                                  joined({"--card-at", "0x340", "--layout", "0"}, july_1987), true};
const CardRow busy_forever{"busy_forever", joined({"--busy", "forever"}, july_1987), false};
const CardRow no_card{"no_card", joined({"--card-at", "none"}, july_1987), false};
const CardRow busy_three_reads{"busy_three_reads", joined({"--busy", "3"}, july_1987), true};
// Year 26 gives 1926, which DOS refuses: only the time is set.
const CardRow year_26{"year_26", {"--date", "12-24-26", "--time", "16:30:00"}, true};

// --- --show ------------------------------------------------------------------

class KestimarShow : public TrappedKestimar, public ::testing::WithParamInterface<CardRow> {};

// The report and the accesses of a plain run, and no clock call.
TEST_P(KestimarShow, ReadsAsAPlainRun)
{
    const CardRow& row = GetParam();
    const ProcessResult simulated = run_simulator(row.card);
    const Trapped plain = run_trapped(row.card, {});
    const Trapped shown = run_trapped(row.card, {"--show"});
    ASSERT_FALSE(plain.run.hung);
    ASSERT_FALSE(shown.run.hung);

    EXPECT_EQ(shown.run.standard_output, simulated.standard_output);
    EXPECT_EQ(shown.run.standard_output, plain.run.standard_output);
    EXPECT_EQ(shown.run.exit_status, simulated.exit_status) << shown.run.standard_error;
    EXPECT_EQ(plain.run.exit_status, simulated.exit_status) << plain.run.standard_error;
    EXPECT_THAT(as_said_by_a_run(complaints(shown.run.standard_error)),
                ElementsAreArray(complaints(simulated.standard_error)));
    EXPECT_THAT(complaints(plain.run.standard_error), ElementsAreArray(complaints(simulated.standard_error)));

    // The same permission and accesses, in the same order, and nothing else.
    EXPECT_THAT(lines_where(shown.trace, is_clock_line), IsEmpty()) << shown.trace;
    EXPECT_EQ(lines_of(shown.trace), lines_where(plain.trace, is_not_clock_line));
    EXPECT_EQ(lines_where(shown.trace, is_port_line), lines_where(simulated.standard_error, is_port_line));
    EXPECT_FALSE(lines_where(shown.trace, is_port_line).empty());
    // Where the card was read, the plain run did set the clock: the two differ there.
    EXPECT_EQ(lines_where(plain.trace, is_clock_set_line).empty(), !row.sets_clock) << plain.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, KestimarShow,
    ::testing::Values(first_base_layout1,
                      CardRow{"first_base_layout0", joined({"--layout", "0"}, july_1987), true},
                      CardRow{"second_base_layout1", joined({"--card-at", "0x340"}, july_1987), true},
                      second_base_layout0, busy_three_reads, busy_forever, no_card,
                      CardRow{"upper_nibble_f", joined({"--upper", "F"}, july_1987), true},
                      // Month 28, day 63, hour 35: DOS refuses the date and the time alike.
                      CardRow{"digits_out_of_range", {"--date", "1C-3F-A5", "--time", "2F:6A:99"}, false},
                      year_26),
    [](const auto& row) { return row.param.name; });

// --- --trace -----------------------------------------------------------------

class KestimarTrace : public TrappedKestimar,
                      public ::testing::WithParamInterface<std::tuple<CardRow, bool>> {};

// The accesses and the clock settings the trap saw.
TEST_P(KestimarTrace, WritesWhatTheTrapSaw)
{
    const auto& [row, show] = GetParam();
    const ProcessResult simulated = run_simulator(row.card);
    const Trapped traced = run_trapped(row.card, show ? std::vector<std::string>{"--trace", "--show"}
                                                      : std::vector<std::string>{"--trace"});
    ASSERT_FALSE(traced.run.hung);
    const std::vector<std::string> written = lines_where(traced.run.standard_error, is_trace_line);

    // Line for line, clock settings to the nanosecond included.
    EXPECT_EQ(written, lines_where(traced.trace, is_access_or_clock_line));
    EXPECT_EQ(lines_where(traced.run.standard_error, is_port_line),
              lines_where(simulated.standard_error, is_port_line));
    EXPECT_FALSE(lines_where(traced.run.standard_error, is_port_line).empty());
    const bool sets_clock = row.sets_clock && !show;
    EXPECT_EQ(lines_where(traced.run.standard_error, is_clock_set_line).empty(), !sets_clock) << traced.trace;

    // The trace does not disturb the rest: the report, the complaints, the status.
    EXPECT_EQ(traced.run.standard_output, simulated.standard_output);
    EXPECT_THAT(as_said_by_a_run(complaints(traced.run.standard_error)),
                ElementsAreArray(complaints(simulated.standard_error)));
    EXPECT_EQ(traced.run.exit_status, simulated.exit_status) << traced.run.standard_error;
}

INSTANTIATE_TEST_SUITE_P(Cards, KestimarTrace,
                         ::testing::Combine(::testing::Values(first_base_layout1, second_base_layout0,
                                                              no_card, year_26, busy_three_reads),
                                            ::testing::Bool()),
                         [](const auto& row) {
                             return std::get<0>(row.param).name + (std::get<1>(row.param) ? "_show" : "");
                         });

} // namespace
} // namespace kestimar::testing

namespace kestimar::testing {
namespace {

// --- How a run that reads the card ends ---------------------------------------

struct EndCase {
    std::string name;
    std::vector<std::string> card;
    int exit_status;
    std::string standard_error; // after the report, which is printed whatever DOS did
};

void PrintTo(const EndCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class KestimarEnds : public TrappedKestimar, public ::testing::WithParamInterface<EndCase> {};

TEST_P(KestimarEnds, AfterTheReportSaysWhatDosRefused)
{
    const EndCase& row = GetParam();
    const Trapped trapped = run_trapped(row.card, {});
    ASSERT_FALSE(trapped.run.hung);
    EXPECT_THAT(trapped.run.standard_output, ::testing::StartsWith("\r\nKESTIMAR     VER. 2.0\r\n"));
    EXPECT_EQ(trapped.run.standard_error, row.standard_error);
    EXPECT_EQ(trapped.run.exit_status, row.exit_status);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, KestimarEnds,
    ::testing::Values(
        EndCase{"year_rule",
                {"--date", "10-02-27", "--time", "12:34:56"},
                0,
                "kestimar: the date was left as it was: the card's year reads as 1927, and DOS takes no year "
                "before 1980\n"},
        EndCase{"faulty_card",
                {"--date", "00-45-87", "--time", "25:61:61"},
                1,
                "kestimar: DOS refused the date and time\n"},
        EndCase{
            "month_13", {"--date", "13-01-87", "--time", "12:00:00"}, 1, "kestimar: DOS refused the date\n"},
        EndCase{"midnight_as_24",
                {"--date", "07-04-87", "--time", "24:00:00"},
                1,
                "kestimar: DOS refused the time\n"},
        EndCase{"year_rule_and_bad_time",
                {"--date", "07-04-26", "--time", "12:61:00"},
                1,
                "kestimar: the date was left as it was: the card's year reads as 1926, and DOS takes no year "
                "before 1980\nkestimar: DOS refused the time\n"},
        EndCase{"taken", july_1987, 0, ""}),
    [](const auto& row) { return row.param.name; });

// --- --verbose ---------------------------------------------------------------

struct VerboseCase {
    std::string name;
    std::vector<std::string> card; // the card, 07-04-87 09:05:03 in each
    std::string found;             // the lines for where, which layout and the hold
    std::string simulator_options; // as the line for kestimar-sim gives them
};

void PrintTo(const VerboseCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class KestimarVerbose : public TrappedKestimar,
                        public ::testing::WithParamInterface<std::tuple<VerboseCase, bool>> {};

// The steps in words, the same with --show but for what a run would set;
// and the simulator options it gives make kestimar-sim's card make the same accesses.
TEST_P(KestimarVerbose, SaysEachStepAndTheCardForTheSimulator)
{
    const auto& [row, show] = GetParam();
    const Trapped trapped = run_trapped(row.card, show ? std::vector<std::string>{"--show", "-v"}
                                                       : std::vector<std::string>{"--verbose"});
    ASSERT_FALSE(trapped.run.hung);
    const std::string would = show ? "a run would " : "";
    EXPECT_EQ(trapped.run.standard_error,
              row.found +
                  "kestimar: the card reads 07-04-87 09:05:03 (MM-DD-YY HH:MM:SS)\n"
                  "kestimar: the same card in kestimar-sim: " +
                  row.simulator_options +
                  " --date 07-04-87 --time 09:05:03\n"
                  "kestimar: " +
                  would + "set the date to 1987-07-04\nkestimar: " + would + "set the time to 09:05:03.00\n");
    EXPECT_EQ(trapped.run.exit_status, 0);
    EXPECT_EQ(lines_where(trapped.trace, is_clock_set_line).size(), show ? 0U : 2U) << trapped.trace;

    std::vector<std::string> simulator_card;
    std::istringstream words{row.simulator_options + " --date 07-04-87 --time 09:05:03"};
    for (std::string word; words >> word;) {
        simulator_card.push_back(word);
    }
    const ProcessResult simulated = run_simulator(simulator_card);
    EXPECT_EQ(lines_where(simulated.standard_error, is_port_line), lines_where(trapped.trace, is_port_line));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, KestimarVerbose,
    ::testing::Combine(
        ::testing::Values(
            VerboseCase{"first_base_layout1", july_1987,
                        "kestimar: the card answered at 0x2C0\n"
                        "kestimar: register 9 reads back 1: a layout 1 card\n"
                        "kestimar: the counters held at the first hold request\n",
                        "--card-at 0x2C0 --layout 1 --busy 0"},
            VerboseCase{
                "first_base_layout0", joined({"--layout", "0"}, july_1987),
                "kestimar: the card answered at 0x2C0\n"
                "kestimar: register 9 reads back 0: a layout 0 card\n"
                "kestimar: the counters held at the one hold write of layout 0, which has no busy bit\n",
                "--card-at 0x2C0 --layout 0 --busy 0"},
            VerboseCase{"second_base_layout1_busy", joined({"--card-at", "0x340", "--busy", "3"}, july_1987),
                        "kestimar: nothing read back at 0x2C0: the card is taken to be at 0x340\n"
                        "kestimar: register 9 reads back 1: a layout 1 card\n"
                        "kestimar: the counters held at hold request 4: the card was busy 3 times\n",
                        "--card-at 0x340 --layout 1 --busy 3"},
            VerboseCase{
                "second_base_layout0", joined({"--card-at", "0x340", "--layout", "0"}, july_1987),
                "kestimar: nothing read back at 0x2C0: the card is taken to be at 0x340\n"
                "kestimar: register 9 reads back 0: a layout 0 card\n"
                "kestimar: the counters held at the one hold write of layout 0, which has no busy bit\n",
                "--card-at 0x340 --layout 0 --busy 0"}),
        ::testing::Bool()),
    [](const auto& row) { return std::get<0>(row.param).name + (std::get<1>(row.param) ? "_show" : ""); });

TEST_F(TrappedKestimar, VerboseSaysWhatDosRefusedAndWhatARunWouldLeave)
{
    const std::vector<std::string> faulty{"--date", "00-45-87", "--time", "25:61:61"};
    const Trapped plain = run_trapped(faulty, {"-v"});
    const Trapped shown = run_trapped(faulty, {"-v", "--show"});
    EXPECT_THAT(
        plain.run.standard_error,
        ::testing::EndsWith("kestimar: DOS refuses the date 1987-00-45: the date was left as it was\n"
                            "kestimar: DOS refuses the time 25:61:61.00: the time was left as it was\n"
                            "kestimar: DOS refused the date and time\n"));
    EXPECT_THAT(shown.run.standard_error,
                ::testing::EndsWith(
                    "kestimar: DOS refuses the date 1987-00-45: a run would leave the date as it was\n"
                    "kestimar: DOS refuses the time 25:61:61.00: a run would leave the time as it was\n"
                    "kestimar: DOS refused the date and time\n"));
    EXPECT_EQ(plain.run.exit_status, 1);
    EXPECT_EQ(shown.run.exit_status, 1);

    const Trapped year = run_trapped({"--date", "10-02-27", "--time", "12:34:56"}, {"--show", "--verbose"});
    EXPECT_THAT(
        year.run.standard_error,
        ::testing::EndsWith("kestimar: a run would set the time to 12:34:56.00\n"
                            "kestimar: a run would leave the date as it was: the card's year reads as 1927, "
                            "and DOS takes no year before 1980\n"));
    EXPECT_EQ(year.run.exit_status, 0);
}

TEST_F(TrappedKestimar, VerboseSaysWhereNoCardAnswered)
{
    const Trapped trapped = run_trapped({"--card-at", "none"}, {"--verbose"});
    EXPECT_EQ(trapped.run.standard_error,
              "kestimar: nothing read back at 0x2C0: the card is taken to be at 0x340\n"
              "kestimar: no clock card answered at 0x2C0 or 0x340\n");
    EXPECT_EQ(trapped.run.exit_status, 1);
}

} // namespace
} // namespace kestimar::testing
