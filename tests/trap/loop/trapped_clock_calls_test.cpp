// The fixture's clock calls under the trap: checked as the kernel checks
// them, traced, and never made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/trace_lines.hpp"
#include "trap/fixture_under_trap.hpp"

namespace kestimar::testing {
namespace {

using ::testing::ElementsAreArray;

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

} // namespace
} // namespace kestimar::testing
