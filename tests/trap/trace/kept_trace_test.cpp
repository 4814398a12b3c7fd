// The trap's trace: in a file the command cannot reach, written as a shell's
// redirection writes it, and a trace that cannot be written fails the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(TrapTraceFile, HoldsTheTrapsLinesAloneAndTheCommandCannotReachIt)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    {
        // A trace of an earlier run, longer than this one's: none of it is left.
        std::ofstream earlier{trace};
        earlier << std::string(4096, 'z') << "\n";
    }
    const ProcessResult result =
        run_trap({"--trace-file", trace, "--date", "07-04-87", "--time", "09:05:03"}, {"forge-trace", trace});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    // What the command wrote stays on standard error, apart from the trace.
    EXPECT_EQ(result.standard_error, "in 0x2C4 0x99\n");
    EXPECT_THAT(lines_of(result.standard_output),
                ElementsAre("descriptors of the trace file 0", Not("open the trace file -> opened")));
    EXPECT_EQ(file_content(trace), "out 0x2CD 0x01\n");
}

// Run as the caller's own user, the command may do what that user may; the
// trace file is still the trap's alone, kept by the trap and put in place
// once the command has ended.
TEST(TrapRunUnprivileged, KeepsTheTraceFileFromItsCommand)
{
    TemporaryDirectory directory;
    ASSERT_EQ(chmod(directory.path().c_str(), 0777), 0); // the unprivileged trap writes there
    const std::string trace = directory.path() + "/trace";
    const auto result = run_trap_unprivileged({"--trace-file", trace, "--", fixture, "forge-trace", trace});
    if (!result) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    ASSERT_EQ(result->exit_status, 0) << result->standard_error;
    EXPECT_EQ(file_content(trace), "out 0x2CD 0x01\n");
}

// A trace line that cannot be written ends the run with status 1 and says so.
TEST(TrapTrace, ThatCannotBeWrittenFailsTheRun)
{
    ProcessRun to_file;
    to_file.argv = {trap, "--trace-file", "/dev/full", "--", fixture, "ports"};
    const ProcessResult file_result = run_process(to_file);
    EXPECT_EQ(file_result.exit_status, 1);
    EXPECT_THAT(lines_of(file_result.standard_error),
                ElementsAre("kestimar-trap: cannot write the trace file '/dev/full': " +
                            std::string{std::strerror(ENOSPC)}));

    ProcessRun to_error;
    to_error.argv = {"/bin/sh", "-c",   "exec \"$0\" \"$@\" 2>/dev/full", trap, "--trace", "--",
                     fixture,   "ports"};
    const ProcessResult error_result = run_process(to_error);
    EXPECT_EQ(error_result.exit_status, 1);
    EXPECT_THAT(error_result.standard_output, HasSubstr("done\n"));
}

TEST(TrapTraceFile, ThatCannotBeOpenedRunsNothing)
{
    const ProcessResult result = run_trap({"--trace-file", "/nonexistent/trace"}, {"output"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: cannot open the trace file '/nonexistent/trace': No such file or directory\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
}

struct FileIdentity {
    ino_t inode = 0;
    mode_t mode = 0;
};

FileIdentity identity_of(const std::string& path)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return {};
    }
    return {status.st_ino, status.st_mode};
}

void write_file(const std::string& path, const std::string& text, mode_t mode)
{
    {
        std::ofstream file{path};
        file << text;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A link is followed as the kernel follows it for ">link": the file it
// names is emptied and written in place, the link stays a link.
TEST(TrapTraceFile, ThatIsALinkWritesTheFileItNamesInPlace)
{
    TemporaryDirectory directory;
    const std::string target = directory.path() + "/target";
    const std::string link = directory.path() + "/link";
    write_file(target, std::string(4096, 'z'), 0600);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const FileIdentity before = identity_of(target);

    const ProcessResult result = run_trap({"--trace-file", link}, {"segv-blocked-port"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(S_ISLNK(identity_of(link).mode));
    const FileIdentity after = identity_of(target);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode & 07777, 0600U);
    EXPECT_EQ(file_content(target), "out 0x2CD 0x01\nout 0x2CD 0x00\n");
}

// The trap as an ordinary user may write the trace where that user's
// shell may write: not over another user's file in a folder open to all,
// not into a folder it cannot write. Either way nothing runs.
TEST(TrapTraceFile, CountsAsForARedirectionOfTheUserRunningTheTrap)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "the cases need a second user: root's file, a folder that only root may write";
    }
    TemporaryDirectory directory;
    const std::string open_to_all = directory.path() + "/open";
    const std::string closed = directory.path() + "/closed";
    ASSERT_EQ(mkdir(open_to_all.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open_to_all.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    const std::string roots_file = open_to_all + "/roots-file";
    write_file(roots_file, "root's own\n", 0644);
    for (const std::string& trace : {roots_file, closed + "/trace"}) {
        const auto result = run_trap_unprivileged({"--trace-file", trace, "--", fixture, "output"});
        if (!result) {
            GTEST_SKIP() << "the build lies below a directory closed to other users";
        }
        EXPECT_EQ(result->exit_status, 1) << trace;
        EXPECT_EQ(result->standard_error, "kestimar-trap: cannot open the trace file '" + trace +
                                              "': " + std::strerror(EACCES) + "\n");
        EXPECT_THAT(result->standard_output, IsEmpty()) << trace;
    }
    EXPECT_EQ(file_content(roots_file), "root's own\n");
    EXPECT_EQ(identity_of(closed + "/trace").inode, 0U);
}

// The file is emptied at the start and written as the run goes: a trap
// killed in its run leaves that run's trace, and nothing of an earlier one.
TEST(TrapTraceFile, HoldsThisRunsTraceWhenTheTrapIsKilled)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    write_file(trace, std::string(4096, 'z') + "\n", 0644);
    ProcessRun run;
    run.argv = {trap, "--trace-file", trace, "--timeout", "60", "--", fixture, "announce-and-spin"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    read_until(started.out_fd, "\n"); // after its first port access
    kill(started.pid, SIGKILL);
    int status = 0;
    waitpid(started.pid, &status, 0);
    close(started.out_fd);
    close(started.err_fd);
    const std::vector<std::string> lines = lines_of(file_content(trace));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::ranges::all_of(lines, [](const std::string& line) { return line == "out 0x2CD 0x00"; }))
        << lines.front();
}

// A command that floods the trace while standard error takes none of it:
// past the bound on what waits the run ends with one line, well before
// its timeout; the trap never grows without end.
TEST(TrapTrace, ThatWaitsPastItsBoundEndsTheRun)
{
    ProcessRun run;
    run.argv = {trap, "--trace", "--timeout", "600", "--", fixture, "announce-and-spin"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    read_until(started.out_fd, "\n");
    const pid_t command = command_of(started.pid);
    ASSERT_GT(command, 0);
    // Nothing of standard error is read until the command has ended.
    const bool ended = ends_within_a_minute(command);
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(command, SIGKILL);
    }
    const std::string error = read_all(started.err_fd);
    close(started.out_fd);
    close(started.err_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::vector<std::string> lines = lines_of(error);
    ASSERT_GT(lines.size(), 1U);
    // A MiB of lines of 15 bytes.
    EXPECT_GT(lines.size(), (std::size_t{1} << 20) / 15);
    EXPECT_EQ(lines.back(), "kestimar-trap: more than 1 MiB of trace waited for standard error, which "
                            "takes no more; the run was ended");
    lines.pop_back();
    EXPECT_TRUE(std::ranges::all_of(lines, [](const std::string& line) { return line == "out 0x2CD 0x00"; }));
}

} // namespace
} // namespace kestimar::testing
