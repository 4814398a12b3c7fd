// The command's output through the trap's relay: nothing reaches the caller's
// terminal, and no reader can hold the trap.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// script gives the trap a terminal of its own, as an interactive shell has.
// The command holds no descriptor of it and finds none in /dev/pts: nothing
// it tries (TIOCSTI, echo off, a read of the type-ahead) reaches it, and
// what it writes reaches it through the trap. script's own input is a pipe
// that stays open, so that no end of input of script's reaches the terminal
// while the shell in it reads what was typed.
TEST(TrappedCommand, PushesNothingIntoTheCallersTerminal)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    const std::string inner =
        "'" + trap + "' --trace-file '" + trace + "' -- '" + fixture +
        "' terminal; stty -icanon min 0 time 3; echo \"typed[$(head -c 8 | tr -cd a-z)]\"; "
        "stty -a | grep -o -- '-echo ' | head -1; echo end";
    ProcessRun run;
    run.argv = {"/usr/bin/script", "--quiet", "--return", "--command", inner, "/dev/null"};
    run.prepare_child = [] {
        std::array<int, 2> held_open{};
        return pipe(held_open.data()) == 0 && dup2(held_open[0], 0) == 0;
    };
    const ProcessResult result = run_process(run);
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    std::string output = result.standard_output;
    std::erase(output, '\r');
    EXPECT_THAT(lines_of(output),
                ElementsAre("session leader yes", "controlling terminal No such device or address",
                            "descriptor 0 is no terminal", "descriptor 1 is no terminal",
                            "descriptor 2 is no terminal", "terminals opened in /dev/pts 0",
                            "read standard input -> 0", "typed[]", "end"));
    EXPECT_EQ(file_content(trace), "");
}

// The command's output is kept while the caller takes none of it, and its
// timeout still ends it: the trap never waits on its own output.
TEST(TrappedCommand, EndsAtItsTimeoutWhileTheCallerTakesNoOutput)
{
    ProcessRun run;
    run.argv = {trap, "--timeout", "1", "--", fixture, "flood-and-spin"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    pid_t command = 0;
    for (int look = 0; look < 6000 && command == 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
        command = command_of(started.pid);
    }
    ASSERT_GT(command, 0);
    // Nothing is read until the command has ended.
    const bool ended = ends_within_a_minute(command);
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(command, SIGKILL);
    }
    std::string error;
    std::thread read_error{[&error, &started] {
        error = read_all(started.err_fd);
    }};
    const std::string output = read_all(started.out_fd);
    read_error.join();
    close(started.out_fd);
    close(started.err_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "flooded\n");
    EXPECT_EQ(error, std::string(1 << 20, 'x') + "kestimar-trap: " + fixture +
                         " was still running after 1 seconds and was killed (--timeout)\n");
}

// A process outside the run opens the command's standard output and error
// and holds them: once the command has ended, the trap ends too.
TEST(TrappedCommand, EndsItsTrapWhenAnotherProcessHoldsItsOutput)
{
    ProcessRun run;
    run.argv = {trap, "--timeout", "60", "--", fixture, "announce-and-sleep"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    read_until(started.out_fd, "\n");
    const pid_t command = command_of(started.pid);
    ASSERT_GT(command, 0);
    std::vector<int> held;
    for (const int number : {1, 2}) {
        const std::string path = "/proc/" + std::to_string(command) + "/fd/" + std::to_string(number);
        held.push_back(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0) << path << ": " << std::strerror(errno);
    }
    kill(command, SIGKILL);
    const bool trap_ended = ends_within_a_minute(started.pid);
    for (const int fd : held) {
        close(fd);
    }
    EXPECT_TRUE(trap_ended);
    const std::string error = read_all(started.err_fd);
    close(started.out_fd);
    close(started.err_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
    EXPECT_EQ(error, "kestimar-trap: " + fixture + " was ended by signal 9 (Killed)\n");
}

// An error line is cut at 511 characters and its newline, however long
// what it names; the sanitizer build sees any byte written past its buffer.
TEST(TrapMessages, ALineLongerThanItsBufferIsCutWhole)
{
    const std::string folder = "/nonexistent/" + std::string(200, 'a') + "/" + std::string(200, 'b');
    const std::string trace = folder + "/" + std::string(200, 'c');
    const ProcessResult result = run_trap({"--trace-file", trace}, {"output"});
    EXPECT_EQ(result.exit_status, 1);
    const std::string whole = "kestimar-trap: cannot open the trace file '" + trace + "'";
    EXPECT_EQ(result.standard_error, whole.substr(0, 511) + "\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
}

} // namespace
} // namespace kestimar::testing
