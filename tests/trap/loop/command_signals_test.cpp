// The command's signals under the trap: delivered as they were, its stops and
// its death told as they happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::IsEmpty;

struct SignalCase {
    std::string scenario;
    int exit_status;
    std::string out;
    std::string err;
};

void PrintTo(const SignalCase& row, std::ostream* stream)
{
    *stream << row.scenario;
}

class SignalsOfTheCommand : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalsOfTheCommand, AreDeliveredAsTheyWere)
{
    const ProcessResult result = run_trap({}, {GetParam().scenario});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, GetParam().exit_status);
    EXPECT_EQ(result.standard_output, GetParam().out);
    EXPECT_EQ(result.standard_error, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SignalsOfTheCommand,
    ::testing::Values(
        // A protection fault that is no port instruction, with its kernel siginfo code (SI_KERNEL).
        SignalCase{"hlt", 0, "signal 11 code 128\n", ""},
        SignalCase{"null-write", 0, "signal 11 code 1\n", ""},
        SignalCase{"signal", 0, "signal 10 code -6\nafter SIGUSR1\n", ""},
        SignalCase{"abort", 134, "", "kestimar-trap: " + fixture + " was ended by signal 6 (Aborted)\n"}),
    [](const auto& row) {
        std::string name = row.param.scenario;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(TrappedCommand, DiesWithTheTrap)
{
    ProcessRun run;
    run.argv = {trap, "--timeout", "60", "--", fixture, "announce-and-sleep"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    std::string announced;
    char character = 0;
    while (!announced.ends_with('\n') && read(started.out_fd, &character, 1) == 1) {
        announced.push_back(character);
    }
    close(started.out_fd);
    close(started.err_fd);
    const pid_t command = command_of(started.pid);
    ASSERT_GT(command, 0) << announced;

    kill(started.pid, SIGKILL);
    int status = 0;
    waitpid(started.pid, &status, 0);
    // The kernel kills a tracee whose tracer dies; it may take a moment to be seen.
    bool ended = process_has_ended(command);
    for (int look = 0; look < 500 && !ended; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
        ended = process_has_ended(command);
    }
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(command, SIGKILL);
    }
}

// A SIGSTOP after exec stops the command as it would stop it untraced:
// with no SIGCONT, it runs no further, and its timeout ends it.
TEST(TrapSignals, ASIGSTOPOfTheCommandsStopsIt)
{
    const ProcessResult result = run_trap({"--timeout", "1"}, {"stop-self"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "stopping\n");
    EXPECT_EQ(result.standard_error, "kestimar-trap: " + fixture +
                                         " was still running after 1 seconds and was killed (--timeout)\n");
}

TEST(TrapSignals, AnIgnoredSIGCHLDIsTheCommandsAndNotTheTraps)
{
    ProcessRun run;
    run.argv = {trap, "--timeout", "30", "--", fixture, "sigchld"};
    run.prepare_child = [] {
        return std::signal(SIGCHLD, SIG_IGN) != SIG_ERR;
    };
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "SIGCHLD ignored\n");
    EXPECT_THAT(result.standard_error, IsEmpty());
}

// A SIGKILL from outside ends the command as it spins on a port, and that
// is what the trap reports; the trace up to then is written.
TEST(TrappedCommand, KilledFromOutsideIsReportedAsKilled)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    ProcessRun run;
    run.argv = {trap, "--trace-file", trace, "--timeout", "60", "--", fixture, "announce-and-spin"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    read_until(started.out_fd, "\n");
    const pid_t command = command_of(started.pid);
    ASSERT_GT(command, 0);
    kill(command, SIGKILL);
    const std::string error = read_all(started.err_fd);
    close(started.err_fd);
    close(started.out_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
    EXPECT_EQ(error, "kestimar-trap: " + fixture + " was ended by signal 9 (Killed)\n");
    const std::vector<std::string> lines = lines_of(file_content(trace));
    EXPECT_FALSE(lines.empty());
    EXPECT_TRUE(std::ranges::all_of(lines, [](const std::string& line) { return line == "out 0x2CD 0x00"; }));
}

} // namespace
} // namespace kestimar::testing
