// The trap as a process, running a fixture that executes each form of port
// instruction and makes the port permission and clock calls itself. The
// fixture refuses to run unless traced by the trap and unprivileged, so
// nothing here can reach a real port or the machine's clock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/card_options.hpp"
#include "support/process.hpp"
#include "support/trace_lines.hpp"
#include "trap/child_launch.hpp"

namespace kestimar::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string trap = built_program("kestimar-trap");
const std::string fixture = built_program("trap_fixture");

// A seccomp filter that answers every ptrace call with EPERM, as in a
// locked-down container.
bool deny_ptrace()
{
    std::array<sock_filter, 6> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

ProcessResult run_trap(std::vector<std::string> trap_arguments, std::vector<std::string> fixture_arguments)
{
    ProcessRun run;
    run.argv.push_back(trap);
    run.argv.insert(run.argv.end(), trap_arguments.begin(), trap_arguments.end());
    run.argv.push_back("--");
    run.argv.push_back(fixture);
    run.argv.insert(run.argv.end(), fixture_arguments.begin(), fixture_arguments.end());
    return run_process(run);
}

bool running_as_root()
{
    return geteuid() == 0;
}

// The user the trap runs its command as: nobody from a root shell, else the caller.
uid_t expected_child_uid()
{
    if (!running_as_root()) {
        return getuid();
    }
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

std::vector<std::string> unprivileged(std::vector<std::string> argv)
{
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=65534",   "--regid=65534",
                                     "--clear-groups",   "--inh-caps=-all", "--bounding-set=-all"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// What the fixture's "ports" scenario reads, for a given card.
struct PortsCase {
    std::string name;
    std::vector<std::string> card;
    std::vector<std::string> trace;
    std::vector<std::string> reads;
};

void PrintTo(const PortsCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class TrappedPortInstructions : public ::testing::TestWithParam<PortsCase> {};

TEST_P(TrappedPortInstructions, ReachTheCardAndSetOnlyAL)
{
    const PortsCase& row = GetParam();
    std::vector<std::string> arguments = row.card;
    arguments.push_back("--trace");
    const ProcessResult result = run_trap(arguments, {"ports"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    // The permission asked for is traced as asked, a range the kernel refuses as refused.
    std::vector<std::string> expected_trace{"ioperm 0x2C0 16 1", "ioperm 0x340 16 1", "refused ioperm EINVAL",
                                            "iopl 3", "refused iopl EINVAL"};
    expected_trace.insert(expected_trace.end(), row.trace.begin(), row.trace.end());
    EXPECT_THAT(lines_of(result.standard_error), ElementsAreArray(expected_trace));

    std::vector<std::string> expected_out{
        // Permission is answered as granted, and every instruction after it still faults into the trap.
        "ioperm 0x2C0 16 -> 0 ok", "ioperm 0x340 16 -> 0 ok",       "ioperm 0xFFFF 2 -> -1 Invalid argument",
        "iopl 3 -> 0 ok",          "iopl 4 -> -1 Invalid argument",
    };
    expected_out.insert(expected_out.end(), row.reads.begin(), row.reads.end());
    expected_out.push_back("done");
    EXPECT_THAT(lines_of(result.standard_output), ElementsAreArray(expected_out));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, TrappedPortInstructions,
    ::testing::Values(
        PortsCase{"first_base_upper_a",
                  {"--date", "07-04-87", "--time", "09:05:03", "--upper", "A"},
                  {"out 0x2CD 0x01", "in 0x2C4 0xA9", "out 0x2C4 0x07", "in 0x2C4 0xA7", "in 0x061 0xFF",
                   "out 0x080 0x5A", "in 0x2C5 0xA0", "out 0x2CD 0x00"},
                  {"in-dx 0x2C4 rax 0x11223344556677A9", "in-dx 0x2C4 rax 0x11223344556677A7",
                   "in-imm 0x61 rax 0x11223344556677FF", "in-prefixed 0x2C5 rax 0x11223344556677A0"}},
        PortsCase{"first_base_layout0",
                  {"--layout", "0", "--date", "12-25-99", "--time", "23:59:58"},
                  {"out 0x2CD 0x01", "in 0x2C4 0x03", "out 0x2C4 0x07", "in 0x2C4 0x07", "in 0x061 0xFF",
                   "out 0x080 0x5A", "in 0x2C5 0x02", "out 0x2CD 0x00"},
                  {"in-dx 0x2C4 rax 0x1122334455667703", "in-dx 0x2C4 rax 0x1122334455667707",
                   "in-imm 0x61 rax 0x11223344556677FF", "in-prefixed 0x2C5 rax 0x1122334455667702"}},
        // Nothing answers at 0x2C0: reads float high and writes are lost.
        PortsCase{"second_base",
                  {"--card-at", "0x340", "--date", "07-04-87", "--time", "09:05:03"},
                  {"out 0x2CD 0x01", "in 0x2C4 0xFF", "out 0x2C4 0x07", "in 0x2C4 0xFF", "in 0x061 0xFF",
                   "out 0x080 0x5A", "in 0x2C5 0xFF", "out 0x2CD 0x00"},
                  {"in-dx 0x2C4 rax 0x11223344556677FF", "in-dx 0x2C4 rax 0x11223344556677FF",
                   "in-imm 0x61 rax 0x11223344556677FF", "in-prefixed 0x2C5 rax 0x11223344556677FF"}}),
    [](const auto& row) { return row.param.name; });

TEST(TrappedPortInstructions, LeaveStandardErrorAloneWithoutTrace)
{
    const ProcessResult result = run_trap({"--date", "07-04-87", "--time", "09:05:03"}, {"ports"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.standard_error, IsEmpty());
    EXPECT_THAT(result.standard_output, HasSubstr("in-dx 0x2C4 rax 0x1122334455667709\n"));
}

long long number_after(const std::string& text, std::string_view label)
{
    const auto at = text.find(label);
    long long value = -1;
    if (at != std::string::npos) {
        const char* start = text.data() + at + label.size();
        std::from_chars(start, text.data() + text.size(), value);
    }
    return value;
}

TEST(TrappedClockCalls, AreCheckedAsTheKernelChecksThemTracedAndNeverMade)
{
    const long long before = wall_clock_second();
    const ProcessResult result = run_trap({"--trace"}, {"clock"});
    const long long after = wall_clock_second();
    ASSERT_FALSE(result.hung);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;

    // The fixture asks for the clock as it stood, to the second.
    const long long asked = number_after(result.standard_output, "clock_settime ");
    ASSERT_GE(asked, before);
    ASSERT_LE(asked, after);
    const std::string second = std::to_string(asked);
    EXPECT_THAT(lines_of(result.standard_output),
                ElementsAreArray<std::string>({
                    "clock_settime " + second + ".123456789 -> 0",
                    "settimeofday " + second + ".654321 -> 0",
                    "settimeofday zone -> 0",
                    "settimeofday zone 16 hours west -> -1 Invalid argument",
                    "clock_settime monotonic -> -1 Invalid argument",
                    "clock_settime clock 12 -> -1 Invalid argument",
                    "clock_settime nanoseconds 1000000000 -> -1 Invalid argument",
                    "clock_settime past the wall clock's last second -> -1 Invalid argument",
                    "clock_settime unmapped -> -1 Bad address",
                    // Reads reach the kernel; changes are answered with the state a read gives.
                    "adjtimex read -> state",
                    "adjtimex adjtime read -> state",
                    "adjtimex frequency -> state",
                    "adjtimex frequency 200000 -> -1 Invalid argument",
                    "clock_adjtime offset -> state",
                    "clock_adjtime monotonic frequency -> -1 Operation not supported",
                    "clock now " + std::to_string(number_after(result.standard_output, "clock now ")),
                }));
    // Unprivileged, the fixture would have been refused by the kernel had
    // a change got through: the answers above are the trap's.
    EXPECT_THAT(lines_of(result.standard_error), ElementsAreArray<std::string>({
                                                     "clock-set " + second + ".123456789",
                                                     "clock-set " + second + ".654321000",
                                                     "clock-zone -60 0",
                                                     "refused settimeofday EINVAL",
                                                     "refused clock_settime EINVAL",
                                                     "refused clock_settime EINVAL",
                                                     "refused clock_settime EINVAL",
                                                     "refused clock_settime EINVAL",
                                                     "refused clock_settime EFAULT",
                                                     "clock-adjust 0x0002",
                                                     "refused adjtimex EINVAL",
                                                     "clock-adjust 0x2100",
                                                     "refused clock_adjtime EOPNOTSUPP",
                                                 }));
    const long long clock_after = number_after(result.standard_output, "clock now ");
    EXPECT_GE(clock_after, before);
    EXPECT_LE(clock_after, wall_clock_second());
}

// int 0x80 from the 64-bit fixture: calls of the 32-bit table, told apart
// from the 64-bit calls of the same numbers by the kernel's word alone.
TEST(TrappedClockCalls, In32BitFormsAreAnsweredAndTracedAsTheirSixtyFourBitForms)
{
    const long long before = wall_clock_second();
    const ProcessResult result = run_trap({"--trace"}, {"int80-calls"});
    const long long after = wall_clock_second();
    ASSERT_FALSE(result.hung);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;

    const long long asked = number_after(result.standard_output, "clock_settime ");
    ASSERT_GE(asked, before);
    ASSERT_LE(asked, after);
    const std::string second = std::to_string(asked);
    EXPECT_THAT(lines_of(result.standard_output), ElementsAreArray<std::string>({
                                                      "getpid same",
                                                      "ioperm 0x2C0 16 -> 0",
                                                      "ioperm 0xFFFF 2 -> -22",
                                                      "iopl 3 -> 0",
                                                      "clock_settime " + second + ".123456789 -> 0",
                                                      "clock_settime64 " + second + ".987654321 -> 0",
                                                      "settimeofday " + second + ".654321 -> 0",
                                                      "stime " + second + " -> 0",
                                                      "adjtimex frequency -> state",
                                                      "clock_adjtime frequency -> state",
                                                      "clock_adjtime64 frequency -> state",
                                                      "clock_settime unmapped -> -14",
                                                  }));
    EXPECT_THAT(lines_of(result.standard_error), ElementsAreArray<std::string>({
                                                     "ioperm 0x2C0 16 1",
                                                     "refused ioperm EINVAL",
                                                     "iopl 3",
                                                     "clock-set " + second + ".123456789",
                                                     "clock-set " + second + ".987654321",
                                                     "clock-set " + second + ".654321000",
                                                     "clock-set " + second + ".000000000",
                                                     "clock-adjust 0x0002",
                                                     "clock-adjust 0x0002",
                                                     "clock-adjust 0x0002",
                                                     "refused clock_settime EFAULT",
                                                 }));
}

std::vector<std::string> unprivileged_identity(uid_t uid)
{
    const std::string id = std::to_string(uid);
    const std::string none = "0000000000000000";
    return {"uid " + id + " " + id + " " + id,
            "groups 0",
            "CapInh " + none,
            "CapPrm " + none,
            "CapEff " + none,
            "CapBnd " + none,
            "CapAmb " + none,
            "NoNewPrivs 1"};
}

TEST(TrappedCommand, RunsUnprivilegedWithNoCapabilities)
{
    const ProcessResult result = run_trap({}, {"whoami"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    std::vector<std::string> expected = unprivileged_identity(expected_child_uid());
    if (!running_as_root()) {
        // Without root the trap cannot empty the bounding set; no-new-privileges keeps it unused.
        std::erase_if(expected, [](const std::string& line) { return line.starts_with("CapBnd"); });
        std::vector<std::string> got = lines_of(result.standard_output);
        std::erase_if(got, [](const std::string& line) { return line.starts_with("CapBnd"); });
        EXPECT_THAT(got, ElementsAreArray(expected));
        return;
    }
    EXPECT_THAT(lines_of(result.standard_output), ElementsAreArray(expected));
}

TEST(TrappedCommand, RunsAsTheUserNamed)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "only root can start the command as another user";
    }
    const passwd* daemon = getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const ProcessResult result = run_trap({"--user", "daemon"}, {"whoami"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(lines_of(result.standard_output), ElementsAreArray(unprivileged_identity(daemon->pw_uid)));
}

TEST(TrappedCommand, RootOrAnUnknownUserIsRefused)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "--user only counts when the trap runs as root";
    }
    for (const std::string user : {"root", "no-such-user-here"}) {
        const ProcessResult result = run_trap({"--user", user}, {"output"});
        EXPECT_EQ(result.exit_status, 2) << user;
        EXPECT_THAT(lines_of(result.standard_error),
                    ElementsAre(AllOf(StartsWith("kestimar-trap: --user"), HasSubstr(user)),
                                "kestimar-trap: try 'kestimar-trap --help' for the options"))
            << user;
        EXPECT_THAT(result.standard_output, IsEmpty()) << user;
    }
}

TEST(TrapRunUnprivileged, StillTrapsPortsAndClock)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "setpriv needs root to change the user";
    }
    if (!runnable_by_anyone(trap) || !runnable_by_anyone(fixture)) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    ProcessRun run;
    run.argv =
        unprivileged({trap, "--trace", "--date", "07-04-87", "--time", "09:05:03", "--", fixture, "ports"});
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(result.standard_error, HasSubstr("in 0x2C4 0x09\n"));
    EXPECT_THAT(result.standard_output, HasSubstr("in-dx 0x2C4 rax 0x1122334455667709\n"));
}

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

struct RefusalCase {
    std::string scenario;
    std::string message;
    std::vector<std::string> trap_arguments{};
    // For a timeout: the run lasts at least this long, and ends well before the default of 5 seconds.
    std::chrono::milliseconds lasts_at_least{0};
};

void PrintTo(const RefusalCase& row, std::ostream* stream)
{
    *stream << row.scenario;
}

class RunEndsWithClearError : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RunEndsWithClearError, AndTheCommandIsKilled)
{
    std::vector<std::string> arguments = GetParam().trap_arguments;
    arguments.push_back("--trace");
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run_trap(arguments, {GetParam().scenario});
    const auto lasted = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 1);
    if (GetParam().lasts_at_least.count() > 0) {
        EXPECT_GE(lasted, GetParam().lasts_at_least);
        EXPECT_LT(lasted, std::chrono::seconds{4});
    }
    EXPECT_THAT(result.standard_error,
                AllOf(StartsWith("kestimar-trap: " + fixture + " "), HasSubstr(GetParam().message)));
    EXPECT_EQ(std::count(result.standard_error.begin(), result.standard_error.end(), '\n'), 1)
        << result.standard_error;
    EXPECT_THAT(result.standard_output, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RunEndsWithClearError,
    ::testing::Values(
        RefusalCase{"in-word", "executed a word-wide IN or OUT at 0x"},
        RefusalCase{"out-word", "executed a word-wide IN or OUT at 0x"},
        RefusalCase{"in-doubleword", "executed a doubleword-wide IN or OUT at 0x"},
        RefusalCase{"insb", "executed a string port instruction (INS or OUTS)"},
        RefusalCase{"outsb", "executed a string port instruction (INS or OUTS)"},
        RefusalCase{"fork", "started another process or thread"},
        RefusalCase{"thread", "started another process or thread"},
        // Untraced, the second process would escape the trap: it is refused before it starts.
        RefusalCase{"clone-untraced", "started another process or thread"},
        RefusalCase{"clone3-untraced", "started another process or thread"},
        RefusalCase{"int80-fork", "started another process or thread"},
        RefusalCase{"x32", "made a system call the trap does not follow (number 1073741863, architecture "
                           "0xc000003e)"},
        RefusalCase{"sleep",
                    "was still running after 0.5 seconds and was killed",
                    {"--timeout", "0.5"},
                    std::chrono::milliseconds{500}}),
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
    const int command = static_cast<int>(number_after(announced, "sleeping "));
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
    run.prepare_child = deny_ptrace;
    const ProcessResult result = run_process(run);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: cannot trace the command here (ptrace refused); nothing was run: "
              "Operation not permitted\n");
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
    EXPECT_THAT(result.standard_output, IsEmpty());
}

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
        EXPECT_LE(line.size(), 80U) << line;
    }
}

TEST(TrapOptions, HelpOrVersionThatCannotBeWrittenIsOneLineAndStatusOne)
{
    for (const auto& [option, what] :
         {std::pair<std::string, std::string>{"--help", "the help"}, {"--version", "the version"}}) {
        ProcessRun run;
        run.argv = {trap, option};
        run.output_file = "/dev/full";
        const ProcessResult result = run_process(run);
        EXPECT_EQ(result.standard_error, "kestimar-trap: cannot write " + what +
                                             " to standard output: " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(result.exit_status, 1) << option;
    }
}

// The trap as a user without privilege runs it: directly when the tests run
// so, through setpriv from a root shell. nullopt where setpriv cannot reach
// the build.
std::optional<ProcessResult> run_trap_unprivileged(std::vector<std::string> argv)
{
    if (running_as_root() && (!runnable_by_anyone(trap) || !runnable_by_anyone(fixture))) {
        return std::nullopt;
    }
    argv.insert(argv.begin(), trap);
    ProcessRun run;
    run.argv = running_as_root() ? unprivileged(argv) : argv;
    return run_process(run);
}

TEST(TrapRunUnprivileged, SaysThatUserIsLeftAlone)
{
    const auto result = run_trap_unprivileged({"--user", "daemon", "--", fixture, "exit", "7"});
    if (!result) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    EXPECT_EQ(result->exit_status, 7);
    EXPECT_EQ(result->standard_error, "kestimar-trap: --user 'daemon' is left alone: the trap is not root, "
                                      "and the command runs as the user running the trap\n");
}

// Run as the same user, the command could otherwise read and write the
// trap's memory, or attach to it.
TEST(TrapRunUnprivileged, CannotBeReachedByItsCommand)
{
    const auto result = run_trap_unprivileged({"--", fixture, "reach-tracer"});
    if (!result) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    ASSERT_EQ(result->exit_status, 0) << result->standard_error;
    EXPECT_THAT(lines_of(result->standard_output),
                ElementsAre("read maps -> Permission denied", "open mem -> Permission denied",
                            "process_vm_readv -> Operation not permitted",
                            "process_vm_writev -> Operation not permitted",
                            "ptrace seize -> Operation not permitted"));
}

TEST(TrapUser, OfRootsGroupIsRefusedAsRootIs)
{
    EXPECT_EQ(privileged_credentials({0, 0}), "is root");
    EXPECT_EQ(privileged_credentials({0, 1000}), "is root");
    EXPECT_EQ(privileged_credentials({1000, 0}), "has root's group (0)");
    EXPECT_EQ(privileged_credentials({65534, 65534}), std::nullopt);
}

// script gives the trap a terminal of its own, as an interactive shell has.
// The command, holding descriptors of it, tries to push "zq" into its input:
// it is in a session of its own with no controlling terminal, the trap
// refuses TIOCSTI whatever the kernel would do, and nothing reaches the terminal.
TEST(TrappedCommand, PushesNothingIntoTheCallersTerminal)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    const std::string inner =
        "'" + trap + "' --trace-file '" + trace + "' -- '" + fixture +
        "' tiocsti; stty -icanon min 0 time 3; echo \"typed[$(head -c 8 | tr -cd a-z)]\"";
    ProcessRun run;
    run.argv = {"/usr/bin/script", "--quiet", "--return", "--command", inner, "/dev/null"};
    const ProcessResult result = run_process(run);
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    std::string output = result.standard_output;
    std::erase(output, '\r');
    EXPECT_THAT(lines_of(output),
                ElementsAre("session leader yes", "controlling terminal No such device or address",
                            "TIOCSTI on 0 -> Operation not permitted",
                            "TIOCSTI on 1 -> Operation not permitted",
                            "TIOCSTI on 2 -> Operation not permitted", "typed[]"));
    EXPECT_THAT(output, Not(HasSubstr("zq")));
    EXPECT_EQ(file_content(trace), "refused ioctl TIOCSTI EPERM\n"
                                   "refused ioctl TIOCSTI EPERM\n"
                                   "refused ioctl TIOCSTI EPERM\n");
}

TEST(TrapTraceFile, HoldsTheTrapsLinesAloneAndTheCommandCannotReachIt)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    const ProcessResult result =
        run_trap({"--trace-file", trace, "--date", "07-04-87", "--time", "09:05:03"}, {"forge-trace", trace});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    // What the command wrote stays on standard error, apart from the trace.
    EXPECT_EQ(result.standard_error, "in 0x2C4 0x99\n");
    const std::vector<std::string> said = lines_of(result.standard_output);
    ASSERT_EQ(said.size(), 2U) << result.standard_output;
    EXPECT_EQ(said[0], "descriptors of the trace file 0");
    if (running_as_root()) {
        // Created by root, the file is not the unprivileged command's to open; run as
        // the same user, the command could (see kestimar-trap(1)).
        EXPECT_EQ(said[1], "open the trace file -> Permission denied");
    }
    EXPECT_EQ(file_content(trace), "out 0x2CD 0x01\n");
}

TEST(TrapTraceFile, ThatCannotBeOpenedRunsNothing)
{
    const ProcessResult result = run_trap({"--trace-file", "/nonexistent/trace"}, {"output"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: cannot open the trace file '/nonexistent/trace': No such file or directory\n");
    EXPECT_THAT(result.standard_output, IsEmpty());
}

TEST(TrappedPortInstructions, AtTheEndOfAMappingAreReadAsFarAsTheyGo)
{
    const ProcessResult result = run_trap({"--trace"}, {"port-at-mapping-end"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> trace = lines_of(result.standard_error);
    ASSERT_EQ(trace.size(), 1U) << result.standard_error;
    ASSERT_THAT(trace[0], StartsWith("in 0x2C4 0x"));
    EXPECT_EQ(result.standard_output, "in at the mapping's end -> " + trace[0].substr(9) + "\n");
}

TEST(TrappedPortInstructions, LeaveABlockedSIGSEGVBlocked)
{
    const ProcessResult result = run_trap({}, {"segv-blocked-port"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "before: SIGSEGV blocked\nafter a port access: SIGSEGV blocked\n");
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

// The trap is held in the middle of a step: its trace goes to a pipe that
// is full, and the command waits stopped at a port instruction. A SIGKILL
// from outside ends the command there, and that is what the trap reports.
TEST(TrappedCommand, KilledFromOutsideDuringAStepIsReportedAsKilled)
{
    TemporaryDirectory directory;
    const std::string trace = directory.path() + "/trace";
    ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0);
    const int reader = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ProcessRun run;
    run.argv = {trap, "--trace-file", trace, "--timeout", "60", "--", fixture, "announce-and-spin"};
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    std::string announced;
    char character = 0;
    while (!announced.ends_with('\n') && read(started.out_fd, &character, 1) == 1) {
        announced.push_back(character);
    }
    const auto command = static_cast<pid_t>(number_after(announced, "spinning "));
    ASSERT_GT(command, 0) << announced;

    // The pipe holds all it can take: the trap waits in its write, the command at its instruction.
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    int held = 0;
    for (int look = 0; look < 3000 && held < capacity - 80; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
        ioctl(reader, FIONREAD, &held);
    }
    EXPECT_GE(held, capacity - 80);
    kill(command, SIGKILL);
    for (int look = 0; look < 3000 && !process_has_ended(command); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    // Let the trap write on, to the end of the run.
    fcntl(reader, F_SETFL, 0);
    std::array<char, 4096> drained{};
    while (read(reader, drained.data(), drained.size()) > 0) {
    }
    close(reader);
    std::string error;
    while (read(started.err_fd, &character, 1) == 1) {
        error.push_back(character);
    }
    close(started.err_fd);
    close(started.out_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
    EXPECT_EQ(error, "kestimar-trap: " + fixture + " was ended by signal 9 (Killed)\n");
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
