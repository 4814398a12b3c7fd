// The trap's own options, as a run of it shows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "sim/card_options.hpp"
#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Status 2 marks a mistake in the options, apart from the status 1 expected below when output
// cannot be written.
TEST(TrapOptions, ABadOneRunsNothingAndPointsToHelp)
{
    ProcessRun run;
    run.argv = {trap, "--date", "7-4-87", "--", fixture, "output"};
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_THAT(
        lines_of(result.standard_error),
        ElementsAreArray<std::string>({"kestimar-trap: --date takes MM-DD-YY, each digit one hex digit "
                                       "(0-9, A-F), not '7-4-87'",
                                       "kestimar-trap: try 'kestimar-trap --help' for the options"}));
    // The fixture's "output" scenario writes to standard output, so an empty one shows that the
    // command never ran.
    EXPECT_THAT(result.standard_output, IsEmpty());
}

// The card options are compared with the text the simulator's own header provides, so the trap's
// help has to carry that text whole and unaltered.
TEST(TrapOptions, HelpListsTheCardOptionsOfTheSimulator)
{
    ProcessRun run;
    run.argv = {trap, "--help"};
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.standard_output,
                AllOf(StartsWith("Usage: kestimar-trap [OPTION]... -- COMMAND [ARG]...\n"),
                      HasSubstr(std::string{card_options_help}), HasSubstr("--timeout SECONDS"),
                      HasSubstr("--user NAME"), HasSubstr("clock-set SECONDS.NANOSECONDS")));
    for (const std::string& line : lines_of(result.standard_output)) {
        // The limit of 80 covers the shared card options text too, so a long line added there
        // fails this test.
        EXPECT_LE(line.size(), 80U) << line;
    }
}

TEST(TrapOptions, HelpOrVersionThatCannotBeWrittenIsOneLineAndStatusOne)
{
    for (const auto& [option, what] :
         {std::pair<std::string, std::string>{"--help", "the help"}, {"--version", "the version"}}) {
        ProcessRun run;
        run.argv = {trap, option};
        // Opening /dev/full works but writing to it fails with ENOSPC. With buffered output the
        // error may surface only at the flush, so a trap that ignored the flush's result could end
        // with status 0.
        run.output_file = "/dev/full";
        const ProcessResult result = run_process(run);
        EXPECT_EQ(result.standard_error, "kestimar-trap: cannot write " + what +
                                             " to standard output: " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(result.exit_status, 1) << option;
    }
}

} // namespace
} // namespace kestimar::testing
