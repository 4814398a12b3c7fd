// kestimar's command line, read in-process: what each argument list asks
// for, and the lines that refuse the rest. That nothing is touched before
// the refusal is shown under the trap (tests/trap/kestimar_options_under_trap_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edge/project_version.hpp"
#include "pc/kestimar_options.hpp"
#include "run/exit_status.hpp"
#include "support/case_name.hpp"
#include "support/process.hpp"

namespace kestimar {
namespace {

using testing::CaseName;
using testing::PrintTo;

// What one parse left behind. The two streams are kept apart so that a test can tell a complaint
// on standard error from text on standard output.
struct Parsed {
    KestimarOptions options;
    std::string standard_output;
    std::string standard_error;
};

// Calls the parser as main would, with both streams captured around that one call. This relies on
// the parser returning with `exit_now` set: if it ended the process itself, the whole test program
// would go with it.
Parsed parse(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{"kestimar"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers are taken only after `words` has stopped growing, since a later insertion could
    // move the strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // argv ends in a null pointer that argc does not count, so the count passed below is that of
    // `words`: for {"--show"} it is 2, while argv holds 3 entries.
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Parsed parsed;
    parsed.options = parse_kestimar_options(static_cast<int>(words.size()), argv.data());
    // Fetching the captured text also ends the capture. GoogleTest allows one capture per stream
    // at a time, so both must be fetched before a test can parse again.
    parsed.standard_output = ::testing::internal::GetCapturedStdout();
    parsed.standard_error = ::testing::internal::GetCapturedStderr();
    return parsed;
}

// `verbose` comes last and has a default, so that cases not concerned with it can leave it out.
struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    bool show;
    bool trace;
    bool verbose = false;
};

class KestimarRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(KestimarRun, AsksForTheRunItNames)
{
    const Parsed parsed = parse(GetParam().arguments);
    // An empty `exit_now` means that the run goes ahead; help, version and refusals fill it with
    // the status to end with.
    EXPECT_FALSE(parsed.options.exit_now.has_value());
    EXPECT_EQ(parsed.options.show, GetParam().show);
    EXPECT_EQ(parsed.options.trace, GetParam().trace);
    EXPECT_EQ(parsed.options.verbose, GetParam().verbose);
    EXPECT_EQ(parsed.standard_output, "");
    EXPECT_EQ(parsed.standard_error, "");
}

// Neither order nor repetition changes the outcome. `--verb` is the shortest abbreviation that
// tells --verbose from --version, as both begin with `--ver`.
INSTANTIATE_TEST_SUITE_P(
    Switches, KestimarRun,
    ::testing::Values(RunCase{"Plain", {}, false, false}, RunCase{"EndOfOptionsAlone", {"--"}, false, false},
                      RunCase{"Show", {"--show"}, true, false}, RunCase{"Trace", {"--trace"}, false, true},
                      RunCase{"ShowTrace", {"--show", "--trace"}, true, true},
                      RunCase{"TraceShow", {"--trace", "--show"}, true, true},
                      RunCase{"ShowTwice", {"--show", "--show"}, true, false},
                      // GNU abbreviations of a long option.
                      RunCase{"Abbreviated", {"--sh", "--tr"}, true, true},
                      RunCase{"Verbose", {"--verbose"}, false, false, true},
                      RunCase{"ShortVerbose", {"-v"}, false, false, true},
                      RunCase{"ShowVerbose", {"--show", "-v"}, true, false, true},
                      RunCase{"VerboseAbbreviated", {"--verb", "--trace"}, false, true, true}),
    CaseName{});

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* line;
};

class KestimarRefusal : public ::testing::TestWithParam<RefusalCase> {};

// One line, a pointer at --help and the usage status.
TEST_P(KestimarRefusal, IsTwoLinesAndStatus2)
{
    const Parsed parsed = parse(GetParam().arguments);
    // An empty optional never equals a status, so arguments that are wrongly let through fail here
    // too.
    EXPECT_EQ(parsed.options.exit_now, exit_usage);
    // The whole text is compared, so a second complaint about the same arguments would fail the
    // case.
    EXPECT_EQ(parsed.standard_error, std::string{"kestimar: "} + GetParam().line +
                                         "\nkestimar: try 'kestimar --help' for the options\n");
    EXPECT_EQ(parsed.standard_output, "");
}

// A cluster is read letter by letter and the first bad letter is the one named: `-sh` stops at -s
// before -h can print the help, while `-vx` passes -v and stops at -x. `--card-at 0x340` is
// refused for the option, not for the word after it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, KestimarRefusal,
    ::testing::Values(
        RefusalCase{"Word", {"set"}, "unexpected argument 'set'"},
        RefusalCase{"WordAfterShow", {"--show", "now"}, "unexpected argument 'now'"},
        RefusalCase{"OptionAfterEndOfOptions", {"--", "--show"}, "unexpected argument '--show'"},
        RefusalCase{"Dash", {"-"}, "unexpected argument '-'"},
        RefusalCase{"DryRun", {"--dry-run"}, "unknown option '--dry-run'"},
        RefusalCase{"ShortN", {"-n"}, "unknown option '-n'"},
        RefusalCase{"ShortCluster", {"-sh"}, "unknown option '-s'"},
        RefusalCase{"ShortAfterVerbose", {"-vx"}, "unknown option '-x'"},
        RefusalCase{"UpperCaseH", {"-H"}, "unknown option '-H'"},
        RefusalCase{"VerboseWithValue", {"--verbose=2"}, "--verbose takes no value, not '2'"},
        RefusalCase{"SimulatorCardOption", {"--card-at", "0x340"}, "unknown option '--card-at'"},
        RefusalCase{"SimulatorTraceFile", {"--trace-file", "t"}, "unknown option '--trace-file'"},
        RefusalCase{"ShowWithValue", {"--show=yes"}, "--show takes no value, not 'yes'"},
        RefusalCase{"HelpWithValue", {"--help=all"}, "--help takes no value, not 'all'"},
        RefusalCase{"BadOptionAfterShow", {"--show", "--set"}, "unknown option '--set'"}),
    CaseName{});

TEST(KestimarText, HelpNamesEachOptionAndTheReportsSource)
{
    // Help is given before or after another valid option, and also as the second letter of the
    // cluster `-vh`.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"--show", "--help"}, {"--help", "--show"}, {"-h"}, {"-vh"}}) {
        const Parsed parsed = parse(arguments);
        EXPECT_EQ(parsed.options.exit_now, exit_completed);
        EXPECT_TRUE(parsed.standard_output.starts_with("Usage: kestimar [OPTION]...\n"));
        for (const char* option : {"--show", "--trace", "-v, --verbose", "-h, --help", "-V, --version"}) {
            // The line break and two spaces in front pin the option to the start of its own line,
            // and the space behind keeps a longer name from matching.
            EXPECT_NE(parsed.standard_output.find("\n  " + std::string{option} + " "), std::string::npos)
                << option;
        }
        // The phrase is matched across a line break and its indentation, so rewrapping that
        // paragraph of the help means changing this text with it.
        EXPECT_NE(parsed.standard_output.find("the\n                 report is the card's reading"),
                  std::string::npos);
        EXPECT_EQ(parsed.standard_error, "");
        for (const std::string& line : testing::lines_of(parsed.standard_output)) {
            EXPECT_LE(line.size(), 80U) << line;
        }
    }
}

TEST(KestimarText, VersionIsTheProjectsInGnuForm)
{
    const Parsed parsed = parse({"--version"});
    // Once both spellings are known to print the same text, the checks on the text below hold for
    // -V as well.
    EXPECT_EQ(parse({"-V"}).standard_output, parsed.standard_output);
    EXPECT_EQ(parsed.options.exit_now, exit_completed);
    EXPECT_TRUE(parsed.standard_output.starts_with("kestimar (kestimar) " + std::string{project_version} +
                                                   "\nCopyright (C) "))
        << parsed.standard_output;
    EXPECT_EQ(parsed.standard_error, "");
}

} // namespace
} // namespace kestimar
