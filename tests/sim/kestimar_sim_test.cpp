// kestimar-sim as a user runs it: its exact standard output, its trace and
// its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "edge/project_version.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"

namespace kestimar {
namespace {

using testing::PrintTo;
using testing::ProcessResult;
using testing::program_under_test;
using testing::run_process;

// Starts the built simulator as a child process and compares its standard output, standard error
// and exit status with exact text. Options describe the card, so most expectations are fixed
// strings; where the card takes the host's clock, the run is bracketed by two readings and any
// second between them is accepted. Status 0 means a completed run, 1 a card, DOS or file failure,
// and 2 a refused command line. The later tests cover how faulty cards end, the verbose lines, and
// output that goes to the journal, where a shell joins both streams on one file.
ProcessResult run_sim(std::vector<std::string> options, const char* output_file = nullptr)
{
    options.insert(options.begin(), program_under_test("kestimar-sim"));
    return run_process(options, output_file);
}

const std::string independence_day_report =
    "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 7-4-1987\r\nCurrent time is 9:05:03\r\n";

TEST(KestimarSim, PrintsTheReportAndNothingElse)
{
    const ProcessResult run = run_sim({"--date", "07-04-87", "--time", "09:05:03"});
    EXPECT_EQ(run.standard_output, independence_day_report);
    // Counts the bytes apart from the text: lines of 0, 21, 0, 24 and 23 characters, each with its
    // carriage return and line feed, make 68 + 10 = 78.
    EXPECT_EQ(run.standard_output.size(), 78U);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
}

TEST(KestimarSim, ByDefaultReadsTodayFromALayout1CardAt2C0)
{
    const ProcessResult run = run_sim({"--trace"});
    EXPECT_EQ(run.exit_status, 0);
    // A search from the end that is limited to position 0 can match at the very start or not at
    // all, so this tests a prefix.
    EXPECT_EQ(run.standard_output.rfind("\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is ", 0), 0U);
    // The card keeps two digits of the year, so today prints in the 1900s.
    EXPECT_NE(run.standard_output.find("-19"), std::string::npos);
    // The expected prefix stops before the value, because register 4 holds the ones digit of the
    // hour in layout 1 and so changes with the time of day.
    EXPECT_EQ(run.standard_error.rfind("out 0x2CD 0x01\nin 0x2C4 ", 0), 0U);
    // Register 9 reading back the 1 just written is what identifies layout 1.
    EXPECT_NE(run.standard_error.find("out 0x2C9 0x01\nin 0x2C9 0x01\n"), std::string::npos);
}

// The report kestimar-sim gives for a card holding the local date and time at
// `instant`, as the host's clock gives it.
std::string report_of_local_time(std::time_t instant)
{
    std::tm local{};
    // The text returned on failure matches no report, so the comparison in the caller fails
    // instead of using an unfilled structure.
    if (localtime_r(&instant, &local) == nullptr) {
        return "no local time";
    }
    // Good for 0 to 99: 7 gives "07". A larger value would make the first character something
    // other than a digit.
    const auto two_digits = [](int value) {
        return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    };
    // tm_mon counts from 0, hence the + 1. tm_year counts from 1900, so 2026 is 126, and 126 % 100
    // prints as 1926. A leap second, 60, is expected as 59.
    return "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is " + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday) + "-19" + two_digits(local.tm_year % 100) + "\r\nCurrent time is " +
           std::to_string(local.tm_hour) + ":" + two_digits(local.tm_min) + ":" +
           two_digits(std::min(local.tm_sec, 59)) + "\r\n";
}

TEST(KestimarSim, ByDefaultHoldsTheHostsLocalDateAndTime)
{
    // Read before and after the run: whichever second the card was set in lies between.
    const std::time_t before = std::time(nullptr);
    const ProcessResult run = run_sim({});
    const std::time_t after = std::time(nullptr);
    std::vector<std::string> reports;
    // Both ends are included, so a run within one second still yields one candidate. Each report
    // takes its date and time from the same instant, which keeps a run across midnight correct.
    // Were the host's clock set back during the run, the list would be empty and the test would
    // fail.
    for (std::time_t instant = before; instant <= after; ++instant) {
        reports.push_back(report_of_local_time(instant));
    }
    EXPECT_NE(std::find(reports.begin(), reports.end(), run.standard_output), reports.end())
        << run.standard_output << " is no report for the seconds " << before << " to " << after;
    EXPECT_EQ(run.exit_status, 0);
}

// The time part of report_of_local_time's report, from "Current time is" on.
std::string time_line(const std::string& report)
{
    // Text without a time line comes back whole, so a run that printed something else fails the
    // comparison with its own output.
    const auto start = report.find("Current time is");
    return start == std::string::npos ? report : report.substr(start);
}

TEST(KestimarSim, GivenTheDateTakesTheTimeFromTheHostsLocalTime)
{
    // The same bracketing as for the full default, but reduced to the time line: the date is fixed
    // by the option, so the host's date must not enter the comparison.
    const std::time_t before = std::time(nullptr);
    const ProcessResult run = run_sim({"--date", "07-04-87"});
    const std::time_t after = std::time(nullptr);
    std::vector<std::string> time_lines;
    for (std::time_t instant = before; instant <= after; ++instant) {
        time_lines.push_back(time_line(report_of_local_time(instant)));
    }
    EXPECT_NE(run.standard_output.find("Current date is 7-4-1987\r\n"), std::string::npos)
        << run.standard_output;
    EXPECT_NE(std::find(time_lines.begin(), time_lines.end(), time_line(run.standard_output)),
              time_lines.end())
        << run.standard_output;
    EXPECT_EQ(run.exit_status, 0);
}

// A time zone file that cannot be read without blocking: a FIFO nobody writes.
TEST(KestimarSim, GivenEveryDigitNeverReadsTheTimeZone)
{
    const testing::TemporaryDirectory directory;
    const std::string zone = directory.path() + "/zone";
    // Opening a FIFO for reading blocks until a writer opens it, so a single attempt to load this
    // zone would hang the child and show up as run.hung.
    ASSERT_EQ(::mkfifo(zone.c_str(), 0600), 0) << std::strerror(errno);
    testing::ProcessRun sim;
    sim.argv = {program_under_test("kestimar-sim"), "--date", "07-04-87", "--time", "09:05:03"};
    // The leading colon makes the C library take the rest of TZ as the name of a zone file instead
    // of a POSIX rule.
    sim.environment = {{"TZ", ":" + zone}};
    const ProcessResult run = run_process(sim);
    EXPECT_FALSE(run.hung) << "kestimar-sim opened the time zone file";
    EXPECT_EQ(run.standard_output, independence_day_report);
    EXPECT_EQ(run.exit_status, 0);
}

TEST(KestimarSim, TakesLowerCaseDigitsAsUpperCase)
{
    const ProcessResult lower = run_sim({"--date", "1c-3f-a5", "--time", "2a:0b:9e"});
    const ProcessResult upper = run_sim({"--date", "1C-3F-A5", "--time", "2A:0B:9E"});
    // Digits print as '0' plus their value, with no special case above 9: C is 12 and gives '<', F
    // gives '?', and A gives ':'. Hour 2A therefore prints as "2:" and is followed by the usual
    // separator.
    EXPECT_EQ(upper.standard_output,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 1<-3?-19:5\r\nCurrent time is 2::0;:9>\r\n");
    EXPECT_EQ(lower.standard_output, upper.standard_output);
    // Month 28, day 63 of 2005 and hour 30: the card is faulty.
    EXPECT_EQ(lower.standard_error, "kestimar-sim: DOS refused the date and time\n");
    EXPECT_EQ(lower.exit_status, 1);
}

TEST(KestimarSim, TracesPortsAndDosCallsInTheOrderTheyHappen)
{
    // Hex digits are combined as tens times ten plus ones: month 1C is 10 + 12 = 22, day 3F is 30
    // + 15 = 45, and hour 2A is 20 + 10 = 30. The trace shows these numbers in the DOS calls,
    // while the report shows the raw digits.
    const ProcessResult run = run_sim(
        {"--trace", "--card-at", "0x340", "--layout", "0", "--date", "1C-3F-05", "--time", "2A:0B:99"});
    // Register 9 holds the month's ones digit in layout 0, so the probe finds 0x0C there. Writing
    // 1 and reading 0x00 means layout 0, and 0x0C must go back before the digits are read, or the
    // month would be lost. The last number of each DOS line is the answer, 0xFF being a refusal.
    EXPECT_EQ(run.standard_error, "out 0x2CD 0x01\n"
                                  "in 0x2C4 0xFF\n"
                                  "out 0x2C4 0x00\n"
                                  "in 0x2C4 0xFF\n"
                                  "out 0x2C4 0xFF\n"
                                  "out 0x34D 0x01\n"
                                  "in 0x349 0x0C\n"
                                  "out 0x349 0x01\n"
                                  "in 0x349 0x00\n"
                                  "out 0x349 0x0C\n"
                                  "out 0x34D 0x00\n"
                                  "in 0x341 0x09\n"
                                  "in 0x340 0x09\n"
                                  "in 0x343 0x00\n"
                                  "in 0x342 0x0B\n"
                                  "in 0x345 0x02\n"
                                  "in 0x344 0x0A\n"
                                  "in 0x348 0x03\n"
                                  "in 0x347 0x0F\n"
                                  "in 0x34A 0x01\n"
                                  "in 0x349 0x0C\n"
                                  "in 0x34C 0x00\n"
                                  "in 0x34B 0x05\n"
                                  "out 0x34D 0x08\n"
                                  "set-date 1905 22 45 0xFF\n"
                                  "set-time 30 11 99 0 0xFF\n"
                                  // After the report: 1905 is the year rule, hour 30 a fault.
                                  "kestimar-sim: the date was left as it was: the card's year reads as "
                                  "1905, and DOS takes no year before 1980\n"
                                  "kestimar-sim: DOS refused the time\n");
    EXPECT_EQ(run.standard_output,
              "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 1<-3?-1905\r\nCurrent time is 2::0;:99\r\n");
    EXPECT_EQ(run.exit_status, 1);
}

TEST(KestimarSim, BusyThreeTimesRunsTheHandshakeFourTimes)
{
    const ProcessResult run = run_sim({"--trace", "--busy", "3", "--date", "07-04-87", "--time", "09:05:03"});
    // One busy round sets the hold, reads the control register with bit 1 set, and drops the hold
    // again so the card can finish its update.
    const std::string busy = "out 0x2CD 0x01\nin 0x2CD 0x02\nout 0x2CD 0x00\n";
    // After the fourth request the busy bit is clear and the first digit register is read straight
    // away, with the hold still set. Releasing it before the digits would let the counters move
    // while they are being read.
    EXPECT_NE(run.standard_error.find(busy + busy + busy + "out 0x2CD 0x01\nin 0x2CD 0x00\nin 0x2C1 "),
              std::string::npos);
    EXPECT_EQ(run.standard_output, independence_day_report);
    EXPECT_EQ(run.exit_status, 0);
}

struct FailedRun {
    std::string name;
    std::vector<std::string> options;
    std::string message;
};

class KestimarSimFails : public ::testing::TestWithParam<FailedRun> {};

// Standard output has to stay empty, because the report is made from digits and these runs end
// before a digit is read.
TEST_P(KestimarSimFails, OneLineStatusOneNoReport)
{
    const ProcessResult run = run_sim(GetParam().options);
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.standard_error, "kestimar-sim: " + GetParam().message + "\n");
    EXPECT_EQ(run.exit_status, 1);
}

// The count 10000 is the smallest that fails: the run makes at most 10000 hold requests, and each
// of them meets a busy card.
INSTANTIATE_TEST_SUITE_P(
    Failures, KestimarSimFails,
    ::testing::Values(FailedRun{"no_card", {"--card-at", "none"}, "no clock card answered at 0x2C0 or 0x340"},
                      FailedRun{"busy_forever",
                                {"--busy", "forever"},
                                "the clock card stayed busy; the system clock was not set"},
                      FailedRun{"busy_past_the_bound",
                                {"--busy", "10000"},
                                "the clock card stayed busy; the system clock was not set"}),
    testing::CaseName{});

TEST(KestimarSim, HoldsWhenTheBusyBitClearsOnTheLastRequest)
{
    // The counterpart of busy_past_the_bound: 9999 requests find the card busy and request 10000,
    // the last one allowed, succeeds. Together the two pin the bound from both sides.
    const ProcessResult run = run_sim({"--busy", "9999", "--date", "07-04-87", "--time", "09:05:03"});
    EXPECT_EQ(run.standard_output, independence_day_report);
    EXPECT_EQ(run.exit_status, 0);
}

TEST(KestimarSim, ReportsAReportThatCannotBeWritten)
{
    // Each write to /dev/full fails with ENOSPC, so the program has to notice the failed write of
    // its report and not end with status 0.
    const ProcessResult run = run_sim({"--date", "07-04-87", "--time", "09:05:03"}, "/dev/full");
    EXPECT_EQ(run.standard_error, "kestimar-sim: cannot write the report to standard output: "
                                  "No space left on device\n");
    EXPECT_EQ(run.exit_status, 1);
}

TEST(KestimarSim, TraceFileTakesWhatTraceWritesOnStandardError)
{
    testing::TemporaryDirectory directory;
    const std::string file = directory.path() + "/trace";
    // Date and time are both given, so the two runs below see the same card and their traces can
    // be compared byte for byte.
    const std::vector<std::string> card{"--card-at", "0x340", "--date", "1C-3F-05", "--time", "09:05:03"};
    std::vector<std::string> on_error = card;
    on_error.push_back("--trace");
    std::vector<std::string> to_file = card;
    to_file.insert(to_file.end(), {"--trace-file", file});
    {
        // An earlier trace, longer than this run's: the file holds none of it after.
        std::ofstream earlier{file};
        // The inner scope closes the stream, which puts all 4097 bytes on disk before the
        // simulator opens the file. Without truncation the tail of z's would survive behind the
        // shorter trace.
        earlier << std::string(4096, 'z') << "\n";
    }
    const ProcessResult traced = run_sim(on_error);
    const ProcessResult filed = run_sim(to_file);
    EXPECT_NE(traced.standard_error.find("set-date 1905 22 45 0xFF\n"), std::string::npos)
        << traced.standard_error;
    const std::string year_note = "kestimar-sim: the date was left as it was: the card's year reads as 1905, "
                                  "and DOS takes no year before 1980\n";
    // The file must hold the port and DOS lines and nothing more. Messages for the user stay on
    // standard error in both modes, so the file's content followed by the note equals what --trace
    // alone wrote there.
    EXPECT_EQ(testing::file_content(file) + year_note, traced.standard_error);
    EXPECT_EQ(filed.standard_error, year_note);
    EXPECT_EQ(filed.standard_output, traced.standard_output);
    EXPECT_EQ(filed.exit_status, traced.exit_status);
}

TEST(KestimarSim, ATraceFileThatCannotBeOpenedRunsNothing)
{
    // The file has to be opened before the card is touched: the single line on standard error and
    // the empty report show that the failure came first.
    const ProcessResult run = run_sim({"--trace-file", "/nonexistent/trace"});
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(run.standard_error,
              "kestimar-sim: cannot open the trace file '/nonexistent/trace': No such file or directory\n");
    EXPECT_EQ(run.exit_status, 1);
}

struct BadOption {
    std::string name;
    std::vector<std::string> options;
    std::string first_line;
};

class KestimarSimRefuses : public ::testing::TestWithParam<BadOption> {};

TEST_P(KestimarSimRefuses, NamesTheOption)
{
    std::vector<std::string> options = GetParam().options;
    // Going in front also matters for parsing: the option is accepted before the bad one is met,
    // so tracing would already be on if the card were reached.
    options.insert(options.begin(), "--trace"); // nothing may run, so nothing is traced
    const ProcessResult run = run_sim(options);
    EXPECT_EQ(run.standard_output, "");
    // The whole of standard error is compared, so a trace line or a second complaint would fail
    // the row.
    EXPECT_EQ(run.standard_error, "kestimar-sim: " + GetParam().first_line +
                                      "\nkestimar-sim: try 'kestimar-sim --help' for the options\n");
    // Status 2 keeps a wrong command line apart from a run that failed, which ends with 1.
    EXPECT_EQ(run.exit_status, 2);
}

// Long names may be shortened while they stay unique: --da means --date and --vers means
// --version, but --t fits three options. A full name wins over longer ones that start with it, so
// --trace=yes is about --trace and not --trace-file. Numbers must be consumed whole and fit, so 3x
// and 99999999999 are refused and not cut down to something usable.
INSTANTIATE_TEST_SUITE_P(
    BadArgs, KestimarSimRefuses,
    ::testing::Values(
        BadOption{"unknown", {"--frobnicate"}, "unknown option '--frobnicate'"},
        BadOption{"unknown_with_value", {"--frobnicate=1"}, "unknown option '--frobnicate'"},
        // One dash makes a cluster of short options: the first letter is the unknown one.
        BadOption{"short_cluster", {"-date", "07-04-87"}, "unknown option '-d'"},
        BadOption{
            "short_cluster_after_an_option", {"--layout", "1", "-date", "07-04-87"}, "unknown option '-d'"},
        BadOption{"short_inside_cluster", {"-?"}, "unknown option '-?'"},
        BadOption{
            "ambiguous", {"--t"}, "option '--t' is ambiguous: it could be --time, --trace or --trace-file"},
        BadOption{"ambiguous_with_value",
                  {"--t=1"},
                  "option '--t' is ambiguous: it could be --time, --trace or --trace-file"},
        BadOption{"value_on_trace", {"--trace=yes"}, "--trace takes no value, not 'yes'"},
        BadOption{"value_on_abbreviation", {"--vers=yes"}, "--version takes no value, not 'yes'"},
        BadOption{"abbreviation_needs_a_value", {"--da"}, "option '--date' needs a value"},
        BadOption{"argument", {"now"}, "unexpected argument 'now'"},
        BadOption{"missing_value", {"--date"}, "option '--date' needs a value"},
        BadOption{"short_date",
                  {"--date", "7-4-87"},
                  "--date takes MM-DD-YY, each digit one hex digit (0-9, A-F), not '7-4-87'"},
        BadOption{"date_separator",
                  {"--date", "07/04/87"},
                  "--date takes MM-DD-YY, each digit one hex digit (0-9, A-F), not '07/04/87'"},
        BadOption{"date_too_long",
                  {"--date", "07-04-871"},
                  "--date takes MM-DD-YY, each digit one hex digit (0-9, A-F), not '07-04-871'"},
        BadOption{"date_separators_mixed",
                  {"--date", "07-04/87"},
                  "--date takes MM-DD-YY, each digit one hex digit (0-9, A-F), not '07-04/87'"},
        BadOption{"busy_with_suffix",
                  {"--busy", "3x"},
                  "--busy takes a count of reads (0 or more) or forever, not '3x'"},
        BadOption{"time_digit",
                  {"--time", "09:05:0G"},
                  "--time takes HH:MM:SS, each digit one hex digit (0-9, A-F), not '09:05:0G'"},
        BadOption{"busy_negative",
                  {"--busy", "-1"},
                  "--busy takes a count of reads (0 or more) or forever, not '-1'"},
        BadOption{"busy_huge",
                  {"--busy", "99999999999"},
                  "--busy takes a count of reads (0 or more) or forever, not '99999999999'"},
        BadOption{"upper_G", {"--upper", "G"}, "--upper takes one hex digit (0-9, A-F), not 'G'"},
        BadOption{"upper_two_digits", {"--upper", "10"}, "--upper takes one hex digit (0-9, A-F), not '10'"},
        BadOption{"layout_2", {"--layout", "2"}, "--layout takes 0 or 1, not '2'"},
        BadOption{"trace_file_empty", {"--trace-file", ""}, "--trace-file takes a file name, not ''"},
        BadOption{
            "card_elsewhere", {"--card-at", "0x300"}, "--card-at takes 0x2C0, 0x340 or none, not '0x300'"}),
    testing::CaseName{});

TEST(KestimarSim, AnswersHelp)
{
    const ProcessResult help = run_sim({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* option :
         {"--card-at", "--layout", "--date", "--time", "--upper", "--busy", "--trace", "--trace-file"}) {
        EXPECT_NE(help.standard_output.find(option), std::string::npos) << option;
    }
    // Where a new user first looks, the year rule that leaves today's date alone.
    EXPECT_NE(help.standard_output.find("two-digit year is read as 19YY, with no century rule"),
              std::string::npos);
    // It holds no year of the calendar in which it is read, so it never goes stale.
    EXPECT_FALSE(std::regex_search(help.standard_output, std::regex{"(^|[^0-9])20[0-9][0-9]([^0-9]|$)"}))
        << help.standard_output;
    // Keeps the help readable on a terminal of 80 columns; the failing line is printed, so a new
    // option's text can be shortened directly.
    for (const std::string& line : testing::lines_of(help.standard_output)) {
        EXPECT_LE(line.size(), 80U) << line;
    }
}

// GNU's form: the tool, the package and the project's version (the install
// tree test holds that to CMake's project version), then the copyright
// holder, the licence and no warranty.
TEST(KestimarSim, VersionNamesTheProjectVersionAndTheLicence)
{
    // The version comes from project_version, so a version bump needs no edit here, whereas the
    // remaining lines are fixed text and must be changed together with the program's.
    const std::string expected = "kestimar-sim (kestimar) " + std::string{project_version} + "\n" +
                                 "Copyright (C) 2026 the kestimar authors.\n"
                                 "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                 "This is free software: you are free to change and redistribute it.\n"
                                 "There is NO WARRANTY, to the extent permitted by law.\n";
    const ProcessResult version = run_sim({"--version"});
    EXPECT_EQ(version.standard_output, expected);
    EXPECT_EQ(version.standard_error, "");
    EXPECT_EQ(version.exit_status, 0);
}

TEST(KestimarSim, HelpOrVersionThatCannotBeWrittenIsOneLineAndStatusOne)
{
    // The first pair spells out its type so that the list can be deduced; the second follows it.
    // Both options print and exit without a card, so their writes need a check of their own,
    // separate from the report's.
    for (const auto& [option, what] :
         {std::pair<std::string, std::string>{"--help", "the help"}, {"--version", "the version"}}) {
        const ProcessResult run = run_sim({option}, "/dev/full");
        EXPECT_EQ(run.standard_error, "kestimar-sim: cannot write " + what +
                                          " to standard output: " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(run.exit_status, 1) << option;
    }
}

} // namespace
} // namespace kestimar

namespace kestimar {
namespace {

using testing::ProcessResult;
using testing::program_under_test;
using testing::run_process;

// Puts the program's path first, where it serves as argv[0]. Standard output is captured here in
// each case, as no file can be named for it.
ProcessResult run_simulator(std::vector<std::string> options)
{
    options.insert(options.begin(), program_under_test("kestimar-sim"));
    return run_process(options);
}

const std::string report_1927 =
    "\r\nKESTIMAR     VER. 2.0\r\n\r\nCurrent date is 10-2-1927\r\nCurrent time is 12:34:56\r\n";

// --- How a run that reads the card ends ---------------------------------------

TEST(KestimarSimEnd, TheYearRuleLeavesTheDateAndSaysSoWithStatus0)
{
    const ProcessResult run = run_simulator({"--trace", "--date", "10-02-27", "--time", "12:34:56"});
    EXPECT_EQ(run.standard_output, report_1927);
    // The end of the trace is enough: the date is answered 0xFF, yet the time is still set and
    // answered 0x00. The note comes after both calls.
    EXPECT_TRUE(
        run.standard_error.ends_with("set-date 1927 10 2 0xFF\nset-time 12 34 56 0 0x00\n"
                                     "kestimar-sim: the date was left as it was: the card's year reads "
                                     "as 1927, and DOS takes no year before 1980\n"))
        << run.standard_error;
    // Status 0 although DOS refused the date, because 27 reads as 1927 and a year before 1980 is
    // excused.
    EXPECT_EQ(run.exit_status, 0);
}

struct FaultyCard {
    std::string name;
    std::vector<std::string> card;
    // Not used
    std::string report_end; // the report's last two lines
    std::string line;       // the line after the report
};

class KestimarSimFaultyCard : public ::testing::TestWithParam<FaultyCard> {};

// The report is printed in full even for impossible values, so the user can see what the card
// held; the complaint follows on standard error.
TEST_P(KestimarSimFaultyCard, PrintsTheReportThenWhatDosRefusedWithStatus1)
{
    const ProcessResult run = run_simulator(GetParam().card);
    EXPECT_EQ(run.standard_output, "\r\nKESTIMAR     VER. 2.0\r\n\r\n" + GetParam().report_end);
    EXPECT_EQ(run.standard_error, "kestimar-sim: " + GetParam().line + "\n");
    EXPECT_EQ(run.exit_status, 1);
}

// The years are 1987 and 1988, so the year rule excuses none of these dates. 1988 is a leap year,
// which makes February 29 valid and 30 the first day past the end. Hour 24 is refused because the
// hours run from 0 to 23.
INSTANTIATE_TEST_SUITE_P(
    Cards, KestimarSimFaultyCard,
    ::testing::Values(FaultyCard{"month_00_day_45_time_25_61_61",
                                 {"--date", "00-45-87", "--time", "25:61:61"},
                                 "Current date is 0-45-1987\r\nCurrent time is 25:61:61\r\n",
                                 "DOS refused the date and time"},
                      FaultyCard{"month_13",
                                 {"--date", "13-01-87", "--time", "12:00:00"},
                                 "Current date is 13-1-1987\r\nCurrent time is 12:00:00\r\n",
                                 "DOS refused the date"},
                      FaultyCard{"february_30",
                                 {"--date", "02-30-88", "--time", "12:00:00"},
                                 "Current date is 2-30-1988\r\nCurrent time is 12:00:00\r\n",
                                 "DOS refused the date"},
                      FaultyCard{"midnight_as_24",
                                 {"--date", "07-04-87", "--time", "24:00:00"},
                                 "Current date is 7-4-1987\r\nCurrent time is 24:00:00\r\n",
                                 "DOS refused the time"}),
    testing::CaseName{});

// --- --verbose, -h and -V --------------------------------------------------------

struct VerboseRow {
    std::string name;
    std::vector<std::string> card;
    // Three lines that depend on the card's place, its layout and how often it was busy; the rest
    // of the expected text is the same for each row.
    std::string found; // where, which layout, the hold
    // The options that would recreate this card, with defaults written out: a row that passes no
    // options still expects the base, the layout and --busy 0 to be named.
    std::string simulator_options;
};

class KestimarSimVerbose : public ::testing::TestWithParam<VerboseRow> {};

TEST_P(KestimarSimVerbose, SaysEachStepInWords)
{
    std::vector<std::string> options = GetParam().card;
    // The digits are the same in each row, so the rows differ by base, layout and busy count
    // alone.
    options.insert(options.end(), {"--date", "07-04-87", "--time", "09:05:03", "-v"});
    const ProcessResult run = run_simulator(options);
    EXPECT_EQ(run.standard_output, independence_day_report);
    // The order follows the run: finding the card, reading it, then setting the date and the time.
    // These lines go to standard error, which leaves the report on standard output byte for byte
    // as it is without -v.
    EXPECT_EQ(run.standard_error, GetParam().found +
                                      "kestimar-sim: the card reads 07-04-87 09:05:03 (MM-DD-YY HH:MM:SS)\n"
                                      "kestimar-sim: the same card in kestimar-sim: " +
                                      GetParam().simulator_options +
                                      " --date 07-04-87 --time 09:05:03\n"
                                      "kestimar-sim: set the date to 1987-07-04\n"
                                      "kestimar-sim: set the time to 09:05:03.00\n");
    EXPECT_EQ(run.exit_status, 0);
}

// Two busy reads mean that request 3 is the one that held. Layout 0 gets a single hold write and
// no busy check, so its line is worded differently and its count is 0.
INSTANTIATE_TEST_SUITE_P(
    Cards, KestimarSimVerbose,
    ::testing::Values(
        VerboseRow{"first_base_layout1",
                   {},
                   "kestimar-sim: the card answered at 0x2C0\n"
                   "kestimar-sim: register 9 reads back 1: a layout 1 card\n"
                   "kestimar-sim: the counters held at the first hold request\n",
                   "--card-at 0x2C0 --layout 1 --busy 0"},
        VerboseRow{"second_base_layout0",
                   {"--card-at", "0x340", "--layout", "0"},
                   "kestimar-sim: nothing read back at 0x2C0: the card is taken to be at 0x340\n"
                   "kestimar-sim: register 9 reads back 0: a layout 0 card\n"
                   "kestimar-sim: the counters held at the one hold write of layout 0, which has "
                   "no busy bit\n",
                   "--card-at 0x340 --layout 0 --busy 0"},
        VerboseRow{"busy_twice",
                   {"--busy", "2"},
                   "kestimar-sim: the card answered at 0x2C0\n"
                   "kestimar-sim: register 9 reads back 1: a layout 1 card\n"
                   "kestimar-sim: the counters held at hold request 3: the card was busy 2 times\n",
                   "--card-at 0x2C0 --layout 1 --busy 2"}),
    testing::CaseName{});

TEST(KestimarSimOptions, ShortFormsAnswerAsTheLongOnes)
{
    // Comparing with the long form is enough here, since AnswersHelp and
    // VersionNamesTheProjectVersionAndTheLicence check what the long forms print.
    EXPECT_EQ(run_simulator({"-h"}).standard_output, run_simulator({"--help"}).standard_output);
    EXPECT_EQ(run_simulator({"-V"}).standard_output, run_simulator({"--version"}).standard_output);
    EXPECT_EQ(run_simulator({"-v", "--date", "07-04-87", "--time", "09:05:03"}).standard_error,
              run_simulator({"--verbose", "--date", "07-04-87", "--time", "09:05:03"}).standard_error);
    const ProcessResult unknown = run_simulator({"-x"});
    EXPECT_EQ(unknown.standard_error,
              "kestimar-sim: unknown option '-x'\nkestimar-sim: try 'kestimar-sim --help' for the options\n");
    EXPECT_EQ(unknown.exit_status, 2);
}

// --- The journal -------------------------------------------------------------------

// A run with standard output and error on one file, as a unit's are on the
// journal's stream, with JOURNAL_STREAM naming that file or another.
std::string run_into_one_file(const std::vector<std::string>& options, bool named)
{
    const testing::TemporaryDirectory directory;
    const std::string file = directory.path() + "/stream";
    const std::string other = directory.path() + "/other";
    // Both files are created up front because stat needs them to exist. Existing side by side,
    // they have different inode numbers, so naming the other one really names a different stream.
    for (const std::string& path : {file, other}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        ::close(fd);
    }
    struct stat status {};
    EXPECT_EQ(::stat((named ? file : other).c_str(), &status), 0);
    testing::ProcessRun run;
    // The word sh after the script becomes $0, so "$@" starts at the program. exec replaces the
    // shell with it. 2>&1 makes both streams share one open file, which keeps their lines in the
    // order they were written. The path is passed in STREAM, so the shell does not parse it as
    // part of the script.
    run.argv = {"/bin/sh", "-c", "exec \"$@\" >>\"$STREAM\" 2>&1", "sh", program_under_test("kestimar-sim")};
    run.argv.insert(run.argv.end(), options.begin(), options.end());
    // systemd describes the journal's stream as device and inode number joined by a colon. A
    // program has to compare them with its own descriptor, because the variable can be inherited
    // by a process whose output was redirected elsewhere.
    run.environment = {
        {"STREAM", file},
        {"JOURNAL_STREAM", std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)}};
    // A failed expectation does not stop the helper, so the caller still gets to compare whatever
    // the file holds.
    EXPECT_FALSE(run_process(run).hung);
    return testing::file_content(file);
}

// The digit in angle brackets is a syslog priority, 6 being informational. Empty lines of the
// report carry it too, and the carriage returns are gone.
const std::string report_1927_in_the_journal =
    "<6>\n<6>KESTIMAR     VER. 2.0\n<6>\n<6>Current date is 10-2-1927\n<6>Current time is 12:34:56\n";

TEST(KestimarSimJournal, EachLineCarriesItsPriorityAndNoCarriageReturn)
{
    // Priority 4, a warning, marks the excused year, while the refusals and the missing card below
    // are errors with priority 3. The report has to be flushed before the message is written, or
    // the shared file would show them in the wrong order.
    EXPECT_EQ(
        run_into_one_file({"--date", "10-02-27", "--time", "12:34:56"}, true),
        report_1927_in_the_journal +
            "<4>kestimar-sim: the date was left as it was: the card's year reads as 1927, and DOS takes "
            "no year before 1980\n");
    EXPECT_EQ(
        run_into_one_file({"--date", "00-45-87", "--time", "25:61:61"}, true),
        "<6>\n<6>KESTIMAR     VER. 2.0\n<6>\n<6>Current date is 0-45-1987\n<6>Current time is 25:61:61\n"
        "<3>kestimar-sim: DOS refused the date and time\n");
    EXPECT_EQ(run_into_one_file({"--card-at", "none"}, true),
              "<3>kestimar-sim: no clock card answered at 0x2C0 or 0x340\n");
    const std::string traced =
        run_into_one_file({"--trace", "--date", "07-04-87", "--time", "09:05:03"}, true);
    // Trace lines are debug messages, priority 7. The 0x09 is the ones digit of hour 09, found in
    // register 4 by the location probe.
    EXPECT_TRUE(traced.starts_with("<7>out 0x2CD 0x01\n<7>in 0x2C4 0x09\n")) << traced;
    // Both DOS calls are traced before the first line of the report, so the report follows the
    // complete trace.
    EXPECT_TRUE(traced.ends_with("<7>set-time 9 5 3 0 0x00\n<6>\n<6>KESTIMAR     VER. 2.0\n<6>\n"
                                 "<6>Current date is 7-4-1987\n<6>Current time is 9:05:03\n"))
        << traced;
    const std::string verbose = run_into_one_file({"-v", "--date", "10-02-27", "--time", "12:34:56"}, true);
    EXPECT_TRUE(verbose.starts_with("<6>kestimar-sim: the card answered at 0x2C0\n"
                                    "<6>kestimar-sim: register 9 reads back 1: a layout 1 card\n"))
        << verbose;
    // Joins three parts in one search to pin their order: the last verbose line, the whole report,
    // then the start of the warning about the year.
    EXPECT_NE(
        verbose.find("<6>kestimar-sim: set the time to 12:34:56.00\n" + report_1927_in_the_journal + "<4>"),
        std::string::npos)
        << verbose;
}

TEST(KestimarSimJournal, AnotherStreamIsWrittenAsAlways)
{
    // JOURNAL_STREAM is set here as well but names the other file, so its mere presence must not
    // switch the format: no priorities appear and the carriage returns stay.
    EXPECT_EQ(run_into_one_file({"--date", "10-02-27", "--time", "12:34:56"}, false),
              report_1927 +
                  "kestimar-sim: the date was left as it was: the card's year reads as 1927, and DOS "
                  "takes no year before 1980\n");
}

} // namespace
} // namespace kestimar
