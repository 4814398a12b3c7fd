// The command's launch: its output and status passed through, and a launch
// that cannot be made runs nothing and says why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A seccomp filter that answers every call of one number with EPERM, as in
// a locked-down container.
bool deny_call(long number)
{
    std::array<sock_filter, 6> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

TEST(TrappedCommand, OutputAndExitStatusPassThrough)
{
    const ProcessResult output = run_trap({}, {"output"});
    EXPECT_EQ(output.exit_status, 0);
    EXPECT_EQ(output.standard_output, std::string("report\r\n\0end", 12));
    EXPECT_EQ(output.standard_error, "a complaint\n");
    for (const int status : {0, 1, 7, 255}) {
        EXPECT_EQ(run_trap({}, {"exit", std::to_string(status)}).exit_status, status);
    }
}

// Started with its standard input closed, as root and unprivileged, the
// trap still runs its command, with all it wrote.
TEST(TrappedCommand, RunsWhenTheTrapStartsWithoutStandardInput)
{
    const auto without_standard_input = [] {
        return close(STDIN_FILENO) == 0;
    };
    std::vector<ProcessRun> runs(1);
    runs[0].argv = {trap, "--", fixture, "output"};
    if (running_as_root() && runnable_by_anyone(trap) && runnable_by_anyone(fixture)) {
        runs.emplace_back().argv = unprivileged({trap, "--", fixture, "output"});
    }
    for (ProcessRun& run : runs) {
        run.prepare_child = without_standard_input;
        const ProcessResult result = run_process(run);
        EXPECT_EQ(result.exit_status, 0) << run.argv.front() << ": " << result.standard_error;
        EXPECT_EQ(result.standard_output, std::string("report\r\n\0end", 12)) << run.argv.front();
        EXPECT_EQ(result.standard_error, "a complaint\n") << run.argv.front();
    }
}

TEST(TrapFixture, RefusesToRunUntraced)
{
    // Run directly, even from a root shell, it does nothing at all.
    ProcessRun direct;
    direct.argv = {fixture, "output"};
    const ProcessResult as_caller = run_process(direct);
    EXPECT_EQ(as_caller.exit_status, 3);
    EXPECT_THAT(as_caller.standard_output, IsEmpty());
    EXPECT_THAT(as_caller.standard_error, HasSubstr("runs only traced by kestimar-trap"));
    if (running_as_root() && runnable_by_anyone(fixture)) {
        ProcessRun unprivileged_run;
        unprivileged_run.argv = unprivileged({fixture, "output"});
        EXPECT_EQ(run_process(unprivileged_run).exit_status, 3);
    }
}

TEST(TrapCannotTrace, SaysSoAndRunsNothing)
{
    ProcessRun run;
    run.argv = {trap, "--", fixture, "output"};
    run.prepare_child = [] {
        return deny_call(SYS_ptrace);
    };
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: cannot trace the command here (ptrace refused); nothing was run: "
              "Operation not permitted\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
}

// A program the kernel runs with readable memory executable (a 32-bit one
// with no note on its stack) would have memory both writable and
// executable: the run ends before its first instruction.
TEST(TrappedCommand, RunsOnlyWithWritableMemoryNotExecutable)
{
    const std::string program = built_program("trap_exit_32");
    ProcessRun run;
    run.argv = {trap, "--", program};
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: " + program +
                  " runs with readable memory executable (READ_IMPLIES_EXEC); the trap "
                  "runs a command only with writable memory not executable\n");
}

// Where the kernel refuses the namespaces, the trap says so and runs
// nothing: it gives no proof weaker than the one it documents.
TEST(TrapWithoutItsSandbox, RunsNothingAndSaysWhy)
{
    ProcessRun run;
    run.argv = {trap, "--", fixture, "output"};
    run.prepare_child = [] {
        return deny_call(SYS_unshare);
    };
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 1);
    const std::string refused = running_as_root() ? "a PID namespace" : "a user namespace";
    EXPECT_EQ(result.standard_error, "kestimar-trap: cannot make the command's sandbox (" + refused +
                                         " refused: Operation not permitted); nothing was run\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
}

TEST(TrapCannotStart, ACommandThatIsNoProgram)
{
    for (const std::string& command :
         {std::string{"no-such-command-here"}, fixture + ".missing", std::string{"/etc"}}) {
        ProcessRun run;
        run.argv = {trap, "--", command};
        const ProcessResult result = run_process(run);
        EXPECT_EQ(result.exit_status, 1) << command;
        EXPECT_THAT(result.standard_error, StartsWith("kestimar-trap: cannot run '" + command + "'"))
            << command;
    }
}

TEST(TrapCannotStart, AScriptAndSaysToNameItsInterpreter)
{
    TemporaryDirectory directory;
    const std::string script = directory.path() + "/script";
    {
        std::ofstream file{script};
        file << "#!/bin/sh\nexec /bin/echo ran\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ProcessRun run;
    run.argv = {trap, "--", script};
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: cannot run the command '" + script +
                  "': it is a #! script, and the trap runs programs; name its interpreter first\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
}

TEST(TrapFindsTheCommand, InTheCurrentFolderForAnEmptyPathEntry)
{
    const std::string folder = fixture.substr(0, fixture.rfind('/'));
    ProcessRun run;
    run.argv = {trap, "--", "trap_fixture", "exit", "7"};
    run.environment = {{"PATH", "/nonexistent::/also-nonexistent"}};
    run.prepare_child = [folder] {
        return chdir(folder.c_str()) == 0;
    };
    EXPECT_EQ(run_process(run).exit_status, 7);
    // Without the empty entry it is not found.
    run.environment = {{"PATH", "/nonexistent:/also-nonexistent"}};
    const ProcessResult not_found = run_process(run);
    EXPECT_EQ(not_found.exit_status, 1);
    EXPECT_THAT(not_found.standard_error, StartsWith("kestimar-trap: cannot run 'trap_fixture'"));
}

} // namespace
} // namespace kestimar::testing
