// The fixture's port instructions under the trap: each byte form reaches the
// simulated card, and none is carried out that the processor never ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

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

} // namespace
} // namespace kestimar::testing
