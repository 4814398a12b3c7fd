// The trap as a process, running a fixture that executes each form of port
// instruction and makes the port permission and clock calls itself. The
// fixture refuses to run unless traced by the trap and unprivileged, so
// nothing here can reach a real port or the machine's clock.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/card_options.hpp"
#include "support/process.hpp"
#include "support/trace_lines.hpp"
#include "trap/sandbox/command_user.hpp"
#include "trap/trap_build.hpp"

namespace kestimar::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string trap = built_program("kestimar-trap");
const std::string fixture = built_program("trap_fixture");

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

// The command a running trap traces, by its pid outside the sandbox: of the
// trap's children (the sandbox's init and the command), the one that is
// pid 2 in its own PID namespace, or one in no namespace of its own. 0 when
// there is none yet.
pid_t command_of(pid_t trap_pid)
{
    const std::string task = "/proc/" + std::to_string(trap_pid) + "/task/" + std::to_string(trap_pid);
    std::ifstream children{task + "/children"};
    for (pid_t child = 0; children >> child;) {
        std::ifstream status{"/proc/" + std::to_string(child) + "/status"};
        for (std::string line; std::getline(status, line);) {
            const bool in_no_namespace = line.find('\t') == line.rfind('\t');
            if (line.starts_with("NSpid:") && (line.ends_with("\t2") || in_no_namespace)) {
                return child;
            }
        }
    }
    return 0;
}

// Reads a started process's standard output up to the first line that holds the text.
std::string read_until(int fd, std::string_view text)
{
    std::string got;
    char character = 0;
    while (got.find(text) == std::string::npos && read(fd, &character, 1) == 1) {
        got.push_back(character);
    }
    return got;
}

std::string read_all(int fd)
{
    std::string got;
    std::array<char, 65536> buffer{};
    for (ssize_t length = 0; (length = read(fd, buffer.data(), buffer.size())) > 0;) {
        got.append(buffer.data(), static_cast<std::size_t>(length));
    }
    return got;
}

// Waits, with a bound far past any run's, until the process has ended.
bool ends_within_a_minute(pid_t pid)
{
    for (int look = 0; look < 6000; ++look) {
        if (process_has_ended(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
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
    std::vector<std::string> expected_trace{
        "ioperm 0x2C0 16 1",  "ioperm 0x340 16 1", "refused ioperm EINVAL", "ioperm 0x340 16 0", "iopl 3",
        "refused iopl EINVAL"};
    expected_trace.insert(expected_trace.end(), row.trace.begin(), row.trace.end());
    EXPECT_THAT(lines_of(result.standard_error), ElementsAreArray(expected_trace));

    std::vector<std::string> expected_out{
        // Permission is answered as granted, and every instruction after it still faults into the trap.
        "ioperm 0x2C0 16 -> 0 ok",     "ioperm 0x340 16 -> 0 ok", "ioperm 0xFFFF 2 -> -1 Invalid argument",
        "ioperm 0x340 16 off -> 0 ok", "iopl 3 -> 0 ok",          "iopl 4 -> -1 Invalid argument",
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
                    "settimeofday time and zone -> 0",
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
                                                     // The kernel sets the zone, then the time.
                                                     "clock-zone -120 0",
                                                     "clock-set " + second + ".654321000",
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
    return {"uid " + id + " " + id + " " + id, "groups 0", "CapInh " + none, "CapPrm " + none,
            "CapEff " + none, "CapBnd " + none, "CapAmb " + none, "NoNewPrivs 1",
            // Under the filter that ends the run at any process start (seccomp mode 2).
            "Seccomp 2", "Seccomp_filters 1"};
}

// Run as root, the command gets a user id of its own for the run, from the
// range kept for dynamically allocated users; run unprivileged, the caller's.
TEST(TrappedCommand, RunsUnprivilegedWithNoCapabilities)
{
    const ProcessResult result = run_trap({}, {"whoami"});
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::vector<std::string> got = lines_of(result.standard_output);
    ASSERT_FALSE(got.empty());
    const auto uid = static_cast<uid_t>(number_after(got[0], "uid "));
    if (running_as_root()) {
        EXPECT_GE(uid, 61184U);
        EXPECT_LE(uid, 65519U);
        EXPECT_EQ(getpwuid(uid), nullptr) << "a user of the system: " << uid;
    } else {
        EXPECT_EQ(uid, getuid());
    }
    EXPECT_THAT(got, ElementsAreArray(unprivileged_identity(uid)));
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

// The command of one trap tries to reach the command of another, and its
// own trap: signal, prlimit, /proc, process_vm_readv, ptrace. Neither is in
// its sight (its PID namespace); the last two its filter refuses besides.
// Unprivileged, both run as the same user; as root, each as a user of its own.
void expect_out_of_reach(const std::function<ProcessResult(const std::string&)>& reach_from_a_trap,
                         const std::vector<std::string>& trap_prefix)
{
    ProcessRun other_run;
    other_run.argv = trap_prefix;
    other_run.argv.insert(other_run.argv.end(),
                          {trap, "--timeout", "60", "--", fixture, "announce-and-sleep"});
    const StartedProcess other = start_process(other_run);
    ASSERT_GT(other.pid, 0);
    read_until(other.out_fd, "\n");
    // setpriv execs the trap: the same process.
    const pid_t victim = command_of(other.pid);
    ASSERT_GT(victim, 0);

    const ProcessResult result = reach_from_a_trap(std::to_string(victim));
    kill(victim, SIGKILL);
    int status = 0;
    waitpid(other.pid, &status, 0);
    close(other.out_fd);
    close(other.err_fd);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(lines_of(result.standard_output),
                ElementsAre("other kill -> No such process", "other prlimit -> No such process",
                            "other maps -> No such file or directory",
                            "other process_vm_readv -> Operation not permitted",
                            "other ptrace seize -> Operation not permitted", "parent out of sight"));
}

TEST(TrappedCommand, ReachesNoOtherProcessNorItsTrap)
{
    expect_out_of_reach([](const std::string& victim) { return run_trap({}, {"reach", victim}); }, {});
}

TEST(TrapRunUnprivileged, ItsCommandReachesNoOtherProcessOfItsUserNorTheTrap)
{
    if (running_as_root() && (!runnable_by_anyone(trap) || !runnable_by_anyone(fixture))) {
        GTEST_SKIP() << "the build lies below a directory closed to other users";
    }
    const std::vector<std::string> prefix = running_as_root() ? unprivileged({}) : std::vector<std::string>{};
    expect_out_of_reach(
        [](const std::string& victim) {
            return *run_trap_unprivileged({"--", fixture, "reach", victim});
        },
        prefix);
}

TEST(TrapUser, OfRootsGroupIsRefusedAsRootIs)
{
    EXPECT_EQ(privileged_credentials({0, 0}), "is root");
    EXPECT_EQ(privileged_credentials({0, 1000}), "is root");
    EXPECT_EQ(privileged_credentials({1000, 0}), "has root's group (0)");
    EXPECT_EQ(privileged_credentials({65534, 65534}), std::nullopt);
}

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

// The caller's session keyring, with a key in it, is not the command's: it
// has one of its own, and its filter refuses every keyring call besides.
TEST(TrappedCommand, HasASessionKeyringOfItsOwn)
{
    ProcessRun run;
    run.argv = {trap, "--", fixture, "keyring"};
    run.prepare_child = [] {
        constexpr std::string_view secret = "a secret of the caller's";
        return syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "trap-test-session") >= 0 &&
               syscall(SYS_add_key, "user", "trap-test-secret", secret.data(), secret.size(),
                       KEY_SPEC_SESSION_KEYRING) >= 0;
    };
    const ProcessResult result = run_process(run);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "caller's key -> " + std::string{std::strerror(EPERM)} + "\n");
}

// A SIGSEGV the command queues itself, dressed as a port fault, at an OUT
// byte it never ran: no OUT is carried out, and the queueing is refused.
TEST(TrappedPortInstructions, ThatTheProcessorNeverRanAreNotCarriedOut)
{
    const ProcessResult result = run_trap({"--trace"}, {"forged-port-fault"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    // The handler returns to a page it cannot execute: a page fault (SEGV_ACCERR).
    EXPECT_EQ(result.standard_output, "queue SIGSEGV -> Operation not permitted\nsignal 11 code 2\n");
    EXPECT_EQ(result.standard_error, "refused queue SIGSEGV EPERM\n");
}

// A signal whose handler's frame the kernel cannot build (its stack is not
// mapped), sent with the raw kill call right before IN AL,DX: the kernel
// raises SIGSEGV at the IN, which never ran. The processor would have the
// command die of it there, and so does the trap.
TEST(TrappedPortInstructions, AtALostSignalFrameAreNotCarriedOut)
{
    const ProcessResult result = run_trap({"--trace"}, {"signal-frame-lost"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 128 + 11);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              "kestimar-trap: " + fixture + " was ended by signal 11 (Segmentation fault)\n");
}

// With TF set across NOP, IN AL,DX and NOP, the processor raises a debug
// trap after each of the three, the IN's included.
TEST(TrappedPortInstructions, GiveTheirDebugTrapWhenSingleStepped)
{
    const ProcessResult result = run_trap({"--trace"}, {"single-step"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(result.standard_output, MatchesRegex("debug traps 3, in 0x[0-9A-F][0-9A-F]\n"));
    ASSERT_THAT(result.standard_error, MatchesRegex("in 0x2C4 0x[0-9A-F][0-9A-F]\n"));
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - 3),
              result.standard_error.substr(result.standard_error.size() - 3));
}

// A handler returns with a frame whose FPU state cannot be read: the kernel
// restores its registers, the instruction pointer at an OUT, and raises
// SIGSEGV there, where nothing ran. Each case puts the OUT's bytes
// elsewhere; only the last two are executable, and there the command dies
// of the kernel's SIGSEGV as it would on the processor.
struct BadReturnCase {
    std::string where;
    int exit_status;
    std::string trace; // before the trap's line
    std::string ending;
};

void PrintTo(const BadReturnCase& row, std::ostream* stream)
{
    *stream << row.where;
}

class PortFaultAfterABadReturn : public ::testing::TestWithParam<BadReturnCase> {};

TEST_P(PortFaultAfterABadReturn, IsNeverCarriedOut)
{
    const ProcessResult result = run_trap({"--trace"}, {"bad-return", GetParam().where});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, GetParam().exit_status) << result.standard_error;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_THAT(result.standard_error, StartsWith(GetParam().trace + "kestimar-trap: " + fixture + " "));
    EXPECT_THAT(result.standard_error, HasSubstr(GetParam().ending));
}

const std::string not_executable = ", which is not in executable memory; the trap carries out only "
                                   "instructions the processor ran\n";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, PortFaultAfterABadReturn,
    ::testing::Values(
        BadReturnCase{"not-executable", 1, "", not_executable},
        // OUT imm8,AL whose second byte lies in the page after, which is not executable.
        BadReturnCase{"across-the-page-end", 1, "", not_executable},
        // The page was executable when the trap last read the command's map.
        BadReturnCase{"after-mprotect", 1, "out 0x2CD 0x01\n", not_executable},
        BadReturnCase{"after-mmap", 1, "out 0x2CD 0x01\n", not_executable},
        BadReturnCase{"executable", 128 + 11, "", "was ended by signal 11 (Segmentation fault)\n"},
        // A sound frame but for a null stack segment, which fails the return to user code.
        BadReturnCase{"bad-stack-segment", 128 + 11, "", "was ended by signal 11 (Segmentation fault)\n"}),
    [](const auto& row) {
        std::string name = row.param.where;
        std::ranges::replace(name, '-', '_');
        return name;
    });

// A listening socket in a folder of the test's own, which the command can see.
class ListeningSocket {
public:
    ListeningSocket()
    {
        std::string folder = std::filesystem::path{fixture}.parent_path() / "socket-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            return;
        }
        folder_ = folder;
        path_ = folder_ + "/listening";
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            chmod(path_.c_str(), 0777) != 0 || chmod(folder_.c_str(), 0755) != 0 || listen(fd_, 4) != 0) {
            path_.clear();
        }
    }
    ~ListeningSocket()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] bool was_called() const
    {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, 0) != 0;
    }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
};

// What a run of kestimar never does: a socket (a server outside, listening
// on a file the command can see, could hand it a folder outside its
// read-only mounts, or take its output), io_uring (whose kernel thread
// writes the command's memory while the trap reads it), or memory both
// writable and executable. Each is refused and traced.
TEST(TrappedCommand, MakesOnlyTheCallsOfItsList)
{
    const ListeningSocket server;
    ASSERT_FALSE(server.path().empty());
    const ProcessResult result = run_trap({"--trace"}, {"refused-calls", server.path()});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_THAT(lines_of(result.standard_output),
                ElementsAre("socket unix -> Operation not permitted", "socketpair -> Operation not permitted",
                            "io_uring_setup sqpoll -> Operation not permitted",
                            "mmap write and execute -> Operation not permitted"));
    EXPECT_THAT(lines_of(result.standard_error),
                ElementsAre("refused socket EPERM", "refused socketpair EPERM",
                            "refused io_uring_setup EPERM", "refused mmap EPERM"));
    EXPECT_FALSE(server.was_called());
}

// The command cannot fill the host's memory, nor raise its bound.
TEST(TrappedCommand, IsBoundInMemory)
{
    if (sanitized_build) {
        GTEST_SKIP() << "a sanitized build's commands need the whole address space for their shadow memory";
    }
    const ProcessResult result = run_trap({"--trace"}, {"memory-bound"});
    ASSERT_FALSE(result.hung);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "mmap 1 GiB -> Cannot allocate memory\n"
                                      "setrlimit address space -> Operation not permitted\n");
    EXPECT_EQ(result.standard_error, "refused prlimit64 EPERM\n");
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

// ---- The trace file, the bound on what waits, the trap's life ----

namespace kestimar::testing {
namespace {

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

// Sockets any user may bind cannot hold a root trap's ids back: with
// every abstract name that could stand for an id of the range bound by
// another process, the command still gets an id of its own.
TEST(TrappedCommand, GetsAnIdOfItsOwnWhateverNamesOthersBind)
{
    if (!running_as_root()) {
        GTEST_SKIP() << "only a root trap gives its command an id of its own";
    }
    std::vector<int> bound;
    for (uid_t id = 61184; id <= 65519; ++id) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        bound.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = "kestimar-trap/run-uid/" + std::to_string(id);
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // A name that another process holds already is taken all the same.
        static_cast<void>(bind(fd, reinterpret_cast<const sockaddr*>(&address), length));
    }
    const ProcessResult result = run_trap({}, {"whoami"});
    for (const int fd : bound) {
        close(fd);
    }
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const auto uid = static_cast<uid_t>(number_after(result.standard_output, "uid "));
    EXPECT_GE(uid, 61184U);
    EXPECT_LE(uid, 65519U);
}

// A key the command leaves in its user keyring is gone with its run: the
// next run as the same user finds none. As root both runs are the user
// named; unprivileged, the caller's.
TEST(TrappedCommand, LeavesNoKeyInItsUserKeyringForTheNextRun)
{
    const std::vector<std::string> user =
        running_as_root() ? std::vector<std::string>{"--user", "daemon"} : std::vector<std::string>{};
    const ProcessResult first = run_trap(user, {"user-keyring"});
    ASSERT_EQ(first.exit_status, 0) << first.standard_error;
    EXPECT_THAT(first.standard_output, StartsWith("an earlier run's key -> "));
    EXPECT_THAT(first.standard_output, Not(HasSubstr("found")));
    const ProcessResult second = run_trap(user, {"user-keyring"});
    ASSERT_EQ(second.exit_status, 0) << second.standard_error;
    EXPECT_EQ(second.standard_output, first.standard_output);
}

std::string own_namespace(const std::string& kind)
{
    std::array<char, 64> target{};
    const auto length = readlink(("/proc/self/ns/" + kind).c_str(), target.data(), target.size() - 1);
    return length > 0 ? std::string{target.data()} : std::string{};
}

// What the command sees, against what its caller sees: namespaces of its
// own, no Unix socket of the machine's (the test binds one), a /tmp of its
// own (the test's folder in the machine's is not there), a read-only root,
// and maps of its one user and group. As root and, through setpriv,
// unprivileged.
TEST(TrappedCommand, SeesASandboxOfItsOwn)
{
    const int abstract = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(abstract, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "kestimar-test-sandbox-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(abstract, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    ASSERT_EQ(listen(abstract, 1), 0);
    TemporaryDirectory in_the_machines_tmp;

    std::vector<std::pair<std::string, std::optional<ProcessResult>>> runs;
    const std::string& machine_tmp_folder = in_the_machines_tmp.path();
    runs.emplace_back("as the tests run", run_trap({}, {"sandbox", machine_tmp_folder}));
    if (running_as_root()) {
        runs.emplace_back("unprivileged",
                          run_trap_unprivileged({"--", fixture, "sandbox", machine_tmp_folder}));
    }
    close(abstract);
    for (const auto& [how, result] : runs) {
        if (!result) {
            continue; // the build lies below a directory closed to other users
        }
        ASSERT_EQ(result->exit_status, 0) << how << ": " << result->standard_error;
        const std::vector<std::string> lines = lines_of(result->standard_output);
        ASSERT_EQ(lines.size(), 11U) << how << ": " << result->standard_output;
        for (std::size_t index = 0; index < 5; ++index) {
            const std::string kind = lines[index].substr(3, lines[index].find(' ', 3) - 3);
            EXPECT_THAT(lines[index], StartsWith("ns " + kind + " " + kind + ":[")) << how;
            EXPECT_NE(lines[index], "ns " + kind + " " + own_namespace(kind)) << how;
        }
        EXPECT_THAT(std::vector(lines.begin() + 5, lines.begin() + 8),
                    ElementsAre("unix socket lines 1", "machine's tmp folder No such file or directory",
                                "root read-only yes"))
            << how;
        // The command's ids, each mapped to itself alone.
        const auto gid = static_cast<gid_t>(number_after(lines[8], "gid "));
        if (how == "unprivileged") {
            EXPECT_EQ(gid, 65534U);
        } else if (!running_as_root()) {
            EXPECT_EQ(gid, getgid());
        }
        const std::string id = std::to_string(gid);
        EXPECT_EQ(lines[10], "gid_map " + id + " " + id + " 1") << how;
        EXPECT_THAT(lines[9], StartsWith("uid_map ")) << how;
        const std::string uid = lines[9].substr(8, lines[9].find(' ', 8) - 8);
        EXPECT_EQ(lines[9], "uid_map " + uid + " " + uid + " 1") << how;
    }
}

// The trap's address space, as the kernel gives it for a run that waits.
std::size_t address_space_of_a_waiting_trap()
{
    ProcessRun run;
    run.argv = {trap, "--timeout", "60", "--", fixture, "announce-and-sleep"};
    const StartedProcess started = start_process(run);
    read_until(started.out_fd, "\n");
    std::ifstream status{"/proc/" + std::to_string(started.pid) + "/status"};
    std::size_t kilobytes = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmPeak:")) {
            kilobytes = static_cast<std::size_t>(number_after(line, "VmPeak:"));
        }
    }
    kill(command_of(started.pid), SIGKILL);
    int exit_status = 0;
    waitpid(started.pid, &exit_status, 0);
    close(started.out_fd);
    close(started.err_fd);
    return kilobytes * 1024;
}

// A caller that takes none of a flood of output, with the trap's memory
// held below what it would keep: the run ends with one line, and the trap
// does not abort.
TEST(TrapMemory, RefusedEndsTheRunWithOneLine)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any bound here leaves";
#endif
    const std::size_t waiting = address_space_of_a_waiting_trap();
    ASSERT_GT(waiting, 0U);
    ProcessRun run;
    run.argv = {trap, "--timeout", "60", "--", fixture, "flood-output"};
    run.prepare_child = [waiting] {
        // Room for 24 MiB more: less than the 64 MiB of output the trap would keep.
        const rlimit bound{waiting + (std::size_t{24} << 20), waiting + (std::size_t{24} << 20)};
        return setrlimit(RLIMIT_AS, &bound) == 0;
    };
    const StartedProcess started = start_process(run);
    ASSERT_GT(started.pid, 0);
    // Nothing is read until the trap has ended.
    const bool ended = ends_within_a_minute(started.pid);
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(started.pid, SIGKILL);
    }
    close(started.out_fd);
    const std::string error = read_all(started.err_fd);
    close(started.err_fd);
    int status = 0;
    waitpid(started.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(error, "kestimar-trap: out of memory; the run was ended\n");
}

} // namespace
} // namespace kestimar::testing
